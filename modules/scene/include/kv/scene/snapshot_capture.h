#pragma once

#include "kv/ecs/registry.h"
#include "kv/scene/entity_snapshot.h"

namespace kv::scene {

// A snapshot of every registered component kind the entity carries (tags included; Visible
// and other unregistered types are not captured).
EntitySnapshot capture_snapshot(const ecs::Registry& registry, ecs::Entity entity);

// Makes the registered components of snapshot.entity equal to the snapshot: values it holds are
// written, registered kinds it lacks are removed from the entity.
void restore_snapshot(ecs::Registry& registry, const EntitySnapshot& snapshot);

}  // namespace kv::scene
