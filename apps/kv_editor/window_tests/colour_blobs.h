/*
 * Flood-fills a grabbed picture into bounding boxes of pixels close to one colour, then picks a
 * box by its size. The list from colour_blobs feeds square_blob, and the chosen box gives its own
 * centre. Nothing is kept between calls.
 */
#pragma once
// Finding controls in a window's picture by their colour: patches of one colour and the square
// ones among them (a button drawn in the theme's accent, say).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "window_tests/editor_program_harness.h"

namespace kv::test::program {

struct PictureArea {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive
  int y1 = 0;
};

// Both ends are inclusive, unlike PictureArea: x0 = 3 and x1 = 7 make a width of 5 and a centre of
// 5.
struct Blob {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

inline bool near(const Grab& g, int x, int y, std::uint32_t color, int tolerance) {
  return channel_distance(g.at(x, y), color) <= tolerance;
}

// The 4-connected patches of `color` inside the region.
inline std::vector<Blob> colour_blobs(const Grab& g, std::uint32_t color, int tolerance,
                                      PictureArea r) {
  // Clamping to the picture keeps every later pixel read and seen index in range.
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, g.width);
  r.y1 = std::min(r.y1, g.height);
  const int w = r.x1 - r.x0;
  const int h = r.y1 - r.y0;
  // An area wholly outside the picture leaves w or h negative; without the max the size could wrap
  // to a huge value.
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(std::max(w, 0) * std::max(h, 0)), 0);
  std::vector<Blob> blobs;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      auto& mark = seen[static_cast<std::size_t>((y - r.y0) * w + (x - r.x0))];
      if (mark != 0 || !near(g, x, y, color, tolerance)) continue;
      Blob b{x, y, x, y};
      std::vector<std::pair<int, int>> stack{{x, y}};
      // Marked when pushed, not when popped, so no pixel enters the stack twice.
      mark = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        b.x0 = std::min(b.x0, px);
        b.x1 = std::max(b.x1, px);
        b.y0 = std::min(b.y0, py);
        b.y1 = std::max(b.y1, py);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx;
          const int ny = py + dy;
          if (nx < r.x0 || nx >= r.x1 || ny < r.y0 || ny >= r.y1) continue;
          auto& m = seen[static_cast<std::size_t>((ny - r.y0) * w + (nx - r.x0))];
          if (m != 0 || !near(g, nx, ny, color, tolerance)) continue;
          m = 1;
          stack.emplace_back(nx, ny);
        }
      }
      blobs.push_back(b);
    }
  }
  return blobs;
}

// A square patch about `size` pixels wide.
inline std::optional<Blob> square_blob(const std::vector<Blob>& blobs, int size) {
  for (const Blob& b : blobs) {
    // Only the box is measured, not how much of it is filled; size 20 accepts sides of 15 to 25,
    // and the first match in scan order wins.
    if (std::abs(b.width() - size) <= 5 && std::abs(b.height() - size) <= 5) return b;
  }
  return std::nullopt;
}

}  // namespace kv::test::program
