#pragma once
// Read-out widgets the panels share: the label / value row, the state label with its coloured
// dot, and a titled separator. UI thread, inside a GUI window.

#include <imgui.h>

#include <cstdarg>
#include <cstddef>
#include <string>

namespace kv::editor::ui {

// What a read-out's 128-byte buffer holds before its zero.
inline constexpr std::size_t kReadoutValueLimit = 127;

// The value is formatted into 128 bytes (cut on a code-point boundary).
std::string format_readout_value(const char* format, va_list args);

// The label in the disabled text colour, then the formatted value right-aligned on its line.
void label_value_row(const char* label, const char* format, ...) IM_FMTARGS(2);
// The same with the value (only) drawn in `value_color`.
void label_value_row_colored(const ImVec4& value_color, const char* label, const char* format, ...)
    IM_FMTARGS(3);

// A filled dot in `color` (the style's alpha applied), then the label.
void state_label(const ImVec4& color, const char* label);

// A title, then a line from after it to the right edge of the content region.
void titled_separator(const char* text);

}  // namespace kv::editor::ui
