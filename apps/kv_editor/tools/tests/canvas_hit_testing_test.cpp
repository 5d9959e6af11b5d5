// Picking, handle hit tests, scan-step picks and snapping over a real scene store.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ui/tests/headless_gui.h"
#include "tools/canvas_hit_testing.h"
#include "tools/tests/tool_test_support.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
using testing::ToolScene;
namespace sc = kv::scene;

TEST(ToolGeometryTest, ScreenToWorldAndFortyFiveDegrees) {
  ToolScene scene;
  struct Case {
    float w, h, x, y;
    bool snap_flag, snap;
    float pan_x, pan_y;
    Vec2 want;
  };
  const Case cases[] = {
      {800, 600, 400, 300, false, false, 3.5F, -2.0F, {3.5F, -2.0F}},  // centre is the pan
      {800, 600, 475, 300, false, true, 0, 0, {1.5F, 0.0F}},           // no snap without the flag
      {800, 600, 475, 375, true, true, 0, 0, {2.0F, -2.0F}},           // 1.5 -> 2, -1.5 -> -2
      {800, 600, 520, 300, true, true, 0, 0, {2.0F, 0.0F}},            // 2.4 -> 2
      {0, 600, 10, 10, false, false, 1.2F, 0.7F, {1.2F, 0.7F}},        // empty viewport
      {800, 0, 10, 10, true, true, 1.6F, 0.4F, {2.0F, 0.0F}},          // still on the 1 m grid
  };
  for (const Case& c : cases) {
    scene.camera = {c.pan_x, c.pan_y, 1.0F};
    scene.document.grid.snap = c.snap_flag;
    auto ctx = scene.context();
    ctx.viewport_width = c.w;
    ctx.viewport_height = c.h;
    // 50 px a metre here gives a minor grid step of 1 m.
    const Vec2 p = ctx.screen_to_world(c.x, c.y, c.snap);
    EXPECT_NEAR(p.x, c.want.x, 1e-5) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.want.y, 1e-5) << c.x << "," << c.y;
  }

  const float deg = std::numbers::pi_v<float> / 180.0F;
  struct Angle {
    Vec2 point;
    Vec2 want;
  };
  const Angle angles[] = {
      {{1e-7F, 0.0F}, {1e-7F, 0.0F}},
      {{2.0F * std::cos(30 * deg), 2.0F * std::sin(30 * deg)},
       {2.0F * std::cos(45 * deg), 2.0F * std::sin(45 * deg)}},
      {{std::cos(10 * deg), std::sin(10 * deg)}, {1.0F, 0.0F}},
      {{-1.0F, -1.1F},
       {-std::sqrt(2.21F) * std::cos(45 * deg), -std::sqrt(2.21F) * std::sin(45 * deg)}},
  };
  for (const Angle& a : angles) {
    const Vec2 r = snap_to_45_degrees({0.0F, 0.0F}, a.point);
    EXPECT_NEAR(r.x, a.want.x, 1e-5);
    EXPECT_NEAR(r.y, a.want.y, 1e-5);
  }
}

