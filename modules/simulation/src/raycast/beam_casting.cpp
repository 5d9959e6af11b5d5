// Casting the sub-rays of one step into the scene.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "kv/simulation/beam_geometry.h"
#include "kv/simulation/simd_clones.h"

namespace kv::simulation {

namespace {

using kv::core::Vec2;

constexpr float kDegToRad = 0.017453292F;
constexpr int kMaxOpaqueSearchCalls = 5;
constexpr float kMinEnergy = 0.01F;
constexpr float kRetroCosLimit = 0.9999F;

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 scaled(Vec2 a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

struct Cast {
  bool hit = false;
  float t = 0.0F;
  std::int32_t primitive = kPrimitiveNone;
};

Cast intersect(RTCScene scene, Vec2 origin, Vec2 d, float vertical, float tnear, float tfar) {
  if (scene == nullptr || !ray_is_finite(origin, d, vertical, tnear, tfar)) return {};
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh = make_ray_hit(origin, d, vertical, tnear, tfar);
  rtcIntersect1(scene, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID || !(rh.ray.tfar >= 0.0F)) return {};
  return {true, rh.ray.tfar, static_cast<std::int32_t>(rh.hit.primID)};
}

// Sub-rays of one beam leave one point within a few milliradians of each other, so Embree's
// coherent packet traversal serves them at well under half the cost of single rays.
constexpr std::size_t kLanes = 16;

using Lanes = std::array<float, kLanes>;
using Directions = std::array<Vec2, kLanes>;
using Active = std::array<bool, kLanes>;
using Casts = std::array<Cast, kLanes>;

Directions directions(const CastPose& pose, std::span<const float> angles) {
  Directions out{};
  for (std::size_t lane = 0; lane < angles.size() && lane < out.size(); ++lane) {
    out[lane] = {std::cos(pose.heading + angles[lane]), std::sin(pose.heading + angles[lane])};
  }
  return out;
}

Lanes lanes_of(std::span<const float> values) {
  Lanes out{};
  for (std::size_t lane = 0; lane < values.size() && lane < out.size(); ++lane) {
    out[lane] = values[lane];
  }
  return out;
}

// One cast per active lane from `origin`, each from its own tnear up to `tfar`, in one packet
// call; a lone ray takes the one-ray call. Either gives the hit of the one-ray call.
void cast_lanes(RTCScene scene, Vec2 origin, const Directions& dirs, const Lanes& verticals,
                const Lanes& tnear, const Active& requested, float tfar, Casts& out) {
  out = {};
  Active active{};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    active[lane] =
        requested[lane] && ray_is_finite(origin, dirs[lane], verticals[lane], tnear[lane], tfar);
  }
  const auto lanes = std::count(active.begin(), active.end(), true);
  if (scene == nullptr || lanes == 0) return;
  if (lanes == 1) {
    const auto lane =
        static_cast<std::size_t>(std::find(active.begin(), active.end(), true) - active.begin());
    out[lane] = intersect(scene, origin, dirs[lane], verticals[lane], tnear[lane], tfar);
    return;
  }
  alignas(64) RTCRayHit16 rh{};
  alignas(64) int valid[kLanes] = {};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID[lane] = RTC_INVALID_GEOMETRY_ID;
    if (!active[lane]) continue;
    valid[lane] = -1;
    rh.ray.org_x[lane] = origin.x;
    rh.ray.org_y[lane] = origin.y;
    rh.ray.dir_x[lane] = dirs[lane].x;
    rh.ray.dir_y[lane] = dirs[lane].y;
    rh.ray.dir_z[lane] = verticals[lane];
    rh.ray.tnear[lane] = tnear[lane];
    rh.ray.tfar[lane] = tfar;
    rh.ray.mask[lane] = 0xFFFFFFFFU;
  }
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
  rtcIntersect16(valid, scene, &context, &rh);
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    if (!active[lane] || rh.hit.geomID[lane] == RTC_INVALID_GEOMETRY_ID ||
        !(rh.ray.tfar[lane] >= 0.0F)) {
      continue;
    }
    out[lane] = {true, rh.ray.tfar[lane], static_cast<std::int32_t>(rh.hit.primID[lane])};
  }
}

// ---- weather, with what every cast asks of a region worked out once per call ----

bool takes_part(const Scene::Region& region) {
  if (!(region.half_width > 0.0F) || !(region.half_height > 0.0F)) return false;
  if (region.kind == Scene::kRegionRain) {
    return region.drops_per_m2_per_sec > 0.0F && region.drop_section_area_mm2 > 0.0F;
  }
  return region.fog_density > 0.0F;
}

float drop_diameter(const Scene::Region& region) {
  return 2.0F * std::sqrt(std::max(0.0F, region.drop_section_area_mm2) * 1e-6F /
                          std::numbers::pi_v<float>);
}

struct PreparedRegion {
  bool active = false;  // takes part at all
  bool rain = false;
  Vec2 center;
  Vec2 axis;  // (cos, sin) of the rotation
  float half_width = 0.0F;
  float half_height = 0.0F;
  float drops = 0.0F;     // drops per m2 per second
  float diameter = 0.0F;  // of one drop, metres
  float rate = 0.0F;      // rain: sigma; fog: density
  Vec2 sensor_local;      // the casting origin in the region's frame

  Vec2 local(Vec2 p) const {
    const float dx = p.x - center.x;
    const float dy = p.y - center.y;
    return Vec2{dx * axis.x + dy * axis.y, -dx * axis.y + dy * axis.x};
  }
};

// Fills `r` in place: building a copy and pushing it staged it on the stack, and the read-back
// stalled once per region and call.
void prepare(const Scene::Region& region, Vec2 axis, Vec2 sensor, PreparedRegion& r) {
  r.active = takes_part(region);
  r.rain = region.kind == Scene::kRegionRain;
  r.center = region.center;
  r.axis = axis;
  r.half_width = region.half_width;
  r.half_height = region.half_height;
  r.drops = region.drops_per_m2_per_sec;
  r.diameter = drop_diameter(region);
  r.rate = r.rain ? r.drops * r.diameter : std::clamp(region.fog_density, 0.0F, 1.0F);
  r.sensor_local = r.local(sensor);
}

