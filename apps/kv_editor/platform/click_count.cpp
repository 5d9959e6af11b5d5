#include "platform/click_count.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

// Last: the display server's headers, which SDL_syswm.h brings, define macros (None, Status,
// Bool) that would clash with names in headers after them. This file is compiled alone.
#include <SDL.h>
#include <SDL_syswm.h>

namespace kv::editor {
namespace {

std::optional<long> hint_number(const char* name) {
  const char* value = SDL_GetHint(name);
  if (value == nullptr || std::string_view(value).empty()) return std::nullopt;
  return std::strtol(value, nullptr, 10);
}

// The window layer's button for an X11 button that is not a wheel notch: the first three keep
// their numbers, 4 to 7 are the wheel's, and the side buttons from 8 follow the middle one.
std::optional<std::uint8_t> window_layer_button(unsigned int x11_button) {
  if (x11_button >= 1 && x11_button <= 3) return static_cast<std::uint8_t>(x11_button);
  if (x11_button >= 8) return static_cast<std::uint8_t>(x11_button - 4);
  return std::nullopt;
}

}  // namespace

DoubleClickLimits window_layer_double_click_limits() {
  DoubleClickLimits limits;
  if (const auto time = hint_number(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME); time && *time >= 0) {
    limits.time_ms = static_cast<std::uint32_t>(*time);
  }
  if (const auto radius = hint_number(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS); radius && *radius >= 0) {
    limits.radius_px = static_cast<std::int32_t>(*radius);
  }
  return limits;
}

float gui_double_click_distance(float gui_own) {
  const auto radius = hint_number(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS);
  return radius && *radius >= 0 ? static_cast<float>(*radius) : gui_own;
}

std::uint8_t SameTargetClicks::count(std::uint8_t clicks, std::uint64_t target) {
  const bool goes_on = clicks >= 2 && clicks_ != 0 && target == target_;
  // Never past the window layer's count, which stops at 255.
  clicks_ = clicks == 0 ? 0
            : goes_on   ? static_cast<std::uint8_t>(std::min(clicks_ + 1, +clicks))
                        : 1;
  target_ = target;
  return clicks_;
}

ClickCounter::ClickCounter() : limits_(window_layer_double_click_limits()) {}

void ClickCounter::enable_server_events() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

bool ClickCounter::take(SDL_Event& event) {
  if (event.type == SDL_SYSWMEVENT) {
    // Each server event replaces the last: a press the window layer did not pass on (a click
    // that only focused the window) leaves no time for a later press.
    pending_.reset();
    const SDL_SysWMmsg* msg = event.syswm.msg;
    if (msg != nullptr && msg->subsystem == SDL_SYSWM_X11 &&
        msg->msg.x11.event.type == ButtonPress) {
      const XButtonEvent& press = msg->msg.x11.event.xbutton;
      if (const auto button = window_layer_button(press.button)) {
        // The server's clock is 32 bits of milliseconds.
        pending_ = ServerPress{*button, static_cast<std::uint32_t>(press.time)};
      }
    }
    return true;
  }
  if (event.type != SDL_MOUSEBUTTONDOWN) return false;
  const auto pending = pending_;
  pending_.reset();
  const std::uint8_t button = event.button.button;
  if (button < 1 || button > runs_.size()) return false;
  Run& run = runs_[button - 1U];
  if (!pending || pending->button != button) {
    // Counted by the window layer; a timed press after it starts a run of its own.
    run = Run{};
    return false;
  }
  event.button.clicks = count_(run, pending->time_ms, event.button.x, event.button.y);
  return false;
}

std::uint8_t ClickCounter::count_(Run& run, std::uint32_t time_ms, std::int32_t x,
                                  std::int32_t y) const {
  // Unsigned: the difference holds across the server clock's wrap.
  const bool in_time = static_cast<std::uint32_t>(time_ms - run.time_ms) < limits_.time_ms;
  const bool near =
      std::abs(x - run.x) <= limits_.radius_px && std::abs(y - run.y) <= limits_.radius_px;
  const bool goes_on = run.clicks != 0 && in_time && near;
  const std::uint8_t clicks = !goes_on ? 1 : run.clicks == 255 ? 255 : run.clicks + 1;
  run = Run{time_ms, x, y, clicks};
  return clicks;
}

}  // namespace kv::editor
