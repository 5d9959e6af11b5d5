// The motor block and the PID plot over a real motor model: the read-outs and what observing a
// replay turns off, gains that act while dragged, the set point's rounding and limit, kick and
// reset, the history's order and the plot's height rule.

#include "panels/motor_pid_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "ui/tests/panel_test_gui.h"
#include "panels/tests/simulation_panel_test_gui.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using kv::editor::testing::PanelTestGui;
using kv::simulation::MotorMode;
using kv::simulation::MotorModel;

// The control tests draw the motor block over a real motor model, work its widgets by simulated
// clicks, drags and typing, and then read the model, the profile or the drawn text. A set point
// travels in two stages: an edit lands in the profile's scan_rpm, and drawing the block passes it
// to the motor, so a frame is needed between the edit and the check on the motor. Time moves only
// where a test steps the model itself. The history and plot tests need no fixture and build their
// own models. The palette is a global pointer, so the tests that draw set it first.
class MotorControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::active_palette = &ui::light_palette();
    profile_.timing.scan_rpm = 1200;
    gui_.set_body([this] { draw_motor_control(drags_, motor_, profile_); });
  }

  void type_into_drag(const char* label, const std::string& text) {
    // A failed ASSERT here leaves only this helper; the calling test runs on and is still marked
    // as failed.
    ASSERT_TRUE(testing::type_into_value_drag(gui_, label, text)) << label;
  }

  ValueDragContext drags_;
  MotorModel motor_;
  kv::devices::DeviceProfile profile_ = kv::devices::profile::builtin_msr1a();
  PanelTestGui gui_;
};

TEST_F(MotorControlTest, SimulatingShowsAllReadoutsAndTakesTheProfilesSpeedAsSetPoint) {
  gui_.frame();
  EXPECT_EQ(motor_.snapshot().setpoint_rpm, 1200.0F);
  for (const char* text :
       {"Motor control", "Setpoint", "1200.0 RPM", "Measured", "Error", "Output", "PID GAINS", "Kp",
        "Ki", "Kd", "Setpoint (RPM)", "Kick disturbance", "Reset"}) {
    EXPECT_TRUE(gui_.shows(text)) << text;
  }
  EXPECT_FALSE(gui_.shows("Observed"));
}

TEST_F(MotorControlTest, ObservingAReplayShowsSpeedsOnlyAndLocksTheControls) {
  motor_.set_mode(MotorMode::external);
  motor_.observe_rpm(0, 600.0);
  // 777 differs from the profile's 1200, so an overwrite by the profile would show.
  motor_.set_setpoint_rpm(777.0F);
  gui_.frame();
  EXPECT_TRUE(gui_.shows("(Observed \xE2\x80\x94 replay)"));
  EXPECT_FALSE(gui_.shows("Error"));
  EXPECT_FALSE(gui_.shows("Output"));
  // The profile does not overwrite a replay's set point.
  EXPECT_EQ(motor_.snapshot().setpoint_rpm, 777.0F);
  // Both buttons can still be found and clicked, but neither acts: a kick would move the speed
  // away from 600 and a reset would bring it to 0.
  ASSERT_TRUE(gui_.click("Kick disturbance"));
  ASSERT_TRUE(gui_.click("Reset"));
  EXPECT_EQ(motor_.rpm(), 600.0F);
  type_into_drag("Kp", "2");
  // 0.35 is the gain the model started with, so the typed 2 never reached it.
  EXPECT_EQ(motor_.snapshot().kp, 0.35F);
}