// Narrows [enter, exit] of the parameter along start + t * delta to |x| <= half. A move under
// 1e-8 over the whole stretch (delta * span) counts as none: then the start must lie inside.
[[gnu::always_inline]] inline bool slab(float start, float delta, float span, float half,
                                        float& enter, float& exit) {
  if (std::fabs(delta * span) <= 1e-8F) return std::fabs(start) <= half;
  float t0 = (-half - start) / delta;
  float t1 = (half - start) / delta;
  if (t0 > t1) std::swap(t0, t1);
  enter = std::max(enter, t0);
  exit = std::min(exit, t1);
  return true;
}

// Entry and exit distances along p0 -> p1 inside the region, p0 given in its frame already.
// Inlined: it runs a few times per sub-ray, and the call cost as much as the clipping.
[[gnu::always_inline]] inline std::optional<std::pair<float, float>> clip_from(
    const PreparedRegion& region, Vec2 a, Vec2 p1) {
  if (!region.active) return std::nullopt;
  const Vec2 b = region.local(p1);
  const Vec2 diff{b.x - a.x, b.y - a.y};
  const float len = std::sqrt(dot(diff, diff));
  if (len <= 1e-8F) return std::nullopt;
  float t_enter = 0.0F;
  float t_exit = 1.0F;
  if (!slab(a.x, diff.x, 1.0F, region.half_width, t_enter, t_exit) ||
      !slab(a.y, diff.y, 1.0F, region.half_height, t_enter, t_exit)) {
    return std::nullopt;
  }
  if (!(t_enter < t_exit)) return std::nullopt;
  return std::make_pair(len * t_enter, len * t_exit);
}

// p0 is the casting origin itself for every first leg, and its place in each frame is known.
[[gnu::always_inline]] inline std::optional<std::pair<float, float>> clip(
    const PreparedRegion& region, Vec2 sensor, Vec2 p0, Vec2 p1) {
  if (!region.active) return std::nullopt;
  const bool at_sensor = p0.x == sensor.x && p0.y == sensor.y;
  return clip_from(region, at_sensor ? region.sensor_local : region.local(p0), p1);
}

struct Weather {
  std::span<const PreparedRegion> regions;
  Vec2 sensor;
  bool any_rain = false;
};

// The regions of one call, kept per thread so that they stop allocating after the first call.
Weather prepare_weather(std::span<const Scene::Region> regions, std::span<const Vec2> axes,
                        Vec2 sensor) {
  thread_local std::vector<PreparedRegion> prepared;
  prepared.resize(regions.size());
  Weather w;
  w.sensor = sensor;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Vec2 axis = i < axes.size()
                          ? axes[i]
                          : Vec2{std::cos(regions[i].rotation), std::sin(regions[i].rotation)};
    prepare(regions[i], axis, sensor, prepared[i]);
    w.any_rain = w.any_rain || regions[i].kind == Scene::kRegionRain;
  }
  w.regions = prepared;
  return w;
}

void attenuate(const Weather& w, Vec2 p0, Vec2 p1, float& transmission, float& fog_depth) {
  transmission = 1.0F;
  for (const PreparedRegion& region : w.regions) {
    const auto chord = clip(region, w.sensor, p0, p1);
    if (!chord) continue;
    const float l = chord->second - chord->first;
    if (!(l > 0.0F)) continue;
    if (region.rain) {
      // A region only takes part with positive rate and drop size, so sigma is positive here.
      transmission *= std::exp(-2.0F * region.rate * l);
    } else {
      fog_depth += l * region.rate;
    }
  }
}

// Draws the drops of one rain chord from `near` to `far` into out[stored...], returning the new
// count.
std::size_t draw_drops(Mt19937& rng, const Footprint& footprint, float near, float far,
                       float drops_per_m2, float diameter, std::span<RainDrop> out,
                       std::size_t stored) {
  const double mean = (static_cast<double>((near + far) * 0.5F) * footprint.growth_per_m +
                       footprint.base_m + diameter) *
                      drops_per_m2 * (far - near);
  if (!(mean > 1e-6)) return stored;
  const auto room = static_cast<std::uint32_t>(out.size() - stored);
  const std::uint32_t n = poisson_capped(rng, mean, room);
  for (std::uint32_t k = 0; k < n; ++k) {
    out[stored++] = {near + (far - near) * uniform_float(rng), diameter};
  }
  return stored;
}

// Stable insertion sort: only a couple of drops, and no scratch buffer to allocate.
void sort_drops(std::span<RainDrop> drops) {
  if (drops.size() == 2) {
    // Nearly every leg through rain draws two, in an order that is a coin toss: they are
    // swapped by a mask rather than by a branch that would mispredict every other leg.
    static_assert(sizeof(RainDrop) == sizeof(std::uint64_t));
    const auto first = std::bit_cast<std::uint64_t>(drops[0]);
    const auto second = std::bit_cast<std::uint64_t>(drops[1]);
    const std::uint64_t swap =
        0U - static_cast<std::uint64_t>(drops[1].distance < drops[0].distance);
    drops[0] = std::bit_cast<RainDrop>((second & swap) | (first & ~swap));
    drops[1] = std::bit_cast<RainDrop>((first & swap) | (second & ~swap));
    return;
  }
  for (std::size_t i = 1; i < drops.size(); ++i) {
    const RainDrop drop = drops[i];
    std::size_t j = i;
    for (; j > 0 && drop.distance < drops[j - 1].distance; --j) drops[j] = drops[j - 1];
    drops[j] = drop;
  }
}

