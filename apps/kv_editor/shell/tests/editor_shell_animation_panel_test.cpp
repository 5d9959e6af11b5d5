/*
 * Checks what inserting a keyframe from the shell does to the document and what it tells the user.
 * The notice text is tested alone first, as a plain function of frame and flag. The fixture then
 * runs the insertion on a real document, selection and toast bus, once with nothing selected and
 * once with a wall. Both calls share that state, so the second also shows the information toast
 * taking the warning's place.
 */
#include "shell/editor_shell_animation_panel.h"

#include <gtest/gtest.h>

#include <memory>

#include "kv/scene/components.h"
#include "services/selection_service.h"
#include "services/toast_bus.h"
#include "view_models/tests/scene_models_fixture.h"

namespace kv::editor {
namespace {

TEST(AnimationShortcutTest, NoticeNamesTheRoundedFrame) {
  // Halves round away from zero: 12.5 gives 13 and -2.5 gives -3, where rounding to even would
  // give 12 and -2.
  const struct {
    float frame;
    bool with_state;
    const char* text;
  } cases[] = {{12.5F, false, "Keyframe @ frame 13"},
               {12.49F, false, "Keyframe @ frame 12"},
               {-2.5F, false, "Keyframe @ frame -3"},
               {7.0F, true, "Keyframe + visibility @ frame 7"}};
  for (const auto& c : cases) {
    EXPECT_EQ(keyframe_inserted_notice(c.frame, c.with_state), c.text) << c.frame;
  }
}

class AnimationShortcutKeyingTest : public ::testing::Test {
 protected:
  AnimationShortcutKeyingTest() {
    doc_.document.animation.ensure_active_action();
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
  }

  // Declared before vm_, so the view model is destroyed before the document it was built on.
  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
  SelectionServiceImpl selection_;
  ToastBusImpl toasts_;
};

TEST_F(AnimationShortcutKeyingTest, KeysTheSelectionOrWarnsWithoutOne) {
  insert_keyframe_for_selection(vm_.get(), &selection_, &toasts_, nullptr, doc_.registry, false);
  ASSERT_TRUE(toasts_.current().has_value());
  EXPECT_EQ(toasts_.current()->text, "Keyframe: select an entity first");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::warning);
  EXPECT_FALSE(doc_.service->can_undo());

  const ecs::Entity wall = doc_.add("Wall", scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  doc_.registry.emplace<scene::Selected>(wall);
  selection_.set_selection({wall});
  doc_.playhead.set_current_frame(12.5F);
  // Collapsed first, to show that a successful insertion opens the panel again.
  vm_->set_collapsed(true);
  insert_keyframe_for_selection(vm_.get(), &selection_, &toasts_, nullptr, doc_.registry, false);
  EXPECT_EQ(toasts_.current()->text, "Keyframe @ frame 13");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::information);
  EXPECT_FALSE(vm_->collapsed);
  EXPECT_EQ(doc_.undo_label(), "Insert keyframe");
  EXPECT_NE(
      doc_.document.animation.active_action()->find_track(wall, animation::fnv1a_32("position_x")),
      nullptr);
}

}  // namespace
}  // namespace kv::editor
