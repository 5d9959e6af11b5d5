// The Settings view's "Show grid" in the real kv_editor under its own X server: switched off,
// the canvas loses its grid at once and still has none after a restart; switched on again, the
// grid is back. Where the switch lies is laid out headless with the editor's own drawing code.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "view_models/canvas_camera.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

constexpr int kShowGridWidth = 1280;
constexpr int kShowGridHeight = 720;

// Whole-metre points around the default room (walls at 5 m), where no ray reaches and clear of
// the tool strip in the canvas's top-left corner, under the saved camera (zoom 1 at the origin).
const std::vector<std::pair<float, float>> kGridPoints = {
    {7.0F, 1.0F}, {-6.0F, 4.0F}, {8.0F, -5.0F}, {-6.0F, -1.0F}, {7.0F, -3.0F}, {-7.0F, 2.0F}};

// How many of the grid points stand off the background within a pixel of where they fall.
int grid_points_drawn(const Grab& canvas) {
  const kv::editor::CanvasCamera camera;
  int drawn = 0;
  for (const auto& [wx, wy] : kGridPoints) {
    const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(canvas.width),
                                          static_cast<float>(canvas.height));
    const int x = static_cast<int>(std::floor(s.x));
    const int y = static_cast<int>(std::floor(s.y));
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        best = std::max(best, channel_distance(canvas.at(x + dx, y + dy), kDarkBackground));
      }
    }
    drawn += best > 1 ? 1 : 0;
  }
  return drawn;
}

class ShowGridWindow : public EditorProgramFixture {
 protected:
  // Where the strip's Settings entry and the view's "Show grid" box are.
  void lay_out() {
    const EditorGuiMetrics m = editor_gui_metrics();
    const DefaultPanes panes =
        default_panes(m, static_cast<float>(kShowGridWidth), static_cast<float>(kShowGridHeight));
    const float strip_height = static_cast<float>(kShowGridHeight) - panes.top - m.frame_height;
    HeadlessEditorGui gui(
        ImVec2(static_cast<float>(kShowGridWidth), static_cast<float>(kShowGridHeight)));
    const auto icon = settings_icon_centre(gui, panes.top, strip_height);
    ASSERT_TRUE(icon);
    settings_icon_ = *icon;
    HeadlessSettingsView view(panes);
    // The label's place is the box's: a click there switches it.
    const auto at = view.place_of(gui, U"Show grid", true);
    ASSERT_TRUE(at);
    show_grid_ = *at;
    ASSERT_EQ(view.store().get_bool("show_grid"), false);
  }

  // Opens the Settings view and clicks "Show grid"; the pointer then rests off the canvas.
  void switch_grid(Window window) {
    FakeInput input(display_.get(), window);
    input.click(settings_icon_.first, settings_icon_.second);
    input.click(show_grid_.first, show_grid_.second);
    input.move(kShowGridWidth - 8, kShowGridHeight - 4);
  }

  // The canvas of the frames within `within`: the first one whose grid points are all drawn
  // (`shown`) or none of them.
  std::optional<Grab> wait_for_grid(const Started& s, bool shown, std::chrono::seconds within) {
    return wait_for_frame(display_.get(), s.window, within, [&](const Grab& g) {
      const int drawn = grid_points_drawn(crop(g, *s.place));
      return shown ? drawn == static_cast<int>(kGridPoints.size()) : drawn == 0;
    });
  }

  std::pair<int, int> settings_icon_;
  std::pair<int, int> show_grid_;
};

TEST_F(ShowGridWindow, SwitchedOffTheGridIsGoneAtOnceAndAfterARestartUntilSwitchedOn) {
  ASSERT_NO_FATAL_FAILURE(lay_out());
  {
    Started shown = start_shown(default_args(), kShowGridWidth);
    ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
    ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
    // No "show_grid" saved yet: the grid is drawn.
    const auto with_grid = wait_for_grid(shown, true, 30s);
    ASSERT_TRUE(with_grid) << "no grid before the switch";

    switch_grid(shown.window);
    const auto without = wait_for_grid(shown, false, 30s);
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "show-grid-off.png");
    ASSERT_TRUE(without) << "the grid is still drawn after \"Show grid\" was switched off";
    close_window(display_.get(), shown.window);
    EXPECT_EQ(shown.run->wait_exit(60s), 0) << shown.run->out() << shown.run->err();
  }
  const json saved = json::parse(read_all(app_dir() / "shell_prefs.json"));
  EXPECT_EQ(saved["show_grid"], false) << saved.dump();

  Started again = start_shown(default_args(), kShowGridWidth);
  ASSERT_NE(again.window, 0U) << again.run->out() << again.run->err();
  ASSERT_TRUE(again.first) << again.run->out() << again.run->err();
  // The running editor's frames for a while: none of them shows the grid.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int frames = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto g = grab(display_.get(), again.window)) {
      ++frames;
      ASSERT_EQ(grid_points_drawn(crop(*g, *again.place)), 0) << "the grid is back after a restart";
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GT(frames, 0);
  write_png(*grab(display_.get(), again.window), "show-grid-restarted.png");

  switch_grid(again.window);
  const auto back = wait_for_grid(again, true, 30s);
  if (auto g = grab(display_.get(), again.window)) write_png(*g, "show-grid-on.png");
  EXPECT_TRUE(back) << "the grid did not come back when switched on";
  close_window(display_.get(), again.window);
  EXPECT_EQ(again.run->wait_exit(60s), 0) << again.run->out() << again.run->err();
  EXPECT_EQ(json::parse(read_all(app_dir() / "shell_prefs.json"))["show_grid"], true);
}

}  // namespace
