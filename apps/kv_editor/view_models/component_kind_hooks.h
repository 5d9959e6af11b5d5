#pragma once
// Walks of the editor's component kinds (services/editor_component_registry.h) in priority
// order: the outliner's row icon and the selection service's pose resolver.

#include <cstdint>
#include <functional>
#include <optional>

#include "kv/ecs/registry.h"
#include "services/selection_service.h"

namespace kv::editor {

// The glyph used when no kind yields one.
inline constexpr const char* kFallbackEntityGlyph = "\uE155";

// The first kind the entity carries that yields a glyph through its hook or its fixed icon; the
// fallback glyph when none does.
const char* entity_icon_glyph(const ecs::Registry& registry, ecs::Entity entity);

// The first pose hook that answers: a measurement's vertex before a transform.
std::optional<SelectionPose> resolve_entity_pose(const ecs::Registry& registry, ecs::Entity entity);

// The selection service's resolver over a store that outlives it.
std::function<std::optional<SelectionPose>(std::uint64_t)> make_pose_resolver(
    const ecs::Registry& registry);

}  // namespace kv::editor
