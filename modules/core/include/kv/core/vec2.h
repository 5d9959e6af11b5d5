#pragma once

namespace kv::core {

// A 2-D point or vector in scene metres (or whatever unit its holder documents).
struct Vec2 {
  float x = 0.0F;
  float y = 0.0F;

  friend bool operator==(const Vec2&, const Vec2&) = default;
};

}  // namespace kv::core
