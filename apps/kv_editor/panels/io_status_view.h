#pragma once
// The I/O status view of the right pane: the 18 inputs and 18 outputs and where they come from.

#include <cstdint>

#include "kv/runtime/mode_id.h"

namespace kv::editor {

class IIoStateService;

// The source line's text for a source value (0 console, 1 live, 2 none) and a workspace.
const char* io_status_source_text(std::uint8_t source, kv::runtime::ModeId workspace);
// Draws both grids (the inverted active-low words) and the source line.
void draw_io_status(IIoStateService& io_state, kv::runtime::ModeId workspace);

}  // namespace kv::editor
