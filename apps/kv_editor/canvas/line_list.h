#pragma once
// The growing vertex list that the canvas drawing code, tools and overlays fill, in the vertex
// layout the canvas renderers read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kv/core/vec2.h>

namespace kv::editor {

struct CanvasVertex {
  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
  std::uint32_t color = 0;  // packed 0xAABBGGRR

  friend bool operator==(const CanvasVertex&, const CanvasVertex&) = default;
};
static_assert(sizeof(CanvasVertex) == 16, "the renderers read 16-byte vertices");

struct LineList {
  std::vector<CanvasVertex> vertices;

  void clear() { vertices.clear(); }
  std::size_t size() const { return vertices.size(); }
  bool empty() const { return vertices.empty(); }
  void push(kv::core::Vec2 point, std::uint32_t color) {
    vertices.push_back({point.x, point.y, 0.0F, color});
  }
  // One line (two vertices).
  void add_line(kv::core::Vec2 a, kv::core::Vec2 b, std::uint32_t color) {
    push(a, color);
    push(b, color);
  }
  // One triangle (three vertices).
  void add_triangle(kv::core::Vec2 a, kv::core::Vec2 b, kv::core::Vec2 c, std::uint32_t color) {
    push(a, color);
    push(b, color);
    push(c, color);
  }
  // A fan of n triangles around the centre; nothing unless the radius is above 0.
  void append_disc(kv::core::Vec2 centre, float radius, std::uint32_t color, int n);
};

}  // namespace kv::editor
