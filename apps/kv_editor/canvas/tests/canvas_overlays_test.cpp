/*
 * Checks what is drawn over the canvas: the paused badge, shape and hover labels, the selected
 * step's marker and card, and the pointer's read-out. Text formatting and box placement are tested
 * as plain functions against literal results. The rest goes through a fixture whose view model
 * reaches its scan, profile, grid settings and registry through callbacks. A test changes that
 * state, runs a GUI frame, then searches the drawn output for a text or for the box a colour
 * covers. An expectation made before the next frame still sees the old picture.
 */
#include "canvas/canvas_overlays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas_palette.h"
#include "canvas/scan_colouring.h"
#include "canvas/scan_legends.h"
#include "canvas/tests/canvas_overlay_gui.h"
#include "kv/scene/components.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
using kv::core::Vec2;
using testing::CanvasOverlayGui;
using testing::color_box;

// The two arrays are taken as given and may differ in length, which some tests use on purpose. The
// caller must hold the returned pointer for as long as the fixture's raw current_ points into it.
std::shared_ptr<const kv::devices::ScanFrame> scan_of(std::vector<std::uint16_t> distances,
                                                      std::vector<std::uint16_t> intensities) {
  auto frame = std::make_shared<kv::devices::ScanFrame>();
  frame->result.distances = std::move(distances);
  frame->result.intensities = std::move(intensities);
  return frame;
}

TEST(CanvasOverlayTexts, FormatsAsShown) {
  // The offset from the playhead is left out when it is 0 and appended as a third part otherwise.
  EXPECT_EQ(format_paused_badge(42, 0), "PAUSED \xC2\xB7 frame #42");
  EXPECT_EQ(format_paused_badge(41, -1), "PAUSED \xC2\xB7 frame #41 \xC2\xB7 -1");
  // Metres become whole millimetres by rounding, not truncation: -0.0006 m is -0.6 mm and shows as
  // -1.
  EXPECT_EQ(format_hover_position(Vec2{1.2344F, -0.0006F}), "X 1234  Y -1 mm");
  // NaN prints as 0, and a huge value is held at 9e18, which still fits a signed 64-bit integer.
  EXPECT_EQ(format_hover_position(Vec2{std::numeric_limits<float>::quiet_NaN(), 1e30F}),
            "X 0  Y 9000000000000000000 mm");
  StepReadout readout;
  readout.step_number = 384;
  // As a float, -12.345 lies slightly beyond the halfway point, so two decimals give -12.35.
  readout.angle_deg = -12.345F;
  // Two echoes give two E lines; the third array slot is not printed.
  readout.echo_count = 2;
  readout.distances = {1500, 2750, 0};
  readout.intensities = {800, 90, 0};
  EXPECT_EQ(step_hud_lines(readout),
            (std::vector<std::string>{"Step 384", "Angle -12.35 deg", "E1 1500 mm  I1 800",
                                      "E2 2750 mm  I2 90"}));
}

TEST(CanvasOverlayGeometry, BoxesStayFourPixelsInsideTheCanvas) {
  // The canvas spans x 100 to 500 and y 50 to 350, so with the margin boxes may cover 104 to 496
  // and 54 to 346. In the third case the far corner decides: 496 - 50 = 446 and 346 - 20 = 326.
  const CanvasRect canvas{100.0F, 50.0F, 400.0F, 300.0F};
  const struct {
    ImVec2 wanted;
    ImVec2 size;
    ImVec2 placed;
  } cases[] = {
      {{200.0F, 100.0F}, {50.0F, 20.0F}, {200.0F, 100.0F}},
      {{90.0F, 40.0F}, {50.0F, 20.0F}, {104.0F, 54.0F}},
      {{480.0F, 340.0F}, {50.0F, 20.0F}, {446.0F, 326.0F}},
      // Wider than the canvas: the left edge wins.
      {{300.0F, 100.0F}, {500.0F, 20.0F}, {104.0F, 100.0F}},
  };
  for (const auto& c : cases) {
    const ImVec2 at = clamp_box_into_canvas(c.wanted, c.size, canvas);
    EXPECT_EQ(at.x, c.placed.x) << c.wanted.x;
    EXPECT_EQ(at.y, c.placed.y) << c.wanted.y;
  }
}

// The weight runs from 0.08 to 1. A zero intensity, a zero maximum and NaN all end at the floor,
// so a step with a weak echo still gets a faint marker.
TEST(CanvasOverlayGeometry, IntensityWeightKeepsToItsBounds) {
  EXPECT_FLOAT_EQ(step_intensity_weight(62500.0F, 62500.0F), 1.0F);
  EXPECT_FLOAT_EQ(step_intensity_weight(0.0F, 62500.0F), 0.08F);
  EXPECT_FLOAT_EQ(step_intensity_weight(1e9F, 62500.0F), 1.0F);
  EXPECT_FLOAT_EQ(step_intensity_weight(500.0F, 0.0F), 0.08F);
  EXPECT_FLOAT_EQ(step_intensity_weight(std::numeric_limits<float>::quiet_NaN(), 100.0F), 0.08F);
}

