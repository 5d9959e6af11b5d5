// A note typed in the real editor under its own X server, as a new user types one: the Text
// tool, a click on the canvas, "Hello", Return, a click on an empty spot, then Ctrl+S, Ctrl+Z
// and Ctrl+S. The note and its text were one step: the first file holds the note with its text,
// the second holds no note at all.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

// The notes a project file holds: their texts by name.
std::map<std::string, std::string> notes_in(const fs::path& project) {
  const json root = json::parse(read_all(project), nullptr, false);
  std::map<std::string, std::string> notes;
  if (!root.is_object()) return notes;
  for (const json& entity : root.value("entities", json::array())) {
    const json components = entity.value("components", json::object());
    if (!components.contains("text_label")) continue;
    notes[entity.value("name", "")] = components["text_label"].value("content", "");
  }
  return notes;
}

class TextNoteUndoWindow : public EditorProgramFixture {
 protected:
  // The window point of a world point under the saved camera (zoom 1 at the origin).
  static std::pair<int, int> window_point(const Started& shown, kv::core::Vec2 world) {
    const kv::editor::CanvasCamera camera;
    const auto s = camera.world_to_screen(world, static_cast<float>(shown.place->width),
                                          static_cast<float>(shown.place->height));
    return {shown.place->x + static_cast<int>(std::lround(s.x)),
            shown.place->y + static_cast<int>(std::lround(s.y))};
  }
};

TEST_F(TextNoteUndoWindow, AnUndoneNoteIsGoneFromTheNextSave) {
  // The annotation group's button brings back the Text tool.
  write_prefs({{"tools.last_annotation", "annotation_text"}});
  const fs::path project = dir_.path() / "plan.lmx";
  ASSERT_NO_FATAL_FAILURE(write_wall_project(project));
  Started shown;
  ASSERT_NO_FATAL_FAILURE(start_shown_on(project, shown));
  auto& run = shown.run;
  FakeInput input(display_.get(), shown.window);

  // The tool strip lies 8 px into the canvas; its buttons are 32 px, 43 px apart below 6 px of
  // padding, the annotation group's the sixth.
  const int strip_x = shown.place->x + 8 + 6 + 16;
  const int strip_y = shown.place->y + 8 + 6 + 5 * 43 + 16;
  input.click(strip_x, strip_y);

  // The click opens the in-place editor at the note's corner, below and right of the point.
  const auto note = window_point(shown, {2.0F, 1.0F});
  const auto before = grab(display_.get(), shown.window);
  ASSERT_TRUE(before);
  input.click(note.first, note.second);
  const auto opened = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    int changed = 0;
    for (int y = note.second + 4; y < note.second + 28; ++y) {
      for (int x = note.first + 4; x < note.first + 80; ++x) {
        changed += channel_distance(before->at(x, y), g.at(x, y)) > 8 ? 1 : 0;
      }
    }
    return changed > 24 * 76 / 2;
  });
  if (!opened) {
    if (auto last = grab(display_.get(), shown.window)) {
      write_png(*last, "text-note-no-editor.png");
    }
  }
  ASSERT_TRUE(opened) << "no text editor opened at the click\n" << run->out();
  input.type_text("Hello");
  input.key(XK_Return);
  const auto empty_spot = window_point(shown, {2.0F, -3.0F});
  input.click(empty_spot.first, empty_spot.second);

  ASSERT_TRUE(save_and_wait(input, project)) << run->out() << run->err();
  const auto first = notes_in(project);
  ASSERT_EQ(first.size(), 1U) << read_all(project);
  EXPECT_EQ(first.begin()->first, "Text 1");
  EXPECT_EQ(first.begin()->second.rfind("Hello", 0), 0U) << first.begin()->second;

  input.key(XK_z, XK_Control_L);
  ASSERT_TRUE(save_and_wait(input, project)) << run->out() << run->err();
  EXPECT_TRUE(notes_in(project).empty()) << read_all(project);

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
