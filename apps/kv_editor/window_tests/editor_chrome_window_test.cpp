// The editor's chrome in the real window: where the bars, strips, pills and dialogs lie, read
// back from the window's picture, with positions computed here from the same fonts and style the
// editor loads.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ui/tests/headless_gui.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

constexpr std::uint32_t kAccent = 0x2D7DE8;
constexpr std::uint32_t kSurface = 0x111820;
constexpr std::uint32_t kRaised = 0x151E28;
constexpr std::uint32_t kSimulationBadge = 0x7FAFE0;
constexpr std::uint32_t kWarning = 0xD69A36;

// The editor's chrome metrics from a GUI context set up as the editor sets up its own.
struct ChromeMetrics {
  float frame_height = 0.0F;
  float frame_with_spacing = 0.0F;
  ImVec2 file_min, file_max;
  ImVec2 help_min, help_max;
};

ChromeMetrics measure_chrome(float width, float height) {
  ChromeMetrics m;
  const kv::editor::testing::HeadlessGui gui(
      {.display = ImVec2(width, height),
       .fonts_dir = fs::path(KV_EDITOR_PATH).parent_path() / "fonts"});
  kv::editor::ui::apply_imgui_style(
      ImGui::GetStyle(), kv::editor::ui::palette_style_colors(kv::editor::ui::dark_palette()));
  ImGui::NewFrame();
  m.frame_height = ImGui::GetFrameHeight();
  m.frame_with_spacing = ImGui::GetFrameHeightWithSpacing();
  if (ImGui::BeginMainMenuBar()) {
    const auto menu = [](const char* label, ImVec2& min, ImVec2& max) {
      if (ImGui::BeginMenu(label)) ImGui::EndMenu();
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    };
    ImVec2 ignored_min;
    ImVec2 ignored_max;
    menu("File", m.file_min, m.file_max);
    menu("Edit", ignored_min, ignored_max);
    menu("View", ignored_min, ignored_max);
    menu("Help", m.help_min, m.help_max);
    ImGui::EndMainMenuBar();
  }
  ImGui::Render();
  return m;
}

// A run of `n` pixels to the right of (x, y), every one within `tolerance` of `rgb`.
bool run_is(const Grab& g, int x, int y, std::uint32_t rgb, int n = 5, int tolerance = 2) {
  for (int i = 0; i < n; ++i) {
    if (channel_distance(g.at(x + i, y), rgb) > tolerance) return false;
  }
  return true;
}

