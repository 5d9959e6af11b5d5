/*
 * Fills entities with random components, writes them to JSON text, reads that text into a second
 * registry and compares the two. CoreComponentRegistry lists the component kinds with their key
 * and their has, to_json and from_json functions, so writing and reading walk the same list. The
 * generator stays within values that the format keeps, so a difference points at the conversion
 * and not at clamping. The fixed seeds make a failure repeatable.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/core_component_registry.h"
#include "scene_compare.h"

namespace kv::scene {
namespace {

using nlohmann::json;

// Random scenes whose values are all ones a file can hold unchanged: in range, millimetre
// measurement points, material fractions that add up to at most 1, and only the numbers of a
// region's own kind away from their defaults.
class SceneGenerator {
 public:
  // One engine feeds all draws, so adding, removing or reordering a draw changes everything
  // generated after it. The standard distributions may also differ between library
  // implementations, so a seed names the same scene only within one of them.
  explicit SceneGenerator(std::uint32_t seed) : rng_(seed) {}

  // Adds each component by chance, so missing ones are tested too. Of the kinds compared
  // afterwards only Visible is not generated, and it must then be absent on both sides.
  void populate(ecs::Registry& r, ecs::Entity e) {
    if (chance())
      r.emplace_or_replace(e, Transform2D{real(-1e4F, 1e4F), real(-1e4F, 1e4F), real(-7, 7),
                                          real(-5, 5), real(-5, 5)});
    const bool shaped = chance();
    if (shaped) r.emplace_or_replace(e, shape());
    if (chance()) r.emplace_or_replace(e, material());
    if (chance(0.2)) r.emplace_or_replace(e, sensor());
    if (chance(0.2)) r.emplace_or_replace(e, measurement());
    // Has to run after the shape is added, because it looks at the shape of the entity to decide
    // which comparison it may use.
    if (chance(0.3)) r.emplace_or_replace(e, detection_area(r, e));
    if (chance(0.2)) r.emplace_or_replace(e, region());
    if (chance(0.3)) {
      r.emplace_or_replace(
          e, AnnotationStyle{static_cast<std::uint32_t>(rng_()), real(0.5F, 64), real(4, 256)});
    }
    if (chance()) {
      // The top byte is fixed at FF and only the lower 24 bits vary: 0x12345678 becomes
      // 0xFF345678.
      r.emplace_or_replace(
          e, Renderable{0xFF000000U | (static_cast<std::uint32_t>(rng_()) & 0xFFFFFFU),
                        static_cast<std::int32_t>(rng_())});
    }
    if (chance(0.2)) r.emplace_or_replace(e, TextLabel{text()});
    if (chance(0.3)) {
      // Ids start at 1 because 0 stands for no group, and the prefix keeps the name from being
      // empty.
      r.emplace_or_replace(e, Group{integer(1, 4294967295U), "g" + text(), chance()});
    }
    if (chance(0.3)) r.emplace_or_replace(e, ZOrder{real(-100, 100)});
    if (chance()) r.emplace_or_replace(e, EntityName{text()});
    if (chance()) r.emplace<Hidden>(e);
    if (chance()) r.emplace<Disabled>(e);
    if (chance()) r.emplace<Obstacle>(e);
    if (chance()) r.emplace<Annotation>(e);
    if (chance()) r.emplace<Selectable>(e);
    if (chance()) r.emplace<Selected>(e);
    if (chance()) r.emplace<Hovered>(e);
  }

 private:
  bool chance(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  std::uint32_t integer(std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
  }
  Vec2 point() { return {real(-50, 50), real(-50, 50)}; }
  Vec2 mm_point() {
    const auto mm = [this] {
      // The cast to int comes before the subtraction, which would wrap in unsigned arithmetic. A
      // draw of 123456 gives 23456 and then 23.456; the range is -100 to 100.
      return static_cast<float>(static_cast<int>(integer(0, 200000)) - 100000) / 1000.0F;
    };
    return {mm(), mm()};
  }

  std::string text() {
    // The quote, backslash and newline need escaping in JSON. The two-byte UTF-8 character is kept
    // whole in one piece, since half of it would be invalid text that the JSON library refuses to
    // write. Zero pieces give an empty string.
    static const char* const kPieces[] = {"a", "Wall", " ", "\"", "\\", "\xC3\xA9", "\n", "7"};
    std::string out;
    const auto n = integer(0, 6);
    for (std::uint32_t i = 0; i < n; ++i) out += kPieces[integer(0, 7)];
    return out;
  }

  ShapeGeometry shape() {
    switch (integer(0, 3)) {
      case 0:
        // The order in which the two arguments are drawn is up to the compiler, so the ends may be
        // swapped between builds.
        return ShapeGeometry::line(point(), point());
      case 1:
        return ShapeGeometry::rectangle(real(0.01F, 20), real(0.01F, 20));
      case 2:
        return ShapeGeometry::ellipse(real(0.01F, 20), real(0.01F, 20),
                                      static_cast<std::int32_t>(integer(3, 512)));
      default: {
        std::vector<Vec2> v;
        const auto n = integer(3, 12);
        for (std::uint32_t i = 0; i < n; ++i) v.push_back(point());
        return ShapeGeometry::polyline(std::move(v));
      }
    }
  }

  SurfaceMaterial material() {
    SurfaceMaterial m;
    // This, the absorption and the transmittance each stay below or at 0.33, so their sum is at
    // most 0.99.
    m.reflectivity = real(0, 0.33F);
    m.roughness = real(0, 1);
    m.absorption = real(0, 0.33F);
    m.transmittance = chance() ? 0.0F : real(0, 0.33F);
    m.scatter_mode = chance() ? ScatterMode::retroreflective : ScatterMode::diffuse;
    m.retro_gain = real(0, 3000);
    m.retro_cutoff_deg = chance() ? 45.0F : real(0, 90);
    // The preset id is set on top of random numbers, so the test passes only if reading keeps the
    // saved numbers and does not replace them with those of the preset.
    if (chance()) m.preset = material_presets[integer(0, 3)].id;
    return m;
  }

  LidarSensor sensor() {
    LidarSensor s;
    s.device_profile = text();
    // Left unset in about half the cases; an unset angle must come back unset and not as 0.
    if (chance()) s.scan_plane_tilt_deg = real(-10, 10);
    if (chance()) s.scan_plane_phase_deg = real(-180, 180);
    return s;
  }

  Measurement measurement() {
    static const char* const kDistance[] = {"", "mm", "cm", "m"};
    static const char* const kAngle[] = {"", "deg", "rad"};
    return {mm_point(), mm_point(), mm_point(), kDistance[integer(0, 3)], kAngle[integer(0, 2)]};
  }

  DetectionArea detection_area(const ecs::Registry& r, ecs::Entity e) {
    DetectionArea a;
    a.output_bit = static_cast<std::uint8_t>(integer(0, 17));
    a.min_step_count = static_cast<std::uint16_t>(integer(1, 65535));
    a.on_delay_ms = static_cast<std::uint16_t>(integer(0, 65535));
    a.off_delay_ms = static_cast<std::uint16_t>(integer(0, 65535));
    a.frame = chance() ? DetectionFrame::sensor : DetectionFrame::world;
    // Only line and polyline areas keep their comparison in a file.
    const bool line_like =
        r.has<ShapeGeometry>(e) && (r.get<ShapeGeometry>(e).kind == ShapeKind::line ||
                                    r.get<ShapeGeometry>(e).kind == ShapeKind::polyline);
    if (line_like && chance()) a.comparison = DetectionComparison::greater;
    return a;
  }

  AtmosphericRegion region() {
    AtmosphericRegion a;
    if (chance()) {
      a.kind = AtmosphericKind::rain;
      a.drops_per_m2_per_sec = real(0, 5000);
      a.drop_section_area_mm2 = real(0, 50);
    } else {
      a.kind = AtmosphericKind::fog;
      a.fog_density = real(0, 1);
    }
    return a;
  }

  std::mt19937 rng_;
};

json write_entity(const ecs::Registry& r, ecs::Entity e) {
  // Starts as an object so that an entity without components is written as {} and not as null.
  json out = json::object();
  for (const auto& kind : CoreComponentRegistry::instance()) {
    if (kind.has(r, e)) out[std::string(kind.key)] = kind.to_json(r, e);
  }
  return out;
}

void read_entity(ecs::Registry& r, ecs::Entity e, const json& in) {
  // Goes through the known kinds and not through the keys of the JSON. A missing key leaves the
  // component off the entity, and an unknown key is ignored.
  for (const auto& kind : CoreComponentRegistry::instance()) {
    if (const auto it = in.find(std::string(kind.key)); it != in.end()) {
      kind.from_json(r, e, *it);
    }
  }
}

TEST(SceneRoundTrip, RandomScenesSurviveWriteThenRead) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    SceneGenerator gen(seed);
    ecs::Registry original;
    std::vector<ecs::Entity> order;
    json file = json::array();
    for (int i = 0; i < 12; ++i) {
      const auto e = original.create();
      gen.populate(original, e);
      order.push_back(e);
      file.push_back(write_entity(original, e));
    }
    // Going through real text also tests number formatting and string escaping, which passing the
    // JSON value on directly would skip.
    const json parsed = json::parse(file.dump(2));
    ecs::Registry loaded;
    // Entities are matched by position in the array, not by id, since the file does not store ids.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto e = loaded.create();
      read_entity(loaded, e, parsed[i]);
      testing::expect_same_entity(original, order[i], loaded, e);
      // Written again, the loaded entity gives the same text.
      EXPECT_EQ(write_entity(loaded, e).dump(), parsed[i].dump());
    }
  }
}

}  // namespace
}  // namespace kv::scene
