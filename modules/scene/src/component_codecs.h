#pragma once
// The JSON form of each value kind, shared by the component registry's hooks.

#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"

namespace kv::scene::codecs {

// The component of the entity as JSON; the entity must carry it.
template <typename T>
nlohmann::json write(const ecs::Registry& registry, ecs::Entity entity);

// Builds a whole T from JSON, then adds or replaces it on the entity; a failure raises before
// the store is touched.
template <typename T>
void read(ecs::Registry& registry, ecs::Entity entity, const nlohmann::json& value);

}  // namespace kv::scene::codecs
