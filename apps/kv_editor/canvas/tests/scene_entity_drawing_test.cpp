/*
 * Checks the triangles and lines that scene entities produce for the canvas, together with stroke,
 * noise and weather-count helpers. Entities are built from components in a registry and drawn at a
 * chosen time into two vertex lists, which are then compared by size, position and colour. Thick
 * strokes, glows, fills and particles go to the triangle list; thin outlines and dashes go to the
 * line list. The tests pick vertices by index, so the order in which parts are emitted is part of
 * what they fix.
 */
#include "canvas/scene_entity_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "canvas/canvas_palette.h"
#include "kv/scene/components.h"

namespace kv::editor {
namespace {

namespace scene = kv::scene;
using kv::core::Vec2;

// A clock frozen at one moment, so drawing that depends on time gives the same vertices on each
// run. It takes seconds but reports whole nanoseconds, with any fraction cut off.
class ManualTime final : public kv::core::TimeSource {
 public:
  explicit ManualTime(double seconds) : ns_(static_cast<std::int64_t>(seconds * 1e9)) {}
  std::int64_t now() const override { return ns_; }

 private:
  std::int64_t ns_;
};

// The line width passed to each draw. Expected widths and dash lengths are multiples of it; a dash
// of 12 w, for example, is 0.24 m.
constexpr float kW = 0.02F;
// Packed colours hold alpha, blue, green and red from the top byte down, the reverse of the
// red-first order that pack_rgb takes.
constexpr std::uint32_t kGreen = 0xFF78C938U;  // #38c978, opaque

// One registry with the two lists it is drawn into. The registry keeps its entities between draws,
// so a test can change a component and draw again.
struct Scene {
  kv::ecs::Registry registry;
  LineList lines;
  LineList triangles;

