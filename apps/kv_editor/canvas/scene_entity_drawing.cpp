/*
 * Turns the scene's shape entities into triangles and lines for one frame, appended to the lists
 * in SceneDrawInputs. draw_scene_entities walks the entities that have a transform, resolves each
 * outline to world segments, picks a colour from the entity's state, and adds weather fill, thick
 * strokes, thin or dashed lines and the selection outline in that order. Fog and rain keep no
 * particles between frames: every drop and puff is recomputed from hashes of the entity id, and
 * fog also from the clock, so the same inputs give the same picture.
 */
#include "canvas/scene_entity_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "canvas/canvas_geometry.h"
#include "canvas/canvas_palette.h"
#include "kv/scene/components.h"
#include "kv/scene/detection_zone.h"
#include "kv/scene/entity_visibility.h"
#include "kv/scene/scene_provider.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
using namespace canvas_math;
namespace scene = kv::scene;
using Segments = std::vector<std::pair<Vec2, Vec2>>;

constexpr float kDefaultPixelWidth = 0.015F;
// How long the brightening lasts after a detection output switches on.
constexpr double kFlashSeconds = 0.2;
// Upper bound per segment. A dash and its gap take two dash lengths, so 1 cm dashes start to
// stretch once a segment is longer than 2 * 100000 * 0.01 = 2000 m.
constexpr int kMaxDashes = 100000;

constexpr PackedColor kDetectionOff = pack_rgb(0x5AD291, 230);  // (90, 210, 145)
constexpr PackedColor kFogOutline = pack_rgb(0xBEBEC6, 230);    // (190, 190, 198)
constexpr std::uint32_t kFogRgb = 0xBEBEC6;
constexpr PackedColor kRainOutline = pack_rgb(0x5AAAE6, 235);  // (90, 170, 230)
constexpr std::uint32_t kRainRgb = 0x5AAAE6;
constexpr PackedColor kRainDrop = pack_rgb(0x6EC8F0, 128);  // (110, 200, 240)
// Entry n of these parallel arrays describes one disc of a puff, from the full radius inwards.
// draw_fog indexes them all by the size of this one, so they must stay equally long.
constexpr std::array<std::uint32_t, 4> kFogRingRgb = {0xD6D9E0, 0xD6D9E0, 0xDCDEE4, 0xE4E6EB};
constexpr std::array<int, 4> kFogRingTriangles = {14, 12, 10, 8};
constexpr std::array<float, 4> kFogRingRadius = {1.0F, 0.75F, 0.5F, 0.25F};
constexpr std::array<float, 4> kFogRingAlpha = {95.0F, 145.0F, 200.0F, 255.0F};

// Expects x in [0, 1], where it rises from 0 to 1 with a flat slope at both ends; 0.25 gives
// 0.15625.
float smoothstep(float x) { return x * x * (3.0F - 2.0F * x); }
float clamp01(float x) { return std::clamp(x, 0.0F, 1.0F); }

// A well-mixed 32-bit hash (multiply-xorshift finaliser).
std::uint32_t mix32(std::uint32_t x) {
  x ^= x >> 16U;
  x *= 0x7FEB352DU;
  x ^= x >> 15U;
  x *= 0x846CA68BU;
  x ^= x >> 16U;
  return x;
}

// Not symmetric in its arguments, so chained calls tell (a, b) from (b, a).
std::uint32_t combine(std::uint32_t seed, std::uint32_t value) {
  return mix32(seed ^ (value + 0x9E3779B9U + (seed << 6U) + (seed >> 2U)));
}

// A uniform value in [0, 1) from a seed and inputs; 24 bits so the float never rounds to 1.
float unit(std::uint32_t seed, std::uint32_t a, std::uint32_t b = 0) {
  return static_cast<float>(combine(combine(seed, a), b) >> 8U) / 16777216.0F;
}

std::uint64_t splitmix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// The fixed random value in [0, 1) at whole position k. The seed goes into the upper 32 bits, and
// the top 24 bits of the hash are kept so that a float holds them exactly.
float lattice(std::uint32_t seed, std::int64_t k) {
  const std::uint64_t h =
      splitmix64(static_cast<std::uint64_t>(k) ^ (static_cast<std::uint64_t>(seed) << 32U));
  return static_cast<float>(h >> 40U) / 16777216.0F;
}

