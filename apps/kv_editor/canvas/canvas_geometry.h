#pragma once
// Small vector helpers the canvas drawing code shares.

#include <cmath>

#include <kv/core/vec2.h>

#include "kv/scene/components.h"

namespace kv::editor::canvas_math {

using kv::core::Vec2;

inline Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 scaled(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline float length(Vec2 a) { return std::hypot(a.x, a.y); }

// A shape-local point in the world: scaled, then rotated, then moved, as the scene places it.
inline Vec2 place(const kv::scene::Transform2D& t, Vec2 local) {
  const float sx = local.x * t.scale_x;
  const float sy = local.y * t.scale_y;
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  return {t.x + sx * c - sy * s, t.y + sx * s + sy * c};
}

}  // namespace kv::editor::canvas_math
