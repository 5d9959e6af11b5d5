/*
 * Supplies the canvas colours: two fixed theme records, conversion between packed colours and
 * floats, and the single palette the canvas draws from. The theme records are built once, on first
 * use, and handed out as const references. The palette starts from the light record and is
 * returned as a mutable reference, which is how a theme change can overwrite it in place.
 */
#include "canvas/canvas_palette.h"

#include <algorithm>
#include <cmath>

namespace kv::editor {
namespace {

std::uint32_t pack_channel(float value) {
  // NaN has to go first: std::clamp would return it unchanged, and converting it to an integer is
  // undefined.
  if (std::isnan(value)) return 0;
  // Adding 0.5 before truncation rounds to nearest: 127.5 gives 128, while 255 becomes 255.5 and
  // still fits a byte.
  return static_cast<std::uint32_t>(std::clamp(value, 0.0F, 255.0F) + 0.5F);
}

CanvasThemeColors make_light() {
  CanvasThemeColors c;
  c.surface_raised = 0xF4F7FA;
  c.border = 0xD8E0EA;
  c.text_secondary = 0x4D5B6A;
  c.text_muted = 0x6F7F8D;
  c.text_faint = 0x909BA8;
  c.accent = 0x2D7DE8;
  c.accent_hover = 0x5795EE;
  c.grid_axis = 0x2D7DE8;
  c.grid_axis_alpha = 52;
  c.grid_line = 0xAEBCCC;
  // The three grid alphas share grid_line; make_canvas_palette gives the minor one to the dots and
  // the fine one to the minor lines.
  c.grid_alpha_major = 22;
  c.grid_alpha_minor = 20;
  c.grid_alpha_fine = 9;
  c.entity_default = 0x28384F;
  c.violet = 0xBE4AD5;
  c.blue = 0x1565C0;
  c.slate = 0x7D8EA8;
  c.label_background = 0xFFFFFF;
  c.label_background_alpha = 242;
  c.label_border = 0xD7E1EF;
  c.tool_preview = 0x2D7DE8;
  c.echo_first = 0xD94C3D;
  c.echo_second = 0xEA8572;
  c.echo_third = 0xF3B7AA;
  return c;
}

CanvasThemeColors make_dark() {
  CanvasThemeColors c;
  c.surface_raised = 0x151E28;
  c.border = 0x2D3A49;
  c.text_secondary = 0xC8D0DA;
  c.text_muted = 0x8C98A6;
  c.text_faint = 0x687482;
  c.accent = 0x2D7DE8;
  c.accent_hover = 0x5A9BF0;
  c.grid_axis = 0x3D8BEC;
  c.grid_axis_alpha = 48;
  c.grid_line = 0x9FAAB8;
  c.grid_alpha_major = 22;
  c.grid_alpha_minor = 20;
  c.grid_alpha_fine = 9;
  c.entity_default = 0xE3EAF3;
  c.violet = 0xB66BCD;
  c.blue = 0x5DA1E8;
  c.slate = 0x7C8794;
  c.label_background = 0x121A24;
  c.label_background_alpha = 208;
  c.label_border = 0x283648;
  c.tool_preview = 0x65A5F0;
  c.echo_first = 0xFF5C49;
  c.echo_second = 0xF58F7C;
  c.echo_third = 0xF5BEB1;
  return c;
}

}  // namespace

std::array<float, 4> color_from_abgr(PackedColor packed) {
  return {static_cast<float>(packed & 0xFFU) / 255.0F,
          static_cast<float>((packed >> 8U) & 0xFFU) / 255.0F,
          static_cast<float>((packed >> 16U) & 0xFFU) / 255.0F,
          static_cast<float>((packed >> 24U) & 0xFFU) / 255.0F};
}

// Channels run 0 to 255, not 0 to 1: (255, 127.5, 0, 128) packs to 0x800080FF.
PackedColor pack_abgr(float red, float green, float blue, std::uint8_t alpha) {
  return pack_channel(red) | (pack_channel(green) << 8U) | (pack_channel(blue) << 16U) |
         (static_cast<std::uint32_t>(alpha) << 24U);
}

const CanvasThemeColors& light_canvas_theme_colors() {
  static const CanvasThemeColors colors = make_light();
  return colors;
}

const CanvasThemeColors& dark_canvas_theme_colors() {
  static const CanvasThemeColors colors = make_dark();
  return colors;
}

CanvasPalette& canvas_palette() {
  static CanvasPalette palette = make_canvas_palette(light_canvas_theme_colors());
  return palette;
}

}  // namespace kv::editor