// Moves each colour channel the given share of the way to 255 and keeps the alpha: 100 with amount
// 0.35 becomes 100 + 155 * 0.35 = 154.25 before packing.
PackedColor lighten(PackedColor color, float amount) {
  const std::array<float, 4> rgba = color_from_abgr(color);
  const auto towards_white = [amount](float channel) {
    const float byte = channel * 255.0F;
    return byte + (255.0F - byte) * amount;
  };
  return pack_abgr(towards_white(rgba[0]), towards_white(rgba[1]), towards_white(rgba[2]),
                   static_cast<std::uint8_t>(color >> 24U));
}

PackedColor with_alpha(PackedColor color, float alpha) {
  // std::clamp would pass a NaN through, and converting that to an integer is undefined.
  const float clamped = std::isnan(alpha) ? 0.0F : std::clamp(alpha, 0.0F, 255.0F);
  return (color & 0x00FFFFFFU) | (static_cast<std::uint32_t>(clamped) << 24U);
}

// In detection-only mode, selected shapes that are not detection areas are ignored, as they are
// not drawn either. Selected entities without a shape still count.
bool counts_for_single_selection(const kv::ecs::Registry& registry, kv::ecs::Entity e,
                                 bool detection_only) {
  return !detection_only || !registry.has<scene::ShapeGeometry>(e) ||
         registry.has<scene::DetectionArea>(e);
}

// Gives the entity only if exactly one counted entity is selected; none or several give nullopt.
std::optional<kv::ecs::Entity> single_selection(const kv::ecs::Registry& registry,
                                                bool detection_only) {
  const auto* selected = registry.find_pool<scene::Selected>();
  if (selected == nullptr) return std::nullopt;
  std::optional<kv::ecs::Entity> only;
  int count = 0;
  for (const kv::ecs::Entity e : selected->entities()) {
    if (!counts_for_single_selection(registry, e, detection_only)) continue;
    ++count;
    only = e;
  }
  return count == 1 ? only : std::nullopt;
}

// Half sizes are local, before the transform's scale, while area already includes it. The
// transform is held by reference, so the struct must not outlive the registry entry.
struct WeatherRegion {
  const scene::Transform2D& transform;
  float half_width;
  float half_height;
  float area;
  std::uint32_t seed;
};

void draw_rain(const WeatherRegion& region, const scene::AtmosphericRegion& rain,
               LineList& triangles) {
  const int count = rain_drop_count(region.area, rain.drops_per_m2_per_sec);
  // The radius of a circle with the given section, converted from mm² to m² and raised to at least
  // 2 cm. Sections below about 1257 mm² therefore all draw at that minimum.
  const float radius = std::max(
      std::sqrt(std::max(0.0F, rain.drop_section_area_mm2) * 1e-6F / std::numbers::pi_v<float>),
      0.02F);
  for (int j = 0; j < count; ++j) {
    const auto index = static_cast<std::uint32_t>(j);
    // Hashed from seed and index alone, so a drop stays in place from frame to frame. A value of
    // 0.75 maps to 2 * 0.75 - 1 = 0.5, halfway from the centre to the edge.
    const Vec2 local{(2.0F * unit(region.seed, index, 1) - 1.0F) * region.half_width,
                     (2.0F * unit(region.seed, index, 2) - 1.0F) * region.half_height};
    triangles.append_disc(place(region.transform, local), radius, kRainDrop, 8);
  }
}

