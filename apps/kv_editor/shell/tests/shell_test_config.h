#pragma once
// The shell's configuration in tests: the runtime's (the reference profile and an emulated
// server on an ephemeral loopback port).

#include "runtime/tests/runtime_test_config.h"
#include "shell/editor_startup.h"
