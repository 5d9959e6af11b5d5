#pragma once
// The colour of a gateway link phase (0 disconnected, 1 connecting, 2 handshaking, 3 streaming,
// 4 reconnecting, 5 failed), as the toolbar's status dot and the connection panels show it.

#include <imgui.h>

#include <cstdint>

namespace kv::editor {

// Warning while connecting or reconnecting, a darker success while handshaking, success while
// streaming, danger when failed, muted for anything else; alpha 1.
ImVec4 connection_phase_color(std::uint8_t phase);

}  // namespace kv::editor