std::size_t sample_drops(const Weather& w, Vec2 origin, Vec2 direction, float start, float end,
                         Mt19937& rng, const Footprint& footprint, std::span<RainDrop> out) {
  if (out.empty() || end <= start + 1e-6F) return 0;
  const Vec2 p0 = add(origin, scaled(direction, start));
  const Vec2 p1 = add(origin, scaled(direction, end));
  std::size_t stored = 0;
  for (std::size_t i = 0; i < w.regions.size() && stored < out.size(); ++i) {
    const PreparedRegion& region = w.regions[i];
    if (!region.rain) continue;
    const auto chord = clip(region, w.sensor, p0, p1);
    if (!chord || !(chord->second > chord->first)) continue;
    stored = draw_drops(rng, footprint, start + chord->first, start + chord->second, region.drops,
                        region.diameter, out, stored);
  }
  sort_drops(out.first(stored));
  return stored;
}

bool retro_active(const Scene::Segment& s, float c_in) {
  if (s.retro_gain <= 0.0F || s.retro_cutoff_deg <= 0.0F) return false;
  const float cos_cut = std::cos(s.retro_cutoff_deg * kDegToRad);
  if (cos_cut >= kRetroCosLimit || cos_cut >= c_in) return false;
  return (c_in - cos_cut) / (1.0F - cos_cut) * s.retro_gain > 0.0F;
}

// Whether a sub-ray bounces off the surface it just recorded (its k-th hit, after `bounces`
// bounces), and how it meets it.
struct Bounce {
  bool happens = false;
  bool retro = false;
  bool draws = false;  // a rough surface scatters it: one number from the generator
  Vec2 n_in;           // the normal turned towards the incoming ray
  float c_in = 0.0F;   // cosine of the incidence
};

Bounce bounce_at(const Scene::Segment& seg, Vec2 n, Vec2 d, const MultipathSettings* multipath,
                 int bounces, int k) {
  Bounce b;
  b.n_in = dot(n, d) > 0.0F ? Vec2{-n.x, -n.y} : n;
  b.c_in = -dot(b.n_in, d);
  b.retro = seg.scatter_mode == Scene::kScatterRetroreflective;
  b.happens = multipath != nullptr && multipath->max_bounces >= 1 &&
              bounces < multipath->max_bounces &&
              seg.reflectivity >= multipath->reflectivity_threshold && seg.transmittance < 0.05F &&
              k < kMaxHitsPerSubRay && !(b.retro && !retro_active(seg, b.c_in));
  b.draws = b.happens && !b.retro && seg.roughness > 0.0F;
  return b;
}

// How far a leg from path length `q_path` is cast: no surface beyond the opaque distance is
// ever recorded, so it stops there, unless rain may still be sampled up to that surface (which
// needs the surface to exist).
float leg_reach(float range, float q_path, float opaque_m, bool rain_possible) {
  const float far = range - q_path;
  return rain_possible ? far : std::min(far, opaque_m - q_path + 1e-5F);
}

// Whether the leg after a bounce at `p` (path length `q_path`, the hit `t` along its leg, on
// segment `seg_index`) can record anything: a leg that leaves the opaque surface itself reaches
// only the next 1e-5 m, and off the surface by at least 1e-4 m it can only meet another segment
// passing that close (a corner). Exact: a leg this says no to would record nothing.
[[gnu::always_inline]] inline bool bounce_leg_may_record(const Scene::View& scene,
                                                         std::int64_t seg_index, Vec2 p, float t,
                                                         float range, float q_path, float opaque_m,
                                                         bool rain_possible) {
  if (range - q_path <= 0.0F) return false;
  const float far = leg_reach(range, q_path, opaque_m, rain_possible);
  if (!(far > 0.0F)) return false;  // cast from tnear 0 only when it reaches past it
  const float eps = std::max(t * 1e-6F, 1e-4F);
  return scene.crowded_near(seg_index, p, eps + far);
}

// The opaque surface the straight sub-ray meets first, looking through at most a few panes.
// The echo walk's first leg steps through the same panes from the same points, so it takes
// these casts instead of repeating them.
struct OpaqueSearch {
  std::array<Cast, kMaxOpaqueSearchCalls> casts{};
  int count = 0;
  float distance = 0.0F;
};

// The searches of a packet of sub-rays from the sensor, side by side: each call casts the rays
// still looking through panes together.
void opaque_searches(const Scene::View& scene, const CastPose& pose, const Directions& dirs,
                     const Lanes& verticals, std::size_t count,
                     std::array<OpaqueSearch, kLanes>& out) {
  Lanes tnear{};
  Active open{};
  for (std::size_t lane = 0; lane < count && lane < kLanes; ++lane) {
    open[lane] = true;
    out[lane].count = 0;
    out[lane].distance = pose.range_m;
  }
  for (int call = 0; call < kMaxOpaqueSearchCalls; ++call) {
    Casts casts;
    cast_lanes(scene.embree(), pose.position, dirs, verticals, tnear, open, pose.range_m, casts);
    bool any_open = false;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      if (!open[lane]) continue;
      OpaqueSearch& search = out[lane];
      const Cast& c = casts[lane];
      search.casts[static_cast<std::size_t>(search.count++)] = c;
      if (!c.hit) {
        open[lane] = false;
      } else if (scene.segment(c.primitive / 2).transmittance <= 0.0F) {
        search.distance = c.t;
        open[lane] = false;
      } else {
        tnear[lane] = c.t + 1e-4F;
      }
      any_open = any_open || open[lane];
    }
    if (!any_open) break;
  }
}

// Where one leg runs inside each region, so that the losses up to any point of the leg need no
// further clipping: a leg meets its surface and up to two drops, each asking for its losses.
class LegWeather {
 public:
  // The spans are worked out when the leg's losses are first asked for: most legs after a
  // bounce end without a hit and never ask.
  void start(const Weather& w, Vec2 origin, Vec2 direction, float length) {
    weather_ = &w;
    origin_ = origin;
    direction_ = direction;
    length_ = length;
    ready_ = false;
  }

