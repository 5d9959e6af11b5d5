#pragma once
// The editor's numeric field: a bar showing label, value and how far the value lies in its
// range; dragged, stepped with its end arrows and the wheel, typed after a plain click, with a
// small context menu. A drag changes the value live but reports it once, at release, so a
// caller that records undo steps gets one step per gesture.
//
// UI thread only, inside an open GUI window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

struct SDL_Window;

namespace kv::editor {

// Per-widget state, under the GUI id of "##body" in the label's scope.
struct ValueDragState {
  bool editing = false;
  bool focus_request = false;
  bool dragging = false;
  bool pressed = false;
  float press_x = 0.0F;
  float press_value = 0.0F;
  float drag_value = 0.0F;
  double repeat_at = 0.0;
  double settle_at = 0.0;
  double hover_since = 0.0;
  // The text field's contents while editing (32 characters at most).
  char text[33] = {};
};

// What the value drags drawn by one owner share, handed to each of them: every widget's state
// by its GUI id, made zeroed on first use and never removed (the editor's lasts the whole run),
// the window whose pointer a drag pulls back to the range's ends (none: no warp) and the
// pointer warp (window, x, y; empty: SDL's own).
struct ValueDragContext {
  std::unordered_map<std::uint32_t, ValueDragState> states;
  SDL_Window* window = nullptr;
  std::function<void(SDL_Window*, int, int)> warp;
};

// True when the value changed in a way the caller should record. `format` null means "%.2f";
// a step that is not positive is inferred from the format. A null label or value draws nothing.
bool render_value_drag(ValueDragContext& drags, const char* label, float* value, float min,
                       float max, float step, const char* format, float default_value);

// The least bar width that shows `label` (up to any "##") and `value_text` whole; in a narrower
// bar the label is cut short of the value.
float value_drag_min_width(const char* label, const char* value_text);

// Rounded to a multiple of `step` (halves away from zero) when step > 0, then clamped.
float snap_and_clamp(float value, float min, float max, float step);

// The arrow and wheel step a format implies: "" 0.01, any 'd' 1, ".p" 0.1^p (1 without a digit
// or for p < 1), no '.' 0.01.
float value_drag_step_from_format(std::string_view format);

// A finite float read from the start of `text` (leading blanks skipped); none for text that
// does not start with a number or reads as infinite or NaN.
std::optional<float> parse_finite_value_text(std::string_view text);

}  // namespace kv::editor
