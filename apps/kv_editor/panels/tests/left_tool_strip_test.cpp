/*
 * Checks the tool catalog's lookups and the drawn left tool strip, whose category buttons open
 * fly-outs of tools. The fixture holds the context (workspace, clock, tools) and the state (a
 * phase and a start time per category) and passes both to the strip in every frame. Fly-out time
 * moves only when a test advances the clock, so delays are tested to the millisecond, while ImGui
 * input still needs frames to take effect. A fly-out's window follows its phase one frame later,
 * so visibility checks often need an extra frame.
 */
#include "panels/left_tool_strip.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "panels/tests/chrome_test_gui.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "widgets/tests/draw_list_probe.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using testing::ChromeTestGui;
using Phase = ToolFlyoutPhase;

TEST(ToolCatalog, EveryToolHasItsCategoryIdLabelAndGlyph) {
  struct Case {
    ToolMode mode;
    ToolCategory category;
    const char* id;
    const char* label;
    const char* icon;
  };
  const Case cases[] = {
      {ToolMode::select, ToolCategory::selection, "select", "Select", "\xEE\x95\xA9"},
      {ToolMode::obstacle_line, ToolCategory::obstacles, "obstacle_line", "Obstacle Line",
       "\xEE\xA4\xA2"},
      {ToolMode::obstacle_rect, ToolCategory::obstacles, "obstacle_rect", "Obstacle Rectangle",
       "\xEE\x8F\x86"},
      {ToolMode::obstacle_ellipse, ToolCategory::obstacles, "obstacle_ellipse", "Obstacle Ellipse",
       "\xEE\xA0\xB6"},
      {ToolMode::detection_line, ToolCategory::detections, "detection_line", "Detection Line",
       "\xEE\xA4\xA2"},
      {ToolMode::detection_rect, ToolCategory::detections, "detection_rect", "Detection Rectangle",
       "\xEE\x8F\x86"},
      {ToolMode::detection_ellipse, ToolCategory::detections, "detection_ellipse",
       "Detection Ellipse", "\xEE\xA0\xB6"},
      {ToolMode::measurement, ToolCategory::measurements, "measurement", "Measure", "\xEE\xA9\x89"},
      {ToolMode::rain_region, ToolCategory::atmosphere, "rain_region", "Rain Region",
       "\xEE\x86\xB8"},
      {ToolMode::fog_region, ToolCategory::atmosphere, "fog_region", "Fog Region", "\xEE\x8A\xBD"},
      {ToolMode::annotation_rect, ToolCategory::annotations, "annotation_rect",
       "Annotation Rectangle", "\xEE\x8F\x86"},
      {ToolMode::annotation_arrow, ToolCategory::annotations, "annotation_arrow",
       "Annotation Arrow", "\xEF\xA3\x8E"},
      {ToolMode::annotation_text, ToolCategory::annotations, "annotation_text", "Annotation Text",
       "\xEE\x89\xA2"},
      {ToolMode::annotation_ellipse, ToolCategory::annotations, "annotation_ellipse",
       "Annotation Ellipse", "\xEE\xA0\xB6"},
      // Outside the catalog: the select tool's entry.
      {static_cast<ToolMode>(14), ToolCategory::selection, "select", "Select", "\xEE\x95\xA9"},
      {static_cast<ToolMode>(255), ToolCategory::selection, "select", "Select", "\xEE\x95\xA9"},
  };
  for (const Case& c : cases) {
    const int v = static_cast<int>(c.mode);
    EXPECT_EQ(tool_category_of(c.mode), c.category) << v;
    EXPECT_EQ(tool_mode_id(c.mode), c.id) << v;
    EXPECT_STREQ(tool_label(c.mode), c.label) << v;
    EXPECT_STREQ(tool_icon(c.mode), c.icon) << v;
    // Values from 14 up borrow the select tool's id, which parses to select and not back to the
    // value, so the round trip holds only for real tools.
    if (v < 14) {
      EXPECT_EQ(parse_tool_mode(c.id), c.mode) << v;
    }
  }
  // Near misses: parsing takes whole ids exactly, with no case folding, trimming or prefix match.
  for (const char* text : {"Select", "select ", "", "obstacle", "OBSTACLE_LINE"}) {
    EXPECT_FALSE(parse_tool_mode(text).has_value()) << text;
  }
}

