#pragma once
// Which IO words the IO state shows after a workspace switch.

#include "kv/runtime/mode_id.h"
#include "services/io_state_service.h"

namespace kv::editor {

// The console drives the IO of a simulation; replay, gateway and proxy show the device's.
IoSource io_source_for_workspace(kv::runtime::ModeId workspace);

}  // namespace kv::editor
