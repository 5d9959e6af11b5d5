#pragma once
// The theme state: which palette is in force, and who follows a switch.
//
//   Theme                 choice, dark and high-contrast flags, listeners; apply()
//   apply_imgui_theme()   the GUI style metrics and colours from the palette in force
//   palette_style_colors  the palette colours the style uses, as float RGBA
//   apply_imgui_style     writes the metrics and colours into a style
//
// UI thread only.

#include <functional>
#include <vector>

#include <imgui.h>

#include "platform/system_settings_source.h"
#include "platform/system_theme.h"
#include "ui/theme_choice.h"
#include "ui/theme_palette.h"

namespace kv::editor::ui {

class Theme {
 public:
  ThemeChoice choice = ThemeChoice::system;
  // True while the dark or the high-contrast palette is in force.
  bool dark = false;
  // The system's high-contrast switch as last reported.
  bool high_contrast = false;
  // Asked for the system's appearance when the choice is system; replaceable for tests.
  std::function<SystemTheme()> system_theme = query_system_theme;

  // Listeners run in registration order after every apply; there is no removal.
  void add_listener(std::function<void()> listener);

  // Resolves the palette from choice, high contrast and the system theme, sets active_palette
  // and dark, then calls every listener.
  void apply();

  // The settings' theme choice: stored and applied only when it differs from the current one.
  void set_choice(ThemeChoice new_choice);
  // The system's high-contrast flag from a settings snapshot: applied when it changed, then the
  // system theme is followed as on a theme change.
  void set_system_high_contrast(bool on);
  // The same from a whole settings snapshot, as the system settings source delivers it.
  void on_system_settings(const shell::SystemSettingsSnapshot& snapshot) {
    set_system_high_contrast(snapshot.high_contrast);
  }
  // The system's light or dark setting changed: followed only with choice system and high
  // contrast off, and only when it flips the dark flag.
  void on_system_theme_changed();

  // The dark flag that choice and the system theme give while high contrast is off.
  bool resolve_dark() const;

 private:
  std::vector<std::function<void()>> listeners_;
};

// The palette colours the GUI style uses, each channel byte / 255, alpha 1.
struct PaletteStyleColors {
  ImVec4 text, text_secondary, text_muted;
  ImVec4 surface, surface_raised, surface_hover, surface_active;
  ImVec4 border_subtle, border;
  ImVec4 accent, accent_hover, accent_soft;
};

// One 0x00RRGGBB palette colour as float RGBA with the given alpha.
ImVec4 palette_color_to_float(std::uint32_t rgb, float alpha = 1.0f);

PaletteStyleColors palette_style_colors(const ThemePalette& palette);

// Writes the fixed metrics and the palette's colours; every colour not taken from the palette
// keeps what the style held (the library's dark defaults, applied once at GUI set-up).
void apply_imgui_style(ImGuiStyle& style, const PaletteStyleColors& colors);

// The current GUI context's style from active_palette; nothing without a current context. The
// editor's first theme listener runs it and then rebuilds the canvas palette, which lives above
// this layer (apply_editor_theme, shell/editor_graphics.h).
void apply_imgui_theme();

}  // namespace kv::editor::ui
