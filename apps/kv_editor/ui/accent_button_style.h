#pragma once
// The look of the active entry of the icon strips, the tool strip and the player's loop button.

namespace kv::editor::ui {

// Pushes five colours (button, hovered and pressed in the accent, text on accent, border in the
// raised surface) and the 1-px frame border; the caller pops them after its button with
// PopStyleColor(kAccentButtonColors) and PopStyleVar(kAccentButtonVars).
void push_accent_button_style();

inline constexpr int kAccentButtonColors = 5;
inline constexpr int kAccentButtonVars = 1;

}  // namespace kv::editor::ui
