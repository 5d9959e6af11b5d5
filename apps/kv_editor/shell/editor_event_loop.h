#pragma once
// The event loop's pure parts, testable with synthetic events and a headless GUI context:
//
//   pointer_button_index        SDL mouse button 1..5 -> 0..4, else -1
//   GuiInputFeed                window events into the GUI's input state
//   InteractionRouterStandIn    the router operations the loop relies on; consumes nothing yet
//   CanvasViewportRect, canvas_pointer_tests   where the pointer is against the canvas
//   InputArbiter                whether an event goes to the canvas, and the pressed flags
//   classify_shell_event        what the shell itself does with an event
//   startup_camera              the saved camera, or the fitted one
//   ScopedEventWatch            an SDL event watch removed on every way out of its scope
//   window_shows_frames, kHiddenWindowWait   drawing only for a window that can show it
//
// The shell's header holds the feed and the arbiter, so this one names SDL's and the settings'
// types without including their headers: whoever includes the shell does not pay for them.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/click_count.h"
#include "platform/gui_keys.h"
#include "view_models/canvas_camera.h"

struct ImGuiIO;
union SDL_Event;

namespace kv::editor {

struct EditorPrefs;

int pointer_button_index(std::uint8_t sdl_button);

// The GUI's input is state, not a queue: a button or key pressed and released within one batch
// stays down until the next GUI frame has seen it, so quick clicks and key taps are not lost. A
// modifier that was down when a key went down in the batch is held with it (Ctrl+A typed
// within one slow frame is still Ctrl+A, not A).
class GuiInputFeed {
 public:
  void feed(ImGuiIO& io, const SDL_Event& event);
  // True when `event` is a press the GUI must take a frame later: its last frame saw the
  // pointer elsewhere. What the GUI finds under a press is what it saw hovered in its last
  // frame (an item that may be overlapped, as the Scene view's rows are, is hovered only from
  // the frame after the pointer came onto it), so a press made as the pointer arrives, in the
  // batch of the move, would find nothing. The GUI's pointer is put where the press was made
  // for the frame between; the loop then hands the press on first, before any other event.
  bool defer_press(ImGuiIO& io, const SDL_Event& event);
  // Right before the GUI's new frame: key and modifier releases held back for the last frame
  // take effect (the GUI wants its modifiers unchanged within a frame).
  void before_new_frame(ImGuiIO& io);
  // After the GUI's new frame: button releases held back for it take effect, and a press it
  // saw is counted (see below).
  void after_new_frame(ImGuiIO& io);

 private:
  void feed_key_(ImGuiIO& io, const SDL_Event& event);
  // The GUI's count of clicks for the press of button i this frame.
  std::uint8_t gui_clicks_(const ImGuiIO& io, std::size_t i);

  std::array<bool, 5> pressed_this_frame_{};
  std::array<bool, 5> release_pending_{};
  // The count of clicks the press of this batch carries (0: none given). The GUI counts a
  // double click by its frames' clock, and with one button event a batch the second press
  // comes a whole frame after the first: on frames slower than its double-click time it would
  // never see one. The press's own count comes from when the presses were made (the display
  // server's times, platform/click_count.h, else the window layer's); the GUI keeps a run
  // going only while each press falls within its own double-click distance of the last and
  // on the item the last one fell on.
  std::array<std::uint8_t, 5> press_clicks_{};
  struct Point {
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const Point&, const Point&) = default;
  };
  std::array<Point, 5> press_at_{};
  std::array<std::optional<Point>, 5> last_press_at_{};
  std::array<SameTargetClicks, 5> gui_runs_{};
  // A press was counted in the frame being drawn: what it fell on is settled before the next.
  std::array<bool, 5> settle_after_frame_{};
  // Where the pointer was for the GUI's last frame; none before the first.
  std::optional<Point> frame_pointer_;
  static constexpr std::size_t kKeys = static_cast<std::size_t>(GuiKey::Count);
  std::array<bool, kKeys> key_pressed_this_frame_{};
  std::array<bool, kKeys> key_release_pending_{};   // released in this batch
  std::array<bool, kKeys> key_release_deferred_{};  // ... and applied before the next frame
  // Ctrl, Shift, Alt, Super.
  std::array<bool, 4> modifier_held_this_frame_{};
  std::array<bool, 4> modifier_release_pending_{};
  std::array<bool, 4> modifier_release_deferred_{};
};

