#pragma once
// Colour scales of the live scan: the colour maps, value ranges and the per-echo colouring and
// filter window of one draw call.

#include <array>
#include <cstdint>

#include "canvas/canvas_palette.h"
#include "kv/scene/project_document.h"

namespace kv::editor {

struct ScanEcho;

// Packed colour of the theme's colour map at t; t is clamped to [0, 1] and a NaN t samples as 0.
PackedColor sample_color_map(kv::scene::ScanColorTheme theme, float t, std::uint8_t alpha);

// The categorical colours of clusters 1, 2, ... (cycling) and of the unclustered points.
inline constexpr std::array<std::uint32_t, 20> kClusterRgb = {
    0x1F77B4, 0xAEC7E8, 0xFF7F0E, 0xFFBB78, 0x2CA02C, 0x98DF8A, 0xD62728,
    0xFF9896, 0x9467BD, 0xC5B0D5, 0x8C564B, 0xC49C94, 0xE377C2, 0xF7B6D2,
    0x7F7F7F, 0xC7C7C7, 0xBCBD22, 0xDBDB8D, 0x17BECF, 0x9EDAE5};
inline constexpr std::uint32_t kClusterNoiseRgb = 0x3F3F3F;
// Cluster id k >= 1 in entry (k - 1) mod 20; the noise id 0 grey when shown, else transparent.
PackedColor cluster_color(std::uint16_t id, bool show_noise);

struct ValueRange {
  bool valid = false;
  float min = 0.0F;
  float max = 1.0F;

  // Infinite and NaN values are ignored; the first value makes the range valid.
  void include(float value);

  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct ScanColorRanges {
  ValueRange frame_distance;
  ValueRange frame_intensity;
  ValueRange session_distance;
  ValueRange session_intensity;
  ValueRange fixed_distance{true, 0.0F, 100000.0F};
  ValueRange fixed_intensity{true, 0.0F, 62500.0F};

  // The intensity ranges serve the intensity scheme, the distance ranges every other one. An
  // automatic range gains a 5 % margin at each end.
  ValueRange effective_range(kv::scene::ScanColorScheme scheme,
                             kv::scene::ScanColorScalePolicy policy) const;
};

struct ScanColorSettings {
  kv::scene::ScanColorScheme scheme = kv::scene::ScanColorScheme::echo_number;
  kv::scene::ScanColorTheme theme = kv::scene::ScanColorTheme::red_lava;
  std::array<PackedColor, 3> echo_colors{};
  float distance_min = 0.0F;  // mm
  float distance_max = 1.0F;
  float intensity_min = 0.0F;
  float intensity_max = 1.0F;
  float filter_min_t = 0.0F;
  float filter_max_t = 1.0F;
  bool intensity_available = false;

  // The echo's colour for its index 0..2; keeps the alpha of that echo's base colour.
  PackedColor color_for_echo(const ScanEcho& echo, int echo_index) const;
  // Whether the echo's value lies in the filter window; a NaN value fails.
  bool passes_filter(const ScanEcho& echo) const;

 private:
  bool scales_by_value_() const;
  float normalised_value_(const ScanEcho& echo) const;
};

}  // namespace kv::editor
