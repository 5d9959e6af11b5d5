// Keys pressed while a box is dragged in the real kv_editor under its own X server: with the
// button still down, Ctrl+S writes nothing and the Obstacles key switches no tool; the box
// follows the pointer to the release, and the drag is one step that one Ctrl+Z takes back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace sc = kv::scene;

constexpr float kBoxX = 2.0F;
constexpr float kBoxY = 1.0F;

// One 1 m box at (2, 1), nothing else.
void write_box_project(const fs::path& path) {
  kv::ecs::Registry registry;
  add_box(registry, "Box", kBoxX, kBoxY);
  ASSERT_NO_FATAL_FAILURE(save_scene(path, registry));
}

// The box's x as the project file at `path` holds it, read back as the editor reads it; NaN
// when the file or the box is not there.
float saved_box_x(const fs::path& path) {
  kv::ecs::Registry registry;
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  if (!sc::load_project_file(path, registry, nullptr, properties).ok()) return NAN;
  for (const auto e : registry.entities()) {
    if (registry.has<sc::EntityName>(e) && registry.get<sc::EntityName>(e).name == "Box" &&
        registry.has<sc::Transform2D>(e)) {
      return registry.get<sc::Transform2D>(e).x;
    }
  }
  return NAN;
}

class MidDragKeysWindow : public EditorProgramFixture {};

TEST_F(MidDragKeysWindow, SaveAndAToolKeyWaitForTheRelease) {
  const fs::path project = dir_.path() / "box.lmx";
  ASSERT_NO_FATAL_FAILURE(write_box_project(project));
  const std::string original = read_all(project);
  // Without auto-key a drag is one step, with nothing keyed after it.
  write_prefs({{"animation.auto_key", false}});
  ASSERT_FLOAT_EQ(saved_box_x(project), kBoxX) << original;
  // The history's steps are logged at debug level: how the test knows the editor is through.
  Started shown;
  ASSERT_NO_FATAL_FAILURE(start_shown_on(project, shown, {"--log-level", "debug"}));
  ProgramRun& run = *shown.run;
  FakeInput input(display_.get(), shown.window);
  const auto move_to = [&](float wx) {
    const auto p = canvas_point(*shown.place, {wx, kBoxY});
    input.move(p.first, p.second);
  };

  // The box picked up by its middle, carried half a metre, Ctrl+S and O pressed, carried on
  // to a metre and let go.
  const auto start = canvas_point(*shown.place, {kBoxX, kBoxY});
  input.press(start.first, start.second);
  for (int i = 1; i <= 5; ++i) move_to(kBoxX + 0.1F * static_cast<float>(i));
  input.key(XK_s, XK_Control_L);
  input.key(XK_o);
  for (int i = 6; i <= 10; ++i) move_to(kBoxX + 0.1F * static_cast<float>(i));
  input.release();

  // One undo takes the whole drag back: the editor is through with everything sent before.
  input.key(XK_z, XK_Control_L);
  ASSERT_TRUE(run.wait_for_output("undo: Move selection (undo depth 0)", 90s)) << all_output(run);
  EXPECT_TRUE(read_all(project) == original)
      << "a save in the middle of the drag put the box at x " << saved_box_x(project);

  // Redone and saved: the box stands where it was let go, not where the keys were pressed.
  input.key(XK_y, XK_Control_L);
  ASSERT_TRUE(run.wait_for_output("redo: Move selection (undo depth 1)", 90s)) << all_output(run);
  ASSERT_TRUE(save_and_wait(input, project)) << "Ctrl+S wrote nothing\n" << all_output(run);
  const std::string saved = read_all(project);
  EXPECT_NEAR(saved_box_x(project), kBoxX + 1.0F, 0.12F) << saved;

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << all_output(run);
}

}  // namespace