// Each puff lives through repeated cycles: it glides between two random spots, wanders around that
// path, fades in and out, and is drawn as nested discs. The density is expected in [0, 1], which
// the caller ensures.
void draw_fog(const WeatherRegion& region, float density, double now, LineList& triangles) {
  const float d = density;
  const float hw = region.half_width;
  const float hh = region.half_height;
  const std::uint32_t s = region.seed;
  // `which` picks an independent noise curve, so motions that share a seed do not move in step.
  const auto noise = [](std::uint32_t seed, std::uint32_t which, double x) {
    return value_noise(static_cast<float>(x), combine(seed, which + 0x51ED27U));
  };
  const int count = fog_puff_count(d, region.area);
  const float ax = hw * (0.12F * d + 0.08F);
  const float ay = hh * (0.12F * d + 0.08F);
  // A slow drift shared by all puffs, at most 7% of the half size at full density.
  const float gx = noise(s, 1, 37.0 * unit(s, 0xA1) + 0.12 * now) * hw * (0.055F * d + 0.015F);
  const float gy = noise(s, 2, 31.0 * unit(s, 0xA2) + 0.1 * now) * hh * (0.055F * d + 0.015F);
  // Keeps puff centres 4 mm inside the region. The lower bound of 0 keeps the clamp limits in
  // order for regions narrower than that.
  const float limit_x = std::max(hw - 0.004F, 0.0F);
  const float limit_y = std::max(hh - 0.004F, 0.0F);
  for (int j = 0; j < count; ++j) {
    // Constant per puff, so its speed, period and other traits stay the same across frames.
    const std::uint32_t p = mix32(131U * static_cast<std::uint32_t>(j) + s);
    const float speed = 0.55F * unit(p, 1) + 0.18F;
    const float offset = unit(p, 2);
    const float period = 6.0F * unit(p, 3) + 3.0F;
    // Seconds of a long-running clock lose their fractions in single precision.
    const double cycle = ((0.45 * d + 0.55) * speed + 0.45) * now / period + 8192.0 * offset;
    const double cycle_floor = std::floor(cycle);
    // The whole part numbers the puff's current life and the fraction is its progress through it.
    // Going through 64 bits makes a large count wrap instead of overflowing the conversion.
    const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(cycle_floor));
    const auto q = static_cast<float>(cycle - cycle_floor);
    // Decides once per life whether the puff appears. The draw depends on n and not on q, so a
    // puff cannot blink out halfway; denser fog raises the chance.
    if (unit(p, 4, n) >
        std::clamp((0.55F * unit(p, 5) + 0.45F) * (0.72F * d + 0.28F), 0.12F, 1.0F)) {
      continue;
    }
    const float blend = smoothstep(q);
    // Life n ends at the spot where life n + 1 begins, so the base position has no jump between
    // lives.
    const float bx = unit(p, 6, n) + (unit(p, 6, n + 1U) - unit(p, 6, n)) * blend;
    const float by = unit(p, 7, n) + (unit(p, 7, n + 1U) - unit(p, 7, n)) * blend;
    const double tau = speed * now + 97.0 * offset;
    const float na = noise(p, 8, 17.0 * unit(p, 8) + 0.93 * tau);
    const float nb = noise(p, 9, 23.0 * unit(p, 9) + 1.37 * tau);
    const float nc = noise(p, 10, 29.0 * unit(p, 10) + 2.41 * tau);
    const float nd = noise(p, 11, 0.22 * tau);
    const float ne = noise(p, 12, 0.27 * tau);
    // The noise weights add up to 1, so the wandering stays within ax of the gliding base before
    // the drift is added.
    const float px = std::clamp(
        (0.3F * nc + 0.5F * na + 0.2F * nd) * ax + (2.0F * bx - 1.0F) * hw + gx, -limit_x, limit_x);
    const float py = std::clamp(
        (0.3F * na + 0.5F * nb + 0.2F * ne) * ay + (2.0F * by - 1.0F) * hh + gy, -limit_y, limit_y);
    // Fading in takes the first 12 to 22% of a life and fading out the last 16 to 26%, which hides
    // the change to the next life.
    const float fade_in = smoothstep(clamp01(q / (0.1F * unit(p, 11) + 0.12F)));
    const float fade_out = smoothstep(clamp01((1.0F - q) / (0.1F * unit(p, 12) + 0.16F)));
    const float fade = std::min(fade_in, fade_out);
    if (fade <= 0.01F) continue;
    // Dims puffs near the border, over a band of a tenth of the shorter half size. The 1 mm
    // minimum keeps the divisor above zero.
    const float edge = smoothstep(clamp01(std::min(hh - std::fabs(py), hw - std::fabs(px)) /
                                          std::max(0.1F * std::min(hh, hw), 0.001F)));
    const float flicker =
        smoothstep(clamp01((noise(p, 13, 7.0 * unit(p, 13) + 2.33 * tau) + 1.0F) / 2.0F)) * 0.55F +
        0.45F;
    const float wobble =
        smoothstep(clamp01((noise(p, 14, 11.0 * unit(p, 14) + 1.85 * tau) + 1.0F) / 2.0F));
    // At most 1 * 0.33 * 1 * 1 at full density, so even the innermost disc stays at or below an
    // alpha of about 84.
    const float strength = flicker * (0.25F * d + 0.08F) * fade * edge;
    if (strength <= 0.005F) continue;
    const float radius = (0.08F * unit(p, 15) + 0.03F) * (0.5F * d + 0.85F) *
                         ((0.48F * wobble + 0.62F) * 0.3F + 0.8F);
    const Vec2 centre = place(region.transform, {px, py});
    for (std::size_t ring = 0; ring < kFogRingRgb.size(); ++ring) {
      const float alpha = std::clamp(kFogRingAlpha[ring] * strength, 0.0F, 255.0F);
      triangles.append_disc(centre, kFogRingRadius[ring] * radius,
                            pack_rgb(kFogRingRgb[ring], static_cast<std::uint8_t>(alpha)),
                            kFogRingTriangles[ring]);
    }
  }
}

}  // namespace

