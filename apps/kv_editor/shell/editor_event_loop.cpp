/*
 * Turns SDL events into the GUI's input state and decides which of them reach the canvas.
 * GuiInputFeed runs in a fixed cycle: feed takes a batch of events, before_new_frame applies
 * releases held from the last frame, the GUI builds its frame, and after_new_frame drops released
 * buttons and counts clicks. Per-batch flags carry a quick tap across that cycle so that one frame
 * sees it down. InputArbiter works apart from the feed, remembering for each button whether its
 * press went to the canvas so that the release follows it. The rest are stateless helpers and a
 * scoped SDL event watch.
 */
#include "shell/editor_event_loop.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/gui_keys.h"
#include "settings/editor_prefs.h"

namespace kv::editor {

// SDL numbers its buttons from 1, the arrays here from 0. The -1 for other buttons has to be
// tested before it is used as an index.
int pointer_button_index(std::uint8_t sdl_button) {
  if (sdl_button >= 1 && sdl_button <= 5) return sdl_button - 1;
  return -1;
}

int gui_mouse_button(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_X1:
      return 3;
    case SDL_BUTTON_X2:
      return 4;
    // An unlisted button counts as the left one, so the result can index the five-element arrays
    // without a check.
    default:
      return 0;
  }
}

bool ends_input_batch(const SDL_Event& event) {
  return event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
}

bool window_shows_frames(std::uint32_t window_flags) {
  return (window_flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
}

void GuiInputFeed::feed(ImGuiIO& io, const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      io.MousePos = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const auto i = static_cast<std::size_t>(gui_mouse_button(event.button.button));
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        io.MouseDown[i] = true;
        pressed_this_frame_[i] = true;
        // Down, up, down within one batch ends with the button held: the second press cancels the
        // release that was waiting.
        release_pending_[i] = false;
        press_clicks_[i] = event.button.clicks;
        press_at_[i] = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
      } else if (pressed_this_frame_[i]) {
        // The press has not been through a GUI frame yet, so MouseDown stays true and
        // after_new_frame lowers it.
        release_pending_[i] = true;
      } else {
        io.MouseDown[i] = false;
      }
      break;
    }
    case SDL_MOUSEWHEEL:
      // Added rather than assigned, so several wheel events in one batch sum up.
      io.MouseWheelH += static_cast<float>(event.wheel.x);
      io.MouseWheel += static_cast<float>(event.wheel.y);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      feed_key_(io, event);
      break;
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) io.AddFocusEvent(true);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) io.AddFocusEvent(false);
      break;
    default:
      break;
  }
}

namespace {

// An item of the window the pointer is over, as one number.
std::uint64_t hovered_target(ImGuiID item) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const std::uint64_t window = g.HoveredWindow != nullptr ? g.HoveredWindow->ID : 0U;
  // The window's id fills the high 32 bits and the item's the low 32, so empty space (item 0) in
  // two windows still gives two different targets.
  return window << 32U | item;
}

// Paired by index with kModifierMasks and with the feed's modifier arrays; the order must stay the
// same in all of them.
bool ImGuiIO::*const kModifierFlags[4] = {&ImGuiIO::KeyCtrl, &ImGuiIO::KeyShift, &ImGuiIO::KeyAlt,
                                          &ImGuiIO::KeySuper};
constexpr std::uint16_t kModifierMasks[4] = {KMOD_CTRL, KMOD_SHIFT, KMOD_ALT, KMOD_GUI};

}  // namespace

void GuiInputFeed::feed_key_(ImGuiIO& io, const SDL_Event& event) {
  const bool down = event.type == SDL_KEYDOWN;
  const auto mod = event.key.keysym.mod;
  for (std::size_t m = 0; m < 4; ++m) {
    // Every key event carries the whole modifier state: a release held back is settled here.
    modifier_release_deferred_[m] = false;
    const bool active = (mod & kModifierMasks[m]) != 0;
    if (active) {
      io.*kModifierFlags[m] = true;
      modifier_release_pending_[m] = false;
      if (down) modifier_held_this_frame_[m] = true;
    } else if (modifier_held_this_frame_[m]) {
      // With Ctrl down, A down, A up, Ctrl up in one batch, A's press marked Ctrl as held, so the
      // last event only notes the release and KeyCtrl stays true for the frame.
      modifier_release_pending_[m] = true;
    } else {
      io.*kModifierFlags[m] = false;
    }
  }
  const GuiKey key = imgui_key_from_sdl(event.key.keysym.sym);
  // A key the GUI has no index for stops here, after its modifier state has already been taken in.
  if (key == GuiKey::None) return;
  const auto k = static_cast<std::size_t>(gui_key_index(key));
  // A newer event for the key replaces the held release; otherwise before_new_frame would lift a
  // key that was just pressed again.
  key_release_deferred_[k] = false;
  if (down) {
    io.KeysDown[k] = true;
    key_pressed_this_frame_[k] = true;
    key_release_pending_[k] = false;
  } else if (key_pressed_this_frame_[k]) {
    key_release_pending_[k] = true;
  } else {
    io.KeysDown[k] = false;
  }
}

