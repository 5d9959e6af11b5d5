#pragma once
// The real kv_editor under its own X server, as the window tests drive it: its window found by
// process id, its frames read back with XGetImage, input given through the X server's test
// extension, and a fixture that starts it over a private settings folder.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <netinet/in.h>
#include <signal.h>
#include <stb/stb_image_write.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "panels/left_icon_strip.h"
#include "panels/settings_panel.h"
#include "panels/toast_overlay.h"
#include "platform/gui_keys.h"
#include "program_runner.h"
#include "services/preferences_store.h"
#include "settings/settings_json.h"
#include "shell/editor_panel_state.h"
#include "panels/editor_frame_layout.h"
#include "test_support_temp_dir.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"
#include "window_tests/window_test_support.h"
#include "window_tests/xvfb_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace kv::test::program {

namespace fs = std::filesystem;
using kv::headless::testing::ProgramRun;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr std::uint32_t kDarkBackground = 0x0D1117;

// The two default window sizes, for cases run at each.
struct WindowSize {
  const char* name;
  int width;
  int height;
};
inline constexpr WindowSize kDefaultWindowSizes[] = {{"1600x900", 1600, 900},
                                                     {"1280x720", 1280, 720}};

// By its name: a case's listed name stays the same from one run to the next.
inline void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.name; }
inline std::string window_size_case_name(const ::testing::TestParamInfo<WindowSize>& info) {
  return std::string("Window") + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct XDisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

inline std::optional<unsigned long> window_pid(Display* d, Window w, Atom pid_atom) {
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

// The top-level window whose _NET_WM_PID is `pid`, a child of `parent` or, under a window
// manager that framed it, of one of its children; 0 when there is none yet.
inline Window find_window_of(Display* d, pid_t pid, Window parent = 0, int depth = 2) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0;
  Window above = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (parent == 0) parent = DefaultRootWindow(d);
  if (XQueryTree(d, parent, &root, &above, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    const auto p = window_pid(d, children[i], pid_atom);
    if (p && *p == static_cast<unsigned long>(pid)) found = children[i];
  }
  for (unsigned int i = 0; i < count && found == 0 && depth > 1; ++i) {
    found = find_window_of(d, pid, children[i], depth - 1);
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

inline std::optional<Grab> grab(Display* d, Window w) {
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
  // The tests poll the whole window several times a second while the editor draws on the same
  // cores: a 32-bit picture in this machine's byte order with the usual masks is read row by row
  // from the image's own memory; any other layout pixel by pixel through Xlib.
  const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000U &&
                     image->green_mask == 0x00FF00U && image->blue_mask == 0x0000FFU &&
                     image->byte_order == LSBFirst && std::endian::native == std::endian::little;
  for (int y = 0; y < g.height; ++y) {
    std::uint32_t* row = g.rgb.data() + static_cast<std::size_t>(y) * g.width;
    if (plain) {
      std::memcpy(row, image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(g.width) * 4);
      for (int x = 0; x < g.width; ++x) row[x] &= 0xFFFFFFU;
    } else {
      for (int x = 0; x < g.width; ++x) {
        row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU;
      }
    }
  }
  XDestroyImage(image);
  return g;
}

inline int channel_distance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  }
  return worst;
}

// Polls the window's picture until `ready` holds for it, within `timeout`.
inline std::optional<Grab> wait_for_frame(Display* d, Window w, std::chrono::seconds timeout,
                                          const std::function<bool(const Grab&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto g = grab(d, w); g && ready(*g)) return g;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

inline void write_png(const Grab& g, const std::string& name) {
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

// The keys a saved project's "Default" action holds for one property of the entity named
// `entity`, as (time, value); none when the file or the track is not there.
inline std::vector<std::pair<float, float>> saved_keys(const std::string& text, const char* entity,
                                                       const char* property) {
  std::vector<std::pair<float, float>> keys;
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return keys;
  const json* track = &root;
  for (const char* step : {"animation", "actions", "Default", "entries", entity, property}) {
    if (!track->is_object() || !track->contains(step)) return keys;
    track = &(*track)[step];
  }
  for (const json& key : track->value("keys", json::array())) {
    keys.emplace_back(key.value("t", 0.0F), key.value("v", 0.0F));
  }
  return keys;
}

// Takes in what the program has written so far (the wait looks for a text it never writes).
inline void read_output(ProgramRun& run) { (void)run.wait_for_output("\x01", 20ms); }

// Everything the program has written so far, both streams.
inline std::string all_output(ProgramRun& run) {
  read_output(run);
  return run.out() + run.err();
}

// Where the editor last logged its canvas: "canvas viewport: X,Y WxH".
struct CanvasPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline std::optional<CanvasPlace> logged_canvas(const std::string& out) {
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

// The window point of a world point under the saved camera (zoom 1 at the origin), on the
// canvas where the editor logged it.
inline std::pair<int, int> canvas_point(const CanvasPlace& place, kv::core::Vec2 world) {
  const kv::editor::CanvasCamera camera;
  const auto s = camera.world_to_screen(world, static_cast<float>(place.width),
                                        static_cast<float>(place.height));
  return {place.x + static_cast<int>(std::lround(s.x)),
          place.y + static_cast<int>(std::lround(s.y))};
}

inline Grab crop(const Grab& g, const CanvasPlace& p) {
  Grab c;
  c.width = p.width;
  c.height = p.height;
  c.rgb.reserve(static_cast<std::size_t>(p.width) * p.height);
  const bool inside =
      p.x >= 0 && p.y >= 0 && p.x + p.width <= g.width && p.y + p.height <= g.height;
  for (int y = 0; y < p.height; ++y) {
    if (inside) {
      const auto* row = g.rgb.data() + static_cast<std::size_t>(p.y + y) * g.width + p.x;
      c.rgb.insert(c.rgb.end(), row, row + p.width);
      continue;
    }
    for (int x = 0; x < p.width; ++x) c.rgb.push_back(g.at(p.x + x, p.y + y));
  }
  return c;
}

// The colours at the cell centres inside the default room (walls at 5 m), clear of the
// sensor's body at the origin and of the grid's lines, under the saved camera (zoom 1 at the
// origin).
inline std::vector<std::uint32_t> room_cell_centres(const Grab& canvas) {
  const kv::editor::CanvasCamera camera;
  std::vector<std::uint32_t> colours;
  for (int cx = -4; cx <= 3; ++cx) {
    for (int cy = -4; cy <= 3; ++cy) {
      const float wx = static_cast<float>(cx) + 0.5F;
      const float wy = static_cast<float>(cy) + 0.5F;
      if (std::abs(wx) < 1.0F && std::abs(wy) < 1.0F) continue;
      const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(canvas.width),
                                            static_cast<float>(canvas.height));
      colours.push_back(
          canvas.at(static_cast<int>(std::floor(s.x)), static_cast<int>(std::floor(s.y))));
    }
  }
  return colours;
}

// Both axes cross the middle of the picture (a canvas centred on the origin): off the background
// right beside the centre.
inline bool axes_at_centre(const Grab& g) {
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

// The row of the boot splash's progress bar: 320 px wide, centred, its filled part (at least a
// tenth, the first stage's) in the accent colour (both themes') from its left end; none when
// the picture shows no splash.
inline std::optional<int> splash_progress_row(const Grab& g) {
  const std::uint32_t accent = kv::editor::ui::dark_palette().accent;
  const int left = g.width / 2 - 160;
  for (int y = g.height / 4; y < g.height * 3 / 4; ++y) {
    bool filled = true;
    for (int x = left + 3; x < left + 29 && filled; ++x) {
      filled = channel_distance(g.at(x, y), accent) <= 6;
    }
    if (filled) return y;
  }
  return std::nullopt;
}

// At least a quarter of the picture is the background.
inline bool partly_background(const Grab& g) {
  std::size_t hits = 0;
  for (const auto c : g.rgb) hits += channel_distance(c, kDarkBackground) <= 1 ? 1 : 0;
  return hits * 4 > g.rgb.size();
}

// The window's title as the window manager reads it (_NET_WM_NAME, UTF-8).
inline std::string title_of(Display* d, Window w) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

// Waits until the window's title satisfies `wanted`; `last` gets the title read last.
inline bool wait_for_title(Display* d, Window w,
                           const std::function<bool(const std::string&)>& wanted, std::string* last,
                           std::chrono::seconds within = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    *last = title_of(d, w);
    if (wanted(*last)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

inline void close_window(Display* d, Window w) {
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
inline long cpu_ticks(pid_t pid) {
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
  // The pointer moved to (x, y) at once, with no pause after it.
  void move_now(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), origin_x_ + x, origin_y_ + y, CurrentTime);
    XFlush(d_);
  }
  void click(int x, int y) {
    move(x, y);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    settle();
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    settle();
  }
  // Clicks at each place in turn, sent together with no pause: they reach the editor within
  // one of its frames.
  void clicks_at_once(const std::vector<std::pair<int, int>>& places) {
    for (const auto& [x, y] : places) {
      XTestFakeMotionEvent(d_, DefaultScreen(d_), origin_x_ + x, origin_y_ + y, CurrentTime);
      XTestFakeButtonEvent(d_, 1, True, CurrentTime);
      XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    }
    settle();
  }
  // Two clicks whose presses fall in different frames of a slow editor (the GUI sees one
  // press a frame), 140 ms apart: within the window layer's double-click time, which counts
  // them.
  void double_click(int x, int y) {
    move(x, y);
    for (int i = 0; i < 2; ++i) {
      XTestFakeButtonEvent(d_, 1, True, CurrentTime);
      XFlush(d_);
      std::this_thread::sleep_for(50ms);
      XTestFakeButtonEvent(d_, 1, False, CurrentTime);
      XFlush(d_);
      if (i == 0) std::this_thread::sleep_for(90ms);
    }
    settle();
  }
  // The left button pressed or let go where the pointer is, sent at once: the server takes and
  // stamps it now, whatever the editor is doing.
  void left_button_now(bool down) {
    XTestFakeButtonEvent(d_, 1, down ? True : False, CurrentTime);
    XFlush(d_);
  }
  void right_click(int x, int y) { button_click(x, y, 3); }
  // Button 1 pressed at (x, y) and held until release(): keys and motions may come between,
  // as from one hand on the keyboard while the other drags.
  void press(int x, int y) {
    move(x, y);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    settle();
  }
  void release() {
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    settle();
  }
  // Button 1 held from (x0, y0) to (x1, y1) over `steps` motions.
  void drag(int x0, int y0, int x1, int y1, int steps = 8) {
    press(x0, y0);
    for (int i = 1; i <= steps; ++i) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    release();
  }
  // Wheel notches at the pointer: positive away from the user (button 4), negative toward.
  void wheel(int notches) {
    const unsigned button = notches > 0 ? 4U : 5U;
    for (int i = 0; i < std::abs(notches); ++i) {
      XTestFakeButtonEvent(d_, button, True, CurrentTime);
      XTestFakeButtonEvent(d_, button, False, CurrentTime);
      settle();
    }
  }
  // Printable ASCII typed key by key (Shift where the keysym needs it).
  void type_text(const std::string& text) {
    for (const char c : text) {
      const KeySym sym = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
      const KeySym symbol =
          sym != NoSymbol ? sym : static_cast<KeySym>(static_cast<unsigned char>(c));
      const KeyCode code = XKeysymToKeycode(d_, symbol);
      const bool shifted = XkbKeycodeToKeysym(d_, code, 0, 0) != symbol;
      if (shifted) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), True, CurrentTime);
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), False, CurrentTime);
      XFlush(d_);
      std::this_thread::sleep_for(40ms);
    }
    settle();
  }
  // A chord pressed and let go with no pause, modifier last up: the events reach the editor
  // within one of its frames, as from a quick hand.
  void chord_at_once(KeySym sym, KeySym modifier) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode mod = XKeysymToKeycode(d_, modifier);
    XTestFakeKeyEvent(d_, mod, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XTestFakeKeyEvent(d_, mod, False, CurrentTime);
    settle();
  }
  // A key held down until key_up: for a key the GUI must see across frames of a slow editor
  // (it samples key state once a frame), held until the window shows its effect.
  void key_down(KeySym sym) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), True, CurrentTime);
    XFlush(d_);
  }
  void key_up(KeySym sym) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), False, CurrentTime);
    XFlush(d_);
  }
  void key(KeySym sym, KeySym modifier = NoSymbol, KeySym second_modifier = NoSymbol) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode mod = modifier != NoSymbol ? XKeysymToKeycode(d_, modifier) : 0;
    const KeyCode mod2 = second_modifier != NoSymbol ? XKeysymToKeycode(d_, second_modifier) : 0;
    if (mod != 0) XTestFakeKeyEvent(d_, mod, True, CurrentTime);
    if (mod2 != 0) XTestFakeKeyEvent(d_, mod2, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    settle();
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (mod2 != 0) XTestFakeKeyEvent(d_, mod2, False, CurrentTime);
    if (mod != 0) XTestFakeKeyEvent(d_, mod, False, CurrentTime);
    settle();
  }

 private:
  void button_click(int x, int y, unsigned button) {
    move(x, y);
    XTestFakeButtonEvent(d_, button, True, CurrentTime);
    settle();
    XTestFakeButtonEvent(d_, button, False, CurrentTime);
    settle();
  }
  // A few of the editor's frames between steps, as a hand would leave them.
  void settle() {
    XFlush(d_);
    std::this_thread::sleep_for(150ms);
  }

  Display* d_;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

