/*
 * Tests the value bar by feeding it pointer, wheel and key input one frame at a time, and its
 * number helpers by direct calls. A DragField holds the arguments of one bar and records what each
 * frame returned, so tests can check both the value and how often a change was reported. The bar's
 * state lives in the fixture's drag context under the label, which is why looped cases build a new
 * label each time. Pointer warps go into a list instead of moving a real pointer.
 */
#include "widgets/value_drag.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/tests/widget_test_driver.h"

namespace kv::editor {
namespace {

using testing::WidgetTestDriver;

// The bar is 232 px wide at the window's top-left: arrows 0..16 and 216..232, middle 16..216.
constexpr float kBarWidth = 232.0F;
constexpr float kMidY = 8.0F;

// True while a text field holds the keyboard.
bool text_editing() {
  // The input state keeps the ID of the last edited field after it closes, so that ID must also be
  // the active one. The zero test covers the start, when both are 0.
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

struct DragField {
  DragField(std::string name, float start) : label(std::move(name)), value(start) {}

  std::string label;
  float value = 0.0F;
  float min = 0.0F;
  float max = 10.0F;
  // Zero makes the bar take its step from the format.
  float step = 0.0F;
  const char* format = "%.2f";
  float default_value = 0.0F;
  // One entry per drawn frame, so tests can tell a change reported at release from one reported on
  // the way.
  std::vector<bool> reports;

  bool draw(ValueDragContext& drags) {
    ImGui::SetNextItemWidth(kBarWidth);
    const bool changed =
        render_value_drag(drags, label.c_str(), &value, min, max, step, format, default_value);
    reports.push_back(changed);
    return changed;
  }
  int report_count() const {
    int n = 0;
    for (const bool r : reports) n += r ? 1 : 0;
    return n;
  }
};

class ValueDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bar reads this global palette when it draws its filled part, so it must be set before
    // the first frame.
    ui::active_palette = &ui::light_palette();
    drags.warp = [this](SDL_Window*, int x, int y) { warps.push_back({x, y}); };
  }

  void frame(DragField& f, float dt = 1.0F / 60.0F) {
    gui.frame([&] { f.draw(drags); }, dt);
  }
  // Press at x, move through the given points (one frame each), release at the last.
  void drag(DragField& f, float x0, const std::vector<float>& xs) {
    // One frame passes with the pointer in place before the press. The bar's button allows
    // overlap, and ImGui judges such an item by what was hovered in the previous frame.
    gui.move(x0, kMidY);
    frame(f);
    gui.button(0, true);
    frame(f);
    for (const float x : xs) {
      gui.move(x, kMidY);
      frame(f);
    }
    gui.button(0, false);
    frame(f);
  }
  void click(DragField& f, float x, float y, int button = 0) {
    gui.move(x, y);
    frame(f);
    gui.button(button, true);
    frame(f);
    gui.button(button, false);
    frame(f);
  }

  WidgetTestDriver gui;
  ValueDragContext drags;
  std::vector<std::pair<int, int>> warps;
};

TEST(ValueDragStepTest, StepFollowsTheFormat) {
  const struct {
    const char* format;
    float step;
  } cases[] = {{"%.1f", 0.1F},   {"%.0f", 1.0F}, {"%d", 1.0F},  {"", 0.01F},
               {"%.3f", 0.001F}, {"%f", 0.01F},  {"%.f", 1.0F}, {"%.2f m", 0.01F},
               {"%3d ms", 1.0F}, {"x %g", 0.01F}};
  // A "d" gives whole steps, digits after the dot give that power of ten, and a dot without digits
  // counts as precision 0. With no dot at all, as in "%f" or "x %g", the step is 0.01.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(value_drag_step_from_format(c.format), c.step) << c.format;
  }
}

TEST(ValueDragStepTest, SnapAndClamp) {
  const struct {
    float value, min, max, step, expected;
  } cases[] = {
      {2.26F, 0.0F, 10.0F, 0.5F, 2.5F},     {2.25F, 0.0F, 10.0F, 0.5F, 2.5F},
      {-2.25F, -10.0F, 10.0F, 0.5F, -2.5F}, {12.0F, 0.0F, 10.0F, 0.0F, 10.0F},
      {-1.0F, 0.0F, 10.0F, 1.0F, 0.0F},     {3.3F, 0.0F, 10.0F, 0.0F, 3.3F},
      {9.8F, 0.0F, 10.0F, 3.0F, 9.0F},      {10.6F, 0.0F, 10.0F, 3.0F, 10.0F},
  };
  // Halves round away from zero: 2.25 / 0.5 is 4.5, which becomes 5 and then 2.5. Clamping comes
  // last, so 10.6 with step 3 snaps to 12 and ends at 10, which is no multiple of 3.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(snap_and_clamp(c.value, c.min, c.max, c.step), c.expected)
        << c.value << " step " << c.step;
  }
}

