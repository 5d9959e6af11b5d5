#include "canvas/line_list.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kv::editor {
namespace {

// The unit rim of an n-sided fan, computed once per size: scan dots and rain drops draw
// thousands of the same discs each frame.
struct UnitRim {
  int n = 0;
  std::vector<kv::core::Vec2> points;  // n + 1, the last equal to the first
};

const std::vector<kv::core::Vec2>& unit_rim(int n) {
  thread_local std::array<UnitRim, 4> cache;
  thread_local std::size_t next = 0;
  for (const UnitRim& rim : cache) {
    if (rim.n == n) return rim.points;
  }
  UnitRim& slot = cache[next];
  next = (next + 1) % cache.size();
  slot.n = n;
  slot.points.resize(static_cast<std::size_t>(n) + 1U);
  const float step = 2.0F * std::numbers::pi_v<float> / static_cast<float>(n);
  for (int i = 0; i <= n; ++i) {
    const float a = step * static_cast<float>(i);
    slot.points[static_cast<std::size_t>(i)] = {std::cos(a), std::sin(a)};
  }
  return slot.points;
}

}  // namespace

void LineList::append_disc(kv::core::Vec2 centre, float radius, std::uint32_t color, int n) {
  if (!(radius > 0.0F) || n <= 0) return;
  const std::vector<kv::core::Vec2>& rim = unit_rim(n);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    add_triangle(centre, {centre.x + rim[i].x * radius, centre.y + rim[i].y * radius},
                 {centre.x + rim[i + 1].x * radius, centre.y + rim[i + 1].y * radius}, color);
  }
}

}  // namespace kv::editor
