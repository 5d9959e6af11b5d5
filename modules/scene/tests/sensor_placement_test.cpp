#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/sensor_placement.h"
#include "log_capture.h"
#include "scene_provider_test_support.h"

namespace kv::scene {
namespace {

using core::Vec2;

class SensorPlacementTest : public ::testing::Test {
 protected:
  ecs::Entity obstacle(ShapeGeometry shape, Transform2D t = {}) {
    return testing::add_obstacle(reg_, std::move(shape), t);
  }
  Vec2 resolve(Vec2 p, float rotation = 0.0F, float width_mm = 50.0F, float depth_mm = 50.0F,
               ecs::Entity self = 999) {
    return resolve_sensor_overlap(reg_, self, p, rotation, width_mm, depth_mm);
  }

  ecs::Registry reg_;
};

TEST_F(SensorPlacementTest, PushedOffALineToJustClearOfIt) {
  obstacle(ShapeGeometry::line({-10, 0}, {10, 0}));
  const Vec2 p = resolve({0.0F, 0.010F});
  EXPECT_NEAR(p.x, 0.0F, 1e-6F);
  EXPECT_NEAR(p.y, 0.0256F, 1e-6F);
  // Cleared: a second pass leaves it where it is.
  const Vec2 again = resolve(p);
  EXPECT_EQ(again, p);
}

TEST_F(SensorPlacementTest, DepthLiesAlongTheHeading) {
  obstacle(ShapeGeometry::line({-10, 0}, {10, 0}));
  // Facing +y: 20 mm deep along y, 100 mm wide along x.
  const Vec2 p = resolve({0.0F, 0.005F}, std::numbers::pi_v<float> / 2, 100.0F, 20.0F);
  EXPECT_NEAR(p.y, 0.0106F, 1e-5F);
}

TEST_F(SensorPlacementTest, TouchingIsNotOverlapping) {
  // The rectangle's lower edge lies at y = 0.25 and is 1 mm thick; a 500 mm body half a
  // millimetre below the origin meets that edge's box face to face.
  obstacle(ShapeGeometry::rectangle(1.0F, 1.0F), Transform2D{0, 0.75F, 0, 1, 1});
  const Vec2 touching{0, -0.0005F};
  EXPECT_EQ(resolve(touching, 0.0F, 500.0F, 500.0F), touching);
  // Half a millimetre further in, it straddles the edge and is pushed back off it.
  EXPECT_NEAR(resolve({0, 0}, 0.0F, 500.0F, 500.0F).y, -0.0006F, 1e-6F);
}

TEST_F(SensorPlacementTest, TheSensorsOwnShapeIsNoObstacle) {
  const auto self = obstacle(ShapeGeometry::rectangle(1, 1));
  // Straddling the rectangle's right edge.
  EXPECT_EQ(resolve({0.5F, 0}, 0, 50, 50, self), (Vec2{0.5F, 0}));
  EXPECT_NE(resolve({0.5F, 0}, 0, 50, 50, self + 1), (Vec2{0.5F, 0}));
}

TEST_F(SensorPlacementTest, ZeroLengthLineStillPushes) {
  obstacle(ShapeGeometry::line({0.005F, 0}, {0.005F, 0}));
  const Vec2 p = resolve({0, 0});
  EXPECT_NEAR(p.x, -0.0201F, 1e-6F);
  EXPECT_NEAR(p.y, 0.0F, 1e-6F);
}

// A sensor inside a rectangle or an ellipse stands in a room whose walls are the outline the ray
// cast sees: only a housing that straddles one of those walls is moved, the shortest way off it.
struct OutlineCase {
  const char* name;
  const ShapeGeometry* shape;
  Transform2D transform;
  Vec2 sensor;
  Vec2 expected;
};

// A 50 mm housing clears a 1 mm wall at 25 mm + 0.5 mm + 0.1 mm from its middle.
constexpr float kClear = 0.0256F;

TEST_F(SensorPlacementTest, ARectangleOrAnEllipseIsItsOutline) {
  const auto rectangle = ShapeGeometry::rectangle(4.0F, 4.0F);
  // Scales (2, -3) and semi-axes (1, 0.5): reaching x = +-2 and y = +-1.5, and no farther.
  const auto ellipse = ShapeGeometry::ellipse(1.0F, 0.5F);
  const Transform2D stretched{0, 0, 0, 2, -3};
  // Four chords: a diamond with corners (+-1, 0) and (0, +-1), well inside its circle.
  const auto diamond = ShapeGeometry::ellipse(1.0F, 1.0F, 4);
  // Stretched the same way, the chord from (2, 0) to (0, -1.5) lies on 0.6 x - 0.8 y = 1.2. A
  // housing 12 mm inside it reaches 35 mm across it (25 mm times 0.6 + 0.8) and is pushed in
  // along (-0.6, 0.8) until its middle lies 35.6 mm inside: 23.6 mm.
  const auto stretched_diamond = ShapeGeometry::ellipse(1.0F, 0.5F, 4);
  const auto tall = ShapeGeometry::rectangle(1.0F, 2.0F);
  const auto oval = ShapeGeometry::ellipse(1.0F, 0.6F);
  const OutlineCase cases[] = {
      {"rectangle centre", &rectangle, {}, {0, 0}, {0, 0}},
      {"1.5 m off the rectangle's centre", &rectangle, {}, {1.5F, 0}, {1.5F, 0}},
      {"a turned, scaled rectangle's centre", &tall, {3, -1, 0.7F, 4, 2}, {3, -1}, {3, -1}},
      {"1 cm inside an edge", &rectangle, {}, {1.99F, 0}, {2.0F - kClear, 0}},
      {"1 cm outside an edge", &rectangle, {}, {2.01F, 0}, {2.0F + kClear, 0}},
      {"2 x 1.2 m ellipse centre", &oval, {}, {0, 0}, {0, 0}},
      {"stretched ellipse centre", &ellipse, stretched, {0, 0}, {0, 0}},
      {"outside the ellipse, inside its old bounding circle",
       &ellipse,
       stretched,
       {0, 2.5F},
       {0, 2.5F}},
      {"inside the true circle, outside the chords", &diamond, {}, {0.6F, 0.6F}, {0.6F, 0.6F}},
      {"across a stretched chord",
       &stretched_diamond,
       stretched,
       {0.99F, -0.7425F},
       {0.99F - 0.6F * 0.0236F, -0.7425F + 0.8F * 0.0236F}},
  };
  for (const OutlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.reset();
    obstacle(*c.shape, c.transform);
    const Vec2 p = resolve(c.sensor);
    EXPECT_NEAR(p.x, c.expected.x, 1e-5F);
    EXPECT_NEAR(p.y, c.expected.y, 1e-5F);
    // Where the correction leaves a sensor, a second one leaves it too.
    EXPECT_EQ(resolve(p), p);
  }
}

TEST_F(SensorPlacementTest, EachPolylineSegmentIsAnObstacle) {
  obstacle(ShapeGeometry::polyline({{-1, 1}, {-1, 0}, {1, 0}}));
  const Vec2 p = resolve({0.5F, -0.01F});
  EXPECT_NEAR(p.y, -0.0256F, 1e-6F);
}

// Wedged: each way out of one outline runs into another, so the pushes never end free. Wherever
// the last one left the sensor, the next Open would push on from there; so it keeps the place it
// was given, and the log says so.
TEST_F(SensorPlacementTest, ASensorThePushesCannotFreeStaysExactlyWhereItWas) {
  struct Wedged {
    const char* name;
    std::vector<std::pair<ShapeGeometry, Transform2D>> shapes;
    Vec2 sensor;
    float rotation;
    float size_mm;
  };
  const Wedged cases[] = {
      {"a 30 mm room for a 50 mm housing",
       {{ShapeGeometry::line({-0.015F, -0.015F}, {0.015F, -0.015F}), {}},
        {ShapeGeometry::line({0.015F, -0.015F}, {0.015F, 0.015F}), {}},
        {ShapeGeometry::line({0.015F, 0.015F}, {-0.015F, 0.015F}), {}},
        {ShapeGeometry::line({-0.015F, 0.015F}, {-0.015F, -0.015F}), {}}},
       {0, 0},
       0.0F,
       50.0F},
      {"an 80 mm housing between a rectangle and an 11-segment ellipse",
       {{ShapeGeometry::rectangle(0.07657F, 0.07889F), {-0.04294F, -0.01171F, 3.12123F, 1, 1}},
        {ShapeGeometry::ellipse(0.06453F, 0.03537F, 11), {-0.03914F, -0.02960F, -1.72339F, 1, 1}}},
       {-0.0094056F, 0.0018686F},
       -1.46782F,
       80.0F},
  };
  for (const Wedged& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.reset();
    for (const auto& [shape, transform] : c.shapes) obstacle(shape, transform);
    const auto sensor = reg_.create();
    reg_.emplace_or_replace(sensor, EntityName{"Scanner \x1b"});
    const testing::LogCapture log;
    const Vec2 p = resolve(c.sensor, c.rotation, c.size_mm, c.size_mm, sensor);
    EXPECT_EQ(p, c.sensor);
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{fmt::format(
                  "scene: sensor 'Scanner \\x1b' overlaps shapes that 8 pushes do not clear; it "
                  "stays at ({}, {})",
                  c.sensor.x, c.sensor.y)});
  }
}

// The correction sees what the scan sees: a shape switched off (Disabled, or its Visible off as
// animation sets it) or beyond the scene's bounds is no obstacle; one only hidden in the
// outliner is still scanned, and still pushes.
TEST_F(SensorPlacementTest, OnlyShapesTheScanSeesPush) {
  const auto square = ShapeGeometry::rectangle(1.0F, 1.0F);
  const auto far_line = ShapeGeometry::line({-1e38F, 0}, {1e38F, 0});
  const auto bound_line = ShapeGeometry::line({-1e5F, 0}, {1e5F, 0});
  struct Case {
    const char* name;
    const ShapeGeometry* shape;
    std::function<void(ecs::Registry&, ecs::Entity)> mark;
    Vec2 sensor;
    bool pushed;
  };
  const auto none = [](ecs::Registry&, ecs::Entity) {};
  const Case cases[] = {
      // The housing straddles the square's right edge, or lies 10 mm over the line.
      {"an enabled square", &square, none, {0.5F, 0}, true},
      {"a Disabled square",
       &square,
       [](ecs::Registry& r, ecs::Entity e) { r.emplace<Disabled>(e); },
       {0.5F, 0},
       false},
      {"a square made invisible",
       &square,
       [](ecs::Registry& r, ecs::Entity e) { r.emplace_or_replace(e, Visible{false}); },
       {0.5F, 0},
       false},
      {"a square made visible",
       &square,
       [](ecs::Registry& r, ecs::Entity e) { r.emplace_or_replace(e, Visible{true}); },
       {0.5F, 0},
       true},
      {"a square hidden in the outliner",
       &square,
       [](ecs::Registry& r, ecs::Entity e) { r.emplace<Hidden>(e); },
       {0.5F, 0},
       true},
      {"a line reaching beyond the scene's bounds", &far_line, none, {0, 0.01F}, false},
      {"a line that ends at the scene's bounds", &bound_line, none, {0, 0.01F}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.reset();
    c.mark(reg_, obstacle(*c.shape));
    const Vec2 p = resolve(c.sensor);
    EXPECT_EQ(p != c.sensor, c.pushed) << p.x << ", " << p.y;
  }
}

}  // namespace
}  // namespace kv::scene