  // Supplies what a shape needs to be drawn. The caller turns the returned entity into a detection
  // area, rain or fog by adding a component; left as it is, it counts as an obstacle.
  kv::ecs::Entity shape(scene::ShapeGeometry geometry, scene::Transform2D t = {}) {
    const auto e = registry.create();
    registry.emplace_or_replace(e, t);
    registry.emplace_or_replace(e, std::move(geometry));
    registry.emplace_or_replace(e, scene::Renderable{0xFF112233U, 0});
    return e;
  }
  // Clears both lists first, so sizes and indices afterwards refer to this draw alone. By default
  // no output is on, obstacles are drawn too, and there is no hit lookup.
  void draw(const ManualTime& time, SceneOutputState outputs = {}, bool detection_only = false,
            DetectionHitLookup hits = {}) {
    lines.clear();
    triangles.clear();
    draw_scene_entities(
        {registry, time, lines, triangles, detection_only, outputs, kW, std::move(hits)});
  }
};

// For the first two vertices of a thick segment, which lie on either side of its start, this is
// the stroke width. For the first two of a disc, centre and rim, it is the radius.
float distance(const CanvasVertex& a, const CanvasVertex& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(SceneEntities, AnOutputSwitchedOnFlashesForAFifthOfASecond) {
  Scene s;
  const auto area = s.shape(scene::ShapeGeometry::line({0, 0}, {1, 0}));
  s.registry.emplace_or_replace(area, scene::DetectionArea{3});
  SceneOutputState outputs;
  // The area belongs to output 3, so bit 3 of the word switches it on and entry 3 holds the
  // switch-on time in seconds.
  outputs.word = 1U << 3U;
  outputs.switched_on_at[3] = 9.9;

  // The output came on 0.1 s ago, halfway through the 0.2 s flash, hence the factor 0.5. The alpha
  // of 88 + 28.5 is cut to 116.
  s.draw(ManualTime(10.0), outputs);
  // Glow 1.175 x 3w wide at alpha 88 + 57 x 0.5, then the normal outline w wide.
  ASSERT_EQ(s.triangles.size(), 6U + 72U + 6U);  // a single segment gets discs at both ends
  EXPECT_NEAR(distance(s.triangles.vertices[0], s.triangles.vertices[1]), 1.175F * 3.0F * kW, 1e-6);
  EXPECT_EQ(s.triangles.vertices[0].color, (kGreen & 0x00FFFFFFU) | (116U << 24U));
  // The line 17.5 % of the way towards white: (56, 201, 120) -> (91, 210, 144).
  const PackedColor flash = 0xFF90D25BU;
  // Index 78 follows the glow's 6 + 72 vertices and starts the last quad, which is the normal
  // outline.
  EXPECT_EQ(s.triangles.vertices[84 - 6].color, flash);
  EXPECT_NEAR(distance(s.triangles.vertices[78], s.triangles.vertices[79]), kW, 1e-6);
  ASSERT_EQ(s.lines.size(), 2U);
  EXPECT_EQ(s.lines.vertices[0].color, flash);

  // After 0.3 s the flash is over, but a steady glow remains while the bit is set: 3 w wide at
  // alpha 88, in the plain green.
  s.draw(ManualTime(10.2), outputs);
  EXPECT_NEAR(distance(s.triangles.vertices[0], s.triangles.vertices[1]), 3.0F * kW, 1e-6);
  EXPECT_EQ(s.triangles.vertices[0].color, (kGreen & 0x00FFFFFFU) | (88U << 24U));
  EXPECT_EQ(s.lines.vertices[0].color, kGreen);

  outputs.word = 0;
  s.draw(ManualTime(10.2), outputs);
  ASSERT_EQ(s.triangles.size(), 6U);  // no glow: only the outline, in the idle green
  EXPECT_EQ(s.lines.vertices[0].color, pack_rgb(0x5AD291, 230));
}

TEST(SceneEntities, DetectionOnlyWorkspacesSkipObstaclesAndTheirSelection) {
  Scene s;
  const auto obstacle = s.shape(scene::ShapeGeometry::line({0, 0}, {1, 0}));
  s.registry.emplace_or_replace(obstacle, scene::Selected{});
  const auto area = s.shape(scene::ShapeGeometry::line({0, 1}, {1, 1}));
  s.registry.emplace_or_replace(area, scene::DetectionArea{});
  s.registry.emplace_or_replace(area, scene::Selected{});

  // Replay: the obstacle is not drawn and does not count, so the area is the single selection
  // and gets no outline here.
  s.draw(ManualTime(1.0), {}, true);
  ASSERT_EQ(s.lines.size(), 2U);
  EXPECT_EQ(s.lines.vertices[0].y, 1.0F);

  // Simulation: two selected entities, each outlined in the selection colour.
  s.draw(ManualTime(1.0));
  // Each entity emits its own line and then its outline, 2 + 2 vertices, so the outlines start at
  // 2 and 6.
  ASSERT_EQ(s.lines.size(), 8U);
  EXPECT_EQ(s.lines.vertices[2].color, canvas_palette().selection);
  EXPECT_EQ(s.lines.vertices[6].color, canvas_palette().selection);

  // One selected entity: no outline of its own here.
  s.registry.remove<scene::Selected>(area);
  s.draw(ManualTime(1.0));
  EXPECT_EQ(s.lines.size(), 4U);
}

TEST(SceneEntities, DisabledHoveredAndHiddenStyling) {
  Scene s;
  const auto disabled = s.shape(scene::ShapeGeometry::line({0, 0}, {1, 0}));
  s.registry.emplace_or_replace(disabled, scene::Disabled{});
  s.draw(ManualTime(1.0));
  // Only dashes of 12w: 0.24 m dashes and gaps over 1 m give three dashes, the last one cut.
  EXPECT_TRUE(s.triangles.empty());
  // The dashes run from 0 to 0.24, 0.48 to 0.72 and 0.96 to 1.0; uncut, the third would reach 1.2.
  ASSERT_EQ(s.lines.size(), 6U);
  EXPECT_NEAR(s.lines.vertices[1].x, 0.24F, 1e-6);
  EXPECT_NEAR(s.lines.vertices[4].x, 0.96F, 1e-6);
  EXPECT_NEAR(s.lines.vertices[5].x, 1.0F, 1e-6);

  s.registry.remove<scene::Disabled>(disabled);
  s.registry.emplace_or_replace(disabled, scene::Hovered{});
  s.draw(ManualTime(1.0));
  // The hover outline 3w wide at alpha 76 (wide enough for round joins) instead of the normal one.
  ASSERT_EQ(s.triangles.size(), 6U + 72U);
  EXPECT_EQ(s.triangles.vertices[0].color >> 24U, 76U);
  EXPECT_NEAR(distance(s.triangles.vertices[0], s.triangles.vertices[1]), 3.0F * kW, 1e-6);

  // Hovered is still set at this point, so Hidden has to win over it.
  s.registry.emplace_or_replace(disabled, scene::Hidden{});
  s.draw(ManualTime(1.0));
  EXPECT_TRUE(s.lines.empty());
  EXPECT_TRUE(s.triangles.empty());
}

TEST(SceneEntities, ZoneHitsColourTheSegmentsOfAnIdleArea) {
  Scene s;
  const auto area = s.shape(scene::ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}, {2, 1}}));
  s.registry.emplace_or_replace(area, scene::DetectionArea{});
  // A zone key is the entity times 65536 plus the segment index. The cast comes before the
  // multiplication, so the product is formed in 64 bits.
  const std::uint64_t base = static_cast<std::uint64_t>(area) * 65536U;
  // The return type is spelled out because the branches return an unsigned number and nullopt,
  // from which no single type can be deduced. A count of 0 and a missing record are different
  // answers.
  s.draw(ManualTime(1.0), {}, false, [base](std::uint64_t zone) -> std::optional<std::uint32_t> {
    if (zone == base) return 0U;
    if (zone == base + 1) return 5U;
    return std::nullopt;
  });
  // Four points make three segments of 2 vertices each, so segment k starts at vertex 2 * k.
  ASSERT_EQ(s.lines.size(), 6U);
  EXPECT_EQ(s.lines.vertices[0].color, pack_rgb(0x5AD291, 230));  // no hits
  EXPECT_EQ(s.lines.vertices[2].color, kGreen);                   // hits, output off
  EXPECT_EQ(s.lines.vertices[4].color, pack_rgb(0x5AD291, 230));  // no record: the area's colour
}

