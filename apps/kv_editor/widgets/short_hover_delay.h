#pragma once
// The GUI's short hover delay for tooltips: the GUI library in use has none of its own.
//
// UI thread only.

#include <imgui.h>

namespace kv::editor::ui {

inline constexpr double kShortHoverDelay = 0.15;

// True when the last item has been hovered for at least kShortHoverDelay of GUI time. Only one
// item is hovered at a time, so one record of the hovered item and since when is enough; an
// item that loses the hover for a frame starts again. The record belongs to the current GUI
// context: made on its first hover, freed when the context is destroyed.
bool item_hovered_short_delay(ImGuiHoveredFlags flags = 0);

// The same for a hover decided by the caller (a rectangle, a draw-list mark): `key` names what
// is hovered, unique among the things hovered in turn.
bool hovered_short_delay(ImGuiID key, bool hovered);

}  // namespace kv::editor::ui
