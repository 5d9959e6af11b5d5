#pragma once
// The editor's signals live beside the service interfaces that the scene module declares.

#include "kv/editor/signal.h"
