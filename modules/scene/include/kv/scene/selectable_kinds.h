#pragma once
// Which entities a person can pick on the canvas and in the outliner. The Selectable tag is not
// saved, so the tools that make an entity and the project reader that brings one back must
// agree on it: both give the tag by this one rule, and what a tool made selectable is
// selectable again after an Open.

#include "kv/ecs/entity.h"
#include "kv/ecs/registry.h"
#include "kv/scene/entity_snapshot.h"

namespace kv::scene {

// True when the entity carries a kind a person picks: a shape, a sensor, a weather region, a
// detection area, a measurement or a text label.
bool is_selectable_kind(const ecs::Registry& registry, ecs::Entity entity);
bool is_selectable_kind(const EntitySnapshot& snapshot);

// Gives the Selectable tag when the rule above holds; otherwise leaves the tags as they are.
// Call it once the entity's other components are in place.
void mark_selectable(ecs::Registry& registry, ecs::Entity entity);
void mark_selectable(EntitySnapshot& snapshot);

}  // namespace kv::scene
