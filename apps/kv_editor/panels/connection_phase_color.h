#pragma once
// The colour of a gateway link phase, as the toolbar's status dot and the connection panels show
// it.

#include <imgui.h>

#include "kv/devices/gateway_listener.h"

namespace kv::editor {

// Warning while connecting or reconnecting, a darker success while handshaking, success while
// streaming, danger when failed, muted for anything else (a byte past Failed included); alpha 1.
ImVec4 connection_phase_color(kv::devices::GatewayPhase phase);

}  // namespace kv::editor
