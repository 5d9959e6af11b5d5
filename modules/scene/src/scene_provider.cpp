/*
 * Turns the entities in the store into what the simulation reads: wall segments with their owners,
 * rain and fog regions, and sensor poses with phases. EcsSceneProvider::sync walks the Transform2D
 * pool into local vectors, refreshes the sensor registry when it has one, then moves the vectors
 * into the scene. EcsSensorRegistry keeps its own copy of the poses, so sensors() does not touch
 * the store. Each class has a mutex for its own members; neither mutex covers the store. The
 * remaining functions scan component pools to pick free output bits and entity names.
 */
#include "kv/scene/scene_provider.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "kv/core/strings.h"

namespace kv::scene {
namespace {

using simulation::Scene;

// Upper bound first, then lower, as the simulation's own clamps do.
float clamp_to(float v, float lo, float hi) {
  // A NaN fails both comparisons and is returned as it came.
  if (v > hi) return hi;
  if (v < lo) return lo;
  return v;
}

// Without a material the segment keeps the defaults of Scene::Segment. The end points are left for
// the caller to fill in.
Scene::Segment with_material(const SurfaceMaterial* m) {
  Scene::Segment s;
  if (m == nullptr) return s;
  s.reflectivity = m->reflectivity;
  s.roughness = m->roughness;
  s.absorption = m->absorption;
  s.transmittance = m->transmittance;
  s.scatter_mode = static_cast<std::uint8_t>(m->scatter_mode);
  s.retro_gain = m->retro_gain;
  s.retro_cutoff_deg = m->retro_cutoff_deg;
  return s;
}

}  // namespace

// An entity without Visible counts as visible, while Disabled switches it off by its mere
// presence.
bool is_active(const ecs::Registry& registry, ecs::Entity e) {
  if (registry.has<Visible>(e) && !registry.get<Visible>(e).visible) return false;
  return !registry.has<Disabled>(e);
}

// Seeds from the system, so phases differ between runs; pass a seed to the other constructor for a
// repeatable sequence.
EcsSensorRegistry::EcsSensorRegistry(const ecs::Registry& registry)
    : EcsSensorRegistry(registry, std::random_device{}()) {}

EcsSensorRegistry::EcsSensorRegistry(const ecs::Registry& registry, std::uint32_t seed)
    : registry_(&registry), rng_(seed) {
  // Makes the poses available as soon as the object exists, before any provider has synced.
  sync();
}

void EcsSensorRegistry::sync() {
  std::vector<Placed> placed;
  if (const auto* transforms = registry_->find_pool<Transform2D>()) {
    const auto& entities = transforms->entities();
    const auto& values = transforms->values();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      if (!registry_->has<LidarSensor>(entities[i])) continue;
      placed.push_back({entities[i], values[i].x, values[i].y, values[i].rotation});
    }
  }
  // The store was read into a local vector first, so callers of sensors() wait only for the move.
  std::lock_guard<std::mutex> lock(mutex_);
  placed_ = std::move(placed);
}

// Dropping the low 8 bits of a 32-bit draw leaves 24, which a float holds exactly, and 16777216 is
// 2^24, so u stays below 1. A draw of 0x80000000 becomes 8388608 and u = 0.5, the middle of the
// phase range. The caller must hold mutex_, since each draw advances rng_.
float EcsSensorRegistry::draw_phase_() {
  const float u = static_cast<float>(rng_() >> 8) * (1.0F / 16777216.0F);
  return phase_lo_ + (phase_hi_ - phase_lo_) * u;
}

// Every call draws new phases. The span views scratch_, which the next call clears and refills, so
// its poses must be used before then.
std::span<const SensorPose> EcsSensorRegistry::sensors(std::int64_t exclude_entity) {
  std::lock_guard<std::mutex> lock(mutex_);
  scratch_.clear();
  for (const Placed& p : placed_) {
    if (static_cast<std::int64_t>(p.entity) == exclude_entity) continue;
    scratch_.push_back({p.x, p.y, p.angle, draw_phase_()});
  }
  return scratch_;
}

void EcsSensorRegistry::randomize_phases(std::span<SensorPose> poses) {
  // Needed even though the poses belong to the caller: the draws advance the generator that
  // sensors() also uses.
  std::lock_guard<std::mutex> lock(mutex_);
  for (SensorPose& pose : poses) pose.phase = draw_phase_();
}

EcsSceneProvider::EcsSceneProvider(ecs::Registry& registry, EcsSensorRegistry* sensors)
    : registry_(&registry), sensors_(sensors) {}

simulation::Scene& EcsSceneProvider::scene() {
  std::lock_guard<std::mutex> lock(mutex_);
  return scene_;
}

