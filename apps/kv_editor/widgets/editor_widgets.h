#pragma once
// Small GUI widgets the editor's panels share. UI thread only, inside an open GUI window.

#include <imgui.h>

#include <cstddef>

#include "ui/packed_color.h"

namespace kv::editor {

// A key mark: the diamond of width and height `size` about (x, y), filled, then outlined 1 px.
void draw_keyframe_diamond(ImDrawList* draw, ImVec2 centre, float size, ImU32 fill, ImU32 outline);

}  // namespace kv::editor

namespace kv::editor::ui {

// A checkbox with a 1 px frame, outlined in the accent colour while hovered or held. True on
// the frame it toggled. Its label wraps like `wrapped_checkbox`'s.
bool outlined_checkbox(const char* label, bool* value);

// A checkbox whose label, when it does not fit on the rest of the line, wraps onto further
// lines beside the box (clicking the label still toggles it). True on the frame it toggled.
bool wrapped_checkbox(const char* label, bool* value);

// The width ImGui::Checkbox gives `label`: the box, the inner spacing and the label.
float checkbox_width(const char* label);

// A text that does not fit on the rest of the line is shortened there and ends in an ellipsis;
// the whole text then shows in a tooltip while the pointer rests on it.
void text_fitted(const char* text, const char* text_end = nullptr);
void text_fitted_colored(const ImVec4& color, const char* text, const char* text_end = nullptr);
void text_fitted_disabled(const char* text, const char* text_end = nullptr);

// Call after an item instead of SameLine and a text: the text follows on the same line when it
// fits there whole, else it starts a new line (where it is shortened as `text_fitted` does when
// even a whole line is too narrow).
void text_after_colored(const ImVec4& color, const char* text);
void text_after_disabled(const char* text);

// A label in the disabled colour before a field that takes the rest of the line: on the label's
// line when at least `field_width` px are left there, else on the next line, full width.
void label_beside_field(const char* label, float field_width);

// The least width a combo needs to show `preview` whole: the text, its padding and the arrow.
float combo_width(const char* preview);

// A text wrapped at the right edge of the content region, in `color` or the disabled colour.
void text_wrapped_colored(const ImVec4& color, const char* text);
void text_wrapped_disabled(const char* text);

// ImGui::Button, except that a label too long for the button (or, at its natural size, for
// the rest of the line) is shortened with an ellipsis and shows whole in a tooltip.
bool button_fitted(const char* label, ImVec2 size = ImVec2(0.0F, 0.0F));

// A single-line text field whose hint, when the field is too narrow for it, is shortened with
// an ellipsis and shows whole in a tooltip.
bool input_text_with_fitted_hint(const char* id, const char* hint, char* buffer, std::size_t size,
                                 int flags = 0);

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