TEST(ToolCatalog, CategoriesByWorkspace) {
  struct Case {
    ModeId mode;
    std::vector<bool> shown;
    std::vector<bool> enabled;
  };
  // Flags are indexed by category value. In replay and gateway, obstacles (1) are shown but
  // greyed, while atmosphere (4) is not shown at all.
  const Case cases[] = {
      {ModeId::Simulation, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {ModeId::Replay, {1, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 1}},
      {ModeId::Gateway, {1, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 1}},
      {ModeId::Proxy, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < kToolCategoryCount; ++i) {
      const auto category = static_cast<ToolCategory>(i);
      EXPECT_EQ(tool_category_shown(category, c.mode), c.shown[static_cast<std::size_t>(i)])
          << static_cast<int>(c.mode) << " " << i;
      EXPECT_EQ(tool_category_enabled(category, c.mode), c.enabled[static_cast<std::size_t>(i)])
          << static_cast<int>(c.mode) << " " << i;
    }
  }
}

class LeftToolStrip : public ::testing::Test {
 protected:
  LeftToolStrip() {
    context.now_ms = 10'000;
    context.origin_x = 300.0F;
    context.origin_y = 120.0F;
    testing::plain_geometry_style();
    // Parked clear of the strip, so no hover starts before a test moves the pointer.
    gui.pointer(ImVec2(900.0F, 700.0F));
    // A new window takes the pointer once it has been laid out.
    frame();
    frame();
  }

  // Draws at the current tick and returns what this one frame picked, empty if nothing. Repeated
  // calls let ImGui settle without ageing a fly-out.
  std::optional<ToolMode> frame() {
    std::optional<ToolMode> picked;
    gui.frame([&] { picked = draw_left_tool_strip(state, context); });
    return picked;
  }
  // Frames at `ms` from now on, with the pointer where it is.
  std::optional<ToolMode> frame_after(std::uint64_t ms) {
    *context.now_ms += ms;
    return frame();
  }
  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  // ImGui keeps a window after its last appearance, so the Active flag decides; null means it was
  // never drawn.
  static bool flyout_visible(int category) {
    const std::string name = "##sib_menu_" + std::to_string(category);
    const ImGuiWindow* w = window(name.c_str());
    return w != nullptr && w->Active;
  }
  // The centre of the k-th shown category's button.
  ImVec2 button(int k) const {
    // k counts shown buttons, not category values: with atmosphere hidden, annotations (5) sit at
    // k = 4. The 43 px step puts button 1 at (330, 193).
    return ImVec2(context.origin_x + 8.0F + 6.0F + 16.0F,
                  context.origin_y + 8.0F + 6.0F + 43.0F * static_cast<float>(k) + 16.0F);
  }
  // Returns only what the release frame picked. The tick stands still throughout, so no fly-out
  // delay runs during the click.
  std::optional<ToolMode> click_at(ImVec2 at) {
    gui.pointer(at);
    frame();
    gui.button(0, true);
    frame();
    gui.button(0, false);
    return frame();
  }
  // The first frame starts the hover at the current tick, the second reaches the delay. The phase
  // is then open, but the fly-out's window appears only in the next frame.
  void hover_until_open(int k) {
    gui.pointer(button(k));
    frame();
    frame_after(kToolFlyoutOpenDelayMs);
  }

  ChromeTestGui gui{ImVec2(1600.0F, 900.0F), true};
  ToolStripContext context;
  ToolStripState state;
};

TEST_F(LeftToolStrip, WindowMatchesItsRectangleInEveryWorkspace) {
  struct Case {
    ModeId mode;
    float height;
  };
  // Heights are 12 px of padding, a 32 px button and 43 px for each further one: 44 for one
  // category, 216 for five, 259 for six.
  for (const Case& c : {Case{ModeId::Proxy, 44.0F}, Case{ModeId::Replay, 216.0F},
                        Case{ModeId::Gateway, 216.0F}, Case{ModeId::Simulation, 259.0F}}) {
    context.mode = c.mode;
    const auto rect = left_tool_strip_rect(context);
    ASSERT_TRUE(rect.has_value());
    EXPECT_FLOAT_EQ(rect->x, 308.0F);
    EXPECT_FLOAT_EQ(rect->y, 128.0F);
    EXPECT_FLOAT_EQ(rect->width, 44.0F);
    EXPECT_FLOAT_EQ(rect->height, c.height) << static_cast<int>(c.mode);
    // Two frames let the window reach the new mode's size before it is measured.
    frame();
    frame();
    const ImGuiWindow* w = window("##LeftToolStrip");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, rect->x);
    EXPECT_FLOAT_EQ(w->Pos.y, rect->y);
    EXPECT_FLOAT_EQ(w->Size.x, rect->width) << static_cast<int>(c.mode);
    EXPECT_FLOAT_EQ(w->Size.y, rect->height) << static_cast<int>(c.mode);
  }
}