void EcsSceneProvider::sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  const ecs::Registry& store = *registry_;
  std::vector<Scene::Segment> segments;
  std::vector<std::uint64_t> owners;
  std::vector<Scene::Region> regions;
  if (const auto* transforms = store.find_pool<Transform2D>()) {
    const auto& entities = transforms->entities();
    const auto& values = transforms->values();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      const ecs::Entity e = entities[i];
      if (!store.has<ShapeGeometry>(e) || !store.has<Obstacle>(e) || !is_active(store, e)) continue;
      const SurfaceMaterial* material =
          store.has<SurfaceMaterial>(e) ? &store.get<SurfaceMaterial>(e) : nullptr;
      auto outline = shape_world_segments(values[i], store.get<ShapeGeometry>(e), material);
      // One owner per segment keeps the two vectors parallel: a rectangle adds four segments and
      // its id four times.
      owners.insert(owners.end(), outline.size(), e);
      segments.insert(segments.end(), outline.begin(), outline.end());
    }
    for (std::size_t i = 0; i < entities.size(); ++i) {
      const ecs::Entity e = entities[i];
      if (!store.has<ShapeGeometry>(e) || !store.has<AtmosphericRegion>(e) ||
          !is_active(store, e)) {
        continue;
      }
      const ShapeGeometry& shape = store.get<ShapeGeometry>(e);
      // Only rectangles become regions. The test also protects the std::get below, which throws
      // when the variant holds another shape.
      if (shape.kind != ShapeKind::rectangle) continue;
      const auto& rect = std::get<RectangleShape>(shape.geometry);
      const auto& area = store.get<AtmosphericRegion>(e);
      const Transform2D& t = values[i];
      Scene::Region region;
      region.kind = area.kind == AtmosphericKind::rain ? Scene::kRegionRain : Scene::kRegionFog;
      region.center = {t.x, t.y};
      // A negative scale mirrors the shape, but an extent must not be negative: scale -2 and width
      // 3 give a half width of 3.
      region.half_width = std::fabs(t.scale_x) * rect.width / 2.0F;
      region.half_height = std::fabs(t.scale_y) * rect.height / 2.0F;
      region.rotation = t.rotation;
      region.drops_per_m2_per_sec =
          clamp_to(area.drops_per_m2_per_sec, 0.0F, Scene::kMaxDropsPerM2PerSec);
      region.drop_section_area_mm2 =
          clamp_to(area.drop_section_area_mm2, 0.0F, Scene::kMaxDropSectionAreaMm2);
      region.fog_density = clamp_to(area.fog_density, 0.0F, 1.0F);
      regions.push_back(region);
    }
  }
  // Sensor poses first: they do not depend on the ray-tracing build succeeding.
  if (sensors_ != nullptr) sensors_->sync();
  scene_.update_geometry(std::move(segments), std::move(owners));
  scene_.set_regions(std::move(regions));
  // Cleared last, so if the geometry update throws, the flag keeps its value.
  dirty_.store(false);
}

std::vector<Scene::Segment> shape_world_segments(const Transform2D& t, const ShapeGeometry& shape,
                                                 const SurfaceMaterial* material) {
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  // Scales, then rotates, then translates; another order would skew or displace shapes. With scale
  // 2, a quarter turn and position (5, 0), the point (1, 0) goes to (2, 0), then (0, 2), then (5,
  // 2).
  const auto world = [&](float px, float py) {
    const float x = t.scale_x * px;
    const float y = t.scale_y * py;
    return core::Vec2{x * c - y * s + t.x, x * s + y * c + t.y};
  };
  const Scene::Segment base = with_material(material);
  std::vector<Scene::Segment> out;
  const auto add = [&](core::Vec2 a, core::Vec2 b) {
    Scene::Segment seg = base;
    seg.a = world(a.x, a.y);
    seg.b = world(b.x, b.y);
    out.push_back(seg);
  };
  switch (shape.kind) {
    case ShapeKind::line: {
      const auto& line = std::get<LineShape>(shape.geometry);
      add(line.a, line.b);
      break;
    }
    case ShapeKind::rectangle: {
      const auto& r = std::get<RectangleShape>(shape.geometry);
      const float hw = r.width / 2.0F;
      const float hh = r.height / 2.0F;
      // Each side starts where the previous one ended, and the fourth returns to the first corner.
      add({-hw, -hh}, {hw, -hh});
      add({hw, -hh}, {hw, hh});
      add({hw, hh}, {-hw, hh});
      add({-hw, hh}, {-hw, -hh});
      break;
    }
    case ShapeKind::ellipse: {
      const auto& el = std::get<EllipseShape>(shape.geometry);
      // Raises a too small or negative count before it serves as vector size and divisor.
      const std::int32_t n = std::max(el.segments, kEllipseMinSegments);
      std::vector<core::Vec2> points(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) {
        const float a =
            static_cast<float>(i) * 2.0F * std::numbers::pi_v<float> / static_cast<float>(n);
        points[static_cast<std::size_t>(i)] = {std::cos(a) * el.semi_major,
                                               std::sin(a) * el.semi_minor};
      }
      out.reserve(points.size());
      // The modulo closes the ring: with 8 points, the last segment runs from point 7 to point 0.
      for (std::size_t i = 0; i < points.size(); ++i)
        add(points[i], points[(i + 1) % points.size()]);
      break;
    }
    case ShapeKind::polyline: {
      const auto& v = std::get<PolylineShape>(shape.geometry).vertices;
      // A polyline stays open: three vertices give two segments, and none or one gives no segment.
      for (std::size_t i = 1; i < v.size(); ++i) add(v[i - 1], v[i]);
      break;
    }
  }
  return out;
}

