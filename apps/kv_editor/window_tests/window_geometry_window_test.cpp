// Where the real editor's window opens: at the place and size it was closed at, under a window
// manager whose frame puts a title bar above it; and on the display, at a size the display can
// hold, whatever the preferences file says.

#include <gtest/gtest.h>

#include "platform/editor_window.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/window_manager.h"

namespace kv::editor {
inline void PrintTo(const WindowRect& r, std::ostream* out) {
  *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}
}  // namespace kv::editor

namespace {

using namespace kv::test::program;
using kv::test::screen_position;

using Placement = kv::editor::WindowRect;

Placement placement_of(Display* d, Window w) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, w, &attributes);
  const auto [x, y] = screen_position(d, w);
  return {x, y, attributes.width, attributes.height};
}

Placement saved_placement(const json& prefs) {
  return {prefs.value("window.x", -1), prefs.value("window.y", -1), prefs.value("window.width", -1),
          prefs.value("window.height", -1)};
}

class FramedEditorWindow : public FramedEditorFixture {
 protected:
  // Starts the editor, waits for its first whole frame at `width`, reads where its window lies,
  // closes it as the frame's close button would and reads what it saved.
  std::pair<Placement, Placement> start_and_close(int width) {
    Started s = start_shown(default_args(), width);
    if (s.window == 0 || !s.first) {
      ADD_FAILURE() << "no frame: " << s.run->out() << s.run->err();
      return {};
    }
    const Placement shown = placement_of(display_.get(), s.window);
    close_window(display_.get(), s.window);
    EXPECT_EQ(s.run->wait_exit(60s), 0) << s.run->out() << s.run->err();
    const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
    EXPECT_EQ(saved.value("window.maximized", true), false);
    return {shown, saved_placement(saved)};
  }
};

// The window manager puts its frame, title bar and all, where the window asked to be; the window
// itself then lies a title bar lower. What is saved is the window's own place, so each start
// used to open it one title bar (and one border) further down and to the right.
TEST_F(FramedEditorWindow, ComesBackWhereItWasClosedAtItsSizeStartAfterStart) {
  // First start, nothing saved: the window manager chooses the place.
  const auto [first, first_saved] = start_and_close(1280);
  EXPECT_EQ(first.width, 1280);
  EXPECT_EQ(first.height, 720);
  EXPECT_EQ(first_saved, first);

  for (int start = 2; start <= 3; ++start) {
    const auto [shown, saved] = start_and_close(1280);
    EXPECT_EQ(shown, first) << "start " << start;
    EXPECT_EQ(saved, first) << "start " << start;
  }

  // A place and size of the user's own.
  const Placement own{300, 200, 1100, 640};
  write_prefs({{"window.x", own.x},
               {"window.y", own.y},
               {"window.width", own.width},
               {"window.height", own.height}});
  for (int start = 1; start <= 2; ++start) {
    const auto [shown, saved] = start_and_close(own.width);
    EXPECT_EQ(shown, own) << "start " << start;
    EXPECT_EQ(saved, own) << "start " << start;
  }
}

// ---- Saved geometry the display cannot hold ----------------------------------------------------

struct GeometryCase {
  const char* name;
  json prefs;
  Placement expected_size;  // width and height only
  bool clamped;             // the log tells that the saved size was cut down
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class SavedGeometryWindow : public EditorProgramFixture,
                            public ::testing::WithParamInterface<GeometryCase> {};

// The X server's one screen is 1600 x 900, all of it usable (no panels). Each editor starts,
// draws, lies wholly on the screen, and saves a size that opens the next time.
TEST_P(SavedGeometryWindow, OpensOnTheDisplayAtASizeItHolds) {
  const GeometryCase& c = GetParam();
  write_prefs(c.prefs);
  Started s = start_shown(default_args(), c.expected_size.width);
  ASSERT_NE(s.window, 0U) << s.run->out() << s.run->err();
  ASSERT_TRUE(s.first) << s.run->out() << s.run->err();
  const Placement shown = placement_of(display_.get(), s.window);
  EXPECT_EQ(shown.width, c.expected_size.width);
  EXPECT_EQ(shown.height, c.expected_size.height);
  EXPECT_GE(shown.x, 0) << ::testing::PrintToString(shown);
  EXPECT_GE(shown.y, 0) << ::testing::PrintToString(shown);
  EXPECT_LE(shown.x + shown.width, 1600) << ::testing::PrintToString(shown);
  EXPECT_LE(shown.y + shown.height, 900) << ::testing::PrintToString(shown);
  read_output(*s.run);
  const auto lines = s.run->log_lines();
  const auto clamp_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("does not fit the usable area") != std::string::npos;
  });
  EXPECT_EQ(clamp_line != lines.end(), c.clamped) << s.run->out();

  close_window(display_.get(), s.window);
  EXPECT_EQ(s.run->wait_exit(60s), 0) << s.run->out() << s.run->err();
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved.value("window.width", 0), shown.width);
  EXPECT_EQ(saved.value("window.height", 0), shown.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedGeometryWindow,
    ::testing::Values(
        // Past the window layer's largest window: it refused to create one, and the editor
        // ended with "SDL_CreateWindow failed: Window is too large.".
        GeometryCase{
            "WidthPastTheLargestWindow", json{{"window.width", 16385}}, {0, 0, 1600, 720}, true},
        GeometryCase{"BothSidesPastTheDisplayAtAPlaceOnIt",
                     json{{"window.x", 100},
                          {"window.y", 50},
                          {"window.width", 20000},
                          {"window.height", 20000}},
                     {0, 0, 1600, 900},
                     true},
        // A display that is gone: the place is not applied, the size is.
        GeometryCase{"PlaceOffEveryDisplay",
                     json{{"window.x", -40000},
                          {"window.y", -40000},
                          {"window.width", 1100},
                          {"window.height", 640}},
                     {0, 0, 1100, 640},
                     false}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

}  // namespace
