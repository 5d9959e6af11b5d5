// What the panes show at the widths the default layout gives them (a 1280x720 and a 1600x900
// window) and at every density: each control lies whole inside its pane, wrapped to another
// line where a row does not fit, never clipped out of reach.

#include <gtest/gtest.h>

#include "panels/connection_workspace.h"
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

}  // namespace
}  // namespace kv::editor
