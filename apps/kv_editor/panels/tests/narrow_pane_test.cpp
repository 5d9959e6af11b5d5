// What the panes show at the widths the default layout gives them (a 1280x720 and a 1600x900
// window) and at every density: each control lies whole inside its pane, wrapped to another
// line where a row does not fit, never clipped out of reach.

#include <gtest/gtest.h>

#include "kv/devices/builtin_profiles.h"
#include "kv/simulation/motor_model.h"
#include "panels/connection_workspace.h"
#include "panels/motor_pid_panel.h"
#include "panels/tests/connection_panel_doubles.h"
#include "panels/tests/narrow_pane_rig.h"
#include "services/connection_view_model.h"

namespace kv::editor {
namespace {

using testing::default_panes;
using testing::kDefaultWindowSizes;
using testing::NarrowPaneGui;
using ui::DisplayDensity;

constexpr DisplayDensity kDensities[] = {DisplayDensity::essential, DisplayDensity::standard,
                                         DisplayDensity::advanced};

TEST(NarrowPaneTest, TheStreamingConnectionButtonsWrapInsideTheLeftPane) {
  for (const auto& window : kDefaultWindowSizes) {
    for (const DisplayDensity density : kDensities) {
      SCOPED_TRACE(std::string(window.name) + " density " +
                   std::to_string(static_cast<int>(density)));
      testing::PanelGateway gateway;
      gateway.phase = 3;
      testing::OneFrameStream scans;
      ConnectionViewModel vm{gateway, scans, testing::quiet_connection_platform()};
      NarrowPaneGui gui(window);
      const auto pane = default_panes(window).left;
      gui.frames(3, pane, [&] { draw_connection_workspace(vm, density); });
      EXPECT_TRUE(gui.inside_pane("Disconnect"));
      if (density == DisplayDensity::advanced) {
        EXPECT_TRUE(gui.inside_pane("Copy Diagnostics"));
        EXPECT_TRUE(gui.inside_pane("Reboot\xE2\x80\xA6"));
      }
    }
  }
}

TEST(NarrowPaneTest, TheMotorSetPointShowsLabelAndValueApartAndResetWraps) {
  for (const auto& window : kDefaultWindowSizes) {
    SCOPED_TRACE(window.name);
    kv::simulation::MotorModel motor;
    auto profile = kv::devices::profile::builtin_msr1a();
    profile.timing.scan_rpm = 2400;
    NarrowPaneGui gui(window);
    const auto pane = default_panes(window).left;
    gui.frames(3, pane, [&] { draw_motor_control(motor, profile); });
    const auto label = gui.label_rect("Setpoint (RPM)");
    ASSERT_TRUE(label) << "the drag's label is cut";
    EXPECT_TRUE(gui.inside_pane("Setpoint (RPM)"));
    // The drag's value is the "2400" on the label's line (the read-outs above show "2400.0").
    std::optional<ImRect> value;
    for (const ImRect& r : gui.label_rects("2400")) {
      if (r.Min.y < label->Max.y && r.Max.y > label->Min.y) value = r;
    }
    ASSERT_TRUE(value) << "no value on the drag's line";
    EXPECT_LT(label->Max.x, value->Min.x) << "label and value overprint";
    EXPECT_LE(value->Max.x, pane.x + pane.width);
    EXPECT_TRUE(gui.inside_pane("Kick disturbance"));
    EXPECT_TRUE(gui.inside_pane("Reset"));
  }
}

}  // namespace
}  // namespace kv::editor