TEST(SceneEntities, SensorFrameAreasFollowThePrimarySensor) {
  Scene s;
  const auto sensor = s.registry.create();
  s.registry.emplace_or_replace(
      sensor, scene::Transform2D{2.0F, 3.0F, std::numbers::pi_v<float> / 2.0F, 1.0F, 1.0F});
  s.registry.emplace_or_replace(sensor, scene::LidarSensor{});
  const auto area = s.shape(scene::ShapeGeometry::line({0, 0}, {1, 0}));
  scene::DetectionArea detection;
  detection.frame = scene::DetectionFrame::sensor;
  s.registry.emplace_or_replace(area, detection);
  // The sensor stands at (2, 3), turned by a quarter turn, so the area's local end point (1, 0)
  // lands at (2, 3 + 1). The sensor has no shape and adds no lines here.
  s.draw(ManualTime(1.0));
  ASSERT_EQ(s.lines.size(), 2U);
  EXPECT_NEAR(s.lines.vertices[0].x, 2.0F, 1e-6);
  EXPECT_NEAR(s.lines.vertices[0].y, 3.0F, 1e-6);
  EXPECT_NEAR(s.lines.vertices[1].x, 2.0F, 1e-6);
  EXPECT_NEAR(s.lines.vertices[1].y, 4.0F, 1e-6);

  EXPECT_EQ(find_primary_sensor_pose(s.registry),
            (SensorPose2D{2.0F, 3.0F, std::numbers::pi_v<float> / 2.0F}));
  // A later sensor does not take over: the pose stays that of the first one, and a registry
  // without sensors gives no pose at all.
  const auto second = s.registry.create();
  s.registry.emplace_or_replace(second, scene::Transform2D{9.0F, 9.0F, 0.0F, 1.0F, 1.0F});
  s.registry.emplace_or_replace(second, scene::LidarSensor{});
  EXPECT_EQ(find_primary_sensor_pose(s.registry)->x, 2.0F);
  EXPECT_FALSE(find_primary_sensor_pose(kv::ecs::Registry{}).has_value());
}

