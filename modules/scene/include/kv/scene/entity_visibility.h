#pragma once

#include "kv/ecs/entity.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

// Whether the canvas draws the entity: its animated Visible (if any) is true, it has no Hidden
// tag and its Group (if any) is not hidden.
bool is_drawn(const ecs::Registry& registry, ecs::Entity entity);

}  // namespace kv::scene