TEST_F(MotorControlTest, KicksAddUpAndResetShowsZeroAtOnceKeepingTheHistory) {
  motor_.start_at(1200.0F);
  for (int i = 0; i < 30; ++i) motor_.step(0.01F);
  const float before = motor_.rpm();
  gui_.frame();
  ASSERT_TRUE(gui_.click("Kick disturbance"));
  gui_.rest_pointer();
  ASSERT_TRUE(gui_.click("Kick disturbance"));
  // The model is not stepped between the clicks, so the whole drop of 300 comes from the two kicks
  // added together.
  EXPECT_FLOAT_EQ(motor_.rpm(), before - 300.0F);

  const auto history = motor_.snapshot().history;
  ASSERT_TRUE(gui_.click("Reset"));
  // Draws once more so that the text read below comes from after the reset.
  gui_.frame();
  // Only the "Measured" line is searched, because the set point's read-out still says 1200.
  EXPECT_EQ(testing::line_with(gui_.text(), "Measured").find("1200"), std::string::npos);
  // The leading space matters: "0.0 RPM" alone would also match the end of "1200.0 RPM".
  EXPECT_NE(testing::line_with(gui_.text(), "Measured").find(" 0.0 RPM"), std::string::npos);
  const auto after = motor_.snapshot();
  EXPECT_EQ(after.rpm, 0.0F);
  // Still the 30 samples from the 30 steps: kicks, reset and drawing add none.
  EXPECT_EQ(after.history_count, 30U);
  EXPECT_EQ(after.history, history);
}

// The drag reports at release, but the controller has the new gain while it is held.
TEST_F(MotorControlTest, AGainDragActsWhileHeldAndEndsAtTheReleasedValue) {
  // Replaces the hook that moves the pointer with one that does nothing, so the drag is driven by
  // the simulated pointer alone.
  drags_.warp = [](SDL_Window*, int, int) {};
  gui_.frame();
  float held = 0.0F;
  // The callback runs before the release, so a gain above 0.35 here proves that the controller is
  // updated during the drag.
  ASSERT_TRUE(testing::drag_value_drag(gui_, "Kp", 60.0F, 20.0F, [&] {
    held = motor_.snapshot().kp;
    EXPECT_GT(held, 0.35F);
  }));
  const float released = motor_.snapshot().kp;
  EXPECT_EQ(released, held);
  // Nothing but the edited gain moved.
  EXPECT_EQ(motor_.snapshot().ki, 0.4F);
  EXPECT_EQ(motor_.snapshot().kd, 0.015F);
}

TEST_F(MotorControlTest, TypedSetPointIsRoundedAndHeldAtTheDragsLimit) {
  // The first two rows round to the nearest whole RPM, and the last two are held at the ends of 0
  // to 2400. The lower limit matters because the profile stores an unsigned 16-bit value, in which
  // -20 would wrap to 65516.
  const struct {
    const char* typed;
    std::uint16_t rpm;
  } cases[] = {{"1234.6", 1235}, {"1500.4", 1500}, {"3000", 2400}, {"-20", 0}};
  for (const auto& c : cases) {
    type_into_drag("Setpoint (RPM)", c.typed);
    EXPECT_EQ(profile_.timing.scan_rpm, c.rpm) << c.typed;
    gui_.frame();
    EXPECT_EQ(motor_.snapshot().setpoint_rpm, static_cast<float>(c.rpm)) << c.typed;
  }
}

TEST(MotorHistorySnapshotTest, StartsAtTheOldestSample) {
  // The history holds 1024 samples, and then each new one displaces the oldest. After 1324 steps,
  // 300 are gone and the first sample left is that of step 301.
  const struct {
    int steps;
    std::size_t size;
    int first_step;  // 1-based number of the step whose sample comes first
  } cases[] = {{0, 0, 0}, {5, 5, 1}, {1023, 1023, 1}, {1024, 1024, 1}, {1324, 1024, 301}};
  for (const auto& c : cases) {
    MotorModel motor;
    for (int i = 0; i < c.steps; ++i) motor.step(0.001F);
    const MotorHistorySnapshot h = snapshot_motor_history(motor);
    ASSERT_EQ(h.time.size(), c.size) << c.steps;
    EXPECT_EQ(h.setpoint.size(), c.size);
    EXPECT_EQ(h.measured.size(), c.size);
    EXPECT_EQ(h.output.size(), c.size);
    // front() and back() below are undefined on an empty vector.
    if (c.size == 0) continue;
    EXPECT_NEAR(h.time.front(), 0.001F * static_cast<float>(c.first_step), 1e-4F) << c.steps;
    // The tolerance is wider than for the first sample, since rounding builds up over as many as
    // 1324 additions of 0.001.
    EXPECT_NEAR(h.time.back(), 0.001F * static_cast<float>(c.steps), 1e-3F) << c.steps;
    for (std::size_t i = 1; i < h.time.size(); ++i) {
      // Strictly rising times catch a wrapped history that was copied without being put back in
      // order.
      ASSERT_GT(h.time[i], h.time[i - 1]) << c.steps << " at " << i;
    }
    EXPECT_EQ(h.measured.back(), motor.rpm());
  }
}