// Converting a float beyond the range of int is undefined in C++, so the limits have to be applied
// before the cast. Rain stays within 1 to 5000 drops and fog within 4 to 56 puffs.
TEST(WeatherCounts, ClampedAsFloatingPointBeforeTheConversion) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float area, rate;
    int drops;
  };
  // The product is not truncated: 2 * 2499.9 = 4999.8 gives 5000. A huge product of finite inputs
  // stops at the upper limit, whereas an infinite or NaN input gives the lower one.
  const Case rain[] = {{1.0F, 0.0F, 1}, {10.0F, 2.6F, 26}, {1e20F, 1e20F, 5000},
                       {1.0F, inf, 1},  {nan, 1.0F, 1},    {2.0F, 2499.9F, 5000}};
  for (const Case& c : rain) EXPECT_EQ(rain_drop_count(c.area, c.rate), c.drops) << c.area;
  struct Fog {
    float density, area;
    int puffs;
  };
  // The same split holds for fog: an area of 1e30 gives the upper limit of 56, an infinite one the
  // lower limit of 4.
  const Fog fog[] = {{0.0F, 1.0F, 4},   {1.0F, 100.0F, 56}, {0.5F, 10.0F, 10},
                     {1.0F, 1e30F, 56}, {nan, 1.0F, 4},     {1.0F, inf, 4}};
  for (const Fog& c : fog) EXPECT_EQ(fog_puff_count(c.density, c.area), c.puffs) << c.area;
}

TEST(SceneEntities, ARainRegionWithoutRainStillDrawsOneDrop) {
  Scene s;
  const auto rain = s.shape(scene::ShapeGeometry::rectangle(1.0F, 1.0F));
  s.registry.emplace_or_replace(
      rain, scene::AtmosphericRegion{scene::AtmosphericKind::rain, 0.0F, 3.0F, 0.0F});
  s.draw(ManualTime(1.0));
  // The fill, then one 8-triangle drop; a region has no thick outline.
  ASSERT_EQ(s.triangles.size(), 6U + 24U);
  EXPECT_EQ(s.triangles.vertices[0].color, pack_rgb(0x5AAAE6, 40));
  EXPECT_EQ(s.triangles.vertices[6].color, pack_rgb(0x6EC8F0, 128));
  // The fill takes vertices 0 to 5, so 6 and 7 are the drop's centre and first rim point, and
  // their distance is its radius.
  EXPECT_NEAR(distance(s.triangles.vertices[6], s.triangles.vertices[7]), 0.02F, 1e-6);
  ASSERT_EQ(s.lines.size(), 8U);
  EXPECT_EQ(s.lines.vertices[0].color, pack_rgb(0x5AAAE6, 235));
}

TEST(SceneEntities, FogPuffsStayInsideTheirRegion) {
  struct Case {
    float width, height, density;
    int slots;
  };
  // The last field is the puff count for that size and density. It serves as an upper bound,
  // because some puffs may be skipped at a given moment.
  const Case cases[] = {{1.0F, 1.0F, 0.0F, 4}, {10.0F, 10.0F, 1.0F, 56}, {0.004F, 1.0F, 1.0F, 4}};
  for (const Case& c : cases) {
    for (const double now : {1.0, 7.3, 12345.6}) {
      Scene s;
      const auto fog = s.shape(scene::ShapeGeometry::rectangle(c.width, c.height));
      s.registry.emplace_or_replace(
          fog, scene::AtmosphericRegion{scene::AtmosphericKind::fog, 0.0F, 0.0F, c.density});
      s.draw(ManualTime(now));
      // Fill, then puffs of 14 + 12 + 10 + 8 triangles; presence, fade and strength skip some.
      const std::size_t puff_vertices = s.triangles.size() - 6U;
      // One puff is 44 triangles or 132 vertices, so a remainder would mean a puff drawn in part.
      EXPECT_EQ(puff_vertices % 132U, 0U);
      EXPECT_LE(puff_vertices / 132U, static_cast<std::size_t>(c.slots));
      // Puff centres keep 4 mm away from the edges. In the region 0.004 m wide, 0.002 - 0.004 is
      // negative, so the limit becomes 0 and the centres must lie on the middle line.
      const float limit_x = std::max(c.width / 2.0F - 0.004F, 0.0F);
      const float limit_y = std::max(c.height / 2.0F - 0.004F, 0.0F);
      for (std::size_t v = 6; v < s.triangles.size(); v += 42U * 3U) {
        const CanvasVertex& centre = s.triangles.vertices[v];
        EXPECT_LE(std::fabs(centre.x), limit_x + 1e-6F) << c.width << " at " << now;
        EXPECT_LE(std::fabs(centre.y), limit_y + 1e-6F) << c.height << " at " << now;
      }
    }
  }
}

