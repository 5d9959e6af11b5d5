// The real editor's boot splash as the window shows it: caught between two of the editor's
// steps (the editor is held stopped while its window is read), under each theme.

#include <gtest/gtest.h>

#include <fstream>

#include "ui/theme_palette.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

// Whether the process is stopped (state T in /proc/<pid>/stat).
bool stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

// Lets the program run in short slices and reads its window while it is stopped between them,
// until `seen` holds for a picture or the program has gone past it (`past` holds for its
// output). The splash lasts a few tenths of a second on an idle machine; this way no step of
// the editor's goes unseen however the machine's load falls.
std::optional<Grab> catch_frame(ProgramRun& run, Display* d, Window w,
                                const std::function<bool(const Grab&)>& seen,
                                const std::function<bool(const std::string&)>& past) {
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  std::optional<Grab> caught;
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    run.send_signal(SIGSTOP);
    while (!stopped(run.pid()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (auto g = grab(d, w); g && seen(*g)) caught = std::move(g);
    read_output(run);
    const bool gone_past = past(run.out());
    run.send_signal(SIGCONT);
    if (gone_past) break;
    std::this_thread::sleep_for(5ms);
  }
  run.send_signal(SIGCONT);
  return caught;
}

struct SplashTheme {
  const char* name;
  const char* choice;
  bool light;
};

void PrintTo(const SplashTheme& t, std::ostream* out) { *out << t.name; }

class SplashWindow : public EditorProgramFixture,
                     public ::testing::WithParamInterface<SplashTheme> {};

// The splash fills the window with the theme's background, so the product's name in the
// theme's text colour stands out on it; under the light theme it stood on black.
TEST_P(SplashWindow, FillsTheWindowWithTheThemesBackground) {
  const SplashTheme& theme = GetParam();
  const auto& palette =
      theme.light ? kv::editor::ui::light_palette() : kv::editor::ui::dark_palette();
  write_prefs({{"theme_choice", theme.choice}});
  auto run = start();
  const Window window = wait_for_window(*run);
  ASSERT_NE(window, 0U) << run->out() << run->err();
  const auto splash = catch_frame(
      *run, display_.get(), window,
      [](const Grab& g) { return g.width == 1280 && splash_progress_row(g); },
      // The first frame of the running editor places its canvas.
      [](const std::string& out) { return out.find("canvas viewport: ") != std::string::npos; });
  ASSERT_TRUE(splash) << "no splash frame was shown\n" << run->out() << run->err();
  write_png(*splash, std::string("splash-") + theme.name + ".png");

  // The corners and the middle of each side, then most of the window: only the logo, the
  // texts and the bar stand on the background.
  const int w = splash->width;
  const int h = splash->height;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2, 2},
                                                             {w - 3, 2},
                                                             {2, h - 3},
                                                             {w - 3, h - 3},
                                                             {2, h / 2},
                                                             {w - 3, h / 2},
                                                             {w / 2, 2}}) {
    EXPECT_LE(channel_distance(splash->at(x, y), palette.background), 2)
        << "at " << x << "," << y << ": " << std::hex << splash->at(x, y);
  }
  std::size_t background = 0;
  for (const auto c : splash->rgb)
    background += channel_distance(c, palette.background) <= 2 ? 1 : 0;
  EXPECT_GT(static_cast<double>(background) / static_cast<double>(splash->rgb.size()), 0.85);

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(120s), 0) << run->out() << run->err();
}

INSTANTIATE_TEST_SUITE_P(Themes, SplashWindow,
                         ::testing::Values(SplashTheme{"Light", "light", true},
                                           SplashTheme{"Dark", "dark", false}),
                         [](const ::testing::TestParamInfo<SplashTheme>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