TEST(MotorPlotTest, HeightFollowsTheRoomAndAnEmptyHistoryDrawsLegendAndAxesOnly) {
  ui::active_palette = &ui::light_palette();
  for (const float pane_height : {600.0F, 200.0F}) {
    PanelTestGui gui(ImVec2(520.0F, pane_height));
    MotorModel motor;
    std::optional<ImVec2> size;
    float available = 0.0F;
    gui.set_body([&] {
      // Taken before the plot is drawn, as drawing uses up the room. The size is read straight
      // after it, because ImGui reports the rectangle of the last item.
      available = ImGui::GetContentRegionAvail().y;
      draw_motor_plot(motor);
      size = ImGui::GetItemRectSize();
    });
    gui.frame();
    ASSERT_TRUE(size.has_value());
    // With 560 px available the plot takes 544; with 240 or less it is 240 high, even if that
    // overruns the pane.
    const float expected = available > 240.0F ? available - 16.0F : 240.0F;
    EXPECT_FLOAT_EQ(size->y, expected) << pane_height;
    if (available <= 240.0F) {
      EXPECT_FLOAT_EQ(size->y, 240.0F);
    } else {
      EXPECT_LT(size->y, available);
    }
    // A plot taller than the pane is cut at its foot, where the x label lies.
    for (const char* text : {"setpoint", "measured", "output (%)", "RPM", "output %"}) {
      EXPECT_TRUE(gui.find(text).has_value()) << text;
    }
    if (available > 240.0F) {
      EXPECT_TRUE(gui.find("t (s)").has_value());
    }
  }
}

TEST(MotorPlotTest, SetPointLineRisesWithTheSetPoint) {
  ui::active_palette = &ui::light_palette();
  PanelTestGui gui(ImVec2(520.0F, 400.0F));
  MotorModel motor;
  motor.set_setpoint_rpm(600.0F);
  // Half a second at 600, then half a second at 1200, so the line has two level parts with a rise
  // halfway.
  for (int i = 0; i < 50; ++i) motor.step(0.01F);
  motor.set_setpoint_rpm(1200.0F);
  for (int i = 0; i < 50; ++i) motor.step(0.01F);
  gui.set_body([&] { draw_motor_plot(motor); });
  gui.frame();
  const ImU32 setpoint = ImGui::GetColorU32(ui::color_from_rgb(ui::light_palette().accent, 1.0F));
  std::vector<ImVec2> points;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == setpoint) points.push_back(v.pos);
    }
  }
  ASSERT_FALSE(points.empty());
  // The line's right end is at 1200; its earlier part lies lower, at 600. (The legend's
  // swatch of the same colour sits at the top, above both.)
  ImVec2 right_end = points.front();
  for (const ImVec2& p : points) {
    if (p.x > right_end.x) right_end = p;
  }
  bool lower_part = false;
  // Screen y grows downwards, so the slower part has the larger y. The 20 px margin keeps the
  // line's own thickness from passing as a second level.
  for (const ImVec2& p : points) lower_part = lower_part || p.y > right_end.y + 20.0F;
  EXPECT_TRUE(lower_part);
}

}  // namespace
}  // namespace kv::editor