// For example, 2 m² at 300 gives 600 drops. The result stays within 1 to 5000, and a non-finite
// product gives 1.
int rain_drop_count(float area_m2, float drops_per_m2_per_sec) {
  // Clamped before the conversion: a large area or rate would overflow the integer.
  const double n = static_cast<double>(area_m2) * static_cast<double>(drops_per_m2_per_sec);
  if (!std::isfinite(n)) return 1;
  return static_cast<int>(std::lround(std::clamp(n, 1.0, 5000.0)));
}

// Density 0.5 over 10 m² gives 0.68 * 10 + 4 = 10.8, truncated to 10 puffs. The result stays
// within 4 to 56.
int fog_puff_count(float density, float area_m2) {
  const double n = (static_cast<double>(density) + 0.18) * static_cast<double>(area_m2) + 4.0;
  if (!std::isfinite(n)) return 4;
  return static_cast<int>(std::trunc(std::clamp(n, 4.0, 56.0)));
}

// Smooth noise in [-1, 1]: blends the random values of the two neighbouring whole positions, so x
// = 2.5 gives the mean of those at 2 and 3.
float value_noise(float x, std::uint32_t seed) {
  const float floor_x = std::floor(x);
  const float f = clamp01(x - floor_x);
  const auto i = static_cast<std::int64_t>(floor_x);
  const float v0 = 2.0F * lattice(seed, i) - 1.0F;
  const float v1 = 2.0F * lattice(seed, i + 1) - 1.0F;
  return v0 + (v1 - v0) * smoothstep(f);
}

void append_thick_segments(LineList& triangles, const Segments& segments, float width,
                           std::uint32_t color, float join_threshold) {
  for (const auto& [p0, p1] : segments) {
    const Vec2 d = sub(p1, p0);
    const float len = std::hypot(d.x, d.y);
    if (len < 1e-6F) continue;
    const Vec2 n = scaled(Vec2{-d.y / len, d.x / len}, width / 2.0F);
    triangles.add_triangle(add(p0, n), sub(p0, n), add(p1, n), color);
    triangles.add_triangle(sub(p0, n), sub(p1, n), add(p1, n), color);
  }
  // Discs at the start points round the corners where one segment follows another; a lone segment
  // gets one at its far end as well. Strokes thinner than the threshold go without.
  if (!(width >= join_threshold)) return;
  for (const auto& segment : segments)
    triangles.append_disc(segment.first, width / 2.0F, color, 12);
  if (segments.size() == 1) triangles.append_disc(segments.front().second, width / 2.0F, color, 12);
}

// Dashes and gaps are equally long, starting with a dash at p0: length 1 with dash 0.3 gives 0 to
// 0.3 and 0.6 to 0.9. Nothing is added for a segment of zero or non-finite length.
void append_dashed_segment(LineList& lines, Vec2 p0, Vec2 p1, std::uint32_t color,
                           float dash_length) {
  float dash = std::isnan(dash_length) ? 0.01F : std::max(dash_length, 0.01F);
  const Vec2 d = sub(p1, p0);
  const float len = std::hypot(d.x, d.y);
  if (!(len >= 1e-6F) || !std::isfinite(len)) return;
  // A shape kilometres long would otherwise emit millions of dashes every frame.
  dash = std::max(dash, len / (2.0F * static_cast<float>(kMaxDashes)));
  const Vec2 dir = scaled(d, 1.0F / len);
  for (int i = 0;; ++i) {
    // Positions from the index, not a running sum, so the count does not drift.
    const double start = 2.0 * static_cast<double>(dash) * i;
    // What is left under a micrometre is rounding, not a dash.
    if (start >= static_cast<double>(len) - 1e-6) break;
    const double end = std::min(start + static_cast<double>(dash), static_cast<double>(len));
    lines.add_line(add(p0, scaled(dir, static_cast<float>(start))),
                   add(p0, scaled(dir, static_cast<float>(end))), color);
  }
}

