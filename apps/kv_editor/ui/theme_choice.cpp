/*
 * Maps the theme enum to text and back; the two functions must agree on spellings, or a stored
 * choice would reload as system.
 */
#include "ui/theme_choice.h"

namespace kv::editor::ui {

ThemeChoice parse_theme_choice(std::string_view text) {
  if (text == "light") return ThemeChoice::light;
  if (text == "dark") return ThemeChoice::dark;
  return ThemeChoice::system;
}

std::string_view theme_choice_text(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::light:
      return "light";
    case ThemeChoice::dark:
      return "dark";
    default:
      return "system";
  }
}

}  // namespace kv::editor::ui
