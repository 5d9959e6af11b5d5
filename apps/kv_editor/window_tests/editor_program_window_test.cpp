// The real kv_editor under its own X server: its window found by process id, its frames read
// back with XGetImage, resized and closed the way a window manager would ask.

#include <gtest/gtest.h>
#include <signal.h>

#include "ui/theme_palette.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

// Around the default room (walls at 5 m), where no ray reaches and clear of the tool strip in
// the canvas's top-left corner: cell centres are the background, whole-metre points stand off
// it.
void check_grid_outside_the_room(const Grab& g, const kv::editor::CanvasCamera& camera) {
  const auto screen = [&](float wx, float wy) {
    const auto s =
        camera.world_to_screen({wx, wy}, static_cast<float>(g.width), static_cast<float>(g.height));
    return std::pair<int, int>{static_cast<int>(std::floor(s.x)),
                               static_cast<int>(std::floor(s.y))};
  };
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {6.5F, 0.5F}, {-5.5F, 3.5F}, {7.5F, -4.5F}, {-6.5F, -5.5F}}) {
    const auto [x, y] = screen(wx, wy);
    EXPECT_LE(channel_distance(g.at(x, y), kDarkBackground), 1)
        << "cell centre (" << wx << ", " << wy << ")";
  }
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {7.0F, 1.0F}, {-6.0F, 4.0F}, {8.0F, -5.0F}, {-6.0F, -1.0F}}) {
    const auto [x, y] = screen(wx, wy);
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        best = std::max(best, channel_distance(g.at(x + dx, y + dy), kDarkBackground));
      }
    }
    EXPECT_GT(best, 1) << "grid point (" << wx << ", " << wy << ")";
  }
}

// The dark theme's canvas colours the first frames must show.
constexpr std::uint32_t kRulerBackground = 0x151E28;
constexpr std::uint32_t kFirstEcho = 0xFF5C49;
constexpr std::uint32_t kSensorBody = 0x50C878;  // the default sensor's own colour

// How far from `colour` the closest pixel within `reach` of (x, y) is.
int nearest_distance(const Grab& g, int x, int y, std::uint32_t colour, int reach) {
  int best = 255;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      best = std::min(best, channel_distance(g.at(x + dx, y + dy), colour));
    }
  }
  return best;
}

// The share of the pixels of [x0, x1) x [y0, y1) within 2 of `colour`.
double share_of(const Grab& g, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  std::size_t hits = 0;
  std::size_t total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ++total;
      hits += channel_distance(g.at(x, y), colour) <= 2 ? 1 : 0;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(total);
}

// Of the room's cell centres that the rays tint, how many, and how many of them lean to the
// first echo's red.
std::pair<int, int> tinted_and_red_cell_centres(const Grab& canvas) {
  int tinted = 0;
  int red = 0;
  for (const std::uint32_t c : room_cell_centres(canvas)) {
    if (channel_distance(c, kDarkBackground) <= 8) continue;
    ++tinted;
    const int r = static_cast<int>((c >> 16) & 0xFF);
    const int g = static_cast<int>((c >> 8) & 0xFF);
    const int b = static_cast<int>(c & 0xFF);
    red += r >= g + 20 && r >= b + 20 ? 1 : 0;
  }
  return {tinted, red};
}

class EditorProgramWindow : public EditorProgramFixture {};

