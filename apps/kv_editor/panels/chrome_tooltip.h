#pragma once
// The chrome's tooltips: the text "%s" beside the last item once it has been hovered for the
// GUI's short hover delay.

#include <imgui.h>

namespace kv::editor {

// Whether the hovered item has been hovered for the short delay. Call only while it is.
bool chrome_item_hover_delay_passed();

// `flags` are extra hover flags, e.g. ImGuiHoveredFlags_AllowWhenDisabled for a greyed button.
// True when the tooltip was shown.
bool chrome_item_tooltip(const char* text, ImGuiHoveredFlags flags = 0);

}  // namespace kv::editor