TEST(SmartSnapTest, ToleranceBoundsGuidesAndAxisLock) {
  ToolScene scene;
  scene.add_rect(5.0F, 5.0F, 2.0F, 2.0F);  // box x 4..6, y 4..6
  const std::vector<float> vertical{3.5F};
  const std::vector<float> horizontal;
  struct Case {
    Vec2 point;
    float k;  // metres a pixel; the tolerance is 8 k
    bool grid, disabled, constrained;
    Vec2 anchor;
    Vec2 want;
    bool sx;
    std::uint32_t x_colour;  // colour of the x line when snapped (1 guide, 2 snap)
  };
  const Case cases[] = {
      {{2.05F, 10.5F}, 0.0125F, true, false, false, {}, {2.0F, 10.5F}, true, 2},
      {{2.2F, 10.5F}, 0.0125F, true, false, false, {}, {2.2F, 10.5F}, false, 0},
      // the box's min x and the guide 0.25 m either side: the box is kept
      {{3.75F, 20.0F}, 0.05F, false, false, false, {}, {4.0F, 20.0F}, true, 2},
      {{3.45F, 20.0F}, 0.0125F, false, false, false, {}, {3.5F, 20.0F}, true, 1},
      {{4.04F, 20.0F}, 0.0125F, false, false, false, {}, {4.0F, 20.0F}, true, 2},
      // min x and centre exactly at the tolerance: no snap
      {{4.5F, 20.0F}, 0.0625F, false, false, false, {}, {4.5F, 20.0F}, false, 0},
      // the lock applies even when snapping is off
      {{3.0F, 1.0F}, 0.0125F, true, true, true, {0.0F, 0.5F}, {3.0F, 0.5F}, false, 0},
      {{0.2F, 3.0F}, 0.0125F, true, true, true, {0.5F, 0.0F}, {0.5F, 3.0F}, false, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SmartSnapInput in;
    in.point = c.point;
    in.vertical_guides = &vertical;
    in.horizontal_guides = &horizontal;
    in.pixel_size = c.k;
    in.guide_colour = 1;
    in.snap_colour = 2;
    in.disabled = c.disabled;
    in.constrained = c.constrained;
    in.anchor = c.anchor;
    in.options = {1.0F, c.grid, true, true, 8.0F};
    const SnapResult r = smart_snap(scene.registry, in);
    EXPECT_NEAR(r.point.x, c.want.x, 1e-5) << "case " << i;
    EXPECT_NEAR(r.point.y, c.want.y, 1e-5) << "case " << i;
    EXPECT_EQ(r.snapped_x, c.sx) << "case " << i;
    EXPECT_FALSE(r.snapped_y) << "case " << i;
    if (c.sx) {
      ASSERT_EQ(r.lines.size(), 1U) << "case " << i;
      EXPECT_EQ(r.lines[0], (GuideLine{c.want.x, c.point.y - 1000.0F, c.want.x, c.point.y + 1000.0F,
                                       c.x_colour}))
          << "case " << i;
    } else {
      EXPECT_TRUE(r.lines.empty()) << "case " << i;
    }
    ++i;
  }
}

TEST(PickEntityTest, CategoriesAreasAndFilters) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ToolScene scene;
  const auto big = scene.add_rect(0.0F, 0.0F, 4.0F, 4.0F);
  const auto small = scene.add_rect(0.5F, 0.0F, 1.0F, 1.0F);
  scene.registry.get<sc::Transform2D>(small).scale_x = -1.0F;  // area counts positive
  const auto sensor = scene.add_sensor(-1.0F, 0.0F);
  const auto flat = scene.add_rect(5.0F, 0.0F, 2.0F, 2.0F);
  scene.registry.get<sc::Transform2D>(flat).scale_y = 0.0F;  // a line along y = 0
  const auto area = scene.add_rect(0.0F, 4.0F, 1.0F, 1.0F, false);
  scene.registry.emplace_or_replace(area, sc::DetectionArea{});
  const auto text = scene.registry.create();
  scene.registry.emplace_or_replace(text, sc::Transform2D{-6.0F, 5.0F, 0.0F, 1.0F, 1.0F});
  scene.registry.emplace_or_replace(text, sc::TextLabel{});
  scene.registry.emplace<sc::Annotation>(text);
  scene.registry.emplace<sc::Selectable>(text);
  const auto meas = scene.registry.create();
  scene.registry.emplace_or_replace(meas, sc::Measurement{{0, -5}, {2, -5}, {2, -5}, "", ""});
  scene.registry.emplace<sc::Selectable>(meas);

  struct Case {
    Vec2 p;
    std::int32_t filter;
    std::optional<kv::ecs::Entity> want;
  };
  const Case cases[] = {
      {{-0.9F, 0.0F}, 1, sensor},        // 0.1 m from the sensor, over the big rectangle
      {{-0.8F, 0.0F}, 1, big},           // 0.2 m: not the sensor
      {{0.5F, 0.2F}, 1, small},          // smaller scaled area wins
      {{2.0F, 2.0F}, 1, big},            // the border counts as inside
      {{-1.5F, 1.0F}, 2, std::nullopt},  // an obstacle under filter 2
      {{0.0F, 4.0F}, 2, area},           // a detection area under filter 2
      {{5.0F, 0.05F}, 1, flat},          // a flat rectangle only by its outline
      {{-5.5F, 4.9F}, 1, text},          // an empty text: a 56 x 14 px box right and below
      {{-6.1F, 4.9F}, 1, std::nullopt}, {{2.0F, -5.05F}, 1, meas},
      {{2.5F, -5.0F}, 1, std::nullopt},  // b == vertex: no second segment
      {{0.0F, 0.0F}, 0, std::nullopt},   // filter 0: sensors and measurements only
  };
  for (const Case& c : cases) {
    scene.edit_scope = c.filter;
    const auto ctx = scene.context();
    EXPECT_EQ(pick_entity(c.p, ctx), c.want) << c.p.x << "," << c.p.y << " filter " << c.filter;
  }
}