// The longest vertical run of `rgb` in column x between y0 and y1.
int longest_vertical_run(const Grab& g, int x, int y0, int y1, std::uint32_t rgb) {
  int best = 0;
  int run = 0;
  for (int y = y0; y < y1; ++y) {
    run = channel_distance(g.at(x, y), rgb) <= 2 ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Pixels of the box that differ from `before` by more than a shade.
double changed_share(const Grab& before, const Grab& after, int x0, int y0, int x1, int y1) {
  int changed = 0;
  int total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ++total;
      changed += channel_distance(before.at(x, y), after.at(x, y)) > 8 ? 1 : 0;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(changed) / total;
}

class EditorChromeWindow : public EditorProgramFixture {
 protected:
  Started start_wide() {
    write_prefs({{"window.width", 1600}, {"window.height", 900}});
    return start_shown(default_args(), 1600);
  }
};

TEST_F(EditorChromeWindow, BarsStripsPillsMenusFlyoutAndCheatSheetLieWhereTheyBelong) {
  const ChromeMetrics m = measure_chrome(1600.0F, 900.0F);
  Started shown = start_wide();
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const Window window = shown.window;
  const CanvasPlace canvas = *shown.place;
  ASSERT_EQ(shown.first->height, 900);
  FakeInput input(display_.get(), window);

  const int fh = static_cast<int>(m.frame_height);
  const int top = static_cast<int>(m.frame_height + m.frame_with_spacing);
  const int status_top = 900 - fh;
  // The pointer into the viewport: the pill shows while it is there.
  input.move(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
  const int sx = canvas.x + 8;  // the tool strip
  const int sy = canvas.y + 8;
  const int pill_x = canvas.x + canvas.width - 8 - 217;
  const int pill_y = canvas.y + 8;
  auto first = wait_for_frame(display_.get(), window, 60s, [&](const Grab& g) {
    return run_is(g, pill_x + 3, pill_y + 19, kRaised) &&
           run_is(g, sx + 6 + 3, sy + 6 + 16, kAccent, 3, 4);
  });
  if (!first) {
    if (auto last = grab(display_.get(), window)) write_png(*last, "editor-chrome-timeout.png");
  }
  ASSERT_TRUE(first) << run->out();
  write_png(*first, "editor-chrome-first-frame.png");
  const Grab& g = *first;

  // The workspace's band under the menu bar, and the toolbar below it.
  EXPECT_TRUE(run_is(g, 800, fh + 1, kSimulationBadge, 5, 3));
  // The left strip at x 0: its active Simulation entry in the accent, 5 px in.
  EXPECT_TRUE(run_is(g, 5 + 3, top + 10 + 19, kAccent, 3, 4));
  EXPECT_FALSE(run_is(g, 5 + 3, top + 10 + 42 + 19, kAccent, 3, 4));
  // The contextual strip at W - 48: one entry in the accent, between the bars.
  const int column = 1600 - 48 + 5 + 3;
  const int accent_run = longest_vertical_run(g, column, top, status_top, kAccent);
  EXPECT_GE(accent_run, 30);
  EXPECT_LE(accent_run, 38);
  EXPECT_EQ(longest_vertical_run(g, column, 0, top, kAccent), 0);
  // The tool strip: 44 x 259 at the viewport's corner + 8, the select button in the accent.
  EXPECT_TRUE(run_is(g, sx + 20, sy + 6 + 32 + 5, kRaised));
  EXPECT_TRUE(run_is(g, sx + 20, sy + 259 - 3, kRaised));
  EXPECT_FALSE(run_is(g, sx + 20, sy + 259 + 3, kRaised));
  EXPECT_TRUE(run_is(g, sx + 44 - 8, sy + 120, kRaised, 5));
  EXPECT_FALSE(run_is(g, sx + 44 + 2, sy + 120, kRaised, 5));
  // The pill: 217 x 38, 8 px in from the viewport's top right.
  EXPECT_TRUE(run_is(g, pill_x + 217 - 8, pill_y + 19, kRaised));
  EXPECT_FALSE(run_is(g, pill_x + 217 + 2, pill_y + 19, kRaised));
  EXPECT_TRUE(run_is(g, pill_x + 100, pill_y + 38 - 3, kRaised));
  EXPECT_FALSE(run_is(g, pill_x + 100, pill_y + 38 + 2, kRaised));

  // "File" opens a menu window below it; a second click closes it.
  const int file_x = static_cast<int>((m.file_min.x + m.file_max.x) / 2.0F);
  const int file_y = fh / 2;
  const int bx0 = static_cast<int>(m.file_min.x);
  const Grab closed = g;
  input.click(file_x, file_y);
  auto opened = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return changed_share(closed, f, bx0, fh + 6, bx0 + 120, fh + 80) > 0.3;
  });
  ASSERT_TRUE(opened) << run->out();
  write_png(*opened, "editor-chrome-file-menu.png");
  // Nothing above the bar's bottom moved but the label's highlight.
  input.click(file_x, file_y);
  auto shut = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return changed_share(closed, f, bx0, fh + 6, bx0 + 120, fh + 80) < 0.02;
  });
  ASSERT_TRUE(shut) << run->out();

  // Obstacles held under the pointer for 200 ms: three 32-px buttons, 3 px apart in 6 px of
  // padding (114 x 44 px), 4 px to its right. The button's tooltip, which opens below and right
  // of the pointer, shows only until the fly-out is open: then the fly-out's lower half shows
  // its own surface between the buttons, and nothing lies below it.
  const int fx = sx + 6 + 32 + 4;
  const int fy = sy + 6 + 43;
  const Grab before_flyout = *shut;
  input.move(sx + 6 + 16, fy + 16);
  std::this_thread::sleep_for(200ms);
  const auto lower_half_clear = [&](const Grab& f) {
    for (const int gap : {fx + 3, fx + 39, fx + 74, fx + 110}) {
      if (longest_vertical_run(f, gap, fy + 22, fy + 37, kRaised) < 14) return false;
    }
    return changed_share(before_flyout, f, fx, fy + 47, fx + 110, fy + 56) < 0.05;
  };
  auto flyout = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return changed_share(before_flyout, f, fx + 8, fy + 4, fx + 100, fy + 18) > 0.2 &&
           changed_share(before_flyout, f, fx + 104, fy + 4, fx + 112, fy + 18) > 0.2 &&
           changed_share(before_flyout, f, fx + 117, fy + 4, fx + 140, fy + 18) < 0.05 &&
           changed_share(before_flyout, f, fx + 8, fy - 12, fx + 100, fy - 2) < 0.05 &&
           lower_half_clear(f);
  });
  if (!flyout) {
    if (auto last = grab(display_.get(), window)) {
      write_png(*last, "editor-chrome-flyout-timeout.png");
    }
  }
  ASSERT_TRUE(flyout) << run->out();
  write_png(*flyout, "editor-chrome-obstacles-flyout.png");

  // The strip's Scene icon switches the left pane: the highlight moves and the pane redraws.
  input.move(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
  auto before_scene = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return !run_is(f, fx + 114 - 8, fy + 10, kRaised, 5);
  });
  ASSERT_TRUE(before_scene);
  input.click(24, top + 10 + 42 + 19);
  auto scene = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return run_is(f, 5 + 3, top + 10 + 42 + 19, kAccent, 3, 4) &&
           !run_is(f, 5 + 3, top + 10 + 19, kAccent, 3, 4) &&
           changed_share(*before_scene, f, 60, top + 4, std::max(canvas.x - 40, 80), top + 40) >
               0.02;
  });
  ASSERT_TRUE(scene) << run->out();
  write_png(*scene, "editor-chrome-scene-pane.png");

  // F1: the 640 x 520 cheat sheet, centred.
  input.move(canvas.x + canvas.width / 2, canvas.y + canvas.height - 10);
  const int cx0 = 800 - 320;
  const int cy0 = 450 - 260;
  input.key(XK_F1);
  auto sheet = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return run_is(f, cx0 + 3, 450, kRaised, 5, 3) && run_is(f, cx0 + 640 - 8, 450, kRaised, 5, 3) &&
           run_is(f, 800, cy0 + 520 - 4, kRaised, 5, 3) && run_is(f, 800, cy0 + 3, kSurface, 5, 3);
  });
  ASSERT_TRUE(sheet) << run->out();
  write_png(*sheet, "editor-chrome-cheat-sheet.png");
  const Grab& s = *sheet;
  EXPECT_FALSE(run_is(s, cx0 - 6, 450, kRaised, 5, 3));
  EXPECT_FALSE(run_is(s, cx0 + 640 + 1, 450, kRaised, 5, 3));
  // It holds the keyboard while focused: F1 again, as its hint says, closes it.
  input.key(XK_F1);
  auto gone = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
    return !run_is(f, cx0 + 3, 450, kRaised, 5, 3) && !run_is(f, cx0 + 640 - 8, 450, kRaised, 5, 3);
  });
  ASSERT_TRUE(gone) << run->out();

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