bool GuiInputFeed::defer_press(ImGuiIO& io, const SDL_Event& event) {
  if (event.type != SDL_MOUSEBUTTONDOWN) return false;
  const Point at{static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
  // Before the first frame frame_pointer_ is empty and equals no point, so a press then is
  // deferred too. If the last frame saw (10, 10) and the press is at (40, 12), the pointer moves
  // there, before_new_frame records it, and the same press offered again returns false.
  if (frame_pointer_ == at) return false;
  io.MousePos = ImVec2(at.x, at.y);
  return true;
}

void GuiInputFeed::before_new_frame(ImGuiIO& io) {
  frame_pointer_ = Point{io.MousePos.x, io.MousePos.y};
  // What the last frame's press fell on: the item hovered at its end (a window that had just
  // appeared hovers nothing in its first frame, so the count could not know it before).
  for (std::size_t i = 0; i < settle_after_frame_.size(); ++i) {
    if (!settle_after_frame_[i]) continue;
    settle_after_frame_[i] = false;
    // Has to be read before the GUI's new frame, which clears HoveredId.
    gui_runs_[i].settle(hovered_target(ImGui::GetCurrentContext()->HoveredId));
  }
  for (std::size_t k = 0; k < kKeys; ++k) {
    if (key_release_deferred_[k]) io.KeysDown[k] = false;
  }
  for (std::size_t m = 0; m < 4; ++m) {
    if (modifier_release_deferred_[m]) io.*kModifierFlags[m] = false;
  }
  key_release_deferred_ = {};
  modifier_release_deferred_ = {};
}

void GuiInputFeed::after_new_frame(ImGuiIO& io) {
  for (std::size_t i = 0; i < release_pending_.size(); ++i) {
    // The new frame has already set MouseClicked from the held state, so the click stands and the
    // following frame sees the release.
    if (release_pending_[i]) io.MouseDown[i] = false;
    // Every reader of the count (double clicks, the release after one, a third click) looks at
    // these after the new frame.
    if (press_clicks_[i] != 0 && io.MouseClicked[i]) {
      const std::uint8_t clicks = gui_clicks_(io, i);
      io.MouseClickedCount[i] = clicks;
      io.MouseClickedLastCount[i] = clicks;
      io.MouseDoubleClicked[i] = clicks == 2;
    } else if (io.MouseClicked[i]) {
      // Counted by the GUI's own clock: the next counted press starts a run.
      gui_runs_[i].reset();
      last_press_at_[i].reset();
    }
  }
  // Cleared for each button whether or not its click was seen, so a count can't attach itself to a
  // later press.
  press_clicks_ = {};
  for (std::size_t k = 0; k < kKeys; ++k) {
    if (key_release_pending_[k]) key_release_deferred_[k] = true;
  }
  for (std::size_t m = 0; m < 4; ++m) {
    if (modifier_release_pending_[m]) modifier_release_deferred_[m] = true;
  }
  pressed_this_frame_ = {};
  release_pending_ = {};
  key_pressed_this_frame_ = {};
  key_release_pending_ = {};
  modifier_held_this_frame_ = {};
  modifier_release_pending_ = {};
}

std::uint8_t GuiInputFeed::gui_clicks_(const ImGuiIO& io, std::size_t i) {
  const Point at = press_at_[i];
  // The GUI's own distance rule, measured between the presses themselves.
  const float limit = io.MouseDoubleClickMaxDist;
  bool near = false;
  if (last_press_at_[i]) {
    const float dx = at.x - last_press_at_[i]->x;
    const float dy = at.y - last_press_at_[i]->y;
    // Squared lengths avoid a root. With a limit of 6, presses at (100, 100) and (104, 103) give
    // 16 + 9 = 25 < 36 and are near.
    near = dx * dx + dy * dy < limit * limit;
  }
  // Replaced by each press, near or not, so a run is measured from press to press and not from its
  // first one.
  last_press_at_[i] = at;
  // The item under the press, as the last frame saw it hovered there (defer_press makes that
  // frame's pointer the press's); the press's own frame tells it for the next press.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A far press, or one with no predecessor, enters as a first click whatever count it carried.
  const std::uint8_t clicks = near ? press_clicks_[i] : std::uint8_t{1};
  settle_after_frame_[i] = true;
  return gui_runs_[i].count(clicks, hovered_target(g.HoveredIdPreviousFrame));
}

CanvasPointerTests canvas_pointer_tests(const std::optional<CanvasViewportRect>& viewport, float mx,
                                        float my) {
  if (!viewport) return {};
  const auto& v = *viewport;
  const float b = kRulerBandPx;
  CanvasPointerTests t;
  // For a viewport at (100, 50) of 800 x 600 this holds for x from 76 up to 900 and y from 26 up
  // to 650, the far edges excluded. The corner where the bands meet, such as (80, 30), is over the
  // canvas but on neither ruler.
  t.over_canvas = v.x - b <= mx && mx < v.x + v.width && v.y - b <= my && my < v.y + v.height;
  t.on_ruler = (v.x <= mx && mx <= v.x + v.width && v.y - b <= my && my <= v.y) ||
               (v.x - b <= mx && mx <= v.x && v.y <= my && my <= v.y + v.height);
  return t;
}

bool InputArbiter::any_pressed() const {
  for (const bool p : pressed_on_canvas_) {
    if (p) return true;
  }
  return false;
}

bool InputArbiter::to_canvas(const SDL_Event& event, const GuiInputClaims& gui,
                             const std::optional<CanvasViewportRect>& viewport, bool drag_active,
                             bool* pointer_left_canvas) {
  if (pointer_left_canvas != nullptr) *pointer_left_canvas = false;
  const auto pointer = canvas_pointer_tests(viewport, gui.mouse_x, gui.mouse_y);
  // The rulers take the pointer even where the GUI wants the mouse, but an open popup or an active
  // drag still keeps it from them.
  const bool canvas_gets = !gui.popup_open && pointer.over_canvas &&
                           (pointer.on_ruler || !gui.wants_mouse) && !drag_active;
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN: {
      const int i = pointer_button_index(event.button.button);
      // Written for refused presses as well, which clears a flag left over from a press whose
      // release never arrived.
      if (i >= 0) pressed_on_canvas_[static_cast<std::size_t>(i)] = canvas_gets;
      return canvas_gets;
    }
    case SDL_MOUSEBUTTONUP: {
      const int i = pointer_button_index(event.button.button);
      if (i < 0) return false;
      const bool was = pressed_on_canvas_[static_cast<std::size_t>(i)];
      pressed_on_canvas_[static_cast<std::size_t>(i)] = false;
      // The release goes where its press went, wherever the pointer is now: a drag begun on the
      // canvas and let go over a panel still ends on the canvas.
      return was;
    }
    case SDL_MOUSEMOTION:
      // Set for each motion outside, not just the one that crosses the edge, and also when there
      // is no viewport.
      if (!pointer.over_canvas && pointer_left_canvas != nullptr) *pointer_left_canvas = true;
      // A held canvas button keeps motion coming after the pointer has left, so a drag can
      // continue outside.
      return canvas_gets || any_pressed();
    case SDL_MOUSEWHEEL:
      return canvas_gets;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return !gui.wants_keyboard;
    default:
      return !gui.wants_mouse && !gui.wants_keyboard;
  }
}