TEST(CanvasOverlayGeometry, StepPointFollowsTheBeamOrTheEchoRecord) {
  kv::devices::DeviceProfile profile;
  profile.geometry.first_step = 10;
  profile.geometry.front_step = 12;
  profile.geometry.angular_resolution_deg = 45.0F;
  kv::devices::ScanResult scan;
  scan.distances = {1000, 2000, 3000};
  // Index 0 is step 10, two steps right of the front: -90 degrees, turned by the heading.
  const auto p = scan_step_world_point(scan, 0, SensorPose2D{1.0F, 1.0F, 0.0F}, profile);
  ASSERT_TRUE(p.has_value());
  // 1000 mm is 1 m, and -90 degrees points along negative y, so the sensor at (1, 1) puts the
  // point at (1, 0).
  EXPECT_NEAR(p->x, 1.0F, 1e-5F);
  EXPECT_NEAR(p->y, 0.0F, 1e-5F);
  // Index 2 is step 12, the front step, so its beam angle is 0 and the heading of 1 radian alone
  // turns the 3 m beam.
  const auto q = scan_step_world_point(scan, 2, SensorPose2D{0.0F, 0.0F, 1.0F}, profile);
  EXPECT_NEAR(q->x, 3.0F * std::cos(1.0F), 1e-5F);
  // The scan has three distances, so index 3 is past the end and yields no point.
  EXPECT_FALSE(scan_step_world_point(scan, 3, SensorPose2D{}, profile).has_value());
  scan.echoes.resize(3);
  // Once echo records exist, the first echo's stored position is used as it is; the 2000 mm
  // distance of this step no longer matters.
  scan.echoes[1].position[0] = {7.0F, -2.0F};
  const auto r = scan_step_world_point(scan, 1, SensorPose2D{}, profile);
  EXPECT_EQ(r->x, 7.0F);
  EXPECT_EQ(r->y, -2.0F);
}

// The canvas covers x 100 to 900 and y 100 to 700, with its centre at (500, 400). One lidar entity
// sits at the default transform. With the front at step 0 and one degree per step, a step's index
// equals its angle in degrees, which the expected texts rely on.
class CanvasOverlaysTest : public ::testing::Test {
 protected:
  CanvasOverlaysTest() {
    vm_.canvas_rect = CanvasRect{100.0F, 100.0F, 800.0F, 600.0F};
    vm_.pointer_over_canvas = true;
    profile_.geometry.first_step = 0;
    profile_.geometry.front_step = 0;
    profile_.geometry.angular_resolution_deg = 1.0F;
    grid_.step_select_on_click = true;
    sensor_ = registry_.create();
    registry_.emplace_or_replace(sensor_, sc::Transform2D{});
    registry_.emplace_or_replace(sensor_, sc::LidarSensor{});
    // The body reads vm_ anew on each run, so a change made by a test shows up with the next
    // frame.
    gui_.set_body([this] { draw_canvas_overlays(vm_); });
  }

  const kv::devices::ScanFrame* current_ = nullptr;
  kv::devices::DeviceProfile profile_;
  sc::GridSettings grid_;
  kv::ecs::Registry registry_;
  kv::ecs::Entity sensor_ = 0;
  // The callbacks capture this and look the members up when called. A test can therefore repoint
  // current_ or edit grid_ after construction without rebuilding the view model.
  ViewportViewModel vm_{{[this] { return current_; }, [this] { return &profile_; },
                         [this] { return &grid_; }, [this] { return &registry_; },
                         [] { return 0.0; }}};
  CanvasOverlayGui gui_;
};

TEST_F(CanvasOverlaysTest, PausedBadgeNamesTheFrameAtThePlayhead) {
  gui_.frame();
  EXPECT_FALSE(gui_.shows("PAUSED"));
  vm_.frames.set_paused(true);
  gui_.frame();
  EXPECT_FALSE(gui_.shows("PAUSED")) << "nothing live, no badge";

  vm_.frames.set_paused(false);
  // Both frames arrive while playback is running, so the pause that follows rests on the newest
  // one, 42, at offset 0.
  vm_.frames.push_live(CanvasFrame{41, scan_of({1000}, {})});
  vm_.frames.push_live(CanvasFrame{42, scan_of({1000}, {})});
  vm_.frames.set_paused(true);
  gui_.frame();
  EXPECT_TRUE(gui_.shows(format_paused_badge(42, 0)));
  const auto box = color_box(pack_rgb(ui::active_palette->accent_hover, 0xFF));
  ASSERT_TRUE(box.has_value());
  // Outlines reach half a pixel past the box for their smoothing.
  EXPECT_NEAR(box->Min.x, 110.0F, 1.5F);
  // The badge sits 10 px in from the canvas corner at (100, 100).
  EXPECT_NEAR(box->Min.y, 110.0F, 1.5F);
  vm_.frames.set_playhead(-1);
  gui_.frame();
  EXPECT_TRUE(gui_.shows(format_paused_badge(41, -1)));
}