TEST_F(EditorChromeWindow, WholeChromeAtTwoSizesWithAboutWarningCardAndHud) {
  Started shown = start_wide();
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const Window window = shown.window;
  const CanvasPlace canvas = *shown.place;
  FakeInput input(display_.get(), window);
  const auto in_canvas = [&](int x, int y) {
    return x >= canvas.x && x < canvas.x + canvas.width && y >= canvas.y &&
           y < canvas.y + canvas.height;
  };

  // Help, then its About item: the dialog, 520 x 520, centred.
  {
    const ChromeMetrics m = measure_chrome(1600.0F, 900.0F);
    const int fh = static_cast<int>(m.frame_height);
    input.click(static_cast<int>((m.help_min.x + m.help_max.x) / 2.0F), fh / 2);
    input.click(static_cast<int>(m.help_min.x) + 40, fh + 15);
    const int ax0 = 800 - 260;
    const int ay0 = 450 - 260;
    auto about = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
      return run_is(f, ax0 + 3, 450, kSurface, 5, 3) &&
             run_is(f, ax0 + 520 - 8, 450, kSurface, 5, 3) &&
             run_is(f, 800, ay0 + 520 - 4, kSurface, 5, 3);
    });
    ASSERT_TRUE(about) << run->out();
    write_png(*about, "editor-chrome-about.png");
    for (const auto& [x, y] :
         {std::pair{ax0 - 7, 450}, std::pair{ax0 + 521, 450}, std::pair{800, ay0 + 522}}) {
      if (in_canvas(x, y) && in_canvas(x + 5, y)) {
        EXPECT_FALSE(run_is(*about, x, y, kSurface, 5, 1)) << x << "," << y;
      }
    }
    // Escape closes it while it has the focus (given by a click on its title bar).
    // A busy editor can take the key before the click that focuses the box; both are given
    // again while it stays.
    std::optional<Grab> about_gone;
    for (int attempt = 0; attempt < 3 && !about_gone; ++attempt) {
      input.click(ax0 + 120, ay0 + 8);
      input.key(XK_Escape);
      about_gone = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
        return !run_is(f, ax0 + 3, 450, kSurface, 5, 3) ||
               !run_is(f, ax0 + 520 - 8, 450, kSurface, 5, 3);
      });
    }
    ASSERT_TRUE(about_gone) << run->out();

    // I with nothing selected: the warning card over the status bar, gone within 5.3 s.
    input.move(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    const auto warned_at = std::chrono::steady_clock::now();
    input.key(XK_i);
    input.move(5, fh + 30);
    const auto has_warning = [&](const Grab& f) {
      for (int y = 900 - fh; y < 900; ++y) {
        for (int x = 0; x < 1600; ++x) {
          if (channel_distance(f.at(x, y), kWarning) <= 10) return true;
        }
      }
      return false;
    };
    auto card = wait_for_frame(display_.get(), window, 10s, has_warning);
    ASSERT_TRUE(card) << run->out();
    write_png(*card, "editor-chrome-warning-card.png");
    auto card_gone =
        wait_for_frame(display_.get(), window, 20s, [&](const Grab& f) { return !has_warning(f); });
    ASSERT_TRUE(card_gone) << run->out();
    // Polling a loaded machine adds its own delay: only a card that outlived its time by far
    // counts.
    EXPECT_LT(std::chrono::steady_clock::now() - warned_at, 5300ms + 5s);

    // Ctrl+Alt+P: the HUD, 10 px in from the work area's (below the menu bar) top right.
    const Grab before = *card_gone;
    const auto ctrl_alt_p = [this] {
      const KeyCode ctrl = XKeysymToKeycode(display_.get(), XK_Control_L);
      const KeyCode alt = XKeysymToKeycode(display_.get(), XK_Alt_L);
      const KeyCode p = XKeysymToKeycode(display_.get(), XK_p);
      for (const KeyCode code : {ctrl, alt, p}) XTestFakeKeyEvent(display_.get(), code, True, 0);
      XFlush(display_.get());
      std::this_thread::sleep_for(150ms);
      for (const KeyCode code : {p, alt, ctrl}) XTestFakeKeyEvent(display_.get(), code, False, 0);
      XFlush(display_.get());
      std::this_thread::sleep_for(150ms);
    };
    ctrl_alt_p();
    const int right = 1600 - 10;
    const int hud_top = fh + 10;
    // The HUD's text appears left of `right`; nothing right of it or above its top changes.
    auto hud = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
      return changed_share(before, f, right - 400, hud_top, right, hud_top + 24) > 0.02;
    });
    if (!hud) {
      if (auto last = grab(display_.get(), window))
        write_png(*last, "editor-chrome-hud-timeout.png");
    }
    ASSERT_TRUE(hud) << run->out();
    write_png(*hud, "editor-chrome-hud.png");
    EXPECT_LT(changed_share(before, *hud, right + 1, hud_top, 1600, hud_top + 60), 0.01);
    EXPECT_LT(changed_share(before, *hud, right - 400, fh + 5, right, hud_top - 1), 0.01);
    // Hidden again: it would cover the contextual strip below.
    ctrl_alt_p();
    auto hud_gone = wait_for_frame(display_.get(), window, 30s, [&](const Grab& f) {
      return changed_share(before, f, right - 400, hud_top, right, hud_top + 24) < 0.01;
    });
    ASSERT_TRUE(hud_gone) << run->out();
  }

  // The bars and strips at two sizes: the workspace's band under the menu bar, the strips'
  // active entries below the toolbar, the status bar along the bottom edge, one frame high, with
  // the workspace dot at its left in the workspace's colour.
  for (const auto& [width, height] : {std::pair{1600, 900}, std::pair{700, 600}}) {
    if (width != 1600) {
      XResizeWindow(display_.get(), window, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
      XFlush(display_.get());
    }
    const ChromeMetrics m = measure_chrome(static_cast<float>(width), static_cast<float>(height));
    const int fh = static_cast<int>(m.frame_height);
    const int top = static_cast<int>(m.frame_height + m.frame_with_spacing);
    const int status_top = height - fh;
    input.move(width / 2, 2);
    auto g = wait_for_frame(display_.get(), window, 60s,
                            [&, width = width, height = height](const Grab& f) {
                              return f.width == width && f.height == height &&
                                     run_is(f, 5 + 3, top + 10 + 19, kAccent, 3, 4);
                            });
    ASSERT_TRUE(g) << width << " " << run->out();
    write_png(*g, "editor-chrome-whole-" + std::to_string(width) + ".png");
    EXPECT_TRUE(run_is(*g, width / 2, fh + 1, kSimulationBadge, 5, 3)) << width;
    int dot = 0;
    for (int x = 0; x < 60; ++x) {
      for (int y = status_top; y < height; ++y) {
        dot += channel_distance(g->at(x, y), kSimulationBadge) <= 12 ? 1 : 0;
      }
    }
    EXPECT_GT(dot, 4) << width;
    EXPECT_EQ(longest_vertical_run(*g, 5 + 3, 0, top, kAccent), 0) << width;
    const int column = width - 48 + 5 + 3;
    const int accent_run = longest_vertical_run(*g, column, top, status_top, kAccent);
    EXPECT_GE(accent_run, 30) << width;
    EXPECT_LE(accent_run, 38) << width;
  }

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
