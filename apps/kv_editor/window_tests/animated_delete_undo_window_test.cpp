// An animated box deleted with the Delete key and brought back by Ctrl+Z in the real kv_editor
// under its own X server: the box comes back under a new id, and its keys with it, so Ctrl+S
// writes them as before the deletion.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kv/animation/animation_model.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace an = kv::animation;
namespace sc = kv::scene;

constexpr float kBoxX = 2.0F;
constexpr float kBoxY = 1.0F;

// One 1 m box at (2, 1), its position keyed at frames 1 and 50; it stands at its first keys.
void write_animated_box(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto box = add_box(registry, "Box", kBoxX, kBoxY);
  sc::ProjectDocument document;
  document.animation.ensure_active_action();
  auto* action = document.animation.active_action();
  action->track(box, an::fnv1a_32("position_x")) = {
      {1.0F, kBoxX, an::Interpolation::bezier, {}, {}},
      {50.0F, kBoxX + 1.0F, an::Interpolation::bezier, {}, {}}};
  action->track(box, an::fnv1a_32("position_y")) = {
      {1.0F, kBoxY, an::Interpolation::bezier, {}, {}},
      {50.0F, kBoxY - 1.0F, an::Interpolation::bezier, {}, {}}};
  document.animation_settings.start_frame = 1;
  document.animation_settings.current_frame = 1;
  ASSERT_NO_FATAL_FAILURE(save_scene(path, registry, std::move(document)));
}

class AnimatedDeleteUndoWindow : public EditorProgramFixture {};

TEST_F(AnimatedDeleteUndoWindow, ABoxDeletedAndUndoneKeepsItsKeysInTheSavedFile) {
  const fs::path project = dir_.path() / "box.lmx";
  ASSERT_NO_FATAL_FAILURE(write_animated_box(project));
  const std::vector<std::pair<float, float>> xs = {{1.0F, kBoxX}, {50.0F, kBoxX + 1.0F}};
  const std::vector<std::pair<float, float>> ys = {{1.0F, kBoxY}, {50.0F, kBoxY - 1.0F}};
  auto args = default_args();
  args.insert(args.end(), {"--log-level", "debug", project.string()});
  Started shown = start_shown(args);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const auto output = [&] {
    read_output(*run);
    return run->out() + run->err();
  };

  // The box's middle.
  const auto [x, y] = canvas_point(*shown.place, {kBoxX, kBoxY});
  FakeInput input(display_.get(), shown.window);

  // Saved as it was opened: both tracks.
  ASSERT_TRUE(save_and_wait(input, project)) << "Ctrl+S wrote nothing\n" << output();
  std::string saved = read_all(project);
  EXPECT_EQ(saved_keys(saved, "Box", "position_x"), xs) << saved;
  EXPECT_EQ(saved_keys(saved, "Box", "position_y"), ys) << saved;

  // A click selects the box: the inspector shows it, and logs where it began.
  input.click(x, y);
  bool selected = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!selected && std::chrono::steady_clock::now() < deadline) {
    selected = output().find("properties inspector: ") != std::string::npos;
    if (!selected) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(selected) << "the click did not select the box\n" << output();
  input.key(XK_Delete);
  // The undo names the step it took back: the deletion, the only step there was.
  input.key(XK_z, XK_Control_L);
  ASSERT_TRUE(run->wait_for_output("undo: Delete selection (undo depth 0)", 60s)) << output();

  ASSERT_TRUE(save_and_wait(input, project)) << "Ctrl+S wrote nothing\n" << output();
  saved = read_all(project);
  EXPECT_EQ(saved_keys(saved, "Box", "position_x"), xs) << saved;
  EXPECT_EQ(saved_keys(saved, "Box", "position_y"), ys) << saved;

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
