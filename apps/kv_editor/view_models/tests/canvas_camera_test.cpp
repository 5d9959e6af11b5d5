#include "view_models/canvas_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::editor {
namespace {

using kv::core::Vec2;

TEST(CanvasCamera, MapsWorldToScreenAndBack) {
  const CanvasCamera camera{1.0F, 2.0F, 2.0F};  // half-height 3 m, half-width 6 m in 800 x 400
  struct Case {
    Vec2 world;
    Vec2 screen;
  };
  const Case cases[] = {
      {{1.0F, 2.0F}, {400.0F, 200.0F}},  // pan point at the centre
      {{7.0F, 5.0F}, {800.0F, 0.0F}},    // top-right corner
      {{-5.0F, -1.0F}, {0.0F, 400.0F}},  // bottom-left corner
      {{4.0F, 3.5F}, {600.0F, 100.0F}},
      {{-11.0F, 8.0F}, {-400.0F, -200.0F}},  // outside the viewport still maps linearly
  };
  for (const Case& c : cases) {
    const Vec2 screen = camera.world_to_screen(c.world, 800.0F, 400.0F);
    EXPECT_FLOAT_EQ(screen.x, c.screen.x) << c.world.x << ", " << c.world.y;
    EXPECT_FLOAT_EQ(screen.y, c.screen.y) << c.world.x << ", " << c.world.y;
    const Vec2 world = camera.screen_to_world(c.screen, 800.0F, 400.0F);
    EXPECT_NEAR(world.x, c.world.x, 1e-5) << c.screen.x << ", " << c.screen.y;
    EXPECT_NEAR(world.y, c.world.y, 1e-5) << c.screen.x << ", " << c.screen.y;
  }
}

TEST(CanvasCamera, AViewportWithoutSizeMapsToTheOriginAndBackToThePan) {
  const CanvasCamera camera{3.0F, -4.0F, 1.0F};
  const float sizes[][2] = {{0.0F, 400.0F}, {800.0F, 0.0F}, {-10.0F, 400.0F}, {800.0F, -1.0F}};
  for (const auto& size : sizes) {
    EXPECT_EQ(camera.world_to_screen({5.0F, 6.0F}, size[0], size[1]), (Vec2{0.0F, 0.0F}));
    EXPECT_EQ(camera.screen_to_world({5.0F, 6.0F}, size[0], size[1]), (Vec2{3.0F, -4.0F}));
  }
}

TEST(CanvasCamera, ZoomAboutKeepsThePointUnderTheCursorAndClampsTheZoom) {
  struct Case {
    float start_zoom;
    float factor;
    float expected_zoom;
  };
  const Case cases[] = {
      {1.0F, 1000.0F, 200.0F}, {1.0F, 1.25F, 1.25F},   {1.0F, 0.8F, 0.8F},
      {0.1F, 0.001F, 0.05F},   {199.0F, 2.0F, 200.0F}, {1.0F, std::exp(0.1F * 3), std::exp(0.3F)},
  };
  for (const Case& c : cases) {
    CanvasCamera camera{2.5F, -1.5F, c.start_zoom};
    const Vec2 cursor{130.0F, 310.0F};
    const Vec2 before = camera.screen_to_world(cursor, 1000.0F, 500.0F);
    camera.zoom_about(cursor.x, cursor.y, c.factor, 1000.0F, 500.0F);
    EXPECT_FLOAT_EQ(camera.zoom, c.expected_zoom) << c.start_zoom << " x " << c.factor;
    const Vec2 after = camera.screen_to_world(cursor, 1000.0F, 500.0F);
    const double tolerance = 1e-5 * 6.0 / camera.zoom + 1e-4;
    EXPECT_NEAR(after.x, before.x, tolerance) << c.start_zoom << " x " << c.factor;
    EXPECT_NEAR(after.y, before.y, tolerance) << c.start_zoom << " x " << c.factor;
  }
}

TEST(CanvasCamera, ZoomAboutWithoutAViewportOnlyChangesTheZoom) {
  CanvasCamera camera{2.5F, -1.5F, 1.0F};
  camera.zoom_about(130.0F, 310.0F, 4.0F, 0.0F, 0.0F);
  EXPECT_EQ(camera, (CanvasCamera{2.5F, -1.5F, 4.0F}));
}

TEST(CanvasCamera, ZoomAboutIgnoresANanFactor) {
  CanvasCamera camera{2.5F, -1.5F, 3.0F};
  camera.zoom_about(130.0F, 310.0F, std::numeric_limits<float>::quiet_NaN(), 1000.0F, 500.0F);
  EXPECT_EQ(camera, (CanvasCamera{2.5F, -1.5F, 3.0F}));
}

TEST(CanvasCamera, FitBoundsCentresAndFramesWithAMargin) {
  struct Case {
    float min_x, min_y, max_x, max_y, width, height;
    CanvasCamera expected;
  };
  const Case cases[] = {
      // A single point: centred, zoom 1.
      {2.0F, 3.0F, 2.0F, 3.0F, 1000.0F, 500.0F, {2.0F, 3.0F, 1.0F}},
      // A reversed box counts as empty too.
      {4.0F, 4.0F, 2.0F, 2.0F, 1000.0F, 500.0F, {3.0F, 3.0F, 1.0F}},
      // 10 m wide, 0 m high: the width decides, 2 x 6 / 5.5.
      {-5.0F, 0.0F, 5.0F, 0.0F, 1000.0F, 500.0F, {0.0F, 0.0F, 12.0F / 5.5F}},
      // 4 m square in a wide viewport: the height decides, 6 / 2.2.
      {0.0F, 0.0F, 4.0F, 4.0F, 1000.0F, 500.0F, {2.0F, 2.0F, 6.0F / 2.2F}},
      // 0 m wide, 2 m high.
      {1.0F, -1.0F, 1.0F, 1.0F, 300.0F, 600.0F, {1.0F, 0.0F, 6.0F / 1.1F}},
      // Without a height the aspect is 1.
      {0.0F, 0.0F, 10.0F, 2.0F, 1000.0F, 0.0F, {5.0F, 1.0F, 6.0F / 5.5F}},
      // A tiny box stops at the closest zoom, a huge one at the farthest.
      {0.0F, 0.0F, 0.001F, 0.001F, 1000.0F, 500.0F, {0.0005F, 0.0005F, 200.0F}},
      {-1e6F, -1e6F, 1e6F, 1e6F, 1000.0F, 500.0F, {0.0F, 0.0F, 0.05F}},
  };
  for (const Case& c : cases) {
    CanvasCamera camera{9.0F, 9.0F, 7.0F};
    camera.fit_bounds(c.min_x, c.min_y, c.max_x, c.max_y, c.width, c.height);
    EXPECT_FLOAT_EQ(camera.pan_x, c.expected.pan_x) << c.min_x << ".." << c.max_x;
    EXPECT_FLOAT_EQ(camera.pan_y, c.expected.pan_y) << c.min_y << ".." << c.max_y;
    EXPECT_FLOAT_EQ(camera.zoom, c.expected.zoom) << c.min_x << ".." << c.max_x;
  }
}

float smoothstep(float t) { return t * t * (3.0F - 2.0F * t); }

TEST(GridSpacing, ChoosesAPowerOfTenStepOfAtLeastTenPixels) {
  struct Case {
    float zoom;
    float height;
    float minor;
    float major;
    float fade;
  };
  const Case cases[] = {
      // e below -3: 200 000 px per metre.
      {200.0F, 12000.0F, 0.001F, 0.01F, 1.0F},
      // e = -3: 16 667 px per metre.
      {200.0F, 1000.0F, 0.001F, 0.01F, smoothstep((200.0F / 12.0F - 10.0F) / 90.0F)},
      // e = -2, -1, 0, 1: 2000, 200, 50 and 5 px per metre.
      {20.0F, 1200.0F, 0.01F, 0.1F, smoothstep(10.0F / 90.0F)},
      {2.0F, 1200.0F, 0.1F, 1.0F, smoothstep(10.0F / 90.0F)},
      {1.0F, 600.0F, 1.0F, 10.0F, smoothstep(40.0F / 90.0F)},
      {0.5F, 120.0F, 10.0F, 100.0F, smoothstep(40.0F / 90.0F)},
      // e = 2: both steps 100 m.
      {0.05F, 120.0F, 100.0F, 100.0F, smoothstep(40.0F / 90.0F)},
      // e at or above 3: 0.05 px per metre; the step is under 10 px, so no fade.
      {0.05F, 12.0F, 100.0F, 100.0F, 0.0F},
      // No size or no zoom.
      {1.0F, 0.0F, 1.0F, 10.0F, 0.0F},
      {1.0F, -5.0F, 1.0F, 10.0F, 0.0F},
      {0.0F, 600.0F, 1.0F, 10.0F, 0.0F},
  };
  for (const Case& c : cases) {
    const GridSpacing spacing = compute_grid_spacing(CanvasCamera{0.0F, 0.0F, c.zoom}, c.height);
    EXPECT_FLOAT_EQ(spacing.minor, c.minor) << "zoom " << c.zoom << " height " << c.height;
    EXPECT_FLOAT_EQ(spacing.major, c.major) << "zoom " << c.zoom << " height " << c.height;
    EXPECT_NEAR(spacing.fade, c.fade, 1e-5) << "zoom " << c.zoom << " height " << c.height;
  }
}

}  // namespace
}  // namespace kv::editor