  // The losses between leg distances s0 and s1, as path_attenuation gives them.
  void losses(float s0, float s1, float& transmission, float& fog_depth) {
    if (!ready_) resolve_();
    transmission = 1.0F;
    for (const Span& span : spans_) {
      const float l = std::min(span.exit, s1) - std::max(span.enter, s0);
      if (!(l > 0.0F)) continue;
      if (span.rain) {
        transmission *= std::exp(-2.0F * span.rate * l);
      } else {
        fog_depth += l * span.rate;
      }
    }
  }

  // Rain drops from the leg's origin up to distance y (y within the leg), as sample_rain_drops
  // gives them: the rain chords of that stretch are the leg's own, cut at y.
  std::size_t drops(float y, Mt19937& rng, const Footprint& footprint, std::span<RainDrop> out) {
    if (out.empty() || y <= 1e-6F) return 0;
    if (!ready_) resolve_();
    std::size_t stored = 0;
    for (const Span& span : spans_) {
      if (stored >= out.size()) break;
      if (!span.rain) continue;
      const float far = std::min(span.exit, y);
      if (!(far > span.enter)) continue;
      stored = draw_drops(rng, footprint, span.enter, far, span.drops, span.diameter, out, stored);
    }
    sort_drops(out.first(stored));
    return stored;
  }

 private:
  // Each region's chord of the leg, clipped with distances along the leg's unit direction
  // rather than fractions of its length: no end point to transform and no square root.
  void resolve_() {
    ready_ = true;
    spans_.clear();
    const Weather& w = *weather_;
    const float length = length_;
    if (w.regions.empty() || !(length > 1e-8F)) return;
    const bool at_sensor = origin_.x == w.sensor.x && origin_.y == w.sensor.y;
    for (const PreparedRegion& region : w.regions) {
      if (!region.active) continue;
      const Vec2 a = at_sensor ? region.sensor_local : region.local(origin_);
      const Vec2 d{direction_.x * region.axis.x + direction_.y * region.axis.y,
                   -direction_.x * region.axis.y + direction_.y * region.axis.x};
      float enter = 0.0F;
      float exit = length;
      if (!slab(a.x, d.x, length, region.half_width, enter, exit) ||
          !slab(a.y, d.y, length, region.half_height, enter, exit)) {
        continue;
      }
      if (!(enter < exit)) continue;
      spans_.push_back({enter, exit, region.rain, region.rate, region.drops, region.diameter});
    }
  }

  struct Span {
    float enter;
    float exit;
    bool rain;
    float rate;      // rain: sigma; fog: density
    float drops;     // rain: drops per m2 per second
    float diameter;  // rain: of one drop, metres
  };
  const Weather* weather_ = nullptr;
  Vec2 origin_;
  Vec2 direction_;
  float length_ = 0.0F;
  bool ready_ = false;
  std::vector<Span> spans_;  // kept per thread, so it stops growing after the first legs
};

LegWeather& leg_weather() {
  thread_local LegWeather leg;
  return leg;
}

