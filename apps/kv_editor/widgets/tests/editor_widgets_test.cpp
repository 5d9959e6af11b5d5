#include "widgets/editor_widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"
#include "widgets/tests/widget_test_driver.h"

namespace kv::editor {
namespace {

using testing::WidgetTestDriver;

struct Box {
  float x0 = 1e9F, y0 = 1e9F, x1 = -1e9F, y1 = -1e9F;
  int vertices = 0;
};

// Bounding box of every vertex of the test window's draw list in the given colour.
Box box_of_colour(ImU32 colour) {
  Box b;
  for (ImDrawList* list : {ImGui::GetWindowDrawList()}) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col != colour) continue;
      b.x0 = std::min(b.x0, v.pos.x);
      b.y0 = std::min(b.y0, v.pos.y);
      b.x1 = std::max(b.x1, v.pos.x);
      b.y1 = std::max(b.y1, v.pos.y);
      ++b.vertices;
    }
  }
  return b;
}

TEST(EditorWidgetsTest, KeyframeDiamondSpansItsSizeAboutTheCentre) {
  WidgetTestDriver gui;
  Box fill;
  Box outline;
  gui.frame([&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    draw->Flags &= ~ImDrawListFlags_AntiAliasedLines;
    draw_keyframe_diamond(draw, ImVec2(100.0F, 50.0F), 10.0F, IM_COL32(196, 138, 226, 255),
                          IM_COL32(1, 2, 3, 255));
    fill = box_of_colour(IM_COL32(196, 138, 226, 255));
    outline = box_of_colour(IM_COL32(1, 2, 3, 255));
  });
  ASSERT_EQ(fill.vertices, 4);
  EXPECT_FLOAT_EQ(fill.x0, 95.0F);
  EXPECT_FLOAT_EQ(fill.x1, 105.0F);
  EXPECT_FLOAT_EQ(fill.y0, 45.0F);
  EXPECT_FLOAT_EQ(fill.y1, 55.0F);
  // The 1 px outline straddles the diamond's edges.
  EXPECT_GT(outline.vertices, 0);
  EXPECT_NEAR(outline.x0, 95.0F, 1.0F);
  EXPECT_NEAR(outline.y1, 55.0F, 1.0F);
}

TEST(EditorWidgetsTest, VerticalSeparatorAndCheckboxOutline) {
  ui::active_palette = &ui::light_palette();
  WidgetTestDriver gui;
  const ImU32 rule = ui::pack_rgb(0xE7ECF3, 0x88);
  const ImU32 accent = ui::pack_rgb(0x2D7DE8, 0xFF);
  bool flag = false;
  Box rule_box;
  Box outline_box;
  bool toggled = false;
  const auto body = [&] {
    ImGui::GetWindowDrawList()->Flags &= ~ImDrawListFlags_AntiAliasedLines;
    ImGui::Button("a", ImVec2(40.0F, 0.0F));
    ui::vertical_separator(6.0F);
    toggled = ui::outlined_checkbox("flag", &flag);
    rule_box = box_of_colour(rule);
    outline_box = box_of_colour(accent);
  };
  gui.frame(body);
  const float h = ImGui::GetFrameHeight();
  ASSERT_GT(rule_box.vertices, 0);
  EXPECT_NEAR(rule_box.x0, 46.0F, 1.0F);
  EXPECT_NEAR(rule_box.y0, 2.0F, 0.51F);
  EXPECT_NEAR(rule_box.y1, h - 2.0F, 0.51F);
  EXPECT_EQ(outline_box.vertices, 0) << "no outline without the pointer";

  // The checkbox starts after the rule's 1 px item and the same spacing again.
  const float box_x = 40.0F + 6.0F + 1.0F + 6.0F;
  gui.move(box_x + 4.0F, 4.0F);
  gui.frame(body);
  ASSERT_GT(outline_box.vertices, 0);
  EXPECT_NEAR(outline_box.x0, box_x, 1.0F);
  EXPECT_NEAR(outline_box.x1, box_x + h, 1.0F);
  gui.button(0, true);
  gui.frame(body);
  gui.button(0, false);
  gui.frame(body);
  EXPECT_TRUE(toggled);
  EXPECT_TRUE(flag);
}