TEST_F(CanvasOverlaysTest, ShapeLabelsFollowTheSettingAndStayInside) {
  const auto shape = [&](const char* name, float x, float y) {
    const auto e = registry_.create();
    registry_.emplace_or_replace(e, sc::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
    registry_.emplace_or_replace(e, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
    registry_.emplace_or_replace(e, sc::EntityName{name});
  };
  // 50 px a metre: the right edge is 8 m from the centre.
  shape("Edgewise", 7.95F, 0.0F);
  shape("", 1.0F, 1.0F);
  gui_.frame();
  EXPECT_FALSE(gui_.shows("Edgewise"));
  grid_.show_obstacle_labels = true;
  gui_.frame();
  ASSERT_TRUE(gui_.shows("Edgewise"));
  const auto box = color_box(canvas_palette().label_border);
  ASSERT_TRUE(box.has_value());
  // The shape's centre falls at 500 + 7.95 * 50 = 897.5 px, so its label would run past the edge
  // at 900 and is pushed back to the 4 px margin.
  EXPECT_NEAR(box->Max.x, 900.0F - 4.0F, 1.5F);
}

TEST_F(CanvasOverlaysTest, HoverNameNeedsANameAndThePointerInside) {
  vm_.pointer_over_canvas = false;  // no scan tooltip beside the label
  const auto e = registry_.create();
  // A hovered entity without a name component draws no label, and neither does one whose name is
  // empty. The border colour is the test here because there is no text to search for.
  registry_.emplace_or_replace(e, sc::Hovered{});
  gui_.hover(ImVec2(300.0F, 300.0F));
  EXPECT_FALSE(color_box(canvas_palette().label_border).has_value());
  registry_.emplace_or_replace(e, sc::EntityName{""});
  gui_.frame();
  EXPECT_FALSE(color_box(canvas_palette().label_border).has_value());
  registry_.emplace_or_replace(e, sc::EntityName{"Pillar"});
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Pillar"));
  // This point lies left of and above the canvas, which starts at 100, so the label goes although
  // the entity is still marked as hovered.
  gui_.hover(ImVec2(50.0F, 50.0F));
  EXPECT_FALSE(gui_.shows("Pillar"));
}

TEST_F(CanvasOverlaysTest, SelectedStepMarkerWeighsItsLinesByIntensity) {
  // The palette's own alpha is stripped so that each expected line alpha can be put in its place.
  const PackedColor accent = canvas_palette().accent & 0x00FFFFFFU;
  const auto alpha = [&](std::uint32_t a) { return accent | (a << 24U); };
  const struct {
    std::uint16_t intensity;
    std::uint32_t wide;
    std::uint32_t narrow;
  } cases[] = {{62500, 60, 255}, {0, 5, 20}};
  for (const auto& c : cases) {
    const auto scan = scan_of({0, 2000}, {0, c.intensity});
    // current_ does not own the frame, so scan has to outlive the GUI frames drawn in this
    // iteration.
    current_ = scan.get();
    vm_.selected_step = 1;
    gui_.hover(ImVec2(10.0F, 10.0F));
    EXPECT_TRUE(gui_.draws_color(alpha(c.wide))) << c.intensity;
    EXPECT_TRUE(gui_.draws_color(alpha(c.narrow))) << c.intensity;
    EXPECT_TRUE(gui_.shows("Step 1"));
    // A step without a return has no marker.
    vm_.selected_step = 0;
    gui_.frame();
    EXPECT_FALSE(gui_.draws_color(alpha(c.wide))) << c.intensity;
  }
}

TEST_F(CanvasOverlaysTest, HoverTooltipDescribesTheStepOrOnlyThePosition) {
  const auto scan = scan_of({0, 2500}, {});
  current_ = scan.get();
  vm_.hover_world = Vec2{1.5F, -0.25F};
  const std::string position = format_hover_position(vm_.hover_world);

  // Step 0 has distance 0, which the tooltip words as no return; the position line is still shown
  // below or beside it.
  vm_.hovered_step = 0;
  gui_.hover(ImVec2(300.0F, 300.0F));
  EXPECT_TRUE(gui_.shows("Step 0  no return"));
  EXPECT_TRUE(gui_.shows(position));

  vm_.hovered_step = 1;
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Step 1  1.00 deg"));
  EXPECT_TRUE(gui_.shows("E1 2500 mm"));

  // The picked step itself: the position alone.
  vm_.selected_step = 1;
  grid_.step_select_on_click = false;
  gui_.frame();
  EXPECT_FALSE(gui_.shows("E1 2500 mm"));
  EXPECT_TRUE(gui_.shows(position));

  // Over a visible legend panel: nothing.
  vm_.legend_visible = true;
  // The panel is computed from the same canvas rectangle and the GUI's line height, so the pointer
  // lands 40 px inside its left edge and 20 px above its bottom whatever the font.
  const ScanLegendPanel panel = scan_legend_panel(vm_.canvas_rect, gui_.line_height());
  gui_.hover(ImVec2(panel.left + 40.0F, panel.top + panel.height - 20.0F));
  EXPECT_FALSE(gui_.shows(position));
}

TEST_F(CanvasOverlaysTest, StepCardClosesFromItsCross) {
  // There is one intensity for two distances, so step 1 has none of its own and the card prints I1
  // 0.
  const auto scan = scan_of({0, 2500}, {700});
  current_ = scan.get();
  vm_.selected_step = 1;
  // The readout is refreshed after the step has been chosen, since it describes the selected step.
  vm_.update_step_readout();
  gui_.frame();
  EXPECT_TRUE(gui_.shows("E1 2500 mm  I1 0"));
  const auto cross = gui_.find("x");
  ASSERT_TRUE(cross.has_value());
  gui_.click_at(*cross);
  EXPECT_FALSE(vm_.selected_step.has_value());
}

TEST_F(CanvasOverlaysTest, StepCardAndReadOutKeepClearOfWhatFloatsOverTheCanvas) {
  const auto scan = scan_of({0, 2500}, {700});
  current_ = scan.get();
  vm_.selected_step = 1;
  vm_.update_step_readout();
  // The tool strip at the canvas's top-left corner and the viewport controls at its top-right:
  // the card goes beside the strip, below the controls' height when it would reach under them.
  const CanvasRect strip{108.0F, 108.0F, 44.0F, 259.0F};
  const CanvasRect pill{200.0F, 108.0F, 692.0F, 38.0F};
  std::vector<CanvasRect> keep_clear = {strip};
  // keep_clear is captured by reference, so rectangles added later reach the next frame without
  // setting the body again.
  gui_.set_body([&] { draw_canvas_overlays(vm_, keep_clear); });
  gui_.rest_pointer();
  const auto beside = gui_.find("Angle");
  ASSERT_TRUE(beside.has_value());
  EXPECT_GT(beside->x, strip.x + strip.width);
  // With only the strip to avoid, the card starts above y 146, where the controls would end. That
  // makes the later move below them an effect of the added rectangle.
  EXPECT_LT(beside->y, pill.y + pill.height);
  keep_clear.push_back(pill);
  gui_.frame();
  const auto below = gui_.find("Angle");
  ASSERT_TRUE(below.has_value());
  EXPECT_GT(below->x, strip.x + strip.width);
  EXPECT_GT(below->y, pill.y + pill.height);

  // The pointer's read-out: left of the pointer when below right of it lies under a window.
  vm_.selected_step.reset();
  vm_.hover_world = Vec2{1.5F, -0.25F};
  const std::string position = format_hover_position(vm_.hover_world);
  // The window covers x 510 to 710 and y 410 to 610, just where a read-out for a pointer at (500,
  // 400) would go, so the text has to start left of x 500.
  keep_clear = {CanvasRect{510.0F, 410.0F, 200.0F, 200.0F}};
  gui_.hover(ImVec2(500.0F, 400.0F));
  const auto read_out = gui_.find(position);
  ASSERT_TRUE(read_out.has_value());
  EXPECT_LT(read_out->x, 500.0F);
}

TEST(HudCard, EmptyCardsAreNotDrawn) {
  CanvasOverlayGui gui;
  // Starting from true means the first expectation can hold only if the body ran and the call
  // returned false.
  bool drawn = true;
  gui.set_body([&] { drawn = draw_hud_card(HudCard{{0.0F, 0.0F, 100.0F, 100.0F}, {}, {}, {}}); });
  gui.frame();
  EXPECT_FALSE(drawn);
  // A card with text but no width is refused too; the 10 by 10 card below shows that a small size
  // alone is no reason to skip drawing.
  gui.set_body([&] { drawn = draw_hud_card(HudCard{{0.0F, 0.0F, 0.0F, 100.0F}, {"a"}, {}, {}}); });
  gui.frame();
  EXPECT_FALSE(drawn);
  gui.set_body([&] { drawn = draw_hud_card(HudCard{{0.0F, 0.0F, 10.0F, 10.0F}, {"a"}, {}, {}}); });
  gui.frame();
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace kv::editor
