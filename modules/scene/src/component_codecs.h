#pragma once
// The JSON form of each value kind, shared by the component registry's hooks.

#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::scene::codecs {

// The component of the entity as JSON; the entity must carry it.
template <typename T>
nlohmann::json write(const ecs::Registry& registry, ecs::Entity entity);

// Builds a whole T from JSON, then adds or replaces it on the entity; a failure raises before
// the store is touched.
template <typename T>
void read(ecs::Registry& registry, ecs::Entity entity, const nlohmann::json& value);

// The word a shape's "type" holds in a file.
const char* shape_type_word(ShapeKind kind);

}  // namespace kv::scene::codecs
