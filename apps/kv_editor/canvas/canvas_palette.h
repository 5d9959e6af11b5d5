#pragma once
// The canvas colour set, in the packed colour form the canvas and the GUI share
// (ui/packed_color.h).

#include <array>
#include <cstdint>

#include "ui/packed_color.h"

namespace kv::editor {

using ui::pack_rgb;
using PackedColor = ui::PackedColor;

// Four floats (red, green, blue, alpha), each byte / 255.
std::array<float, 4> color_from_abgr(PackedColor packed);
// Each channel clamped to [0, 255] and rounded; a NaN channel packs as 0.
PackedColor pack_abgr(float red, float green, float blue, std::uint8_t alpha);

struct CanvasPalette {
  PackedColor ruler_background = 0;
  PackedColor ruler_border = 0;
  PackedColor ruler_tick_minor = 0;
  PackedColor ruler_tick_major = 0;  // also the ruler labels and the corner text
  PackedColor grid_dot = 0;
  PackedColor grid_minor = 0;
  PackedColor grid_major = 0;
  PackedColor grid_axis = 0;
  PackedColor foreground = 0;
  PackedColor selection = 0;
  PackedColor hover = 0;  // drawn with alpha 76 by the hover outlines
  PackedColor accent = 0;
  PackedColor gizmo = 0;
  PackedColor guide = 0;
  PackedColor measurement_preview = 0;
  PackedColor measurement = 0;
  PackedColor label_text = 0;
  PackedColor label_text_secondary = 0;
  PackedColor label_background = 0;
  PackedColor label_border = 0;
  PackedColor tool_preview = 0;
  PackedColor echo_1 = 0;
  PackedColor echo_2 = 0;
  PackedColor echo_3 = 0;

  friend bool operator==(const CanvasPalette&, const CanvasPalette&) = default;
};

// The theme colours the canvas draws with, named as the theme names them. Any record with these
// members (the GUI theme's palette among them) can build a canvas palette.
struct CanvasThemeColors {
  std::uint32_t surface_raised = 0;
  std::uint32_t border = 0;
  std::uint32_t text_secondary = 0;
  std::uint32_t text_muted = 0;
  std::uint32_t text_faint = 0;
  std::uint32_t accent = 0;
  std::uint32_t accent_hover = 0;
  std::uint32_t grid_axis = 0;
  std::uint8_t grid_axis_alpha = 0;
  std::uint32_t grid_line = 0;
  std::uint8_t grid_alpha_major = 0;
  std::uint8_t grid_alpha_minor = 0;
  std::uint8_t grid_alpha_fine = 0;
  std::uint32_t entity_default = 0;
  std::uint32_t violet = 0;
  std::uint32_t blue = 0;
  std::uint32_t slate = 0;
  std::uint32_t label_background = 0;
  std::uint8_t label_background_alpha = 0;
  std::uint32_t label_border = 0;
  std::uint32_t tool_preview = 0;
  std::uint32_t echo_first = 0;
  std::uint32_t echo_second = 0;
  std::uint32_t echo_third = 0;
};

// The light and dark themes' canvas colours.
const CanvasThemeColors& light_canvas_theme_colors();
const CanvasThemeColors& dark_canvas_theme_colors();

// Measurements keep one colour in every theme.
inline constexpr std::uint32_t kMeasurementRgb = 0xFFAB26;
inline constexpr std::uint8_t kEchoAlphas[3] = {180, 110, 70};

template <class Theme>
CanvasPalette make_canvas_palette(const Theme& theme) {
  CanvasPalette p;
  p.ruler_background = pack_rgb(theme.surface_raised, 255);
  p.ruler_border = pack_rgb(theme.border, 255);
  p.ruler_tick_minor = pack_rgb(theme.text_faint, 255);
  p.ruler_tick_major = pack_rgb(theme.text_muted, 255);
  p.grid_dot = pack_rgb(theme.grid_line, theme.grid_alpha_minor);
  p.grid_minor = pack_rgb(theme.grid_line, theme.grid_alpha_fine);
  p.grid_major = pack_rgb(theme.grid_line, theme.grid_alpha_major);
  p.grid_axis = pack_rgb(theme.grid_axis, theme.grid_axis_alpha);
  p.foreground = pack_rgb(theme.entity_default, 255);
  p.selection = pack_rgb(theme.accent, 255);
  p.hover = pack_rgb(theme.accent_hover, 255);
  p.accent = pack_rgb(theme.accent, 255);
  p.gizmo = pack_rgb(theme.violet, 255);
  p.guide = pack_rgb(theme.blue, 255);
  p.measurement_preview = pack_rgb(theme.slate, 255);
  p.measurement = pack_rgb(kMeasurementRgb, 255);
  p.label_text = pack_rgb(theme.text_secondary, 255);
  p.label_text_secondary = pack_rgb(theme.text_muted, 255);
  p.label_background = pack_rgb(theme.label_background, theme.label_background_alpha);
  p.label_border = pack_rgb(theme.label_border, 255);
  p.tool_preview = pack_rgb(theme.tool_preview, 255);
  p.echo_1 = pack_rgb(theme.echo_first, kEchoAlphas[0]);
  p.echo_2 = pack_rgb(theme.echo_second, kEchoAlphas[1]);
  p.echo_3 = pack_rgb(theme.echo_third, kEchoAlphas[2]);
  return p;
}

// The process-wide canvas palette, built from the light theme on first use until the theme
// rebuilds it. UI thread only.
CanvasPalette& canvas_palette();
// Replaces the process-wide palette in place, so later frames draw with the new theme.
template <class Theme>
void rebuild_canvas_palette(const Theme& theme) {
  canvas_palette() = make_canvas_palette(theme);
}

}  // namespace kv::editor