TEST_F(LeftToolStrip, FlyoutPhasesFollowTheTicks) {
  frame();
  gui.pointer(button(1));  // Obstacles
  struct Step {
    std::uint64_t after_ms;
    bool on_button;
    Phase phase;
    bool flyout;  // shown in that frame
  };
  // Opening takes 150 ms: at 149 it still runs, at 150 the phase is open. The pointer is away from
  // 182 on, so closing still runs at 365 (183 ms) and ends at 382 (200 ms). The flyout column
  // trails the phase by one frame both ways.
  const Step steps[] = {
      {0, true, Phase::opening, false},  {149, true, Phase::opening, false},
      {1, true, Phase::open, false},     {16, true, Phase::open, true},
      {16, false, Phase::closing, true}, {199 - 16, false, Phase::closing, true},
      {17, false, Phase::closed, true},  {16, false, Phase::closed, false},
  };
  std::uint64_t t = 0;
  for (const Step& s : steps) {
    t += s.after_ms;
    gui.pointer(s.on_button ? button(1) : ImVec2(900.0F, 700.0F));
    frame_after(s.after_ms);
    EXPECT_EQ(state.phase[1], s.phase) << t;
    EXPECT_EQ(flyout_visible(1), s.flyout) << t;
  }
}

TEST_F(LeftToolStrip, FlyoutSitsBesideItsButtonWithOneButtonPerTool) {
  hover_until_open(1);
  frame();
  frame();
  const ImGuiWindow* strip = window("##LeftToolStrip");
  const ImGuiWindow* flyout = window("##sib_menu_1");
  ASSERT_NE(flyout, nullptr);
  EXPECT_FLOAT_EQ(flyout->Pos.x, strip->Pos.x + 6.0F + 32.0F + 4.0F);
  EXPECT_FLOAT_EQ(flyout->Pos.y, strip->Pos.y + 6.0F + 43.0F);
  // Three 32-px buttons 3 px apart inside 6 px of padding.
  EXPECT_FLOAT_EQ(flyout->Size.x, 6.0F + 3.0F * 32.0F + 2.0F * 3.0F + 6.0F);
  EXPECT_FLOAT_EQ(flyout->Size.y, 44.0F);
}

TEST_F(LeftToolStrip, TheCategoryTooltipGivesWayToItsOpenFlyout) {
  const auto tooltip_shown = [] {
    for (const ImGuiWindow* w : GImGui->Windows) {
      if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active) return true;
    }
    return false;
  };
  gui.pointer(button(1));  // Obstacles: its tooltip shows while the fly-out is still opening
  // The tick stands still over these frames, so the tooltip's own delay runs out while the phase
  // stays at opening.
  for (int i = 0; i < 30; ++i) frame();
  ASSERT_EQ(state.phase[1], Phase::opening);
  EXPECT_TRUE(tooltip_shown());
  frame_after(kToolFlyoutOpenDelayMs);
  for (int i = 0; i < 30; ++i) frame();
  ASSERT_TRUE(flyout_visible(1));
  EXPECT_FALSE(tooltip_shown()) << "the tooltip lies over the fly-out";
}