void draw_scene_entities(const SceneDrawInputs& in) {
  const kv::ecs::Registry& registry = in.registry;
  const CanvasPalette& palette = canvas_palette();
  const float w = in.pixel_width > 0.0F ? in.pixel_width : kDefaultPixelWidth;
  // Nanoseconds to seconds, the unit of switched_on_at and of the fog motion.
  const double now = static_cast<double>(in.time.now()) / 1e9;
  const std::optional<kv::ecs::Entity> single = single_selection(registry, in.detection_only);
  const SensorPose2D sensor = find_primary_sensor_pose(registry).value_or(SensorPose2D{});
  const PackedColor active_green = pack_rgb(in.active_green_rgb, 255);
  const PackedColor hover = with_alpha(palette.hover, 76.0F);

  const auto* transforms = registry.find_pool<scene::Transform2D>();
  if (transforms == nullptr) return;
  for (const kv::ecs::Entity e : transforms->entities()) {
    if (!registry.has<scene::ShapeGeometry>(e) || !registry.has<scene::Renderable>(e)) continue;
    const bool detection = registry.has<scene::DetectionArea>(e);
    if (in.detection_only && !detection) continue;
    if (!scene::is_drawn(registry, e)) continue;

    const bool atmospheric = registry.has<scene::AtmosphericRegion>(e);
    const bool disabled = registry.has<scene::Disabled>(e);
    const bool hovered = registry.has<scene::Hovered>(e);
    // A sole selected entity gets no outline here; with several selected, each one does.
    const bool outlined = registry.has<scene::Selected>(e) && single != e;
    const scene::Transform2D& own = transforms->get(e);
    const scene::ShapeGeometry& shape = registry.get<scene::ShapeGeometry>(e);

    scene::Transform2D pose = own;
    // Such a zone is stored relative to the sensor, so its transform is combined with the sensor
    // pose and the outline follows the sensor.
    if (detection && registry.get<scene::DetectionArea>(e).frame == scene::DetectionFrame::sensor) {
      pose = scene::resolve_transform(own, true, {sensor.x, sensor.y, sensor.rotation, 0.0F});
    }
    Segments segments;
    for (const auto& segment : scene::shape_world_segments(pose, shape, nullptr)) {
      segments.emplace_back(segment.a, segment.b);
    }

    PackedColor c = registry.get<scene::Renderable>(e).color;
    bool active = false;
    // Progress of the switch-on flash: 0 at the switch, 1 when it is over or there is none. An age
    // of 0.05 s gives 0.25, which lightens the green by 0.35 * 0.75 = 0.2625.
    float k = 1.0F;
    if (detection) {
      c = kDetectionOff;
      const std::uint8_t bit = registry.get<scene::DetectionArea>(e).output_bit;
      // The range test must come first, as it guards both the shift and the index into
      // switched_on_at.
      if (bit < kOutputCount && (in.outputs.word >> bit) & 1U) {
        active = true;
        const double age = now - in.outputs.switched_on_at[bit];
        if (age >= 0.0 && age < kFlashSeconds) k = static_cast<float>(age / kFlashSeconds);
      }
    }
    float weather = 0.0F;
    const scene::AtmosphericRegion* region =
        atmospheric ? &registry.get<scene::AtmosphericRegion>(e) : nullptr;
    if (region != nullptr) {
      const bool fog = region->kind == scene::AtmosphericKind::fog;
      c = fog ? kFogOutline : kRainOutline;
      // Both kinds are brought to a strength of 0 to 1, with rain reaching 1 at 1000 drops per m²
      // and second. At 500 the rain fill alpha is 40 + 90 * 0.5 = 85.
      weather = fog ? region->fog_density : region->drops_per_m2_per_sec / 1000.0F;
      weather = std::isnan(weather) ? 0.0F : clamp01(weather);
    }
    if (active && !atmospheric) {
      c = k < 1.0F ? lighten(active_green, 0.35F * (1.0F - k)) : active_green;
    }

    if (region != nullptr && !disabled && shape.kind == scene::ShapeKind::rectangle) {
      const auto& rect = std::get<scene::RectangleShape>(shape.geometry);
      const float hw = rect.width / 2.0F;
      const float hh = rect.height / 2.0F;
      const bool fog = region->kind == scene::AtmosphericKind::fog;
      const PackedColor fill =
          fog ? pack_rgb(kFogRgb, static_cast<std::uint8_t>(35.0F + 85.0F * weather))
              : pack_rgb(kRainRgb, static_cast<std::uint8_t>(40.0F + 90.0F * weather));
      const Vec2 a = place(own, {-hw, -hh});
      const Vec2 b = place(own, {hw, -hh});
      const Vec2 cc = place(own, {hw, hh});
      const Vec2 d = place(own, {-hw, hh});
      in.triangles.add_triangle(a, b, cc, fill);
      in.triangles.add_triangle(a, cc, d, fill);
      if (hw > 1e-4F && hh > 1e-4F) {
        // Absolute scales, because a mirrored region has a negative one: 2 by 3 m at scales -1 and
        // 2 covers 12 m².
        const float area =
            std::fabs(own.scale_x) * rect.width * std::fabs(own.scale_y) * rect.height;
        // Mixing the id gives neighbouring entities unrelated patterns, and each keeps its own
        // from frame to frame.
        const WeatherRegion weather_region{own, hw, hh, area, mix32(e * 0x9E3779B1U + 0x7F4A7C15U)};
        if (fog) {
          draw_fog(weather_region, weather, now, in.triangles);
        } else {
          draw_rain(weather_region, *region, in.triangles);
        }
      }
    }

    if (!disabled) {
      const float join = 1.5F * w;
      // The glow goes in before the stroke that lies over it. At the switch it is 35% wider and 57
      // alpha steps stronger, then settles as k reaches 1.
      if (active && !atmospheric) {
        const float glow_width = 3.0F * w * (1.0F + 0.35F * (1.0F - k));
        const float glow_alpha = static_cast<float>(in.glow_alpha) + 57.0F * (1.0F - k);
        append_thick_segments(in.triangles, segments, glow_width,
                              with_alpha(active_green, glow_alpha), join);
      }
      // The hover stroke replaces the normal one. Weather regions get a thick stroke only while
      // hovered.
      if (hovered) {
        append_thick_segments(in.triangles, segments, 3.0F * w, hover, join);
      } else if (!atmospheric) {
        append_thick_segments(in.triangles, segments, w, c, join);
      }
    }

    const bool zone_colours = detection && !atmospheric && !disabled && in.detection_hits;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& [p0, p1] = segments[i];
      if (disabled) {
        append_dashed_segment(in.lines, p0, p1, c, 12.0F * w);
        continue;
      }
      PackedColor segment_color = c;
      if (zone_colours) {
        // The key that detection_hits is asked with: entity 5, segment 2 of a polyline gives 5 *
        // 65536 + 2 = 327682. Other shapes count as a single zone with index 0, so all their
        // segments get the same answer.
        const std::uint64_t zone = static_cast<std::uint64_t>(e) * 65536U +
                                   (shape.kind == scene::ShapeKind::polyline ? i : 0U);
        // Zero hits show the off colour even while the output is on, and hits show green even
        // while it is off. Without an answer the segment keeps the entity's colour.
        if (const std::optional<std::uint32_t> hits = in.detection_hits(zone)) {
          if (*hits == 0) {
            segment_color = kDetectionOff;
          } else if (!active) {
            segment_color = active_green;
          }
        }
      }
      in.lines.add_line(p0, p1, segment_color);
    }

    // Added after the entity's own lines, along the same segments, and dashed like them when the
    // entity is disabled.
    if (outlined) {
      for (const auto& [p0, p1] : segments) {
        if (disabled) {
          append_dashed_segment(in.lines, p0, p1, palette.selection, 12.0F * w);
        } else {
          in.lines.add_line(p0, p1, palette.selection);
        }
      }
    }
  }
}

}  // namespace kv::editor
