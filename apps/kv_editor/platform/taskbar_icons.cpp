/*
 * Draws small square icons into memory by testing each pixel centre against a shape. A maker
 * starts from the zeroed square of blank, and the shape helpers give paint a test that says which
 * pixels take the colour. Shapes are given as fractions of the side, so one set of numbers serves
 * every size. Nothing is blended: a later shape overwrites an earlier one where they meet.
 */
#include "platform/taskbar_icons.h"

#include <cstdlib>

namespace kv::editor::shell {
namespace {

struct Point {
  double x, y;
};

// A side of zero or less gives side 0 and no pixels, so the loops of paint then do nothing.
TaskbarIcon blank(int side) {
  TaskbarIcon icon;
  icon.side = side > 0 ? side : 0;
  icon.pixels.assign(static_cast<std::size_t>(icon.side) * static_cast<std::size_t>(icon.side), 0);
  return icon;
}

template <typename Inside>
void paint(TaskbarIcon& icon, std::uint32_t argb, Inside inside) {
  for (int y = 0; y < icon.side; ++y) {
    for (int x = 0; x < icon.side; ++x) {
      // The half-pixel offset moves the test to the pixel's centre: the first pixel is tested at
      // (0.5, 0.5), not at its corner.
      if (inside(x + 0.5, y + 0.5)) icon.pixels[static_cast<std::size_t>(y * icon.side + x)] = argb;
    }
  }
}

// [x0, x1) × [y0, y1) in multiples of the side.
void paint_rect(TaskbarIcon& icon, std::uint32_t argb, double x0, double x1, double y0, double y1) {
  const double s = icon.side;
  paint(icon, argb, [=](double px, double py) {
    return px >= x0 * s && px < x1 * s && py >= y0 * s && py < y1 * s;
  });
}

// Cross product of a→b and a→point: its sign tells on which side of the line the point lies, and 0
// means on it.
double edge(Point a, Point b, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Corners in multiples of the side; a centre on an edge counts as inside.
void paint_triangle(TaskbarIcon& icon, std::uint32_t argb, Point a, Point b, Point c) {
  const double s = icon.side;
  a = {a.x * s, a.y * s};
  b = {b.x * s, b.y * s};
  c = {c.x * s, c.y * s};
  paint(icon, argb, [=](double px, double py) {
    const double e0 = edge(a, b, px, py);
    const double e1 = edge(b, c, px, py);
    const double e2 = edge(c, a, px, py);
    // Both signs are accepted, so the corners may run either way round; the step_back and
    // play_pause triangles run in opposite directions.
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
  });
}

void paint_disc(TaskbarIcon& icon, std::uint32_t argb, double cx, double cy, double r) {
  const double s = icon.side;
  paint(icon, argb, [=](double px, double py) {
    const double dx = px - cx * s;
    const double dy = py - cy * s;
    // Squared lengths avoid a root. At side 16 with r 0.5 the corner pixel has 7.5² + 7.5² =
    // 112.5, not below 64, and stays transparent.
    return dx * dx + dy * dy < (r * s) * (r * s);
  });
}

}  // namespace

int mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (product < 0) != (c < 0);
  // Rounding works on magnitudes and the sign returns afterwards: 8 × 120 / 72 gives (960 + 36) /
  // 72 = 13, and -5 / 2 gives -3.
  const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int taskbar_icon_side(int dpi) { return mul_div(16, dpi, 96); }
int taskbar_badge_font_height(int dpi) { return mul_div(8, dpi, 72); }

std::uint32_t taskbar_status_color(TaskbarStatus status) {
  switch (status) {
    case TaskbarStatus::recording:
      return 0xFFE5443Fu;
    case TaskbarStatus::live:
      return 0xFF24B36Bu;
    case TaskbarStatus::proxy:
      return 0xFF1F7BFFu;
    default:
      return 0;
  }
}

TaskbarIcon make_status_dot_icon(TaskbarStatus status, int side) {
  TaskbarIcon icon = blank(side);
  // For none the colour is 0, so the disc leaves the icon fully transparent.
  paint_disc(icon, taskbar_status_color(status), 0.5, 0.5, 0.5);
  return icon;
}

TaskbarIcon make_thumb_button_icon(ThumbButtonId id, int side) {
  TaskbarIcon icon = blank(side);
  switch (id) {
    case ThumbButtonId::step_back:
      paint_rect(icon, kThumbIconLight, 0.2, 0.32, 0.2, 0.8);
      paint_triangle(icon, kThumbIconLight, {0.78, 0.2}, {0.78, 0.8}, {0.36, 0.5});
      break;
    case ThumbButtonId::play_pause:
      paint_triangle(icon, kThumbIconLight, {0.28, 0.2}, {0.28, 0.8}, {0.78, 0.5});
      break;
    case ThumbButtonId::stop:
      paint_rect(icon, kThumbIconLight, 0.25, 0.75, 0.25, 0.75);
      break;
    case ThumbButtonId::step_forward:
      paint_triangle(icon, kThumbIconLight, {0.22, 0.2}, {0.22, 0.8}, {0.64, 0.5});
      paint_rect(icon, kThumbIconLight, 0.68, 0.8, 0.2, 0.8);
      break;
    case ThumbButtonId::record:
      paint_disc(icon, kThumbIconRed, 0.5, 0.5, 0.3);
      break;
    case ThumbButtonId::stop_recording:
      paint_rect(icon, kThumbIconRed, 0.25, 0.75, 0.25, 0.75);
      break;
  }
  return icon;
}

TaskbarIcon make_badge_background(std::uint32_t argb, int side) {
  TaskbarIcon icon = blank(side);
  for (auto& p : icon.pixels) p = argb;
  return icon;
}

}  // namespace kv::editor::shell