TEST(ValueDragStepTest, OnlyFiniteNumbersParse) {
  EXPECT_EQ(parse_finite_value_text("12.5"), 12.5F);
  // Leading blanks are skipped and parsing stops at the "x". In the list below, "1e99" is a number
  // but overflows a float to infinity, so it is refused too.
  EXPECT_EQ(parse_finite_value_text("  -3e2x"), -300.0F);
  for (const char* bad : {"", "abc", "nan", "NaN", "inf", "-inf", "1e99", "e", "-", "."}) {
    EXPECT_FALSE(parse_finite_value_text(bad).has_value()) << bad;
  }
}

TEST_F(ValueDragTest, ArrowsAndWheelStepByTheInferredStep) {
  const struct {
    const char* format;
    float step;
  } cases[] = {{"%.1f", 0.1F}, {"%.0f", 1.0F}, {"%d", 1.0F}, {"", 0.01F}};
  int n = 0;
  for (const auto& c : cases) {
    DragField f("step" + std::to_string(n++), 5.0F);
    f.format = c.format;
    // The button is down for a single frame, far less than the repeat delay, so a click gives
    // exactly one step.
    click(f, 228.0F, kMidY);  // right arrow
    EXPECT_NEAR(f.value, 5.0F + c.step, 1e-5) << c.format;
    click(f, 4.0F, kMidY);  // left arrow
    EXPECT_NEAR(f.value, 5.0F, 1e-5) << c.format;
    gui.move(100.0F, kMidY);
    gui.wheel(-1.0F);
    frame(f);
    EXPECT_NEAR(f.value, 5.0F - c.step, 1e-5) << c.format;
    EXPECT_FALSE(text_editing()) << "a click on an arrow opens no text field";
  }
}

TEST_F(ValueDragTest, SmallMoveOpensTheTextFieldAndLargerMoveDrags) {
  DragField small("small", 2.0F);
  // 3 px is within the 4 px threshold, so the release counts as a click and opens the text field.
  drag(small, 100.0F, {103.0F});
  EXPECT_EQ(small.value, 2.0F);
  EXPECT_EQ(small.report_count(), 0);
  // The first frame draws the field and asks for focus, which ImGui grants in the next one.
  frame(small);
  frame(small);
  EXPECT_TRUE(text_editing());
  // The field selects its whole text on focus, so the typed characters replace the old value
  // instead of extending it.
  gui.type("7.5");
  frame(small);
  gui.tap(GuiKey::Enter);
  small.reports.clear();
  frame(small);
  EXPECT_EQ(small.value, 7.5F);
  EXPECT_EQ(small.report_count(), 1);
  frame(small);
  EXPECT_FALSE(text_editing());

  DragField large("large", 2.0F);
  drag(large, 100.0F, {105.0F});
  // 5 px passes the threshold and the full distance counts: 10 / 200 per pixel gives 0.25, so the
  // value ends at 2.25.
  EXPECT_NEAR(large.value, 2.0F + 5.0F * 10.0F / 200.0F, 1e-5);
  frame(large);
  EXPECT_FALSE(text_editing());
}

// "e" and "-" pass the field's character filter for scientific notation but do not parse as
// numbers. "9" would parse, so that case shows that Escape drops a valid entry.
TEST_F(ValueDragTest, TypedTextThatIsNoNumberOrEscapeLeavesTheValue) {
  const struct {
    const char* text;
    GuiKey key;
  } cases[] = {{"e", GuiKey::Enter}, {"-", GuiKey::Enter}, {"9", GuiKey::Escape}};
  int n = 0;
  for (const auto& c : cases) {
    DragField f("typed" + std::to_string(n++), 4.0F);
    click(f, 100.0F, kMidY);
    frame(f);
    frame(f);
    ASSERT_TRUE(text_editing()) << c.text;
    gui.type(c.text);
    frame(f);
    gui.tap(c.key);
    f.reports.clear();
    frame(f);
    frame(f);
    EXPECT_EQ(f.value, 4.0F) << c.text;
    EXPECT_EQ(f.report_count(), 0) << c.text;
    EXPECT_FALSE(text_editing()) << c.text;
  }
}

