// The select tool's chords in the real editor under its own X server, typed as a quick hand
// types them: the whole chord reaches the editor within one of its frames, so the modifier is
// already let go when the key is handled.

#include <gtest/gtest.h>

#include <string>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace sc = kv::scene;

// One crate, 1 m square, at (2, 1).
void write_crate_project(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto crate = registry.create();
  registry.emplace_or_replace(crate, sc::EntityName{"Crate"});
  registry.emplace_or_replace(crate, sc::Transform2D{2.0F, 1.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(crate, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
  registry.emplace<sc::Obstacle>(crate);
  registry.emplace<sc::Selectable>(crate);
  sc::ProjectDocument document;
  document.animation.ensure_active_action();
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  ASSERT_TRUE(sc::save_project_file(path, registry, document, properties).ok());
}

class SelectToolKeysWindow : public EditorProgramFixture {};

TEST_F(SelectToolKeysWindow, AQuickCtrlDDuplicatesTheSelection) {
  const fs::path project = dir_.path() / "crate.lmx";
  ASSERT_NO_FATAL_FAILURE(write_crate_project(project));
  auto args = default_args();
  args.push_back(project.string());
  Started shown = start_shown(args);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();

  // The crate's middle under the saved camera (zoom 1 at the origin).
  const kv::editor::CanvasCamera camera;
  const auto s = camera.world_to_screen({2.0F, 1.0F}, static_cast<float>(shown.place->width),
                                        static_cast<float>(shown.place->height));
  const int x = shown.place->x + static_cast<int>(std::lround(s.x));
  const int y = shown.place->y + static_cast<int>(std::lround(s.y));
  FakeInput input(display_.get(), shown.window);
  // A click selects it: the inspector shows it, and logs where it began.
  bool selected = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  input.click(x, y);
  while (!selected && std::chrono::steady_clock::now() < deadline) {
    read_output(*run);
    selected = (run->out() + run->err()).find("properties inspector: ") != std::string::npos;
    if (!selected) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(selected) << "the click did not select the crate\n" << run->out();

  input.chord_at_once(XK_d, XK_Control_L);
  // Saved over the file it came from: the copy is in it, named as one.
  input.key(XK_s, XK_Control_L);
  std::string saved;
  const auto saved_by = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < saved_by) {
    saved = read_all(project);
    if (saved.find("\"Crate (copy)\"") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(saved.find("\"Crate (copy)\""), std::string::npos) << saved;

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
