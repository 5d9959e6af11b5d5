#pragma once
// The theme colours every panel, widget and canvas mark draws with, and the pointer to the set
// in force. A colour is 0x00RRGGBB; an alpha (0..255) belongs to the colour field before it.

#include <cstdint>

namespace kv::editor::ui {

struct ThemePalette {
  std::uint32_t background;
  std::uint32_t surface;
  std::uint32_t surface_raised;
  std::uint32_t surface_hover;
  std::uint32_t surface_active;
  std::uint32_t border_subtle;
  std::uint32_t border;
  std::uint32_t text;
  std::uint32_t text_secondary;
  std::uint32_t text_muted;
  std::uint32_t text_faint;
  std::uint32_t accent;
  std::uint32_t accent_hover;
  std::uint32_t accent_soft;
  std::uint32_t on_accent;
  std::uint32_t warning;
  std::uint32_t danger;
  std::uint32_t success;
  std::uint32_t mode_simulation;
  std::uint32_t mode_replay;
  std::uint32_t mode_gateway;
  std::uint32_t mode_proxy;
  std::uint32_t grid_axis;
  std::uint8_t grid_axis_alpha;
  std::uint32_t grid_line;
  std::uint8_t grid_alpha_major;
  std::uint8_t grid_alpha_minor;
  std::uint8_t grid_alpha_fine;
  std::uint32_t entity_default;
  std::uint32_t violet;
  std::uint32_t blue;
  std::uint32_t slate;
  std::uint32_t label_background;
  std::uint8_t label_background_alpha;
  std::uint32_t label_border;
  std::uint32_t tool_preview;
  std::uint32_t echo_first;
  std::uint32_t echo_second;
  std::uint32_t echo_third;
  std::uint32_t highlight_outline;
  std::uint8_t highlight_outline_alpha;

  friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// The two constant palettes.
const ThemePalette& light_palette();
const ThemePalette& dark_palette();
// The high-contrast set: the dark palette with surfaces black, lines and text white and a cyan
// accent, so it follows any later change of the dark values.
ThemePalette make_high_contrast_palette();

// The palette in force, read by drawing code at the moment it draws. The light palette until
// the theme is first applied; only the theme and the shell's start-up write it.
extern const ThemePalette* active_palette;

}  // namespace kv::editor::ui
