#pragma once
// Per-entity icon and pose of the editor's component kinds, walked in the kinds' priority order
// (highest first): the outliner's row icon and the selection service's pose resolver.

#include <cstdint>
#include <functional>
#include <optional>
#include <typeinfo>
#include <vector>

#include "kv/ecs/registry.h"
#include "services/selection_service.h"

namespace kv::editor {

// The glyph used when no kind yields one.
inline constexpr const char* kFallbackEntityGlyph = "\uE155";

struct ComponentKindHooks {
  const std::type_info* component = nullptr;
  std::int32_t priority = 0;
  const char* icon = nullptr;  // UTF-8 glyph of the icon font, or null
  const char* (*icon_hook)(const ecs::Registry&, ecs::Entity) = nullptr;
  std::optional<SelectionPose> (*pose_hook)(const ecs::Registry&, ecs::Entity) = nullptr;
};

// The built-in kinds in priority order.
const std::vector<ComponentKindHooks>& component_kind_hooks();

// The first kind the entity carries (as the scene's component table tests it) that yields a
// glyph through its hook or its fixed icon; the fallback glyph when none does.
const char* entity_icon_glyph(const ecs::Registry& registry, ecs::Entity entity);

// The first pose hook that answers: a measurement's vertex before a transform.
std::optional<SelectionPose> resolve_entity_pose(const ecs::Registry& registry, ecs::Entity entity);

// The selection service's resolver over a store that outlives it.
std::function<std::optional<SelectionPose>(std::uint64_t)> make_pose_resolver(
    const ecs::Registry& registry);

}  // namespace kv::editor
