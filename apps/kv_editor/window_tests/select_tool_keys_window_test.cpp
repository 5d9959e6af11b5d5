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
  add_box(registry, "Crate", 2.0F, 1.0F);
  ASSERT_NO_FATAL_FAILURE(save_scene(path, registry));
}

// A text note as the text tool places it, with its top-left corner at (2, 1), and the crate
// at (-2, -1), saved: the file holds no selectable tag, the reader gives it back.
void write_note_project(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto note = registry.create();
  registry.emplace_or_replace(note, sc::EntityName{"Note"});
  registry.emplace_or_replace(note, sc::Transform2D{2.0F, 1.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(note, sc::TextLabel{"Look here"});
  registry.emplace<sc::Annotation>(note);
  registry.emplace_or_replace(note, sc::AnnotationStyle{});
  registry.emplace<sc::Selectable>(note);
  add_box(registry, "Crate", -2.0F, -1.0F);
  ASSERT_NO_FATAL_FAILURE(save_scene(path, registry));
}

class SelectToolKeysWindow : public EditorProgramFixture {
 protected:
  Started start_on(const fs::path& project) {
    auto args = default_args();
    args.push_back(project.string());
    return start_shown(args);
  }
  // The window point of a world point under the saved camera (zoom 1 at the origin), moved by
  // (dx, dy) pixels.
  static std::pair<int, int> window_point(const Started& shown, kv::core::Vec2 world, int dx = 0,
                                          int dy = 0) {
    const auto [x, y] = canvas_point(*shown.place, world);
    return {x + dx, y + dy};
  }
  // A click there selects something: the inspector shows it, and logs where it began.
  static bool click_selects(Started& shown, FakeInput& input, std::pair<int, int> at) {
    input.click(at.first, at.second);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      read_output(*shown.run);
      if ((shown.run->out() + shown.run->err()).find("properties inspector: ") !=
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(SelectToolKeysWindow, ANoteOpenedFromAFileIsPickedByAClickAndBySelectAll) {
  const fs::path project = dir_.path() / "note.lmx";
  ASSERT_NO_FATAL_FAILURE(write_note_project(project));
  Started shown = start_on(project);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();

  // A little inside the note's text, which hangs right and down from its corner.
  FakeInput input(display_.get(), shown.window);
  EXPECT_TRUE(click_selects(shown, input, window_point(shown, {2.0F, 1.0F}, 12, 6)))
      << "the click did not select the note\n"
      << run->out();

  // Select All, then Delete, then saved over the file: neither the crate nor the note is left.
  input.key(XK_a, XK_Control_L);
  input.key(XK_Delete);
  ASSERT_TRUE(save_and_wait(input, project)) << run->out() << run->err();
  const std::string saved = read_all(project);
  EXPECT_EQ(saved.find("\"Crate\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"Note\""), std::string::npos) << "Select All left the note out\n" << saved;

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

TEST_F(SelectToolKeysWindow, AQuickCtrlDDuplicatesTheSelection) {
  const fs::path project = dir_.path() / "crate.lmx";
  ASSERT_NO_FATAL_FAILURE(write_crate_project(project));
  Started shown = start_on(project);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();

  // The crate's middle.
  FakeInput input(display_.get(), shown.window);
  ASSERT_TRUE(click_selects(shown, input, window_point(shown, {2.0F, 1.0F})))
      << "the click did not select the crate\n"
      << run->out();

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