// The state letter of a process in /proc ('T' once it is stopped); '?' when it is gone.
inline char process_state(pid_t pid) {
  const std::string text = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// SIGSTOP to a process, back with SIGCONT when it goes out of scope, whatever failed meanwhile.
class ProcessStop {
 public:
  explicit ProcessStop(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~ProcessStop() { resume(); }
  ProcessStop(const ProcessStop&) = delete;
  ProcessStop& operator=(const ProcessStop&) = delete;
  // Whether every thread of it has stopped, within a generous time.
  bool stopped() const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (process_state(pid_) == 'T') return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  void resume() {
    if (pid_ != 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// A program slowed to a few frames a second, as a machine far too busy for it runs it: a thread
// of its own stops it and lets it go on for a moment, in turn, until this goes out of scope.
// The X server takes and stamps input meanwhile as it comes; the program finds it queued when
// it goes on.
class SlowedProgram {
 public:
  explicit SlowedProgram(pid_t pid, std::chrono::milliseconds stopped = 400ms,
                         std::chrono::milliseconds running = 60ms)
      : pid_(pid), worker_([this, stopped, running] { run_(stopped, running); }) {}
  ~SlowedProgram() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    worker_.join();
    ::kill(pid_, SIGCONT);
  }
  SlowedProgram(const SlowedProgram&) = delete;
  SlowedProgram& operator=(const SlowedProgram&) = delete;

  // Runs `give` while the program is held stopped: all it gives waits in the program's queue
  // and reaches it in one batch once it goes on. False when the program did not stop.
  bool while_stopped(const std::function<void()>& give) {
    std::lock_guard lock(mutex_);
    ProcessStop stop(pid_);
    if (!stop.stopped()) return false;
    give();
    // It goes on now, and the thread stops it again at its next turn.
    stop.resume();
    return true;
  }

 private:
  void run_(std::chrono::milliseconds stopped, std::chrono::milliseconds running) {
    std::unique_lock lock(mutex_);
    while (!done_) {
      ::kill(pid_, SIGSTOP);
      if (wake_.wait_for(lock, stopped, [this] { return done_; })) break;
      ::kill(pid_, SIGCONT);
      if (wake_.wait_for(lock, running, [this] { return done_; })) break;
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread worker_;
};

inline ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Ctrl+S, then waits until the file was replaced (the save writes a new file over it).
inline bool save_and_wait(FakeInput& input, const fs::path& path) {
  const ino_t before = inode_of(path);
  input.key(XK_s, XK_Control_L);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (inode_of(path) != before && inode_of(path) != 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class EditorProgramFixture : public ::testing::Test {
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
  // whose canvas is partly the background (the boot splash, on the same background, is not a
  // frame of the running editor). A child that hangs is killed by its pid when the run goes out
  // of scope.
  Started start_shown(const std::vector<std::string>& args = default_args(), int width = 1280) {
    Started s;
    s.run = start(args);
    s.window = wait_for_window(*s.run);
    if (s.window == 0) return s;
    s.first = wait_for_frame(display_.get(), s.window, 180s, [&](const Grab& g) {
      read_output(*s.run);
      s.place = logged_canvas(s.run->out() + s.run->err());
      return s.place && g.width == width && partly_background(crop(g, *s.place)) &&
             !splash_progress_row(g);
    });
    return s;
  }

  // start_shown on `project` (after the default arguments and `extra`); the test stops unless
  // the editor's window and its first whole frame came.
  void start_shown_on(const fs::path& project, Started& shown,
                      const std::vector<std::string>& extra = {}) {
    auto args = default_args();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(project.string());
    shown = start_shown(args);
    ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
    ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  }

  // The editor at 1280 x 880 in the Replay workspace at the advanced density, so that the
  // replay tab stands beside the canvas, with `recording` open; the test stops unless the
  // editor's window and its first whole frame came.
  void start_replay_shown(const fs::path& recording, Started& shown) {
    write_prefs({{"window.width", 1280}, {"window.height", 880}});
    std::ofstream(app_dir() / "shell_prefs.json") << R"({"ui_density": "advanced"})";
    shown = start_shown({"--workspace", "replay", "--port", "0", recording.string()});
    ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
    ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  }

  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }

  static std::vector<std::string> default_args() {
    return {"--workspace", "simulation", "--port", "0"};
  }
  std::unique_ptr<ProgramRun> start(const std::vector<std::string>& args = default_args()) {
    return std::make_unique<ProgramRun>(KV_EDITOR_PATH, args);
  }

  // Generous: under ASan on a machine loaded far past its cores the editor has taken a minute to
  // map its window and two more to draw its first whole frame.
  Window wait_for_window(const ProgramRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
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

// ---- Headless layout, clipboard, ports --------------------------------------------------------
// Places are computed, not guessed: a GUI context without a window carries the editor's own
// fonts and style, the editor's drawing code lays its widgets out there, and the glyphs drawn
// are read back from the draw data, so a test finds a label where the real window shows it.

inline fs::path editor_program_dir() { return fs::path(KV_EDITOR_PATH).parent_path(); }

class HeadlessEditorGui {
 public:
  struct Glyph {
    char32_t cp = 0;
    ImVec2 min;
    ImVec2 max;
  };

  explicit HeadlessEditorGui(ImVec2 display)
      : fonts_(shared_fonts()), context_(ImGui::CreateContext(fonts_.atlas)) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    kv::editor::install_gui_key_map(io);
    ImGui::StyleColorsDark();
    kv::editor::ui::apply_imgui_style(
        ImGui::GetStyle(), kv::editor::ui::palette_style_colors(kv::editor::ui::dark_palette()));
  }
  ~HeadlessEditorGui() { ImGui::DestroyContext(context_); }
  HeadlessEditorGui(const HeadlessEditorGui&) = delete;
  HeadlessEditorGui& operator=(const HeadlessEditorGui&) = delete;

  // One frame of `draw`; the glyphs it drew are kept until the next.
  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    glyphs_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      // A glyph is one quad whose first corner samples the glyph's top-left in the atlas.
      for (int i = 0; i + 3 < v.Size; ++i) {
        const auto it = fonts_.glyph_by_uv.find({v[i].uv.x, v[i].uv.y});
        if (it == fonts_.glyph_by_uv.end() || v[i].pos.x >= v[i + 2].pos.x ||
            v[i].pos.y >= v[i + 2].pos.y) {
          continue;
        }
        glyphs_.push_back({it->second, v[i].pos, v[i + 2].pos});
        i += 3;
      }
    }
  }
  // Moves onto `at`, presses and releases there, one frame each.
  void click(ImVec2 at, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
  }

  // The box around the glyphs of the `occurrence`th drawing of `text` (blanks ignored) in the
  // last frame.
  std::optional<std::pair<ImVec2, ImVec2>> find_text(std::u32string_view text,
                                                     int occurrence = 0) const {
    std::u32string wanted;
    for (const char32_t c : text) {
      if (c != U' ') wanted.push_back(c);
    }
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i + wanted.size() <= glyphs_.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < wanted.size() && same; ++k) same = glyphs_[i + k].cp == wanted[k];
      if (!same || occurrence-- > 0) continue;
      ImVec2 lo = glyphs_[i].min;
      ImVec2 hi = glyphs_[i].max;
      for (std::size_t k = 1; k < wanted.size(); ++k) {
        lo = ImVec2(std::min(lo.x, glyphs_[i + k].min.x), std::min(lo.y, glyphs_[i + k].min.y));
        hi = ImVec2(std::max(hi.x, glyphs_[i + k].max.x), std::max(hi.y, glyphs_[i + k].max.y));
      }
      return std::make_pair(lo, hi);
    }
    return std::nullopt;
  }
  // The box of each glyph of that drawing; empty when it was not drawn.
  std::vector<std::pair<ImVec2, ImVec2>> glyph_boxes(std::u32string_view text,
                                                     int occurrence = 0) const {
    std::vector<std::pair<ImVec2, ImVec2>> boxes;
    const auto box = find_text(text, occurrence);
    if (!box) return boxes;
    for (const Glyph& g : glyphs_) {
      if (g.min.x >= box->first.x - 0.5F && g.max.x <= box->second.x + 0.5F &&
          g.min.y >= box->first.y - 0.5F && g.max.y <= box->second.y + 0.5F) {
        boxes.emplace_back(g.min, g.max);
      }
    }
    return boxes;
  }
  // The middle of that box, in whole pixels, for a click.
  std::optional<std::pair<int, int>> text_centre(std::u32string_view text,
                                                 int occurrence = 0) const {
    const auto box = find_text(text, occurrence);
    if (!box) return std::nullopt;
    return std::make_pair(static_cast<int>(std::lround((box->first.x + box->second.x) / 2.0F)),
                          static_cast<int>(std::lround((box->first.y + box->second.y) / 2.0F)));
  }
  const std::vector<Glyph>& glyphs() const { return glyphs_; }

 private:
  // The editor's fonts in one atlas that every headless GUI of the process shares: building it
  // takes a second or more under the sanitizers, and a case lays out several GUIs while its
  // editor starts on the same cores. The context that loaded them stays, so the fonts record
  // the drawing code pushes from stays theirs; when a window's set-up has loaded fonts of its
  // own since, they are loaded again.
  struct SharedFonts {
    ImFontAtlas* atlas = nullptr;
    std::map<std::pair<float, float>, char32_t> glyph_by_uv;
  };
  static const SharedFonts& shared_fonts() {
    static SharedFonts fonts;
    static std::vector<ImGuiContext*> owners;  // never destroyed: a GUI may still use an atlas
    const ImFont* regular = kv::editor::ui_fonts().regular;
    if (fonts.atlas != nullptr && regular != nullptr && regular->ContainerAtlas == fonts.atlas) {
      return fonts;
    }
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    ImGuiContext* const owner = ImGui::CreateContext();
    owners.push_back(owner);
    ImGui::SetCurrentContext(owner);
    ImGuiIO& io = ImGui::GetIO();
    (void)kv::editor::load_ui_fonts(io, editor_program_dir() / "fonts");
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    fonts.atlas = io.Fonts;
    fonts.glyph_by_uv.clear();
    for (const ImFont* font : io.Fonts->Fonts) {
      for (const ImFontGlyph& g : font->Glyphs) {
        fonts.glyph_by_uv.emplace(std::make_pair(g.U0, g.V0), static_cast<char32_t>(g.Codepoint));
      }
    }
    ImGui::SetCurrentContext(previous);
    return fonts;
  }

  const SharedFonts& fonts_;
  ImGuiContext* context_;
  std::vector<Glyph> glyphs_;
};

// The GUI's metrics with the editor's fonts and style.
struct EditorGuiMetrics {
  float frame_height = 0.0F;
  float frame_with_spacing = 0.0F;
  float font_size = 0.0F;
  float item_spacing_y = 0.0F;
  float window_padding_y = 0.0F;
};

// At the GUI scale `ui_scale` ("ui_scale" of the editor's preferences).
inline EditorGuiMetrics editor_gui_metrics(float ui_scale = 1.0F) {
  HeadlessEditorGui gui(ImVec2(1280.0F, 720.0F));
  ImGui::GetIO().FontGlobalScale = ui_scale;
  EditorGuiMetrics m;
  gui.frame([&] {
    m.frame_height = ImGui::GetFrameHeight();
    m.frame_with_spacing = ImGui::GetFrameHeightWithSpacing();
    m.font_size = ImGui::GetFontSize();
    m.item_spacing_y = ImGui::GetStyle().ItemSpacing.y;
    m.window_padding_y = ImGui::GetStyle().WindowPadding.y;
  });
  return m;
}

inline constexpr float kStrip = 48.0F;
inline constexpr float kBar = 8.0F;
inline constexpr float kRuler = 24.0F;

// The docked area of a window with no saved layout: below the menu bar and the toolbar, above
// the status bar, between the two icon strips; each split at its default share, no less than
// its minimum.
struct DefaultPanes {
  float top = 0.0F;
  float area_width = 0.0F;
  float area_height = 0.0F;
  float animation = 0.0F;   // "##split_animation", the bottom pane's height
  float left = 0.0F;        // "##split_left", the left pane's width
  float contextual = 0.0F;  // "##split_right", the right pane's width
  float upper_height = 0.0F;
  float canvas_leaf_x = 0.0F;
  float canvas_leaf_width = 0.0F;
  float contextual_x = 0.0F;
};

inline DefaultPanes default_panes(const EditorGuiMetrics& m, float w, float h) {
  DefaultPanes p;
  p.top = m.frame_height + m.frame_with_spacing;
  p.area_width = w - 2.0F * kStrip;
  p.area_height = h - p.top - m.frame_height;
  p.animation = std::max(48.0F, p.area_height * 0.22F);
  p.upper_height = p.area_height - p.animation - kBar;
  p.left = std::max(80.0F, p.area_width * 0.18F);
  const float right_width = p.area_width - p.left - kBar;
  p.contextual = std::max(260.0F, right_width * 0.19F);
  p.canvas_leaf_x = kStrip + p.left + kBar;
  p.canvas_leaf_width = right_width - p.contextual - kBar;
  p.contextual_x = p.canvas_leaf_x + p.canvas_leaf_width + kBar;
  return p;
}

// A pane of the docked area drawn headless as the editor draws it: a fixed window over the
// rectangle, the default header, then `body` in the body child.
class HeadlessPane final : public kv::editor::ui::IPanel {
 public:
  HeadlessPane(std::string id, const char* icon, const char* title, float min_width,
               std::function<void()> body)
      : id_(std::move(id)),
        icon_(icon),
        title_(title),
        min_width_(min_width),
        body_(std::move(body)) {}
  std::string_view id() const override { return id_; }
  std::string_view title() const override { return title_; }
  std::string_view icon() const override { return icon_; }
  void draw_header() override { kv::editor::draw_default_panel_header(icon_, title_); }
  void draw_body() override { body_(); }
  bool is_visible() const override { return true; }
  int window_flags() const override { return 0; }
  int body_flags() const override { return 0; }
  float min_width() const override { return min_width_; }

  void draw(float x, float y, float w, float h) {
    kv::editor::draw_panel_body(*this, kv::editor::LayoutRect{x, y, w, h});
  }

 private:
  std::string id_;
  const char* icon_;
  const char* title_;
  float min_width_;
  std::function<void()> body_;
};

// The Settings view as the left pane shows it in the docked area, over a store of its own.
class HeadlessSettingsView {
 public:
  explicit HeadlessSettingsView(const DefaultPanes& panes) : panes_(panes) {}
  kv::editor::PreferencesStoreImpl& store() { return store_; }

  // Draws the view twice and gives where `text` is; clicks it there when `click` is set.
  std::optional<std::pair<int, int>> place_of(HeadlessEditorGui& gui, std::u32string_view text,
                                              bool click) {
    const auto header = kv::editor::left_pane_header(kv::editor::LeftPaneView::settings);
    if (!header) return std::nullopt;
    HeadlessPane pane("left_panel", header->icon, header->title, 240.0F,
                      [this] { kv::editor::draw_settings_panel(drags_, vm_); });
    const auto draw = [&] { pane.draw(kStrip, panes_.top, panes_.left, panes_.upper_height); };
    gui.frame(draw);
    gui.frame(draw);
    const auto at = gui.text_centre(text);
    if (at && click) {
      gui.click(ImVec2(static_cast<float>(at->first), static_cast<float>(at->second)), draw);
    }
    return at;
  }

 private:
  DefaultPanes panes_;
  kv::test::TempDir folder_;
  kv::editor::settings_json::RefusedFiles refused_;
  kv::editor::PreferencesStoreImpl store_{refused_, folder_.path() / "shell_prefs.json"};
  kv::editor::SettingsViewModel vm_{store_, nullptr, {}, {}, {}};
  kv::editor::ValueDragContext drags_;
};

// The X server's CLIPBOARD as UTF-8 text, asked for from a window of our own; nullopt when no
// owner answers within `timeout`.
inline std::optional<std::string> read_clipboard(Display* d,
                                                 std::chrono::milliseconds timeout = 5000ms) {
  const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom into = XInternAtom(d, "KV_TEST_CLIPBOARD", False);
  XConvertSelection(d, clipboard, utf8, into, own, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!text && std::chrono::steady_clock::now() < deadline) {
    XEvent e;
    if (XCheckTypedWindowEvent(d, own, SelectionNotify, &e) == 0) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    if (e.xselection.property == 0) break;  // no owner, or it refused
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, own, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      text = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    break;
  }
  XDestroyWindow(d, own);
  XFlush(d);
  return text;
}

// ---- Projects and dialogs ----------------------------------------------------------------------

// A selectable 1 m square obstacle named `name` with its middle at (x, y).
inline kv::ecs::Entity add_box(kv::ecs::Registry& registry, const char* name, float x, float y) {
  namespace sc = kv::scene;
  const auto box = registry.create();
  registry.emplace_or_replace(box, sc::EntityName{name});
  registry.emplace_or_replace(box, sc::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(box, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
  registry.emplace<sc::Obstacle>(box);
  registry.emplace<sc::Selectable>(box);
  return box;
}

// The store saved as the editor saves a project, with `document`'s settings and animation (an
// empty action when it has none).
inline void save_scene(const fs::path& path, const kv::ecs::Registry& registry,
                       kv::scene::ProjectDocument document = {}) {
  document.animation.ensure_active_action();
  kv::animation::PropertyRegistry properties;
  kv::scene::register_builtin_properties(properties);
  ASSERT_TRUE(kv::scene::save_project_file(path, registry, document, properties).ok());
}

// A project of a sensor at the origin and one white wall 4 m to its left, from y -1 to 2.
inline void write_wall_project(const fs::path& path) {
  namespace sc = kv::scene;
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, sc::EntityName{"Sensor"});
  registry.emplace_or_replace(sensor, sc::Transform2D{});
  registry.emplace_or_replace(sensor, sc::LidarSensor{});
  const auto wall = registry.create();
  registry.emplace_or_replace(wall, sc::EntityName{"Wall 1"});
  registry.emplace_or_replace(wall, sc::Transform2D{});
  registry.emplace_or_replace(wall, sc::ShapeGeometry::line({-4.0F, -1.0F}, {-4.0F, 2.0F}));
  registry.emplace<sc::Obstacle>(wall);
  registry.emplace<sc::Selectable>(wall);
  sc::SurfaceMaterial material = sc::find_material_preset("white_kent_90")->material;
  material.preset = "white_kent_90";
  registry.emplace_or_replace(wall, material);
  sc::ProjectDocument document;
  document.animation.ensure_active_action();
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  ASSERT_TRUE(sc::save_project_file(path, registry, document, properties).ok());
}

// The system's file dialog while it lives: a program named like it, first on PATH, that
// answers every request with `answer`.
class FileDialogAnswer {
 public:
  explicit FileDialogAnswer(const fs::path& answer) {
    const fs::path bin = folder_.path() / "bin";
    fs::create_directories(bin);
    const fs::path stub = bin / "zenity";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' '" << answer.string() << "'\n";
    ::chmod(stub.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", (bin.string() + ":" + (old_path != nullptr ? old_path : "")).c_str());
  }

 private:
  kv::test::TempDir folder_;
  std::optional<kv::test::ScopedEnv> path_;
};

// The system's file dialog for the editor's whole run: a program named like it, first on PATH,
// that answers each request with what the answer file holds at that moment.
class ChangingFileDialogAnswer {
 public:
  ChangingFileDialogAnswer() {
    const fs::path bin = folder_.path() / "bin";
    fs::create_directories(bin);
    const fs::path stub = bin / "zenity";
    std::ofstream(stub) << "#!/bin/sh\ncat '" << answer_file().string() << "'\n";
    ::chmod(stub.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", (bin.string() + ":" + (old_path != nullptr ? old_path : "")).c_str());
  }
  void answer_with(const fs::path& answer) const {
    std::ofstream(answer_file()) << answer.string() << "\n";
  }

 private:
  fs::path answer_file() const { return folder_.path() / "answer"; }

  kv::test::TempDir folder_;
  std::optional<kv::test::ScopedEnv> path_;
};

// Where the left strip's entry with icon `glyph` is at `density`, laid out headless at the top
// of the docked area.
inline std::optional<std::pair<int, int>> strip_icon_centre(HeadlessEditorGui& gui, float top,
                                                            float strip_height,
                                                            kv::editor::ui::DisplayDensity density,
                                                            std::u32string_view glyph) {
  auto active = kv::editor::IconStripId::simulation;
  const auto strip = [&] {
    kv::editor::draw_left_icon_strip(active, 0.0F, top, strip_height,
                                     kv::runtime::ModeId::Simulation, density,
                                     kv::editor::LeftIconStripFlags{});
  };
  gui.frame(strip);
  gui.frame(strip);
  return gui.text_centre(glyph);
}

// Where the left strip's Settings entry is.
inline std::optional<std::pair<int, int>> settings_icon_centre(HeadlessEditorGui& gui, float top,
                                                               float strip_height) {
  return strip_icon_centre(gui, top, strip_height, kv::editor::ui::DisplayDensity::standard,
                           U"\uE8B8");
}

// The glyphs of a text laid out headless: each one's box.
using GlyphBox = std::pair<ImVec2, ImVec2>;

// Whether the window shows a text's glyphs where they were laid out headless: light ink (text
// on the dark theme's surfaces) in every glyph's box and, when `clear_before`, none in the few
// pixels before the first one.
inline bool text_drawn(const Grab& g, const std::vector<GlyphBox>& glyphs,
                       bool clear_before = true) {
  if (glyphs.empty()) return false;
  const auto light = [&](int x, int y) {
    const std::uint32_t c = g.at(x, y);
    return std::min({(c >> 16) & 0xFFU, (c >> 8) & 0xFFU, c & 0xFFU}) >= 100U;
  };
  for (const auto& [lo, hi] : glyphs) {
    bool found = false;
    for (int y = static_cast<int>(lo.y); y <= static_cast<int>(hi.y) && !found; ++y) {
      for (int x = static_cast<int>(lo.x); x <= static_cast<int>(hi.x) && !found; ++x) {
        found = light(x, y);
      }
    }
    if (!found) return false;
  }
  if (!clear_before) return true;
  const int x0 = static_cast<int>(glyphs.front().first.x);
  for (int y = static_cast<int>(glyphs.front().first.y);
       y <= static_cast<int>(glyphs.front().second.y); ++y) {
    for (int x = x0 - 6; x < x0 - 1; ++x) {
      if (light(x, y)) return false;
    }
  }
  return true;
}

// Where the status bar's card shows a toast's `text` at `level` once it has slid in, laid out
// headless with the editor's fonts in a display of the window's size.
inline std::vector<GlyphBox> toast_glyphs(const std::string& text, kv::editor::ToastLevel level,
                                          int width, int height) {
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  const auto shown_at = std::chrono::steady_clock::now();
  kv::editor::ToastCardRequest request;
  request.toast = kv::editor::Toast{text, level, shown_at, shown_at + 5s};
  request.viewport_size = ImVec2(static_cast<float>(width), static_cast<float>(height));
  gui.frame([&] {
    request.bottom_offset = ImGui::GetFrameHeight();  // the status bar's
    kv::editor::draw_toast_card(request, shown_at + 1s);
  });
  return gui.glyph_boxes(std::u32string(text.begin(), text.end()));
}

// Whether the window shows the toast laid out as `glyphs`, waiting for it (the picture kept as
// `png`); then waits for it to go, so that the next toast is not mistaken for it.
inline bool toast_came_and_went(Display* d, Window w, const std::vector<GlyphBox>& glyphs,
                                const std::string& png) {
  const auto g = wait_for_frame(
      d, w, 60s, [&](const Grab& frame) { return text_drawn(frame, glyphs, false); });
  if (!g) return false;
  write_png(*g, png);
  EXPECT_TRUE(wait_for_frame(d, w, 60s,
                             [&](const Grab& frame) { return !text_drawn(frame, glyphs, false); }))
      << "the toast stayed: " << png;
  return true;
}

// The value a labelled field shows in a pane laid out headless: the glyphs on the label's row
// left of the label (a field draws its value before its label), once the pane is scrolled, a
// wheel notch a frame with the pointer at `wheel_at` as the real window takes them, until the
// label lies above `bottom`; and the notches that took. None when either is not found.
struct LabelledValue {
  std::vector<GlyphBox> glyphs;
  int notches = 0;

  std::pair<int, int> centre() const {
    return {static_cast<int>((glyphs.front().first.x + glyphs.back().second.x) / 2.0F),
            static_cast<int>((glyphs.front().first.y + glyphs.front().second.y) / 2.0F)};
  }
};

inline std::optional<LabelledValue> scroll_to_labelled_value(
    HeadlessEditorGui& gui, const std::function<void()>& draw, std::pair<int, int> wheel_at,
    float bottom, std::u32string_view label, std::u32string_view value, int max_notches = 24) {
  LabelledValue out;
  // The label's box; its bottom far down until the label is found.
  std::pair<ImVec2, ImVec2> box(ImVec2(0.0F, 0.0F), ImVec2(0.0F, 1.0e9F));
  bool found = false;
  const auto look_for_label = [&] {
    found = false;
    if (const auto at = gui.find_text(label)) {
      box = *at;
      found = true;
    }
  };
  look_for_label();
  while ((!found || box.second.y > bottom) && out.notches < max_notches) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(static_cast<float>(wheel_at.first), static_cast<float>(wheel_at.second));
    io.MouseWheel = -1.0F;
    gui.frame(draw);
    gui.frame(draw);
    ++out.notches;
    look_for_label();
  }
  if (!found) return std::nullopt;
  const float row = (box.first.y + box.second.y) / 2.0F;
  for (int n = 0; n < 16; ++n) {
    const auto at = gui.find_text(value, n);
    if (!at) break;
    const float mid = (at->first.y + at->second.y) / 2.0F;
    if (std::abs(mid - row) < 4.0F && at->second.x < box.first.x) {
      out.glyphs = gui.glyph_boxes(value, n);
      return out;
    }
  }
  return std::nullopt;
}

// The endpoint of "TcpServer listening on HOST:PORT" in the editor's log.
inline std::optional<std::pair<std::string, int>> logged_endpoint(const std::string& out) {
  const std::string key = "TcpServer listening on ";
  const auto at = out.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  const auto end = out.find_first_of("\r\n", at);
  const std::string endpoint = out.substr(at + key.size(), end - at - key.size());
  const auto colon = endpoint.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(endpoint.substr(0, colon), std::stoi(endpoint.substr(colon + 1)));
}

// ---- Frames drawn after an input --------------------------------------------------------------
// The editor draws at its own pace; on a loaded machine one frame may take longer than any
// fixed pause. What a later frame shows is the only proof that the editor has moved on.

// The share of the pixels inside [x0, x1) x [y0, y1) that differ between two pictures by more
// than `tolerance` in some channel.
inline double share_changed_within(const Grab& a, const Grab& b, int x0, int y0, int x1, int y1,
                                   int tolerance = 16) {
  std::size_t changed = 0;
  std::size_t total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ++total;
      if (channel_distance(a.at(x, y), b.at(x, y)) > tolerance) ++changed;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(total);
}

// Waits until the window's picture has changed `times` times from `since` on (each change
// against the picture before it). Something must move on screen, such as the blinking caret of
// an active text field: then the last change is a frame begun after the first change was seen,
// so after everything sent before the call.
inline bool wait_for_picture_changes(Display* d, Window w, const Grab& since, int times,
                                     std::chrono::seconds timeout) {
  Grab last = since;
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (seen < times && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    auto g = grab(d, w);
    if (!g || g->width != last.width || g->height != last.height) continue;
    if (g->rgb != last.rgb) {
      ++seen;
      last = std::move(*g);
    }
  }
  return seen >= times;
}

// A loopback TCP port nobody listens on right now.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace kv::test::program