// The GUI's mouse button for an SDL button: left 0, right 1, middle 2, extras 3 and 4; others 0.
int gui_mouse_button(std::uint8_t sdl_button);

// Whether the events after `event` wait for the next GUI frame. The GUI's pointer is one state
// a frame: a press or release followed in the same batch by a move and another click would be
// seen only at the last place, and the first click lost (a quick hand on a slow frame). So a
// batch ends with each button change; the rest stays queued.
bool ends_input_batch(const SDL_Event& event);

// Whether a window with these flags (SDL_GetWindowFlags) shows what is drawn: not minimised and
// not hidden.
bool window_shows_frames(std::uint32_t window_flags);

// How long the loop sleeps waiting for an event while the window shows nothing: the tasks other
// threads post, the recorders and the detection outputs are still taken in at least this often.
inline constexpr std::uint32_t kHiddenWindowWaitMs = 50;

class InteractionRouterStandIn {
 public:
  bool consume(const SDL_Event& /*event*/) { return false; }
  bool any_drag_active() const { return false; }
  void cancel_all() { ++cancels_; }
  void end_frame() {}
  int cancels() const { return cancels_; }

 private:
  int cancels_ = 0;
};

inline constexpr float kRulerBandPx = 24.0F;

struct CanvasViewportRect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};

struct CanvasPointerTests {
  bool over_canvas = false;
  bool on_ruler = false;
};

CanvasPointerTests canvas_pointer_tests(const std::optional<CanvasViewportRect>& viewport, float mx,
                                        float my);

// What the GUI reported about itself for the event being arbitrated.
struct GuiInputClaims {
  float mouse_x = 0.0F;
  float mouse_y = 0.0F;
  bool popup_open = false;
  bool wants_mouse = false;
  bool wants_keyboard = false;
};

class InputArbiter {
 public:
  // True when the event goes to the canvas. `pointer_left_canvas` is set when a motion left
  // the canvas (the hover marks are then cleared by the caller).
  bool to_canvas(const SDL_Event& event, const GuiInputClaims& gui,
                 const std::optional<CanvasViewportRect>& viewport, bool drag_active,
                 bool* pointer_left_canvas = nullptr);
  bool any_pressed() const;
  void clear_pressed() { pressed_on_canvas_ = {}; }
  // One button (0..4); others are ignored.
  void clear_pressed(int index) {
    if (index >= 0 && index < 5) pressed_on_canvas_[static_cast<std::size_t>(index)] = false;
  }
  const std::array<bool, 5>& pressed_on_canvas() const { return pressed_on_canvas_; }

 private:
  std::array<bool, 5> pressed_on_canvas_{};
};

enum class ShellEventAction {
  none,
  // SIGINT or SIGTERM (the window layer's quit event): nobody is there to answer a question.
  quit,
  // The window's close button or the window manager's close: unsaved work is asked about.
  close_requested,
  moved,
  resized,
  display_changed,
  focus_lost,
};

// The shell's own handling of an event for the window `window_id`; none for events of other
// windows (a close for another window is ignored) and for events the shell leaves alone.
ShellEventAction classify_shell_event(const SDL_Event& event, std::uint32_t window_id);

// The camera at start: the saved one with its zoom held within the camera's limits, else fitted
// to the 12 m square around the origin in a viewport of this pixel size.
CanvasCamera startup_camera(const EditorPrefs& prefs, float pixel_width, float pixel_height);

// SDL keeps the pointer it is given: the watch must go before what it points into.
class ScopedEventWatch {
 public:
  // SDL_EventFilter's shape (the source checks they agree).
  using Filter = int (*)(void* user_data, SDL_Event* event);

  ScopedEventWatch(Filter filter, void* user_data);
  ~ScopedEventWatch();
  ScopedEventWatch(const ScopedEventWatch&) = delete;
  ScopedEventWatch& operator=(const ScopedEventWatch&) = delete;

 private:
  Filter filter_;
  void* user_data_;
};

}  // namespace kv::editor
