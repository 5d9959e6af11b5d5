#pragma once
// Small GUI widgets the editor's panels share. UI thread only, inside an open GUI window.

#include <imgui.h>

#include "ui/packed_color.h"

namespace kv::editor {

// A key mark: the diamond of width and height `size` about (x, y), filled, then outlined 1 px.
void draw_keyframe_diamond(ImDrawList* draw, ImVec2 centre, float size, ImU32 fill, ImU32 outline);

}  // namespace kv::editor

namespace kv::editor::ui {

// A checkbox with a 1 px frame, outlined in the accent colour while hovered or held. True on
// the frame it toggled.
bool outlined_checkbox(const char* label, bool* value);

// Call after an item instead of SameLine: the next item, `next_width` px wide, goes on the same
// line when it fits before the right edge of the content region, else it starts a new line (a
// narrow pane wraps its row of buttons rather than clipping the last ones). True when it stays
// on the same line.
bool same_line_if_fits(float next_width, float spacing = -1.0F);

// The width ImGui::Button gives `label` at its natural size.
float button_width(const char* label);

// A 1 px vertical rule between items on one line, `spacing` px on each side.
void vertical_separator(float spacing);

// A placeholder for an empty list: icon, title and optional hint centred in disabled text, a
// quarter of the free height down.
void draw_empty_state(const char* icon, const char* title, const char* hint);

// A text colour that stands out from the theme's background.
PackedColor contrast_text_color();

}  // namespace kv::editor::ui