TEST(EditorWidgetsTest, EmptyStateCentresItsLinesAQuarterDown) {
  WidgetTestDriver gui(ImVec2(400.0F, 200.0F));
  gui.frame([&] {
    ui::draw_empty_state("*", "No entities yet.", "Add one");
    // Three lines drawn in the disabled colour, the first a quarter of 200 px down.
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const Box b = box_of_colour(disabled);
    ASSERT_GT(b.vertices, 0);
    EXPECT_GE(b.y0, 50.0F);
    EXPECT_LT(b.y0, 50.0F + ImGui::GetTextLineHeight());
    const float title_w = ImGui::CalcTextSize("No entities yet.").x;
    EXPECT_NEAR(b.x0, (400.0F - title_w) * 0.5F, 2.0F);
    EXPECT_GT(b.y1, 50.0F + 2.0F * ImGui::GetTextLineHeight());
  });
}

TEST(EditorWidgetsTest, ShortHoverDelayCountsFromTheHoverStart) {
  WidgetTestDriver gui;
  std::vector<bool> shown;
  const auto body = [&] {
    ImGui::Button("hover me", ImVec2(80.0F, 20.0F));
    shown.push_back(ui::item_hovered_short_delay());
    ImGui::Button("other", ImVec2(80.0F, 20.0F));
    ui::item_hovered_short_delay();
  };
  // The window exists from the first frame on; the hover starts at the second.
  gui.move(600.0F, 600.0F);
  gui.frame(body, 0.05F);
  shown.clear();
  gui.move(10.0F, 10.0F);
  for (int i = 0; i < 4; ++i) gui.frame(body, 0.05F);
  // Hovered for 0, 0.05, 0.10 and 0.15 s.
  EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true}));
  // Another item, then back: the delay starts over.
  gui.move(10.0F, 30.0F);
  gui.frame(body, 0.05F);
  gui.move(10.0F, 10.0F);
  shown.clear();
  for (int i = 0; i < 4; ++i) gui.frame(body, 0.05F);
  EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true}));
}

// Two GUI contexts drawn in turn, the same button hovered in both: each times its own hover,
// so switching contexts every frame does not start either delay over.
TEST(EditorWidgetsTest, ShortHoverDelayIsTimedPerGuiContext) {
  ImGuiContext* const previous = ImGui::GetCurrentContext();
  // Each driver sets up the context current when it is made, and a new context becomes current
  // only when none is.
  ImGui::SetCurrentContext(nullptr);
  WidgetTestDriver first;
  ImGuiContext* const first_context = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  WidgetTestDriver second;
  ImGuiContext* const second_context = ImGui::GetCurrentContext();
  ASSERT_NE(first_context, second_context);
  std::array<std::vector<bool>, 2> shown;
  const auto body = [&](std::size_t i) {
    return [&shown, i] {
      ImGui::Button("hover me", ImVec2(80.0F, 20.0F));
      shown[i].push_back(ui::item_hovered_short_delay());
    };
  };
  for (int n = 0; n < 5; ++n) {
    ImGui::SetCurrentContext(first_context);
    first.move(10.0F, 10.0F);
    first.frame(body(0), 0.05F);
    ImGui::SetCurrentContext(second_context);
    second.move(10.0F, 10.0F);
    second.frame(body(1), 0.05F);
  }
  // Each context's window exists from its first frame on; its hover starts at the second.
  const std::vector<bool> expected{false, false, false, false, true};
  EXPECT_EQ(shown[0], expected);
  EXPECT_EQ(shown[1], expected);
  ImGui::SetCurrentContext(previous);
}

}  // namespace
}  // namespace kv::editor