TEST(CanvasStrokes, ThickSegmentsAndDashes) {
  LineList quads;
  // The last argument is the width from which round joins are drawn, and 2 is above 1 here. Each
  // disc has 12 triangles, or 36 vertices.
  append_thick_segments(quads, {{{0, 0}, {4, 0}}}, 2.0F, 7U, 1.0F);
  ASSERT_EQ(quads.size(), 6U + 36U + 36U);  // quad, then discs at both ends
  EXPECT_EQ(quads.vertices[0], (CanvasVertex{0, 1, 0, 7U}));
  EXPECT_EQ(quads.vertices[1], (CanvasVertex{0, -1, 0, 7U}));
  EXPECT_EQ(quads.vertices[2], (CanvasVertex{4, 1, 0, 7U}));
  EXPECT_EQ(quads.vertices[4], (CanvasVertex{4, -1, 0, 7U}));
  // Vertex 42 comes after the quad and the first disc, so it is the centre of the disc at the far
  // end.
  EXPECT_EQ(quads.vertices[42], (CanvasVertex{4, 0, 0, 7U}));
  quads.clear();
  append_thick_segments(quads, {{{0, 0}, {1, 0}}, {{1, 0}, {1, 0}}, {{1, 0}, {1, 1}}}, 2.0F, 7U,
                        3.0F);
  EXPECT_EQ(quads.size(), 12U);  // the zero-length segment adds nothing; too thin for joins
  quads.clear();
  // A width equal to the limit still gets joins. The discs cover (0, 0) and the corner (1, 0),
  // while the end at (1, 1) gets none.
  append_thick_segments(quads, {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}}, 2.0F, 7U, 2.0F);
  EXPECT_EQ(quads.size(), 12U + 72U);  // a disc at each segment's start only

  struct Dash {
    Vec2 p1;
    float dash;
    std::size_t lines;
  };
  // Dashes and gaps are equally long. A length of 0.5 with dash 0.25 gives one dash, as the next
  // would start at the very end. A dash of 0.001 acts like 0.01, giving 1 / 0.02 = 50, and the
  // last case would need 50 million dashes but stops at 100000.
  const Dash dashes[] = {{{1, 0}, 0.3F, 2}, {{0.5F, 0}, 0.25F, 1}, {{1, 0}, 0.001F, 50},
                         {{0, 0}, 0.3F, 0}, {{0, 3}, 1.0F, 2},     {{1e6F, 0}, 0.01F, 100000}};
  for (const Dash& d : dashes) {
    LineList lines;
    append_dashed_segment(lines, {0, 0}, d.p1, 9U, d.dash);
    EXPECT_EQ(lines.size(), 2U * d.lines) << d.p1.x << "," << d.p1.y << " dash " << d.dash;
  }
}

TEST(ValueNoise, SmoothBetweenLatticeValuesInRange) {
  // The range is half open: -1 may occur, 1 may not. Negative positions are covered too, and
  // repeating a call must give exactly the same value.
  for (float x = -20.0F; x < 20.0F; x += 0.37F) {
    const float v = value_noise(x, 1234U);
    EXPECT_GE(v, -1.0F);
    EXPECT_LT(v, 1.0F);
    EXPECT_EQ(v, value_noise(x, 1234U));
  }
  // Continuous across a lattice point, and a different seed gives different values.
  EXPECT_NEAR(value_noise(2.9999F, 7U), value_noise(3.0F, 7U), 1e-3);
  // Two seeds may happen to agree at a lattice point, so 13 differing values out of 16 are enough.
  int differing = 0;
  for (int k = 0; k < 16; ++k) {
    differing += value_noise(static_cast<float>(k), 7U) != value_noise(static_cast<float>(k), 8U);
  }
  EXPECT_GT(differing, 12);
}

}  // namespace
}  // namespace kv::editor
