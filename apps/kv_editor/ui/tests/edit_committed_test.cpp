/*
 * Plays scripted pointer steps against real ImGui items in a headless GUI and checks in which
 * frame edit_committed reports a finished edit. The helper draws an item once to learn its
 * rectangle, then once per step, and collects one answer per frame. The last test pushes the
 * accent button style under the dark palette and checks that popping it restores the style.
 */
#include "ui/edit_committed.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "ui/accent_button_style.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::ui {
namespace {

struct PointerStep {
  float x_offset;  // from the item's left edge; negative: the pointer is elsewhere
  bool down;
};

// Runs one item per frame under the scripted pointer and returns, per frame, whether the edit
// was committed in that frame.
template <class Item>
std::vector<bool> commits_over(const std::vector<PointerStep>& steps, Item item) {
  testing::HeadlessGui gui;
  ImVec2 item_min{0, 0};
  ImVec2 item_max{0, 0};
  // This frame has no scripted pointer and only measures: the item's result is dropped, and its
  // rectangle places the pointer in the later frames, so the item must keep its spot from frame to
  // frame.
  gui.frame([&] {
    ImGui::Begin("edit");
    (void)item();
    item_min = ImGui::GetItemRectMin();
    item_max = ImGui::GetItemRectMax();
    ImGui::End();
  });
  std::vector<bool> commits;
  for (const PointerStep& step : steps) {
    ImGuiIO& io = ImGui::GetIO();
    // The "elsewhere" point still lies inside the 1280 by 800 display; other steps aim at half the
    // item's height.
    io.MousePos = step.x_offset < 0.0F
                      ? ImVec2(1000.0F, 700.0F)
                      : ImVec2(item_min.x + step.x_offset, (item_min.y + item_max.y) / 2.0F);
    io.MouseDown[0] = step.down;
    gui.frame([&] {
      ImGui::Begin("edit");
      // The argument is evaluated first, so the item is ImGui's last one when edit_committed runs.
      commits.push_back(edit_committed(item()));
      ImGui::End();
    });
  }
  return commits;
}

TEST(EditCommitted, ADragCommitsOnceOnRelease) {
  float value = 0.0F;
  // The release is the fifth step, so only index 4 is true; the moves to 60 and 120 change the
  // value without a commit.
  const auto commits =
      commits_over({{5, false}, {5, true}, {60, true}, {120, true}, {120, false}, {-1, false}},
                   [&] { return ImGui::SliderFloat("##v", &value, 0.0F, 1.0F); });
  EXPECT_EQ(commits, (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_GT(value, 0.0F);
}

TEST(EditCommitted, AClickThatChangesTheValueCommitsOnce) {
  bool on = false;
  const auto commits = commits_over({{5, false}, {5, true}, {5, false}, {5, false}},
                                    [&] { return ImGui::Checkbox("##c", &on); });
  EXPECT_EQ(commits, (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(on);
}

TEST(EditCommitted, AChangeOfAnInactiveItemCommitsAndNoChangeDoesNot) {
  testing::HeadlessGui gui;
  // Each flag starts at the opposite of its expected result, so a frame body that never ran would
  // fail the test.
  bool committed_change = false;
  bool committed_still = true;
  gui.frame([&] {
    ImGui::Begin("edit");
    ImGui::Button("##b");
    committed_change = edit_committed(true);
    committed_still = edit_committed(false);
    ImGui::End();
  });
  EXPECT_TRUE(committed_change);
  EXPECT_FALSE(committed_still);
}

TEST(AccentButtonStyle, PushesTheAccentColoursAndABorderThatPopCleanly) {
  testing::HeadlessGui gui;
  const ThemePalette* before = active_palette;
  active_palette = &dark_palette();
  gui.frame([&] {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Copies, because `style` refers to the live style and shows the pushed values.
    const ImVec4 text_before = style.Colors[ImGuiCol_Text];
    const float border_before = style.FrameBorderSize;
    push_accent_button_style();
    const auto same = [](ImVec4 a, ImVec4 b) {
      return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };
    const ImVec4 accent = color_from_rgb(0x2D7DE8, 1.0F);
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Button], accent));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ButtonHovered], accent));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ButtonActive], accent));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Text], color_from_rgb(0xFFFFFF, 1.0F)));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Border], color_from_rgb(0x1C2632, 1.0F)));
    EXPECT_EQ(style.FrameBorderSize, 1.0F);
    ImGui::PopStyleColor(kAccentButtonColors);
    ImGui::PopStyleVar(kAccentButtonVars);
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Text], text_before));
    EXPECT_EQ(style.FrameBorderSize, border_before);
  });
  active_palette = before;
}

}  // namespace
}  // namespace kv::editor::ui