TEST(HitTestHandleTest, GizmoCodesOfRectangleSensorAndSelectionCount) {
  ToolScene scene;
  const auto rect = scene.add_rect(0.0F, 0.0F, 4.0F, 2.0F);  // corners (+-2, +-1)
  scene.registry.emplace<sc::Selected>(rect);
  const float k = 0.02F;  // metres a pixel
  struct Case {
    Vec2 p;
    GizmoHandle want;
  };
  const Case cases[] = {
      {{-2.0F, 1.0F}, GizmoHandle::corner_top_left},
      {{2.0F + 6 * k, -1.0F}, GizmoHandle::corner_bottom_right},
      {{0.0F, 1.0F}, GizmoHandle::edge_top},
      {{-2.0F, 0.0F}, GizmoHandle::edge_left},
      {{1.0F, 0.5F}, GizmoHandle::none},                                // inside the box
      {{2.0F + 14 * k, 1.0F + 14 * k}, GizmoHandle::rotate_top_right},  // ~20 px outside the corner
      {{0.0F, -1.0F - 20 * k}, GizmoHandle::none},  // 20 px off the middle of an edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_test_handle(c.p, scene.context()), c.want) << c.p.x << "," << c.p.y;
  }
  const auto other = scene.add_rect(9.0F, 0.0F, 1.0F, 1.0F);
  scene.registry.emplace<sc::Selected>(other);
  EXPECT_EQ(hit_test_handle({-2.0F, 1.0F}, scene.context()), GizmoHandle::none);

  scene.registry.clear<sc::Selected>();
  const auto sensor = scene.add_sensor(3.0F, 3.0F);
  scene.registry.emplace<sc::Selected>(sensor);
  const float r = 22 * k + 0.15F;
  EXPECT_EQ(hit_test_handle({3.1F, 3.0F}, scene.context()), GizmoHandle::sensor_body);
  EXPECT_EQ(hit_test_handle({3.0F + r + 10 * k, 3.0F}, scene.context()),
            GizmoHandle::sensor_axis_x);
  EXPECT_EQ(hit_test_handle({3.0F, 3.0F + r + 10 * k}, scene.context()),
            GizmoHandle::sensor_axis_y);
  EXPECT_EQ(hit_test_handle({3.0F - 0.3F, 3.0F}, scene.context()), GizmoHandle::sensor_rotate);
}

TEST(PickScanStepTest, EchoesBeamsDeadZoneAndTheSeam) {
  kv::devices::DeviceProfile::Geometry g;
  g.first_step = 0;
  g.last_step = 359;
  g.front_step = 180;
  g.angular_resolution_deg = 1.0F;
  kv::devices::ScanResult scan;
  scan.distances.assign(360, 0);
  scan.distances[180] = 2000;  // straight ahead, 2 m
  scan.distances[181] = 2000;  // 1 degree left: 2 m away, within 10 px of step 180's point
  StepPickQuery q;
  q.geometry = &g;
  q.scan = &scan;
  q.viewport_width = 800.0F;
  q.viewport_height = 600.0F;
  const auto at = [&](float wx, float wy, float angle = 0.0F) {
    q.pointer_x = testing::px_x(wx);
    q.pointer_y = testing::px_y(wy);
    q.sensor_angle = angle;
    return pick_scan_step(q);
  };
  // two echoes near the pointer: the nearer one
  EXPECT_EQ(at(2.0F, 0.0F), 180U);
  // no echo near: the beam under the pointer, outside the 16 px dead zone
  EXPECT_EQ(at(0.0F, 3.0F), 270U);
  EXPECT_EQ(at(0.1F, 0.1F), std::nullopt);  // ~10 px from the sensor
  // a sensor facing -pi reaches the beams behind the seam
  scan.distances.assign(360, 0);
  EXPECT_EQ(at(3.0F, 0.1F, -std::numbers::pi_v<float>), 2U);
  // per-step echo records: two echoes on the same pixel give the later step
  scan.echoes.assign(360, {});
  for (const std::size_t i : {10U, 20U}) {
    scan.echoes[i].distance[0] = 1000;
    scan.echoes[i].position[0] = {1.0F, -2.0F};
    scan.echoes[i].count = 1;
  }
  EXPECT_EQ(at(1.0F, -2.0F), 20U);
  scan.echoes.clear();
  g.first_step = 90;
  g.last_step = 270;
  scan.distances.assign(181, 0);
  EXPECT_EQ(at(-3.0F, 0.0F), std::nullopt);  // behind the sensor, outside the step range
}

}  // namespace
}  // namespace kv::editor
