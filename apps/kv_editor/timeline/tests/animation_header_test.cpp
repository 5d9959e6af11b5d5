/*
 * Tests the naming of new actions and drives the animation header as a user would, with a
 * simulated pointer and keyboard. The fixture builds a document and its view model, draws one
 * frame, then sweeps the pointer along the row to learn where the items lie. Clicks and typed text
 * go to those positions, and the tests read the results from the document and the playhead. The
 * sweep must come before a click.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "timeline/animation_panel_draw.h"
#include "ui/theme_palette.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/tests/scene_models_fixture.h"
#include "widgets/tests/widget_test_driver.h"

namespace kv::editor {
namespace {

using testing::WidgetTestDriver;

// Names must match exactly to count as taken: "Action01" and "action1" leave "Action1" free, while
// "Action1" and "Action3" leave the gap at 2.
TEST(AnimationHeaderNamesTest, NewActionTakesTheFirstFreeNumber) {
  const struct {
    std::vector<std::string> names;
    const char* expected;
  } cases[] = {{{}, "Action1"},
               {{"Default"}, "Action1"},
               {{"Action1", "Action3"}, "Action2"},
               {{"Action1", "Action2", "Action3"}, "Action4"},
               {{"Action01", "action1"}, "Action1"}};
  for (const auto& c : cases) EXPECT_EQ(next_free_action_name(c.names), c.expected);
}

class AnimationHeaderTest : public ::testing::Test {
 protected:
  AnimationHeaderTest() {
    ui::active_palette = &ui::light_palette();
    auto& anim = doc_.document.animation;
    anim.ensure_active_action();
    // The gap between 1 and 3 makes "Action2" the name the "+ New" test expects.
    for (const char* name : {"Action1", "Action3"}) anim.actions[name].name = name;
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
    frame();
    locate_items();
  }

  void frame() {
    gui_.frame([&] { draw_animation_header(panel_, *vm_); });
  }
  ImGuiWindow* header_window() {
    for (ImGuiWindow* w : GImGui->Windows) {
      // ImGui builds a child window's full name from its parent's name and an id, so the label is
      // searched for inside it.
      if (std::string(w->Name).find("##anim_header") != std::string::npos) return w;
    }
    return nullptr;
  }
  // Finds where the header's items lie by sweeping the pointer along the row.
  void locate_items() {
    ImGuiWindow* header = header_window();
    ASSERT_NE(header, nullptr);
    const std::map<ImGuiID, std::string> wanted = {{header->GetID("+ New"), "+ New"},
                                                   {header->GetID("##start"), "##start"},
                                                   {header->GetID("##end"), "##end"},
                                                   {header->GetID("##fps"), "##fps"}};
    for (float x = 2.0F; x < 1270.0F; x += 4.0F) {
      gui_.move(x, 10.0F);
      frame();
      const auto it = wanted.find(GImGui->HoveredId);
      // The first x that hovers an item is near its left edge; 6 px more puts the later clicks
      // inside it.
      if (it != wanted.end() && items_.count(it->second) == 0) items_[it->second] = x + 6.0F;
    }
    ASSERT_EQ(items_.size(), wanted.size());
  }
  // The move gets a frame of its own so that the item is hovered before the button goes down;
  // press and release also fall in separate frames.
  void click(const std::string& item) {
    gui_.move(items_.at(item), 10.0F);
    frame();
    gui_.button(0, true);
    frame();
    gui_.button(0, false);
    frame();
  }
  void enter_text(const std::string& item, const char* text) {
    click(item);
    // Ctrl+A selects the old content, so the typed text replaces it instead of being added to it.
    gui_.modifiers(true, false);
    gui_.tap(GuiKey::A);
    frame();
    gui_.modifiers(false, false);
    gui_.type(text);
    frame();
    gui_.tap(GuiKey::Enter);
    frame();
    frame();
  }

  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
  AnimationPanelContext panel_;
  WidgetTestDriver gui_;
  std::map<std::string, float> items_;
};

TEST_F(AnimationHeaderTest, NewActionIsAddedAndActivatedInTwoUndoSteps) {
  click("+ New");
  auto& anim = doc_.document.animation;
  EXPECT_EQ(anim.active, "Action2");
  EXPECT_EQ(anim.actions.count("Action2"), 1U);
  // The first undo takes back the activation and leaves the action in place; the second removes
  // the action.
  doc_.service->undo();
  EXPECT_EQ(anim.active, "Default");
  EXPECT_EQ(anim.actions.count("Action2"), 1U);
  doc_.service->undo();
  EXPECT_EQ(anim.actions.count("Action2"), 0U);
}

TEST_F(AnimationHeaderTest, RangeAndRateFieldsFollowTheControllerRules) {
  // A start of 300 must also leave the end at 300, so the range does not turn around.
  enter_text("##start", "300");
  EXPECT_EQ(doc_.playhead.start_frame(), 300);
  EXPECT_EQ(doc_.playhead.end_frame(), 300);
  EXPECT_EQ(doc_.document.animation_settings.start_frame, 300);
  EXPECT_EQ(doc_.document.animation_settings.end_frame, 300);

  enter_text("##end", "420");
  EXPECT_EQ(doc_.playhead.end_frame(), 420);
  EXPECT_EQ(doc_.document.animation_settings.end_frame, 420);

  // Rates of zero or below must leave 40 in force.
  for (const char* bad : {"0", "-5"}) {
    enter_text("##fps", bad);
    EXPECT_FLOAT_EQ(doc_.playhead.fps(), 40.0F) << bad;
  }
  enter_text("##fps", "25");
  EXPECT_FLOAT_EQ(doc_.playhead.fps(), 25.0F);
  EXPECT_FLOAT_EQ(doc_.document.animation_settings.fps, 25.0F);
}

}  // namespace
}  // namespace kv::editor
