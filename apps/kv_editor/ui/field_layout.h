#pragma once
// Room for a GUI field whose label the library draws to its right (an integer input, a text
// input, a combo). UI thread only, inside an open GUI window.

#include <string>
#include <string_view>

namespace kv::editor::ui {

// Lays the next field out so that it and its label fit on the line: as it is when they do;
// narrowed, when that leaves it at least `min_field_width` wide; otherwise the label is drawn
// on a line of its own and the field below it takes the whole width. Returns the label to hand
// the field: `label` itself, or, when the label was drawn above, the same text hidden behind
// "##" (the field's ID then differs from the labelled one's).
std::string fit_field_label(const char* label, float min_field_width);

// `text` shortened from the end, on code-point boundaries, until it and "…" are at most
// `room` wide; `text` itself when it fits.
std::string fit_label_with_ellipsis(std::string_view text, float room);

// The least width of an integer input with step buttons that shows every value of
// [minimum, maximum] whole.
float min_int_input_width(int minimum, int maximum);

}  // namespace kv::editor::ui