TEST_F(LeftToolStrip, SingleToolCategoriesAndShortHoversNeverOpen) {
  // These categories hold one tool each, and even a full second of hover must leave them closed.
  for (const int k : {0, 3}) {  // Selection, Measurements
    gui.pointer(button(k));
    frame();
    frame_after(1000);
    EXPECT_EQ(state.phase[static_cast<std::size_t>(k)], Phase::closed) << k;
  }
  gui.pointer(button(1));
  frame();
  // 140 ms is short of the 150 ms limit. Leaving drops the hover, so the 500 ms that follow must
  // not count towards it.
  frame_after(140);
  gui.pointer(ImVec2(900.0F, 700.0F));
  frame_after(5);
  frame_after(500);
  EXPECT_EQ(state.phase[1], Phase::closed);
  EXPECT_FALSE(flyout_visible(1));
}

TEST_F(LeftToolStrip, ThePointerMayCrossIntoTheFlyout) {
  hover_until_open(1);
  frame_after(16);
  ASSERT_TRUE(flyout_visible(1));
  const ImGuiWindow* flyout = window("##sib_menu_1");
  const ImVec2 inside{flyout->Pos.x + 6.0F + 16.0F, flyout->Pos.y + 16.0F};
  // In the gap between the two the fly-out starts closing; reaching it keeps it open.
  gui.pointer(ImVec2(flyout->Pos.x - 2.0F, inside.y));
  frame_after(16);
  EXPECT_EQ(state.phase[1], Phase::closing);
  gui.pointer(inside);
  // Only 150 of the 200 ms of closing have passed, so the pointer's arrival turns the phase back
  // to open.
  frame_after(150);
  EXPECT_EQ(state.phase[1], Phase::open);
  frame_after(1000);
  EXPECT_EQ(state.phase[1], Phase::open);
  EXPECT_TRUE(flyout_visible(1));
}

TEST_F(LeftToolStrip, OpeningAnotherCategoryClosesTheFirst) {
  hover_until_open(1);
  ASSERT_EQ(state.phase[1], Phase::open);
  hover_until_open(2);  // Detections
  EXPECT_EQ(state.phase[2], Phase::open);
  // Checked straight after the frame that opens the second category, with no further wait for the
  // first one to close.
  EXPECT_EQ(state.phase[1], Phase::closed);
  frame_after(16);
  EXPECT_TRUE(flyout_visible(2));
  EXPECT_FALSE(flyout_visible(1));
}

TEST_F(LeftToolStrip, ACategoryClickPicksItsLastToolAndClosesItsFlyout) {
  context.last_tool[1] = ToolMode::obstacle_ellipse;
  hover_until_open(1);
  const auto picked = click_at(button(1));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, ToolMode::obstacle_ellipse);
  // The pointer still rests on the button, so the check is only that the phase is not open, not
  // that it is closed.
  EXPECT_NE(state.phase[1], Phase::open);
}

TEST_F(LeftToolStrip, AFlyoutToolIsPickedAndTheFlyoutClosesAtOnce) {
  hover_until_open(1);
  frame_after(16);
  const ImGuiWindow* flyout = window("##sib_menu_1");
  ASSERT_NE(flyout, nullptr);
  // The second button starts 35 px (32 + 3) after the first; it is the rectangle.
  const ImVec2 rect_button{flyout->Pos.x + 6.0F + 35.0F + 16.0F, flyout->Pos.y + 16.0F};
  gui.pointer(rect_button);
  frame_after(16);
  gui.button(0, true);
  frame_after(16);
  gui.button(0, false);
  const auto picked = frame_after(16);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, ToolMode::obstacle_rect);
  EXPECT_EQ(state.phase[1], Phase::closed);
  // The phase is closed in the frame of the pick, but the window needs one more frame to go.
  frame_after(16);
  EXPECT_FALSE(flyout_visible(1));
}