// One sub-ray along `d`, its opaque search done.
void cast_one(const Scene::View& scene, const Weather& weather, const CastPose& pose, Vec2 d,
              float v, const OpaqueSearch& search, SubRayHits& rec,
              const MultipathSettings* multipath, Mt19937& rng, const Footprint& footprint,
              std::vector<Vec2>& rain_points) {
  const float range = pose.range_m;
  rec.reset(range);
  const Vec2 s = pose.position;
  rec.opaque_m = search.distance;
  const bool any_rain = weather.any_rain;

  int k = 0;
  int bounces = 0;
  Vec2 o = s;
  float tnear = 0.0F;
  float q_path = 0.0F;
  float g = 1.0F;
  float transmission = 1.0F;
  float fog = 0.0F;
  int searched = 0;      // casts of the opaque search the walk has taken over
  bool straight = true;  // still on the opaque search's line: no bounce yet
  LegWeather& leg = leg_weather();
  leg.start(weather, o, d, range);
  while (k < kMaxHitsPerSubRay) {
    if (range - q_path <= 0.0F) break;
    const bool rain_possible = any_rain && k < 2 && rec.opaque_m - q_path > 1e-6F;
    const float far = leg_reach(range, q_path, rec.opaque_m, rain_possible);
    Cast c;
    if (straight && searched == 0) {
      c = search.casts[0];  // same origin, direction and range as the opaque search's first call
      searched = 1;
    } else if (far > tnear) {
      if (straight && searched < search.count) {
        // The same cast with a shorter reach: its hit stands when it lies within that reach.
        c = search.casts[static_cast<std::size_t>(searched++)];
        if (c.hit && !(c.t <= far)) c = {};
      } else {
        c = intersect(scene.embree(), o, d, v, tnear, far);
      }
    }
    if (!c.hit) break;
    const float t = c.t;
    const std::int64_t seg_index = c.primitive / 2;
    const Scene::Segment& seg = scene.segment(seg_index);
    const Vec2 n = scene.normal(seg_index);
    const Vec2 p = add(o, scaled(d, t));
    float leg_t = 1.0F;
    float leg_fog = 0.0F;
    leg.losses(tnear, t, leg_t, leg_fog);

    if (k < 2) {
      const float y = std::min(t, rec.opaque_m - q_path);
      if (y > 1e-6F) {
        std::array<RainDrop, 2> drops{};
        const std::size_t found = leg.drops(
            y, rng, footprint, std::span<RainDrop>(drops.data(), static_cast<std::size_t>(2 - k)));
        for (std::size_t i = 0; i < found && k < 2; ++i) {
          const float total = drops[i].distance + q_path;
          if (total > rec.opaque_m + 1e-6F) continue;
          const Vec2 qp = add(o, scaled(d, drops[i].distance));
          float drop_t = 1.0F;
          float drop_fog = 0.0F;
          leg.losses(0.0F, drops[i].distance, drop_t, drop_fog);
          const float radius = footprint.base_m + footprint.growth_per_m * total;
          const float strength =
              std::max(0.05F, 0.5F * std::min(1.0F, drops[i].diameter / std::max(1e-6F, radius)));
          RayHit& h = rec.hits[static_cast<std::size_t>(k)];
          h.distance_mm = 1000.0F * total;
          h.primitive = kPrimitiveRain;
          h.normal = {-d.x, -d.y};
          h.direction = d;
          h.point = qp;
          h.transmission = drop_t * transmission;
          h.fog_depth = drop_fog + fog;
          h.weather = true;
          h.rain_strength = strength;
          h.rain_reflectivity = strength;
          rec.energy[static_cast<std::size_t>(k)] = 1.0F;
          ++k;
          rain_points.push_back(qp);
        }
      }
    }

    const float total = t + q_path;
    if (total > rec.opaque_m + 1e-6F) break;
    if (k >= kMaxHitsPerSubRay) break;
    transmission *= leg_t;
    fog += leg_fog;
    RayHit& h = rec.hits[static_cast<std::size_t>(k)];
    h.distance_mm = 1000.0F * total;
    h.primitive = c.primitive;
    h.normal = n;
    h.direction = d;
    h.point = p;
    h.transmission = transmission;
    h.fog_depth = fog;
    rec.energy[static_cast<std::size_t>(k)] = g;
    ++k;

    const Bounce bounce = bounce_at(seg, n, d, multipath, bounces, k);
    if (bounce.happens) {
      // The scattering draw comes first, also where the leg is never cast.
      const float u = bounce.draws ? uniform_float(rng) : 0.0F;
      g *= seg.reflectivity;
      if (g < kMinEnergy) break;
      // Where the next leg can record nothing, the walk ends here: no cast, and no direction
      // to work out (the sines of a rough bounce cost more than the rest of the walk).
      if (!bounce_leg_may_record(scene, seg_index, p, t, range, total, rec.opaque_m,
                                 any_rain && k < 2 && rec.opaque_m - total > 1e-6F)) {
        break;
      }
      const Vec2 n_in = bounce.n_in;
      Vec2 next;
      if (bounce.retro) {
        next = {-d.x, -d.y};
      } else {
        const Vec2 m = add(d, scaled(n_in, 2.0F * bounce.c_in));
        next = m;
        const float r = seg.roughness;
        if (bounce.draws) {
          const float theta = std::asin(std::clamp(2.0F * u - 1.0F, -1.0F, 1.0F));
          const Vec2 nt{n_in.x * std::cos(theta) - n_in.y * std::sin(theta),
                        n_in.x * std::sin(theta) + n_in.y * std::cos(theta)};
          const Vec2 mix = add(scaled(nt, r), scaled(m, 1.0F - r));
          const float len = std::sqrt(dot(mix, mix));
          if (len >= 1e-8F) next = scaled(mix, 1.0F / len);
        }
      }
      ++bounces;
      q_path = total;
      const float eps = std::max(t * 1e-6F, 1e-4F);
      o = add(p, scaled(n_in, eps));
      tnear = 0.0F;
      straight = false;
      d = next;
      leg.start(weather, o, d, range - q_path);
      continue;
    }
    if (seg.transmittance > 0.0F) {
      g *= seg.transmittance;
      if (g < kMinEnergy) break;
      tnear = t + 1e-4F;
      continue;
    }
    break;
  }
  rec.count = static_cast<std::uint8_t>(k);
}

}  // namespace

float uniform_float(Mt19937& rng) { return static_cast<float>(rng() >> 8) * (1.0F / 16777216.0F); }

