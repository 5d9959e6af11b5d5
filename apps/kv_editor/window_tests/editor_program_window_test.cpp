// The real kv_editor under its own X server: its window found by process id, its frames read
// back with XGetImage, resized and closed the way a window manager would ask.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_runner.h"
#include "test_support_temp_dir.h"
#include "ui/theme_palette.h"
#include "window_tests/window_test_support.h"
#include "window_tests/xvfb_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace {

namespace fs = std::filesystem;
using kv::headless::testing::ProgramRun;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t kDarkBackground = 0x0D1117;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct XDisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

std::optional<unsigned long> window_pid(Display* d, Window w, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> pid;
  if (data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
    pid = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The top-level window whose _NET_WM_PID is `pid`; 0 when there is none yet.
Window find_window_of(Display* d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    const auto p = window_pid(d, children[i], pid_atom);
    if (p && *p == static_cast<unsigned long>(pid)) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Grab {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, top-down
  std::uint32_t at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return rgb[static_cast<std::size_t>(y) * width + x];
  }
};

std::optional<Grab> grab(Display* d, Window w) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Grab g;
  g.width = attributes.width;
  g.height = attributes.height;
  g.rgb.resize(static_cast<std::size_t>(g.width) * g.height);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      g.rgb[static_cast<std::size_t>(y) * g.width + x] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU;
    }
  }
  XDestroyImage(image);
  return g;
}

int channel_distance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  }
  return worst;
}

// Polls the window's picture until `ready` holds for it, within `timeout`.
std::optional<Grab> wait_for_frame(Display* d, Window w, std::chrono::seconds timeout,
                                   const std::function<bool(const Grab&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto g = grab(d, w); g && ready(*g)) return g;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

void write_png(const Grab& g, const std::string& name) {
  std::vector<std::uint8_t> rgba(g.rgb.size() * 4);
  for (std::size_t i = 0; i < g.rgb.size(); ++i) {
    rgba[i * 4] = static_cast<std::uint8_t>(g.rgb[i] >> 16);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(g.rgb[i] >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(g.rgb[i]);
    rgba[i * 4 + 3] = 0xFF;
  }
  const auto path = fs::path(kv::test::artifact_dir()) / name;
  stbi_write_png(path.string().c_str(), g.width, g.height, 4, rgba.data(), g.width * 4);
  std::printf("frame written to %s\n", path.string().c_str());
}

// Both axes cross the middle of the picture: off the background right beside the centre.
bool axes_at_centre(const Grab& g) {
  const int cx = g.width / 2;
  const int cy = g.height / 2;
  const auto tinted = [&](int x, int y) {
    for (int d = -1; d <= 1; ++d) {
      if (channel_distance(g.at(x + d, y), kDarkBackground) > 4 ||
          channel_distance(g.at(x, y + d), kDarkBackground) > 4) {
        return true;
      }
    }
    return false;
  };
  return tinted(cx, cy - g.height / 4) && tinted(cx - g.width / 4, cy);
}

// Takes in what the program has written so far (the wait looks for a text it never writes).
void read_output(ProgramRun& run) { (void)run.wait_for_output("\x01", 20ms); }

// Where the editor last logged its canvas: "canvas viewport: X,Y WxH".
struct CanvasPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<CanvasPlace> logged_canvas(const std::string& out) {
  const std::string key = "canvas viewport: ";
  const auto at = out.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  CanvasPlace p;
  if (std::sscanf(out.c_str() + at + key.size(), "%d,%d %dx%d", &p.x, &p.y, &p.width, &p.height) !=
          4 ||
      p.width <= 0 || p.height <= 0) {
    return std::nullopt;
  }
  return p;
}

Grab crop(const Grab& g, const CanvasPlace& p) {
  Grab c;
  c.width = p.width;
  c.height = p.height;
  c.rgb.reserve(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) c.rgb.push_back(g.at(p.x + x, p.y + y));
  }
  return c;
}

// At least a quarter of the picture is the background.
bool partly_background(const Grab& g) {
  std::size_t hits = 0;
  for (const auto c : g.rgb) hits += channel_distance(c, kDarkBackground) <= 1 ? 1 : 0;
  return hits * 4 > g.rgb.size();
}

// Around the default room (walls at 5 m), where no ray reaches: cell centres are the
// background, whole-metre points stand off it.
void check_grid_outside_the_room(const Grab& g, const kv::editor::CanvasCamera& camera) {
  const auto screen = [&](float wx, float wy) {
    const auto s =
        camera.world_to_screen({wx, wy}, static_cast<float>(g.width), static_cast<float>(g.height));
    return std::pair<int, int>{static_cast<int>(std::floor(s.x)),
                               static_cast<int>(std::floor(s.y))};
  };
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {6.5F, 0.5F}, {-7.5F, 1.5F}, {7.5F, -4.5F}, {-6.5F, -5.5F}}) {
    const auto [x, y] = screen(wx, wy);
    EXPECT_LE(channel_distance(g.at(x, y), kDarkBackground), 1)
        << "cell centre (" << wx << ", " << wy << ")";
  }
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {7.0F, 1.0F}, {-7.0F, 3.0F}, {8.0F, -5.0F}, {-6.0F, -1.0F}}) {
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

void close_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// /proc/<pid>/stat's user plus system time, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Input as a user gives it, through the X server's test extension: the pointer moves in root
// coordinates, keys go to the focused window.
class FakeInput {
 public:
  FakeInput(Display* d, Window w) : d_(d) {
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &origin_x_, &origin_y_, &child);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XFlush(d);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), origin_x_ + x, origin_y_ + y, CurrentTime);
    settle();
  }
  void click(int x, int y) {
    move(x, y);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    settle();
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    settle();
  }
  void key(KeySym sym, KeySym modifier = NoSymbol) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode mod = modifier != NoSymbol ? XKeysymToKeycode(d_, modifier) : 0;
    if (mod != 0) XTestFakeKeyEvent(d_, mod, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    settle();
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (mod != 0) XTestFakeKeyEvent(d_, mod, False, CurrentTime);
    settle();
  }

 private:
  // A few of the editor's frames between steps, as a hand would leave them.
  void settle() {
    XFlush(d_);
    std::this_thread::sleep_for(150ms);
  }

  Display* d_;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

class EditorProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(xvfb_.start(&error, "1600x900x24")) << error;
    display_env_.emplace("DISPLAY", xvfb_.display().c_str());
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    ASSERT_NE(display_, nullptr);
    fs::create_directories(app_dir());
    write_prefs(json::object());
  }

  // Dark theme, no update check, the camera saved at zoom 1 on the origin; then `extra`.
  void write_prefs(const json& extra) {
    json prefs{{"theme_choice", "dark"},      {"update.check_on_launch", false},
               {"canvas.camera.saved", true}, {"canvas.camera.zoom", 1.0},
               {"canvas.camera.pan_x", 0.0},  {"canvas.camera.pan_y", 0.0}};
    prefs.update(extra);
    std::ofstream(app_dir() / "editor_prefs.json") << prefs.dump();
  }

  struct Started {
    std::unique_ptr<ProgramRun> run;
    Window window = 0;
    std::optional<CanvasPlace> place;  // the canvas, where the editor logged it
    std::optional<Grab> first;
  };
  // Starts the editor and waits for its window and for the first frame at the default width
  // whose canvas is partly the background. A child that hangs is killed by its pid when the
  // run goes out of scope.
  Started start_shown() {
    Started s;
    s.run = start();
    s.window = wait_for_window(*s.run);
    if (s.window == 0) return s;
    s.first = wait_for_frame(display_.get(), s.window, 90s, [&](const Grab& g) {
      read_output(*s.run);
      s.place = logged_canvas(s.run->out() + s.run->err());
      return s.place && g.width == 1280 && partly_background(crop(g, *s.place));
    });
    return s;
  }

  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }

  std::unique_ptr<ProgramRun> start() {
    return std::make_unique<ProgramRun>(
        KV_EDITOR_PATH, std::vector<std::string>{"--workspace", "simulation", "--port", "0"});
  }

  Window wait_for_window(const ProgramRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const Window w = find_window_of(display_.get(), run.pid()); w != 0) return w;
      std::this_thread::sleep_for(100ms);
    }
    return 0;
  }

  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  kv::test::ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  kv::test::XvfbDisplay xvfb_;
  std::optional<kv::test::ScopedEnv> display_env_;
  std::unique_ptr<Display, XDisplayCloser> display_;
};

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

  XResizeWindow(display_.get(), window, 1000, 600);
  XFlush(display_.get());
  const CanvasPlace before = *place;
  auto resized = wait_for_frame(display_.get(), window, 60s, [&](const Grab& g) {
    read_output(*run);
    place = logged_canvas(run->out() + run->err());
    return g.width == 1000 && g.height == 600 && place && place->width < before.width &&
           axes_at_centre(crop(g, *place));
  });
  ASSERT_TRUE(resized) << run->out();
  write_png(*resized, "editor-program-resized-frame.png");

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(10s), 0) << run->out() << run->err();
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved["window.width"], 1000);
  EXPECT_EQ(saved["window.height"], 600);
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
  EXPECT_TRUE(second->wait_for_output("window created: 1000x600\n", 5s)) << second->out();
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
  const auto near_wall = [&](const Grab& g) { return wall_distance(g, mx, my); };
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

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(10s), 0) << run->out() << run->err();
}

}  // namespace
