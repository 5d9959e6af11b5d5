#pragma once
// The user's theme choice and its text form, shared by the preferences store and the editor
// preferences file.

#include <cstdint>
#include <string_view>

namespace kv::editor::ui {

enum class ThemeChoice : std::uint8_t { system = 0, light = 1, dark = 2 };

// "light" and "dark" exactly; every other text (an empty one, "Dark") gives system.
ThemeChoice parse_theme_choice(std::string_view text);
// "light", "dark", and "system" for every other value.
std::string_view theme_choice_text(ThemeChoice choice);

}  // namespace kv::editor::ui