double uniform_double(Mt19937& rng) {
  const std::uint32_t a = rng() >> 5;
  const std::uint32_t b = rng() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint32_t poisson_capped(Mt19937& rng, double mean, std::uint32_t cap) {
  const double u = uniform_double(rng);
  // Beyond a mean of 45 the chance of fewer than two drops is under 1e-18, below the smallest
  // non-zero draw (2^-53): the search below would end at the cap, so its exponential is spared.
  if (cap <= 2 && mean > 45.0 && u > 0.0) return cap;
  // Below that the search still ends at a cap of one or two whenever the draw lies above the
  // chance of fewer than two drops, e^-m (1 + m), which falls as the mean m grows: its value at
  // each mean below, rounded up far beyond the search's own rounding, bounds it for every larger
  // mean. Most legs through rain draw a mean of a few drops and end here, without the exponential.
  struct Bound {
    double mean;
    double chance;  // at least e^-mean (1 + mean)
  };
  static constexpr std::array<Bound, 7> kBounds{{{24.0, 1e-9},
                                                 {16.0, 2e-6},
                                                 {10.0, 5.1e-4},
                                                 {6.0, 0.018},
                                                 {4.0, 0.092},
                                                 {3.0, 0.2},
                                                 {2.0, 0.41}}};
  if (cap <= 2) {
    for (const Bound& b : kBounds) {
      if (!(mean >= b.mean)) continue;
      if (u > b.chance) return cap;
      break;
    }
  }
  return poisson_count(u, mean, cap);
}

std::uint32_t poisson_count(double u, double mean, std::uint32_t cap) {
  double p = std::exp(-mean);
  double cumulative = p;
  std::uint32_t k = 0;
  while (k < cap && u >= cumulative) {
    ++k;
    p *= mean / k;
    cumulative += p;
  }
  return k;
}

std::optional<std::pair<float, float>> clip_to_region(const Scene::Region& region, Vec2 p0,
                                                      Vec2 p1) {
  PreparedRegion prepared;
  prepare(region, {std::cos(region.rotation), std::sin(region.rotation)}, p0, prepared);
  return clip_from(prepared, prepared.sensor_local, p1);
}

void path_attenuation(std::span<const Scene::Region> regions, Vec2 p0, Vec2 p1, float& transmission,
                      float& fog_depth) {
  attenuate(prepare_weather(regions, {}, p0), p0, p1, transmission, fog_depth);
}

std::size_t sample_rain_drops(std::span<const Scene::Region> regions, Vec2 origin, Vec2 direction,
                              float start, float end, Mt19937& rng, const Footprint& footprint,
                              std::span<RainDrop> out) {
  return sample_drops(prepare_weather(regions, {}, origin), origin, direction, start, end, rng,
                      footprint, out);
}

namespace {

// The directions of sub-rays base .. base + count - 1, from their angles or as given.
struct FromAngles {
  const CastPose& pose;
  std::span<const float> angles;
  Directions operator()(std::size_t base, std::size_t count) const {
    return directions(pose, angles.subspan(base, count));
  }
};

struct Given {
  std::span<const Vec2> dirs;
  Directions operator()(std::size_t base, std::size_t count) const {
    Directions out{};
    std::copy_n(dirs.begin() + static_cast<std::ptrdiff_t>(base), std::min(count, kLanes),
                out.begin());
    return out;
  }
};

template <typename DirectionsOf>
void cast_walks(const Scene::View& scene, const CastPose& pose, std::size_t n,
                const DirectionsOf& directions_of, std::span<const float> verticals,
                std::span<SubRayHits> records, const MultipathSettings* multipath, Mt19937& rng,
                const Footprint& footprint, std::vector<Vec2>& rain_points) {
  const Weather weather = prepare_weather(scene.regions(), scene.region_axes(), pose.position);
  // The opaque searches share origin and range, so they go a packet to a call; the rest of
  // each walk (panes, bounces, drops) then runs ray by ray in the sub-rays' order.
  std::array<OpaqueSearch, kLanes> searches;
  for (std::size_t base = 0; base < n; base += kLanes) {
    const std::size_t count = std::min(kLanes, n - base);
    const Directions packet = directions_of(base, count);
    const Lanes lane_verticals = lanes_of(verticals.subspan(base, count));
    opaque_searches(scene, pose, packet, lane_verticals, count, searches);
    for (std::size_t lane = 0; lane < count; ++lane) {
      cast_one(scene, weather, pose, packet[lane], lane_verticals[lane], searches[lane],
               records[base + lane], multipath, rng, footprint, rain_points);
    }
  }
}

template <typename DirectionsOf>
void cast_packets(const Scene::View& scene, const CastPose& pose, std::size_t n,
                  const DirectionsOf& directions_of, std::span<const float> verticals,
                  std::span<SubRayHits> records) {
  const Weather weather = prepare_weather(scene.regions(), scene.region_axes(), pose.position);
  for (std::size_t base = 0; base < n; base += kLanes) {
    const std::size_t count = std::min(kLanes, n - base);
    const Directions dirs = directions_of(base, count);
    Active active{};
    for (std::size_t lane = 0; lane < count; ++lane) active[lane] = true;
    Casts firsts{};
    cast_lanes(scene.embree(), pose.position, dirs, lanes_of(verticals.subspan(base, count)),
               Lanes{}, active, pose.range_m, firsts);
    for (std::size_t lane = 0; lane < count; ++lane) {
      SubRayHits& rec = records[base + lane];
      rec.reset(pose.range_m);
      const Cast& c = firsts[lane];
      if (!c.hit) continue;
      const std::int64_t seg_index = c.primitive / 2;
      RayHit& h = rec.hits[0];
      h.distance_mm = 1000.0F * c.t;
      h.primitive = c.primitive;
      h.normal = scene.normal(seg_index);
      h.direction = dirs[lane];
      h.point = add(pose.position, scaled(dirs[lane], c.t));
      if (!weather.regions.empty()) {
        attenuate(weather, pose.position, h.point, h.transmission, h.fog_depth);
      }
      rec.energy[0] = 1.0F;
      rec.count = 1;
      rec.opaque_m = scene.segment(seg_index).transmittance <= 0.0F ? c.t : pose.range_m;
    }
  }
}

}  // namespace

void cast_subrays(const Scene::View& scene, const CastPose& pose, std::span<const float> angles,
                  std::span<const float> verticals, std::span<SubRayHits> records,
                  const MultipathSettings* multipath, Mt19937& rng, const Footprint& footprint,
                  std::vector<Vec2>& rain_points) {
  const std::size_t n = std::min({angles.size(), verticals.size(), records.size()});
  cast_walks(scene, pose, n, FromAngles{pose, angles}, verticals, records, multipath, rng,
             footprint, rain_points);
}

void cast_subrays(const Scene::View& scene, const CastPose& pose, std::span<const Vec2> dirs,
                  std::span<const float> verticals, std::span<SubRayHits> records,
                  const MultipathSettings* multipath, Mt19937& rng, const Footprint& footprint,
                  std::vector<Vec2>& rain_points, std::span<const std::uint32_t> search_order) {
  const std::size_t n = std::min({dirs.size(), verticals.size(), records.size()});
  const bool ordered =
      search_order.size() == n &&
      std::all_of(search_order.begin(), search_order.end(), [n](std::uint32_t i) { return i < n; });
  if (!ordered) {
    cast_walks(scene, pose, n, Given{dirs}, verticals, records, multipath, rng, footprint,
               rain_points);
    return;
  }
  // The searches go out sixteen neighbours to a packet, each kept for its sub-ray; the walks
  // then run in the sub-rays' own order, so the generator serves them as before.
  thread_local std::vector<OpaqueSearch> searches;
  searches.resize(n);
  std::array<OpaqueSearch, kLanes> packet_searches;
  for (std::size_t base = 0; base < n; base += kLanes) {
    const std::size_t count = std::min(kLanes, n - base);
    Directions packet{};
    Lanes lane_verticals{};
    for (std::size_t lane = 0; lane < count; ++lane) {
      packet[lane] = dirs[search_order[base + lane]];
      lane_verticals[lane] = verticals[search_order[base + lane]];
    }
    opaque_searches(scene, pose, packet, lane_verticals, count, packet_searches);
    for (std::size_t lane = 0; lane < count; ++lane) {
      searches[search_order[base + lane]] = packet_searches[lane];
    }
  }
  const Weather weather = prepare_weather(scene.regions(), scene.region_axes(), pose.position);
  for (std::size_t i = 0; i < n; ++i) {
    cast_one(scene, weather, pose, dirs[i], verticals[i], searches[i], records[i], multipath, rng,
             footprint, rain_points);
  }
}

// Two builds, eight lanes wide with AVX2 and four without, with the same results to the bit (see
// EchoModel::form_echoes).
KV_SIMULATION_SIMD_CLONES void cast_first_hits(RTCScene scene, Vec2 origin, float range_m,
                                               const PacketRays& rays,
                                               std::span<const std::uint32_t> place,
                                               std::span<float> t,
                                               std::span<std::int32_t> primitive) {
  const std::size_t n = std::min({rays.x.size(), rays.y.size(), rays.vertical.size(),
                                  rays.valid.size(), place.size(), t.size(), primitive.size()});
  std::fill_n(primitive.begin(), n, kPrimitiveNone);
  if (scene == nullptr || !ray_is_finite(origin, {0.0F, 0.0F}, 0.0F, 0.0F, range_m)) return;
  // What every ray shares is written once: a packet then takes three copies of sixteen values
  // in, and two out.
  alignas(64) RTCRayHit16 rh{};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    rh.ray.org_x[lane] = origin.x;
    rh.ray.org_y[lane] = origin.y;
    rh.ray.mask[lane] = 0xFFFFFFFFU;
  }
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
  for (std::size_t base = 0; base < n; base += kLanes) {
    const std::size_t count = std::min(kLanes, n - base);
    alignas(64) std::array<int, kLanes> valid{};
    if (count == kLanes) {
      // A full packet (all but the last) takes its four rows as they lie.
      std::memcpy(valid.data(), rays.valid.data() + base, sizeof(valid));
      std::memcpy(rh.ray.dir_x, rays.x.data() + base, sizeof(rh.ray.dir_x));
      std::memcpy(rh.ray.dir_y, rays.y.data() + base, sizeof(rh.ray.dir_y));
      std::memcpy(rh.ray.dir_z, rays.vertical.data() + base, sizeof(rh.ray.dir_z));
    } else {
      for (std::size_t lane = 0; lane < count; ++lane) {
        valid[lane] = rays.valid[base + lane];
        rh.ray.dir_x[lane] = rays.x[base + lane];
        rh.ray.dir_y[lane] = rays.y[base + lane];
        rh.ray.dir_z[lane] = rays.vertical[base + lane];
      }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      rh.ray.tfar[lane] = range_m;
      rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
      if (valid[lane] == 0) {
        // Where the processor has no sixteen-wide kernels the tracer ignores the valid mask and
        // casts every lane whose tnear is not past its tfar: a lane left out must be such a ray
        // (a direction that overflowed would fail the tracer's check of its rays and abort).
        rh.ray.dir_x[lane] = 0.0F;
        rh.ray.dir_y[lane] = 0.0F;
        rh.ray.dir_z[lane] = 0.0F;
        rh.ray.tfar[lane] = -1.0F;
      }
    }
    rtcIntersect16(valid.data(), scene, &context, &rh);
    for (std::size_t lane = 0; lane < count; ++lane) {
      if (valid[lane] == 0 || rh.hit.geomID[lane] == RTC_INVALID_GEOMETRY_ID ||
          !(rh.ray.tfar[lane] >= 0.0F)) {
        continue;
      }
      const std::uint32_t at = place[base + lane];
      if (at >= n) continue;
      t[at] = rh.ray.tfar[lane];
      primitive[at] = static_cast<std::int32_t>(rh.hit.primID[lane]);
    }
  }
}

