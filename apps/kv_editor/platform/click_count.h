#pragma once
// Click counts by the display server's own time of each press.
//
// The window layer counts a press's clicks by its own clock when it takes the press from the
// display server, and it takes more events only once the loop has taken every event of its last
// batch. The loop takes one button event a frame, so on slow frames a second press made 200 ms
// after the first may be taken a second later and counted as a click of its own. On X11 the
// window layer hands on each of the server's events first when asked to, and a button press
// carries the server's time of it: the count of the press that follows is made from that time,
// with the window layer's own limits. Where no such time comes, the window layer's count stays.
//
// The display server's headers stay inside click_count.cpp: their macros (None, Status, Bool)
// reach no other file.

#include <array>
#include <cstdint>
#include <optional>

union SDL_Event;

namespace kv::editor {

// How far apart two presses of a run may be: the window layer's hints when they are set, else
// its defaults, 500 ms and 32 pixels each way.
struct DoubleClickLimits {
  std::uint32_t time_ms = 500;
  std::int32_t radius_px = 32;
};
DoubleClickLimits window_layer_double_click_limits();

// The largest distance between the presses of a GUI double click: the window layer's hint
// when it is set, else `gui_own`, the GUI library's own (6 px). The window layer's 32 px
// default is a canvas's: rows and buttons a few pixels apart would take two quick clicks on
// neighbours as a double click on the second.
float gui_double_click_distance(float gui_own);

// A double click is one thing clicked twice. The window layer counts a press within its time
// and distance of the last as the next click of a run, wherever it fell; a taker of presses
// (the canvas tool, the GUI) feeds each press it takes here with what it fell on, named by a
// number of its choosing, and the run goes on only while the presses fall on the same thing.
// A press on something else starts a run of its own (its next press there is a double click).
class SameTargetClicks {
 public:
  // The count of a press the window layer counted `clicks` that fell on `target`; never more
  // than `clicks`. A press it did not count (0) is given back as 0 and ends the run.
  std::uint8_t count(std::uint8_t clicks, std::uint64_t target);
  // What the last press fell on, for a taker that learns it only after counting the press
  // (the GUI knows the item a press took once the press's frame is drawn).
  void settle(std::uint64_t target) { target_ = target; }
  // The next press starts a run: the last one went elsewhere.
  void reset() { clicks_ = 0; }

 private:
  std::uint64_t target_ = 0;
  std::uint8_t clicks_ = 0;  // the last press's count; 0: no run
};

class ClickCounter {
 public:
  // With the window layer's limits.
  ClickCounter();
  explicit ClickCounter(DoubleClickLimits limits) : limits_(limits) {}

  // Asks the window layer, once it has started, to hand on the display server's own events.
  static void enable_server_events();

  // True when `event` is the display server's own event, which the caller then drops. A button
  // press the server timed gets the count of its run by those times in its `clicks`; every
  // other event is left as it is.
  bool take(SDL_Event& event);

 private:
  struct ServerPress {
    std::uint8_t button = 0;  // the window layer's number for it
    std::uint32_t time_ms = 0;
  };
  // The presses of one button so far: the last one's time and place, and how many.
  struct Run {
    std::uint32_t time_ms = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t clicks = 0;  // 0: no run
  };
  std::uint8_t count_(Run& run, std::uint32_t time_ms, std::int32_t x, std::int32_t y) const;

  DoubleClickLimits limits_;
  // The server's press just handed on; the window layer's press event for it comes next.
  std::optional<ServerPress> pending_;
  std::array<Run, 5> runs_{};  // buttons 1 to 5
};

}  // namespace kv::editor