std::uint8_t next_free_output_bit(const ecs::Registry& registry) {
  bool used[kMaxOutputBit + 1] = {};
  if (const auto* areas = registry.find_pool<DetectionArea>()) {
    const auto& entities = areas->entities();
    const auto& values = areas->values();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      // A bit above the maximum would index past the array, so it is ignored and reserves nothing.
      if (registry.alive(entities[i]) && values[i].output_bit <= kMaxOutputBit)
        used[values[i].output_bit] = true;
    }
  }
  for (std::uint8_t bit = 0; bit <= kMaxOutputBit; ++bit) {
    if (!used[bit]) return bit;
  }
  // With every bit in use the result is 0 as well, so 0 does not prove that the bit is free.
  return 0;
}

namespace {

// n when `name` is base + " " + the decimal n (1 .. one million), else 0.
std::uint32_t numbered_suffix(std::string_view name, std::string_view base) {
  constexpr std::uint32_t kLimit = 1000000;
  // The shortest match adds a space and one digit. With base "Wall", "Wall 12" gives 12 and "Wall
  // 1b" gives 0.
  if (name.size() < base.size() + 2) return 0;
  if (name.substr(0, base.size()) != base || name[base.size()] != ' ') return 0;
  std::uint32_t n = 0;
  for (const char ch : name.substr(base.size() + 1)) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
    // Checked after each digit, so n is at most 1000000 before the next multiplication and cannot
    // overflow.
    if (n > kLimit) return 0;
  }
  return n;
}

// Picks the lowest unused number from 1 up, so gaps are filled: with 1, 2 and 4 taken the result
// ends in 3. The names in also_taken count as if they were already in the store.
std::string next_numbered_name(const ecs::Registry& registry, std::string_view base,
                               const std::vector<std::string>& also_taken) {
  std::unordered_set<std::uint32_t> used;
  if (const auto* names = registry.find_pool<EntityName>()) {
    const auto& entities = names->entities();
    const auto& values = names->values();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      if (!registry.alive(entities[i])) continue;
      if (const std::uint32_t n = numbered_suffix(values[i].name, base); n != 0) used.insert(n);
    }
  }
  for (const std::string& name : also_taken) {
    if (const std::uint32_t n = numbered_suffix(name, base); n != 0) used.insert(n);
  }
  std::uint32_t n = 1;
  while (used.count(n) != 0) ++n;
  return std::string(base) + " " + std::to_string(n);
}

}  // namespace

std::string entity_for_log(const ecs::Registry& registry, ecs::Entity e) {
  if (!registry.has<EntityName>(e)) return "entity " + std::to_string(e);
  // Clipping comes before escaping, so the cut cannot split an escape sequence.
  return "'" + core::escape_for_log(core::clip_for_message(registry.get<EntityName>(e).name)) + "'";
}

std::string next_entity_name(const ecs::Registry& registry, std::string_view base) {
  return next_numbered_name(registry, base, {});
}

// Returns the first exact match in pool order. An empty `except` equals no entity and so excludes
// none.
std::optional<ecs::Entity> entity_named(const ecs::Registry& registry, std::string_view name,
                                        std::optional<ecs::Entity> except) {
  const auto* names = registry.find_pool<EntityName>();
  if (names == nullptr) return std::nullopt;
  const auto& entities = names->entities();
  const auto& values = names->values();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (entities[i] == except || !registry.alive(entities[i])) continue;
    if (values[i].name == name) return entities[i];
  }
  return std::nullopt;
}

std::string FreshEntityNames::take(const std::string& wanted) {
  // An empty name names nothing: the reader drops it, and the tracks with it.
  if (wanted.empty()) return wanted;
  const bool held = entity_named(registry_, wanted).has_value() ||
                    std::find(taken_.begin(), taken_.end(), wanted) != taken_.end();
  // The result is remembered, so later calls avoid it too. With "Wall" in the store and no
  // numbered names, asking for "Wall" twice gives "Wall 1" and then "Wall 2".
  taken_.push_back(held ? next_numbered_name(registry_, wanted, taken_) : wanted);
  return taken_.back();
}

}  // namespace kv::scene