TEST_F(LeftToolStrip, EscapeClosesTheFlyout) {
  hover_until_open(1);
  frame_after(16);
  ASSERT_TRUE(flyout_visible(1));
  gui.pointer(ImVec2(900.0F, 700.0F));
  gui.key(GuiKey::Escape, true);
  // Leaving alone would take 200 ms to close it, so being closed after 16 ms is the work of
  // Escape. With the pointer away, no hover can open it again.
  frame_after(16);
  gui.key(GuiKey::Escape, false);
  EXPECT_EQ(state.phase[1], Phase::closed);
  EXPECT_FALSE(shown_tool_flyout(state, context.mode).has_value());
}

TEST_F(LeftToolStrip, GreyedCategoriesNeitherOpenNorPick) {
  context.mode = ModeId::Replay;
  // With a last tool set, an empty result below comes from the greyed state and not from having no
  // tool to pick.
  context.last_tool[1] = ToolMode::obstacle_rect;
  gui.pointer(button(1));
  frame();
  frame_after(1000);
  EXPECT_EQ(state.phase[1], Phase::closed);
  EXPECT_FALSE(click_at(button(1)).has_value());
  // Detections, below it, still work.
  const auto picked = click_at(button(2));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, ToolMode::detection_line);
}

TEST_F(LeftToolStrip, AHiddenCategoryKeepsItsState) {
  // Set by hand, since a hidden category has no button that could open it.
  state.phase[4] = Phase::open;  // Atmosphere, hidden outside the simulation
  state.since_ms[4] = 42;
  context.mode = ModeId::Gateway;
  frame();
  frame_after(1000);
  EXPECT_EQ(state.phase[4], Phase::open);
  EXPECT_EQ(state.since_ms[4], 42U);
  EXPECT_FALSE(flyout_visible(4));
  EXPECT_FALSE(shown_tool_flyout(state, context.mode).has_value());
  // The mode decides what counts as shown: the untouched state yields the fly-out again once the
  // simulation is asked for.
  EXPECT_EQ(shown_tool_flyout(state, ModeId::Simulation), ToolCategory::atmosphere);
}

TEST_F(LeftToolStrip, OnlyTheActiveEnabledCategoryIsInTheAccent) {
  const ImU32 accent =
      ImGui::ColorConvertFloat4ToU32(ui::color_from_rgb(ui::active_palette->accent, 1.0F));
  struct Case {
    ModeId mode;
    ToolMode tool;
    int accented;  // shown index, -1 none
  };
  const Case cases[] = {
      {ModeId::Simulation, ToolMode::select, 0},
      {ModeId::Simulation, ToolMode::fog_region, 4},
      {ModeId::Simulation, ToolMode::annotation_text, 5},
      // Greyed: no accent even for the active tool's category.
      {ModeId::Replay, ToolMode::obstacle_line, -1},
  };
  for (const Case& c : cases) {
    context.mode = c.mode;
    context.current_tool = c.tool;
    frame();
    frame();
    const testing::VertexBounds b =
        testing::vertices_of_color(*window("##LeftToolStrip")->DrawList, accent);
    if (c.accented < 0) {
      EXPECT_EQ(b.count, 0) << static_cast<int>(c.tool);
      continue;
    }
    ASSERT_GT(b.count, 0) << static_cast<int>(c.tool);
    const ImVec2 centre = button(c.accented);
    // The bounds span everything drawn in the accent, so a second accented button above or below
    // would stretch them past this one's 32 px.
    EXPECT_FLOAT_EQ(b.min_x, centre.x - 16.0F);
    EXPECT_FLOAT_EQ(b.min_y, centre.y - 16.0F) << static_cast<int>(c.tool);
    EXPECT_FLOAT_EQ(b.max_y, centre.y + 16.0F) << static_cast<int>(c.tool);
  }
}

}  // namespace
}  // namespace kv::editor