ShellEventAction classify_shell_event(const SDL_Event& event, std::uint32_t window_id) {
  // Tested before the window id, since a quit event belongs to no window.
  if (event.type == SDL_QUIT) return ShellEventAction::quit;
  if (event.type != SDL_WINDOWEVENT || event.window.windowID != window_id) {
    return ShellEventAction::none;
  }
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      return ShellEventAction::close_requested;
    case SDL_WINDOWEVENT_MOVED:
      return ShellEventAction::moved;
    // SDL can send both for a single resize, so the caller may get resized twice in a row.
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return ShellEventAction::resized;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      return ShellEventAction::display_changed;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return ShellEventAction::focus_lost;
    default:
      return ShellEventAction::none;
  }
}

CanvasCamera startup_camera(const EditorPrefs& prefs, float pixel_width, float pixel_height) {
  CanvasCamera camera;
  if (prefs.canvas_camera_saved) {
    // Checked before the clamp, because NaN compares false with both limits and would pass through
    // it. An infinite zoom becomes 1, not the maximum.
    const float zoom = std::isfinite(prefs.canvas_camera_zoom) ? prefs.canvas_camera_zoom : 1.0F;
    camera.zoom = std::clamp(zoom, CanvasCamera::kMinZoom, CanvasCamera::kMaxZoom);
    camera.pan_x = std::isfinite(prefs.canvas_camera_pan_x) ? prefs.canvas_camera_pan_x : 0.0F;
    camera.pan_y = std::isfinite(prefs.canvas_camera_pan_y) ? prefs.canvas_camera_pan_y : 0.0F;
  } else {
    camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, pixel_width, pixel_height);
  }
  return camera;
}

// The header spells out the callback type to avoid including SDL; a mismatch stops the build here.
static_assert(std::is_same_v<ScopedEventWatch::Filter, SDL_EventFilter>);

ScopedEventWatch::ScopedEventWatch(Filter filter, void* user_data)
    : filter_(filter), user_data_(user_data) {
  SDL_AddEventWatch(filter_, user_data_);
}

// SDL finds the watch by the pair of callback and user data, so both are kept exactly as they were
// registered.
ScopedEventWatch::~ScopedEventWatch() { SDL_DelEventWatch(filter_, user_data_); }

}  // namespace kv::editor