TEST_F(ValueDragTest, DragAcrossTheMiddleCoversTheRangeAndReportsOnceAtRelease) {
  DragField f("across", 0.0F);
  drag(f, 16.0F, {60.0F, 120.0F, 216.0F});
  EXPECT_FLOAT_EQ(f.value, 10.0F);
  ASSERT_GE(f.reports.size(), 2U);
  // The value moves during the drag, but the frames before the release must return false, so a
  // caller sees one change per drag.
  for (std::size_t i = 0; i + 1 < f.reports.size(); ++i) EXPECT_FALSE(f.reports[i]) << i;
  EXPECT_TRUE(f.reports.back());

  DragField fine("fine", 0.0F);
  gui.modifiers(false, true);
  drag(fine, 16.0F, {216.0F});
  gui.modifiers(false, false);
  // Shift cuts the rate to a tenth: 200 px at 0.005 per pixel gives 1.
  EXPECT_NEAR(fine.value, 1.0F, 1e-5);

  // Ctrl snaps to the step.
  DragField snapped("snapped", 0.0F);
  snapped.format = "%.0f";
  gui.modifiers(true, false);
  drag(snapped, 16.0F, {16.0F + 47.0F});
  gui.modifiers(false, false);
  // 47 px at 0.05 per pixel gives 2.35, which the step of 1 from "%.0f" rounds to 2.
  EXPECT_FLOAT_EQ(snapped.value, 2.0F);
}

TEST_F(ValueDragTest, DraggingPastAnEndPullsThePointerBack) {
  int window_stand_in = 0;
  // The pointer is only compared with null and handed to the recording warp, so it need not point
  // to a real window.
  drags.window = reinterpret_cast<SDL_Window*>(&window_stand_in);
  DragField f("past", 5.0F);
  drag(f, 116.0F, {180.0F, 260.0F});
  EXPECT_FLOAT_EQ(f.value, 10.0F);
  ASSERT_EQ(warps.size(), 1U);
  // At x 180 the value is 8.2 and nothing is warped. At 260 it is held at 10, which belongs to 116
  // + 5 / 0.05 = 216, the right end of the middle part.
  EXPECT_EQ(warps[0].first, 216);
  EXPECT_EQ(warps[0].second, static_cast<int>(kMidY));

  // Without a window, or with a range that has no rate, nothing is warped.
  warps.clear();
  DragField reversed("reversed", 5.0F);
  // With the ends swapped the drag still lands on a limit, but the rate is negative, and that
  // alone holds the warp back.
  reversed.min = 10.0F;
  reversed.max = 0.0F;
  drag(reversed, 116.0F, {260.0F});
  EXPECT_TRUE(warps.empty());
  drags.window = nullptr;
  DragField no_window("nowin", 5.0F);
  drag(no_window, 116.0F, {260.0F});
  EXPECT_TRUE(warps.empty());
}

TEST_F(ValueDragTest, WheelNotchesReportEachAndOnceMoreWhenSettled) {
  DragField f("wheel", 5.0F);
  f.step = 0.5F;
  gui.move(100.0F, kMidY);
  frame(f);
  for (int i = 0; i < 3; ++i) {
    gui.wheel(1.0F);
    frame(f, 0.02F);
  }
  // Each notch adds 0.5 and pushes the settle time to 0.15 s after itself. The frame 0.1 s after
  // the last notch is too early for the closing report, and the one at 0.2 s gives it.
  EXPECT_FLOAT_EQ(f.value, 6.5F);
  EXPECT_EQ(f.report_count(), 3);
  f.reports.clear();
  frame(f, 0.1F);
  EXPECT_EQ(f.report_count(), 0);
  frame(f, 0.1F);
  EXPECT_EQ(f.report_count(), 1);
  for (int i = 0; i < 5; ++i) frame(f, 0.1F);
  EXPECT_EQ(f.report_count(), 1);

  // Shift steps ten times, Ctrl a tenth, both the plain step.
  const struct {
    bool ctrl, shift;
    float delta;
  } mods[] = {{false, true, 5.0F}, {true, false, 0.05F}, {true, true, 0.5F}};
  for (const auto& m : mods) {
    DragField g("mod" + std::to_string(m.delta), 2.0F);
    g.step = 0.5F;
    gui.modifiers(m.ctrl, m.shift);
    gui.wheel(1.0F);
    frame(g);
    gui.modifiers(false, false);
    EXPECT_NEAR(g.value, 2.0F + m.delta, 1e-5);
  }
}

