#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/sensor_placement.h"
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
  obstacle(ShapeGeometry::rectangle(1.0F, 1.0F), Transform2D{0, 0.75F, 0, 1, 1});
  const Vec2 start{0, 0};
  EXPECT_EQ(resolve(start, 0.0F, 500.0F, 500.0F), start);
}

TEST_F(SensorPlacementTest, TheSensorsOwnShapeIsNoObstacle) {
  const auto self = obstacle(ShapeGeometry::rectangle(1, 1));
  EXPECT_EQ(resolve({0, 0}, 0, 50, 50, self), (Vec2{0, 0}));
  EXPECT_NE(resolve({0, 0}, 0, 50, 50, self + 1), (Vec2{0, 0}));
}

TEST_F(SensorPlacementTest, ZeroLengthLineStillPushes) {
  obstacle(ShapeGeometry::line({0.005F, 0}, {0.005F, 0}));
  const Vec2 p = resolve({0, 0});
  EXPECT_NEAR(p.x, -0.0201F, 1e-6F);
  EXPECT_NEAR(p.y, 0.0F, 1e-6F);
}

TEST_F(SensorPlacementTest, EllipseBecomesItsBoundingCircle) {
  // Scales (2, -3) and semi-axes (1, 0.5): a circle of radius 3.
  obstacle(ShapeGeometry::ellipse(1.0F, 0.5F), Transform2D{0, 0, 0, 2, -3});
  const Vec2 p = resolve({3.02F, 0});
  EXPECT_NEAR(p.x, 3.0251F, 1e-5F);
  EXPECT_NEAR(p.y, 0.0F, 1e-6F);

  // Centre inside the body: pushed out along the shallower side.
  reg_.reset();
  obstacle(ShapeGeometry::ellipse(0.01F, 0.01F));
  const Vec2 q = resolve({0.002F, 0.0F}, 0, 50, 100);
  EXPECT_NEAR(q.x, 0.002F, 1e-6F);
  EXPECT_NEAR(q.y, -(0.01F + 0.025F + 0.0001F), 1e-6F);
}

TEST_F(SensorPlacementTest, EachPolylineSegmentIsAnObstacle) {
  obstacle(ShapeGeometry::polyline({{-1, 1}, {-1, 0}, {1, 0}}));
  const Vec2 p = resolve({0.5F, -0.01F});
  EXPECT_NEAR(p.y, -0.0256F, 1e-6F);
}

TEST_F(SensorPlacementTest, GivesUpAfterEightPushesInsideATightRoom) {
  // A 30 mm room for a 50 mm housing: every way out runs into another wall.
  obstacle(ShapeGeometry::line({-0.015F, -0.015F}, {0.015F, -0.015F}));
  obstacle(ShapeGeometry::line({0.015F, -0.015F}, {0.015F, 0.015F}));
  obstacle(ShapeGeometry::line({0.015F, 0.015F}, {-0.015F, 0.015F}));
  obstacle(ShapeGeometry::line({-0.015F, 0.015F}, {-0.015F, -0.015F}));
  const Vec2 p = resolve({0, 0});
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  // Each push is at most the deepest overlap (40.5 mm) plus 0.1 mm.
  EXPECT_LE(std::hypot(p.x, p.y), kMaxSensorPushes * 0.0406F);
}

}  // namespace
}  // namespace kv::scene