TEST_F(EditorProgramWindow, DrawsFollowsAResizeAndSavesItsSizeWhenClosed) {
  fs::remove(fs::current_path() / "imgui.ini");
  Started shown = start_shown();
  const auto& run = shown.run;
  const Window window = shown.window;
  auto& place = shown.place;
  const auto& first = shown.first;
  ASSERT_NE(window, 0U) << run->out() << run->err();
  ASSERT_TRUE(first) << run->out() << run->err();
  // The canvas lies in its leaf of the docked area, inside its rulers.
  write_png(*first, "editor-program-first-frame.png");
  EXPECT_EQ(first->width, 1280);
  EXPECT_EQ(first->height, 720);
  EXPECT_GT(place->x, 48 + 24);
  EXPECT_GT(place->y, 24);
  EXPECT_LT(place->x + place->width, 1280 - 48);
  EXPECT_LT(place->y + place->height, 720);
  kv::editor::CanvasCamera camera;  // the saved one: zoom 1 at the origin
  check_grid_outside_the_room(crop(*first, *place), camera);

  const long ticks_before = cpu_ticks(run->pid());
  std::this_thread::sleep_for(5s);
  const long ticks_after = cpu_ticks(run->pid());
  std::printf("idle editor CPU over 5 s: %.1f %%\n",
              100.0 * static_cast<double>(ticks_after - ticks_before) /
                  static_cast<double>(::sysconf(_SC_CLK_TCK)) / 5.0);

  XResizeWindow(display_.get(), window, 1100, 640);
  XFlush(display_.get());
  const CanvasPlace before = *place;
  auto resized = wait_for_frame(display_.get(), window, 60s, [&](const Grab& g) {
    read_output(*run);
    place = logged_canvas(run->out() + run->err());
    return g.width == 1100 && g.height == 640 && place && place->width < before.width &&
           axes_at_centre(crop(g, *place));
  });
  ASSERT_TRUE(resized) << run->out();
  write_png(*resized, "editor-program-resized-frame.png");

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved["window.width"], 1100);
  EXPECT_EQ(saved["window.height"], 640);
  EXPECT_EQ(saved["canvas.camera.zoom"], 1.0);
  const json layout = json::parse(read_all(app_dir() / "layout.json"));
  EXPECT_TRUE(layout.dump().find("##split_left") != std::string::npos) << layout.dump();
  EXPECT_TRUE(layout.dump().find("##split_right") != std::string::npos) << layout.dump();
  EXPECT_TRUE(layout.dump().find("##split_animation") != std::string::npos) << layout.dump();
  EXPECT_TRUE(!fs::exists(app_dir() / "instances") || fs::is_empty(app_dir() / "instances"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "imgui.ini"));

  // The next start opens at the saved size.
  auto second = start();
  ASSERT_TRUE(second->wait_for_output("window created: ", 90s)) << second->out();
  EXPECT_TRUE(second->wait_for_output("window created: 1100x640\n", 5s)) << second->out();
  const Window again = wait_for_window(*second);
  ASSERT_NE(again, 0U);
  close_window(display_.get(), again);
  EXPECT_EQ(second->wait_exit(60s), 0) << second->out() << second->err();
}

TEST_F(EditorProgramWindow, WithoutAUsableVideoDriverItFailsAndSavesNothing) {
  fs::remove(app_dir() / "editor_prefs.json");
  kv::test::ScopedEnv dummy("SDL_VIDEODRIVER", "dummy");
  auto run = start();
  EXPECT_EQ(run->wait_exit(60s), 1) << run->out() << run->err();
  EXPECT_NE(run->out().find("[error] [kv] SDL_CreateWindow failed: "), std::string::npos)
      << run->out();
  EXPECT_FALSE(fs::exists(app_dir() / "editor_prefs.json"));
}

// The console log piped into a reader that goes away (`kv_editor | head`) must not end the
// editor: it says so once on standard error and goes on until its window is closed.
TEST_F(EditorProgramWindow, GoesOnWhenTheReaderOfItsConsoleGoesAway) {
  auto run = start();
  run->close_output();
  const Window window = wait_for_window(*run);
  ASSERT_NE(window, 0U) << run->err();
  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->err();
  const std::string warning =
      "warning: standard output is closed; the log is no longer written there\n";
  const auto at = run->err().find(warning);
  EXPECT_NE(at, std::string::npos) << run->err();
  EXPECT_EQ(run->err().find(warning, at + 1), std::string::npos) << run->err();
}

TEST_F(EditorProgramWindow, DrawnWallAppearsBehindTheSensorAndGoesOnUndo) {
  write_prefs({{"tools.last_obstacle", "obstacle_line"}});
  Started shown = start_shown();
  const auto& run = shown.run;
  const Window window = shown.window;
  auto& place = shown.place;
  const auto& first = shown.first;
  ASSERT_NE(window, 0U) << run->out() << run->err();
  ASSERT_TRUE(first) << run->out() << run->err();

  // Window pixels of a world point under the saved camera (zoom 1 at the origin).
  const kv::editor::CanvasCamera camera;
  const auto at = [&](float wx, float wy) {
    const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(place->width),
                                          static_cast<float>(place->height));
    return std::pair<int, int>{place->x + static_cast<int>(std::lround(s.x)),
                               place->y + static_cast<int>(std::lround(s.y))};
  };
  // Behind the sensor, which faces +x: no ray reaches the new wall.
  const auto [ax, ay] = at(-4.0F, -1.0F);
  const auto [bx, by] = at(-4.0F, 2.0F);
  const auto [mx, my] = at(-4.0F, 0.5F);
  const std::uint32_t wall = 0xE3EAF3;  // the dark palette's default entity colour
  // How far from the wall colour the closest pixel within one of (x, y) is.
  const auto wall_distance = [&](const Grab& g, int x, int y) {
    int best = 255;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        best = std::min(best, channel_distance(g.at(x + dx, y + dy), wall));
      }
    }
    return best;
  };
  const auto near_wall = [&, mx = mx, my = my](const Grab& g) { return wall_distance(g, mx, my); };
  // The west wall, which no ray reaches either, shows the colour the new one must have.
  const auto [wx, wy] = at(-5.0F, 0.5F);
  EXPECT_LE(wall_distance(*first, wx, wy), 40);
  EXPECT_GT(near_wall(*first), 60);

  FakeInput input(display_.get(), window);
  input.move(ax, ay);
  input.key(XK_o);
  input.click(ax, ay);
  input.click(bx, by);
  input.key(XK_Return);
  input.move(5, 5);  // the pointer off the canvas: no hover styling
  auto drawn = wait_for_frame(display_.get(), window, 30s,
                              [&](const Grab& g) { return near_wall(g) <= 40; });
  ASSERT_TRUE(drawn) << run->out();
  write_png(*drawn, "editor-program-drawn-wall.png");

  input.move(mx + 40, my);
  input.key(XK_z, XK_Control_L);
  input.move(5, 5);
  auto undone =
      wait_for_frame(display_.get(), window, 30s, [&](const Grab& g) { return near_wall(g) > 60; });
  ASSERT_TRUE(undone) << run->out();
  write_png(*undone, "editor-program-undone-wall.png");

  // The undo leaves unsaved changes, which a close would ask about; a stop signal asks nothing.
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