// The vertices a bar draws with `label`, the pointer away from it.
int vertices_drawn_with(WidgetTestDriver& gui, const char* label) {
  // Context and field are local, so each call starts from fresh state. The pointer is parked far
  // off to keep hover effects out of the count.
  DragField field(label, 0.0F);
  ValueDragContext drags;
  int drawn = 0;
  gui.move(900.0F, 700.0F);
  gui.frame([&] {
    const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    field.draw(drags);
    drawn = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
  });
  return drawn;
}

TEST_F(ValueDragTest, TheIdentityAfterTwoHashesIsNeverShown) {
  // ImGui emits four vertices for each visible glyph, so equal counts mean that the part after the
  // hashes added no text.
  EXPECT_EQ(vertices_drawn_with(gui, "Kp##motor_gain"), vertices_drawn_with(gui, "Kp"));
  EXPECT_EQ(vertices_drawn_with(gui, "##ui_scale"), vertices_drawn_with(gui, ""));
  EXPECT_GT(vertices_drawn_with(gui, "Kp"), vertices_drawn_with(gui, ""));
}

TEST_F(ValueDragTest, ContextMenuCopiesPastesAndResets) {
  // Opens the menu with a right click, finds the entry by sweeping the pointer down the menu
  // and clicks it.
  const char* const entries[] = {"Copy value", "Paste value", "Reset to default"};
  // The sweep looks for the entry whose ID is hovered instead of computing its row, so it does not
  // depend on the menu's font or padding. The 2 px steps are finer than a row.
  const auto choose = [&](DragField& f, int row) {
    click(f, 100.0F, kMidY, 1);
    frame(f);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const ImGuiID wanted = menu->GetID(entries[row]);
    const float x = menu->Pos.x + 20.0F;
    for (float y = menu->Pos.y; y < menu->Pos.y + menu->Size.y; y += 2.0F) {
      gui.move(x, y);
      frame(f);
      if (GImGui->HoveredId == wanted) {
        click(f, x, y);
        return;
      }
    }
    ADD_FAILURE() << "no entry " << entries[row];
  };

  DragField copy("copy", 3.25F);
  choose(copy, 0);
  EXPECT_EQ(gui.clipboard(), "3.25");

  const struct {
    const char* clipboard;
    float expected;
    int reports;
  } pastes[] = {{"abc", 4.0F, 0},   {"nan", 4.0F, 0}, {"inf", 4.0F, 0},
                {"12.5", 10.0F, 1}, {"-3", 0.0F, 1},  {"6.5xyz", 6.5F, 1}};
  int n = 0;
  // Text without a finite number changes and reports nothing. The others are clamped to 0..10, so
  // "12.5" gives 10, and "6.5xyz" is read up to the first character that does not fit.
  for (const auto& p : pastes) {
    DragField f("paste" + std::to_string(n++), 4.0F);
    gui.clipboard() = p.clipboard;
    choose(f, 1);
    EXPECT_EQ(f.value, p.expected) << p.clipboard;
    EXPECT_EQ(f.report_count(), p.reports) << p.clipboard;
  }

  const struct {
    float default_value, expected;
  } resets[] = {{25.0F, 10.0F}, {-5.0F, 0.0F}, {7.0F, 7.0F}};
  // The default is clamped like any other input: 25 becomes 10 and -5 becomes 0.
  for (const auto& r : resets) {
    DragField f("reset" + std::to_string(n++), 4.0F);
    f.default_value = r.default_value;
    choose(f, 2);
    EXPECT_EQ(f.value, r.expected);
    EXPECT_EQ(f.report_count(), 1);
  }
}

TEST(SharedWidgetsTest, ContrastTextColourFollowsTheBackground) {
  ui::active_palette = &ui::light_palette();
  EXPECT_EQ(ui::contrast_text_color(), ui::pack_rgb(0xD8E0EA, 0xD8));
  ui::active_palette = &ui::dark_palette();
  EXPECT_EQ(ui::contrast_text_color(), ui::pack_rgb(0xF3F5F8, 0xD8));
  // The palette is global, so the light one is put back for tests that run later in the same
  // process and do not set it.
  ui::active_palette = &ui::light_palette();
}

}  // namespace
}  // namespace kv::editor
