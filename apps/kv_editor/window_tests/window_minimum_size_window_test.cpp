// The real editor's window kept at the smallest size its layout is checked at: a saved size
// below it opens at it, and a window manager holds a resize asked of it there. At 400 x 300 the
// canvas got no pixels, the workspace tabs went and the status bar's texts ran together.

#include <gtest/gtest.h>

#include "platform/editor_window.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/window_manager.h"

namespace {

using namespace kv::test::program;
using kv::editor::kMinimumWindowSize;

// The frame at the minimum size whose canvas, where the editor logged it, has room and shows
// the grid's axes across its middle.
std::optional<Grab> wait_for_minimum_frame(Display* d, Window w, ProgramRun& run,
                                           std::size_t log_from, std::optional<CanvasPlace>* at) {
  return wait_for_frame(d, w, 120s, [&](const Grab& g) {
    read_output(run);
    *at = logged_canvas(run.out().substr(std::min(log_from, run.out().size())));
    return g.width == kMinimumWindowSize.width && g.height == kMinimumWindowSize.height && *at &&
           (*at)->width >= kMinimumWindowSize.width / 3 &&
           (*at)->height >= kMinimumWindowSize.height / 3 && axes_at_centre(crop(g, **at));
  });
}

class SmallSavedWindow : public EditorProgramFixture {};

TEST_F(SmallSavedWindow, ASavedSizeBelowTheMinimumOpensAtTheMinimum) {
  write_prefs({{"window.width", 400}, {"window.height", 300}});
  Started s = start_shown(default_args(), kMinimumWindowSize.width);
  ASSERT_NE(s.window, 0U) << s.run->out() << s.run->err();
  ASSERT_TRUE(s.first) << "no frame at the minimum width\n" << s.run->out() << s.run->err();
  std::optional<CanvasPlace> canvas;
  const auto shown = wait_for_minimum_frame(display_.get(), s.window, *s.run, 0, &canvas);
  ASSERT_TRUE(shown) << s.run->out();
  write_png(*shown, "window-minimum-from-saved-size.png");
  const auto lines = s.run->log_lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.find("saved window size 400x300 is below the smallest") !=
                                  std::string::npos;
                         }),
            lines.end())
      << s.run->out();

  close_window(display_.get(), s.window);
  EXPECT_EQ(s.run->wait_exit(60s), 0) << s.run->out() << s.run->err();
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved.value("window.width", 0), kMinimumWindowSize.width);
  EXPECT_EQ(saved.value("window.height", 0), kMinimumWindowSize.height);
}

class SmallResizedWindow : public FramedEditorFixture {};

// Asked of the window manager as a pager or a script would: the manager keeps the window at the
// editor's minimum, and the editor lays itself out there.
TEST_F(SmallResizedWindow, AResizeBelowTheMinimumStopsAtTheMinimum) {
  Started s = start_shown();
  ASSERT_NE(s.window, 0U) << s.run->out() << s.run->err();
  ASSERT_TRUE(s.first) << s.run->out() << s.run->err();
  read_output(*s.run);
  const std::size_t before = s.run->out().size();
  XResizeWindow(display_.get(), s.window, 400, 300);
  XFlush(display_.get());
  std::optional<CanvasPlace> canvas;
  const auto shown = wait_for_minimum_frame(display_.get(), s.window, *s.run, before, &canvas);
  if (!shown) {
    if (const auto g = grab(display_.get(), s.window)) write_png(*g, "window-resized-small.png");
  }
  ASSERT_TRUE(shown) << s.run->out();
  write_png(*shown, "window-minimum-after-resize.png");

  close_window(display_.get(), s.window);
  EXPECT_EQ(s.run->wait_exit(60s), 0) << s.run->out() << s.run->err();
}

}  // namespace
