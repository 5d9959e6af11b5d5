/*
 * Turns an echo's distance or intensity into a packed colour and decides whether the echo passes
 * the filter window. ValueRange collects the finite values, and ScanColorRanges picks the range
 * that suits a scheme and scale policy. ScanColorSettings does not look into those ranges: it
 * normalises against its own min and max fields, so they have to be filled before its methods are
 * called. Colouring and filtering share one normalised value, so a filter limit of 0.3 means the
 * same point on the colour map.
 */
#include "canvas/scan_colouring.h"

#include <algorithm>
#include <cmath>

#include "canvas/scan_points.h"

namespace kv::editor {
namespace {

using kv::scene::ScanColorScalePolicy;
using kv::scene::ScanColorScheme;
using kv::scene::ScanColorTheme;

struct Rgb {
  float r, g, b;
};
using ControlPoints = std::array<Rgb, 5>;

constexpr ControlPoints kBlueGreenYellowRed = {
    {{32, 58, 232}, {0, 166, 255}, {39, 201, 63}, {255, 225, 25}, {214, 32, 32}}};
constexpr ControlPoints kCoolToWarm = {
    {{42, 84, 184}, {111, 164, 217}, {247, 247, 247}, {232, 132, 103}, {180, 4, 38}}};
constexpr ControlPoints kRainbow = {
    {{94, 0, 168}, {0, 91, 255}, {0, 200, 90}, {255, 225, 0}, {227, 26, 28}}};

// Needs t in [0, 1], which sample_color_map ensures. Five points make four segments: t = 0.6 gives
// 2.4, so segment 2 at fraction 0.4. The cap at 3 lets t = 1 end on the last point instead of
// reading past it.
Rgb interpolate(const ControlPoints& points, float t) {
  const int i = std::min(static_cast<int>(4.0F * t), 3);
  const float f = 4.0F * t - static_cast<float>(i);
  const Rgb& a = points[static_cast<std::size_t>(i)];
  const Rgb& b = points[static_cast<std::size_t>(i) + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// Widens 100..200 to 95..205. An invalid or single-value range is returned unchanged.
ValueRange with_margin(ValueRange range) {
  if (range.valid && range.max > range.min) {
    const float span = range.max - range.min;
    range.min -= 0.05F * span;
    range.max += 0.05F * span;
  }
  return range;
}

// A span of 1e-6 or less gives the middle of the map, which avoids dividing by zero when all
// values are equal.
float normalise(float value, float lo, float hi) {
  const float span = hi - lo;
  return span > 1e-6F ? (value - lo) / span : 0.5F;
}

}  // namespace

PackedColor sample_color_map(ScanColorTheme theme, float t, std::uint8_t alpha) {
  // A NaN would pass the clamp and index past the control points.
  t = std::isnan(t) ? 0.0F : std::clamp(t, 0.0F, 1.0F);
  Rgb c{};
  switch (theme) {
    case ScanColorTheme::greyscale: {
      const float v = 32.0F + 208.0F * t;
      c = {v, v, v};
      break;
    }
    case ScanColorTheme::blue_green_yellow_red:
      c = interpolate(kBlueGreenYellowRed, t);
      break;
    case ScanColorTheme::cool_to_warm:
      c = interpolate(kCoolToWarm, t);
      break;
    case ScanColorTheme::rainbow:
      c = interpolate(kRainbow, t);
      break;
    // Two linear ramps that meet at (255, 41, 20) for t = 0.5, so the map has no visible step
    // there.
    default:
      if (t < 0.5F) {
        const float s = 2.0F * t;
        c = {112.0F + 143.0F * s, 8.0F + 33.0F * s, 18.0F + 2.0F * s};
      } else {
        const float s = 2.0F * (t - 0.5F);
        c = {255.0F, 41.0F + 99.0F * s, 20.0F + 11.0F * s};
      }
      break;
  }
  return pack_abgr(c.r, c.g, c.b, alpha);
}

PackedColor cluster_color(std::uint16_t id, bool show_noise) {
  if (id == 0) return show_noise ? pack_rgb(kClusterNoiseRgb, 255) : 0U;
  // Id 0 has returned above, so the subtraction cannot wrap. Id 21 gets the colour of id 1 again.
  return pack_rgb(kClusterRgb[(static_cast<std::size_t>(id) - 1U) % kClusterRgb.size()], 255);
}

void ValueRange::include(float value) {
  if (!std::isfinite(value)) return;
  // The first value replaces both limits; merging it would keep the default 0 and 1 in the range.
  if (!valid) {
    valid = true;
    min = value;
    max = value;
    return;
  }
  min = std::min(min, value);
  max = std::max(max, value);
}

ValueRange ScanColorRanges::effective_range(ScanColorScheme scheme,
                                            ScanColorScalePolicy policy) const {
  const bool intensity = scheme == ScanColorScheme::intensity;
  switch (policy) {
    case ScanColorScalePolicy::fixed:
      return intensity ? fixed_intensity : fixed_distance;
    case ScanColorScalePolicy::auto_frame:
      return with_margin(intensity ? frame_intensity : frame_distance);
    default:
      return with_margin(intensity ? session_intensity : session_distance);
  }
}

bool ScanColorSettings::scales_by_value_() const {
  return scheme == ScanColorScheme::distance ||
         (scheme == ScanColorScheme::intensity && intensity_available);
}

float ScanColorSettings::normalised_value_(const ScanEcho& echo) const {
  if (scheme == ScanColorScheme::intensity) {
    return normalise(echo.intensity, intensity_min, intensity_max);
  }
  return normalise(echo.distance, distance_min, distance_max);
}

PackedColor ScanColorSettings::color_for_echo(const ScanEcho& echo, int echo_index) const {
  const PackedColor base = echo_colors[static_cast<std::size_t>(std::clamp(echo_index, 0, 2))];
  if (!scales_by_value_()) return base;
  return sample_color_map(theme, normalised_value_(echo), static_cast<std::uint8_t>(base >> 24U));
}

bool ScanColorSettings::passes_filter(const ScanEcho& echo) const {
  if (!scales_by_value_()) return true;
  // Crossed limits shrink to the lower one: 0.7 and 0.3 leave only t = 0.7. The value itself is
  // not clamped, so one outside the colour range fails even with a window of 0 to 1.
  const float lo = std::clamp(filter_min_t, 0.0F, 1.0F);
  const float hi = std::max(std::min(filter_max_t, 1.0F), lo);
  const float t = normalised_value_(echo);
  return lo <= t && t <= hi;
}

}  // namespace kv::editor
