#pragma once
// The small square pictures of the taskbar button: the status dot of the overlay and the six
// thumbnail-toolbar symbols. Pixels are 0xAARRGGBB, rows from the top; a pixel is set when its
// centre lies in the shape and is fully transparent (0) otherwise.

#include <cstdint>
#include <vector>

namespace kv::editor::shell {

struct TaskbarIcon {
  int side = 0;
  std::vector<std::uint32_t> pixels;  // side × side

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * side + x)]; }
};

// Windows' MulDiv: a × b / c rounded half away from zero; -1 when c is 0.
int mul_div(int a, int b, int c);
// Icons are 16 pixels at 96 DPI, scaled with the window's DPI.
int taskbar_icon_side(int dpi);
// The badge text is 8 points high.
int taskbar_badge_font_height(int dpi);

enum class TaskbarStatus : std::uint8_t { none = 0, recording = 1, live = 2, proxy = 3 };

// The status dot's colour: red, green or blue; 0 for none.
std::uint32_t taskbar_status_color(TaskbarStatus status);
// A filled disc in the status colour, side `side`.
TaskbarIcon make_status_dot_icon(TaskbarStatus status, int side);

enum class ThumbButtonId : std::uint16_t {
  step_back = 0x4000,
  play_pause = 0x4001,
  stop = 0x4002,
  step_forward = 0x4003,
  record = 0x4004,
  stop_recording = 0x4005,
};

inline constexpr std::uint32_t kThumbIconLight = 0xFFE6EAF0u;
inline constexpr std::uint32_t kThumbIconRed = 0xFFE5443Fu;

// The symbol of one thumbnail button: bars, triangles, squares and a disc in multiples of the side.
TaskbarIcon make_thumb_button_icon(ThumbButtonId id, int side);

// A square of one colour, the background of the instance badge.
TaskbarIcon make_badge_background(std::uint32_t argb, int side);

}  // namespace kv::editor::shell