void first_hit_record(const Scene::View& scene, const CastPose& pose, Vec2 direction, float t,
                      std::int32_t primitive, SubRayHits& out) {
  out.reset(pose.range_m);
  if (primitive == kPrimitiveNone) return;
  const std::int64_t seg_index = primitive / 2;
  RayHit& h = out.hits[0];
  h.distance_mm = 1000.0F * t;
  h.primitive = primitive;
  h.normal = scene.normal(seg_index);
  h.direction = direction;
  h.point = add(pose.position, scaled(direction, t));
  out.energy[0] = 1.0F;
  out.count = 1;
  out.opaque_m = scene.segment(seg_index).transmittance <= 0.0F ? t : pose.range_m;
}

// A step of up to this many sub-rays is first looked at as a whole.
constexpr std::size_t kStepCheckRays = 64;

std::size_t walk_from_first_hits(const Scene::View& scene, const CastPose& pose,
                                 std::span<const Vec2> directions, std::span<const float> verticals,
                                 std::span<const float> t, std::span<const std::int32_t> primitive,
                                 const MultipathSettings* multipath, Mt19937& rng,
                                 std::span<SubRayHits> records, std::span<std::uint8_t> walked) {
  const std::size_t n = std::min({directions.size(), verticals.size(), t.size(), primitive.size(),
                                  records.size(), walked.size()});
  std::fill_n(walked.begin(), n, std::uint8_t{0});
  const Weather weather = prepare_weather({}, {}, pose.position);
  std::vector<Vec2> no_drops;  // no region, so no drop: never grows
  std::size_t count = 0;
  std::uint64_t dropped_draws = 0;  // made in one go before the next walk draws, and at the end
  const auto walk = [&](std::size_t i, const OpaqueSearch& search) {
    rng.discard(std::exchange(dropped_draws, 0));
    cast_one(scene, weather, pose, directions[i], verticals[i], search, records[i], multipath, rng,
             Footprint{}, no_drops);
    walked[i] = 1;
    ++count;
  };
  // Most steps meet one opaque segment with every sub-ray: when a leg off it can record
  // nothing wherever they meet it, the step's walks end at their first hits, each drawing
  // alike. Both triangles of a segment share the key.
  if (n > 0 && n <= kStepCheckRays && primitive[0] != kPrimitiveNone) {
    const std::int32_t key = primitive[0] | 1;
    std::int32_t differ = 0;
    float farthest = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
      differ |= (primitive[i] | 1) ^ key;
      farthest = std::max(farthest, t[i]);
    }
    const std::int64_t seg_index = primitive[0] / 2;
    const Scene::Segment& seg = scene.segment(seg_index);
    if (differ == 0 && seg.transmittance <= 0.0F &&
        seg.scatter_mode != Scene::kScatterRetroreflective) {
      const Bounce any = bounce_at(seg, {}, {}, multipath, 0, 1);
      if (!any.happens) return 0;
      // Within 100 m the leg starts 1e-4 m off the hit and reaches 1e-5 m further.
      std::array<Vec2, kStepCheckRays> points;
      for (std::size_t i = 0; i < n; ++i)
        points[i] = add(pose.position, scaled(directions[i], t[i]));
      if (farthest * 1e-6F <= 1e-4F &&
          !scene.crowded_near(seg_index, std::span<const Vec2>(points.data(), n), 1e-4F + 1e-5F)) {
        if (any.draws) rng.discard(n);
        return 0;
      }
    }
  }

  // What decides the walk of an opaque first hit, for the segment the sub-ray before met:
  // the sub-rays of a step mostly meet one. Both triangles of a segment share the key.
  std::int32_t last_key = kPrimitiveNone - 1;  // no segment's
  const Scene::Segment* seg = nullptr;
  bool opaque = false;
  bool bounces = false;  // bounces off it at any incidence (a retroreflector: see bounce_at)
  bool draws = false;
  bool alone = false;  // no other segment near it: no leg off it records anything
  for (std::size_t i = 0; i < n; ++i) {
    if (primitive[i] == kPrimitiveNone) continue;  // the walk's first cast misses: nothing drawn
    const std::int64_t seg_index = primitive[i] / 2;
    if ((primitive[i] | 1) != last_key) {
      last_key = primitive[i] | 1;
      seg = &scene.segment(seg_index);
      opaque = seg->transmittance <= 0.0F;
      const Bounce any = bounce_at(*seg, {}, {}, multipath, 0, 1);
      bounces = any.happens || seg->scatter_mode == Scene::kScatterRetroreflective;
      draws = any.draws;
      alone = scene.alone(seg_index);
    }
    if (opaque && !bounces) continue;  // it records its first hit and ends
    // Within 100 m the leg off the surface starts 1e-4 m from the hit and reaches 1e-5 m: a
    // fraction of a millimetre, where no other segment comes near a segment alone.
    const bool leg_alone = alone && t[i] * 1e-6F <= 1e-4F;
    if (opaque && !draws && leg_alone) continue;
    // The opaque search that the first hit began.
    const auto first_search = [&] {
      OpaqueSearch search;
      search.casts[0] = {true, t[i], primitive[i]};
      search.count = 1;
      search.distance = t[i];
      return search;
    };
    if (!opaque) {
      OpaqueSearch search = first_search();
      // A pane first: the opaque search goes on through it, as the walk's own would.
      search.distance = pose.range_m;
      float tnear = t[i] + 1e-4F;
      while (search.count < kMaxOpaqueSearchCalls) {
        const Cast c = intersect(scene.embree(), pose.position, directions[i], verticals[i], tnear,
                                 pose.range_m);
        search.casts[static_cast<std::size_t>(search.count++)] = c;
        if (!c.hit) break;
        if (scene.segment(c.primitive / 2).transmittance <= 0.0F) {
          search.distance = c.t;
          break;
        }
        tnear = c.t + 1e-4F;
      }
      walk(i, search);
      continue;
    }
    // The walk of an opaque first hit records it and ends, unless it bounces into a leg that
    // can record something.
    if (leg_alone) {
      ++dropped_draws;  // a rough surface that bounces every sub-ray (draws implies bounces)
      continue;
    }
    // Off anything but a retroreflector a sub-ray bounces whatever its incidence.
    const bool bounce =
        seg->scatter_mode != Scene::kScatterRetroreflective
            ? bounces
            : bounce_at(*seg, scene.normal(seg_index), directions[i], multipath, 0, 1).happens;
    if (!bounce) continue;
    const Vec2 p = add(pose.position, scaled(directions[i], t[i]));
    if (seg->reflectivity >= kMinEnergy &&
        bounce_leg_may_record(scene, seg_index, p, t[i], pose.range_m, t[i], t[i], false)) {
      walk(i, first_search());
      continue;
    }
    if (draws) ++dropped_draws;
  }
  rng.discard(dropped_draws);
  return count;
}

void cast_subrays_packet(const Scene::View& scene, const CastPose& pose,
                         std::span<const float> angles, std::span<const float> verticals,
                         std::span<SubRayHits> records) {
  const std::size_t n = std::min({angles.size(), verticals.size(), records.size()});
  cast_packets(scene, pose, n, FromAngles{pose, angles}, verticals, records);
}

void cast_subrays_packet(const Scene::View& scene, const CastPose& pose, std::span<const Vec2> dirs,
                         std::span<const float> verticals, std::span<SubRayHits> records) {
  const std::size_t n = std::min({dirs.size(), verticals.size(), records.size()});
  cast_packets(scene, pose, n, Given{dirs}, verticals, records);
}

}  // namespace kv::simulation