// The canvas as a user first sees it: the rulers' bands along its top and left edges, the rays
// of the first echoes in their colour, and, in the dots view, the dots of those echoes along the
// east wall and the sensor's body at the origin in its own colour.
TEST_F(EditorProgramWindow, RulersFirstEchoesAndTheSensorBodyShowInTheirColours) {
  Started shown = start_shown();
  const auto& run = shown.run;
  const Window window = shown.window;
  ASSERT_NE(window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const CanvasPlace place = *shown.place;
  constexpr int kDepth = 24;  // a ruler's depth

  auto rays = wait_for_frame(display_.get(), window, 30s, [&](const Grab& g) {
    const auto [tinted, red] = tinted_and_red_cell_centres(crop(g, place));
    return tinted >= 20 && red * 10 >= tinted * 9;
  });
  if (auto g = grab(display_.get(), window)) write_png(*g, "editor-program-rays-and-rulers.png");
  ASSERT_TRUE(rays) << "the rays are not drawn in the first echo's colour";
  // The bands: mostly their background, under ticks and labels; the corner box too.
  EXPECT_GE(
      share_of(*rays, place.x, place.y - kDepth, place.x + place.width, place.y, kRulerBackground),
      0.6);
  EXPECT_GE(
      share_of(*rays, place.x - kDepth, place.y, place.x, place.y + place.height, kRulerBackground),
      0.6);
  EXPECT_GE(share_of(*rays, place.x - kDepth, place.y - kDepth, place.x, place.y, kRulerBackground),
            0.3);

  // Window pixels of a world point under the saved camera (zoom 1 at the origin).
  const kv::editor::CanvasCamera camera;
  const auto at = [&](float wx, float wy) {
    const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(place.width),
                                          static_cast<float>(place.height));
    return std::pair<int, int>{place.x + static_cast<int>(std::lround(s.x)),
                               place.y + static_cast<int>(std::lround(s.y))};
  };
  const auto [ex, ey] = at(5.0F, 0.5F);  // the east wall, in front of the sensor
  const auto [hx, hy] = at(0.1F, 0.0F);  // the sensor's heading line
  const auto first_echo_dots = [&, ex = ex, ey = ey](const Grab& g) {
    // Inside the room, beside the wall: the dots overlap into a band of the echo's colour.
    return nearest_distance(g, ex - 2, ey, kFirstEcho, 1) <= 32;
  };
  EXPECT_FALSE(first_echo_dots(*rays)) << "the lines view draws dots";

  FakeInput input(display_.get(), window);
  input.move(place.x + place.width - 40, place.y + place.height - 40);
  input.key(XK_d);
  input.move(5, 5);  // the pointer off the canvas: no hover styling, no ruler marker
  auto dots = wait_for_frame(display_.get(), window, 30s, [&](const Grab& g) {
    return first_echo_dots(g) && tinted_and_red_cell_centres(crop(g, place)).first <= 3;
  });
  if (auto g = grab(display_.get(), window)) write_png(*g, "editor-program-dots-and-sensor.png");
  ASSERT_TRUE(dots) << "no dots in the first echo's colour along the east wall";
  EXPECT_LE(nearest_distance(*dots, hx, hy, kSensorBody, 1), 40) << "no sensor body at the origin";
  // Not the wall's colour, nor the background: the sensor's.
  EXPECT_GT(nearest_distance(*dots, at(0.0F, 3.0F).first, at(0.0F, 3.0F).second, kSensorBody, 1),
            60);

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
