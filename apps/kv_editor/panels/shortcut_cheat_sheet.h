#pragma once
// The shortcut cheat sheet: every listed action with its chord, grouped by category and
// filtered by text. The shell owns the open flag (F1 flips it). UI thread only.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ui/editor_actions.h"

namespace kv::editor {

// Whether `needle` occurs in `text`, comparing bytes after the C library's lower-casing; an
// empty needle always matches.
bool contains_case_insensitive(std::string_view text, std::string_view needle);

// One category of the sheet and its actions in registry order.
struct CheatSheetGroup {
  std::string_view category;
  std::vector<const EditorAction*> actions;
};

// The listed actions that the filter keeps (by label or category), grouped by category in byte
// order of the names.
std::vector<CheatSheetGroup> cheat_sheet_groups(const std::vector<EditorAction>& actions,
                                                std::string_view filter);

// The chord column's text: the chord's label, or "—" for an action without one.
std::string cheat_sheet_chord_text(const EditorAction& action);

// The filter field's text, zero-terminated (63 bytes at most), kept by the sheet's owner; it
// lives while the window is open.
struct CheatSheetFilter {
  std::array<char, 64> field{};

  std::string_view text() const { return std::string_view(field.data()); }
};

// Draws the window while `open` is set; its close button and Escape (while it has the focus)
// clear the flag. The filter text is emptied whenever the window is closed.
void draw_shortcut_cheat_sheet(CheatSheetFilter& filter, const std::vector<EditorAction>& actions,
                               bool& open);

}  // namespace kv::editor
