#include "canvas/line_list.h"

#include <cmath>
#include <numbers>

namespace kv::editor {

void LineList::append_disc(kv::core::Vec2 centre, float radius, std::uint32_t color, int n) {
  if (!(radius > 0.0F) || n <= 0) return;
  vertices.reserve(vertices.size() + static_cast<std::size_t>(n) * 3U);
  const float step = 2.0F * std::numbers::pi_v<float> / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    const float a0 = step * static_cast<float>(i);
    const float a1 = step * static_cast<float>(i + 1);
    add_triangle(centre, {centre.x + std::cos(a0) * radius, centre.y + std::sin(a0) * radius},
                 {centre.x + std::cos(a1) * radius, centre.y + std::sin(a1) * radius}, color);
  }
}

}  // namespace kv::editor
