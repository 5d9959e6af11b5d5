#pragma once
// Text fields over a std::string that grows as the user types, so a long name or note is held
// whole rather than cut to a fixed buffer. UI thread only, inside an open GUI window.

#include <imgui.h>

#include <string>

namespace kv::editor::ui {

// One-line field; returns what the GUI's own call returns for these flags.
bool string_text_field(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);

// Multi-line field of the given size.
bool string_text_area(const char* label, std::string& text, ImVec2 size,
                      ImGuiInputTextFlags flags = 0);

}  // namespace kv::editor::ui
