/*
 * Checks the left icon strip first as data, by listing its entries for a workspace, density and
 * flags, and then as drawn, by clicking and by reading the draw list. The drawn tests share a
 * fixture whose fields are passed to the strip in each frame, so a test changes a field and draws
 * again to see the effect. The strip writes the selection back to the active field.
 */
#include "panels/left_icon_strip.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "panels/tests/chrome_test_gui.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using testing::ChromeTestGui;
using D = ui::DisplayDensity;

// Keeps the strip's order and drops unavailable entries; greyed ones stay, since the disabled flag
// is not read here.
std::vector<int> shown(ModeId mode, D density, const LeftIconStripFlags& flags = {}) {
  std::vector<int> ids;
  for (const IconStripItem& item : left_icon_strip_items(mode, density, flags)) {
    if (item.available) ids.push_back(item.id);
  }
  return ids;
}

TEST(LeftIconStrip, EntriesByWorkspaceAndDensity) {
  struct Case {
    ModeId mode;
    D density;
    std::vector<int> ids;
  };
  // Ids are compared in order. Advanced adds 3, 8 and 9 to the simulation's standard list, but 7,
  // 8 and 9 to the proxy's.
  const Case cases[] = {
      {ModeId::Simulation, D::essential, {1, 2, 10, 11}},
      {ModeId::Simulation, D::standard, {1, 2, 10, 11}},
      {ModeId::Simulation, D::advanced, {1, 2, 3, 8, 9, 10, 11}},
      {ModeId::Replay, D::standard, {4, 2, 10, 11}},
      {ModeId::Replay, D::advanced, {4, 2, 8, 9, 10, 11}},
      {ModeId::Gateway, D::essential, {5, 2, 10, 11}},
      {ModeId::Gateway, D::advanced, {5, 2, 8, 9, 10, 11}},
      {ModeId::Proxy, D::standard, {6, 2, 10, 11}},
      {ModeId::Proxy, D::advanced, {6, 2, 7, 8, 9, 10, 11}},
      // An unknown workspace lists only the bottom group.
      {static_cast<ModeId>(9), D::advanced, {8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.mode, c.density), c.ids)
        << static_cast<int>(c.mode) << " " << static_cast<int>(c.density);
  }
}

TEST(LeftIconStrip, IoConsoleIsGreyedWithoutIoSupport) {
  LeftIconStripFlags flags;
  flags.io_supported = false;
  const auto items = left_icon_strip_items(ModeId::Simulation, D::advanced, flags);
  // Stops here if slot 2 is not the IO console, since the checks below go by index.
  ASSERT_EQ(items[2].id, 3);
  EXPECT_TRUE(items[2].available);
  EXPECT_TRUE(items[2].disabled);
  EXPECT_STREQ(items[2].tooltip, "IO Console  (active profile lacks IO support)");
  flags.io_supported = true;
  EXPECT_STREQ(left_icon_strip_items(ModeId::Simulation, D::advanced, flags)[2].tooltip,
               "IO Console  (manual IO masks)");
}

class IconStripDrawn : public ::testing::Test {
 protected:
  void frame() {
    gui.frame([&] { draw_left_icon_strip(active, 0.0F, 50.0F, height, mode, density, flags); });
  }
  // A 38 px button and a 4 px gap make the 42 px step, so slot 1 is centred at (24, 121).
  ImVec2 button_centre(int slot) const {
    return ImVec2(5.0F + 19.0F, 50.0F + 10.0F + 42.0F * static_cast<float>(slot) + 19.0F);
  }
  // Move, press and release each get a frame, so ImGui sees the hover before the press and the
  // release as its own event.
  void click(ImVec2 at) {
    gui.pointer(at);
    frame();
    gui.button(0, true);
    frame();
    gui.button(0, false);
    frame();
  }

  ChromeTestGui gui{ImVec2(1280.0F, 900.0F)};
  IconStripId active = IconStripId::simulation;
  float height = 800.0F;
  ModeId mode = ModeId::Simulation;
  D density = D::advanced;
  LeftIconStripFlags flags;
};

TEST_F(IconStripDrawn, ClickingTheHighlightedEntryReportsNone) {
  frame();
  click(button_centre(1));  // Scene
  EXPECT_EQ(active, IconStripId::scene);
  click(button_centre(1));
  EXPECT_EQ(active, IconStripId::none);
}

TEST_F(IconStripDrawn, AGreyedEntryCannotBeClicked) {
  flags.io_supported = false;
  frame();
  click(button_centre(2));
  EXPECT_EQ(active, IconStripId::simulation);
}

TEST_F(IconStripDrawn, TheBottomGroupIsPinnedOrFollowsWhenShort) {
  // The badge is found by its exact colour, so the palette must be set before drawing.
  ui::active_palette = &ui::dark_palette();
  flags.server = true;
  // The server entry's badge tells where the bottom group sits.
  const auto badge_y = [&]() -> float {
    frame();
    const ImDrawList* list = ImGui::FindWindowByName("##IconStrip")->DrawList;
    const ImU32 success = ImGui::ColorConvertFloat4ToU32(ui::color_from_rgb(0x36BE78, 1.0F));
    // Gives the first matching vertex, not the badge's centre, hence the 4 px tolerance below; -1
    // means no badge was drawn.
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col == success && std::fabs(v.pos.x - (5.0F + 38.0F - 7.5F)) < 4.0F) return v.pos.y;
    }
    return -1.0F;
  };
  const float tall = badge_y();
  ASSERT_GT(tall, 0.0F);
  // Four bottom buttons end 8 px above the content's end (800 - 20 of padding): the server
  // button is the second of four.
  const float content_bottom = 50.0F + 800.0F - 10.0F;
  // The group starts at 840 - 8 - 152 - 12 = 668, and one 42 px step puts the server button at
  // 710.
  const float server_top = content_bottom - 8.0F - 4.0F * 38.0F - 3.0F * 4.0F + 42.0F;
  EXPECT_NEAR(tall, server_top + 7.5F, 4.0F);
  height = 200.0F;  // too short: they follow the top group
  const float short_strip = badge_y();
  // Three top entries and one bottom entry come before the server button, so it takes slot 4, at
  // 228.
  EXPECT_NEAR(short_strip, 50.0F + 10.0F + 42.0F * 4.0F + 7.5F, 4.0F);
}

}  // namespace
}  // namespace kv::editor
