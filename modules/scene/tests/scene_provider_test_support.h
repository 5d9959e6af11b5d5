#pragma once

#include <utility>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::scene::testing {

// An obstacle entity: transform, shape and the obstacle tag.
inline ecs::Entity add_obstacle(ecs::Registry& reg, ShapeGeometry shape, Transform2D t = {}) {
  const auto e = reg.create();
  reg.emplace_or_replace(e, t);
  reg.emplace_or_replace(e, std::move(shape));
  reg.emplace<Obstacle>(e);
  return e;
}

}  // namespace kv::scene::testing
