/*
 * Asks the registered component kinds in turn for an entity's icon or pose and takes the first
 * answer, so registry order decides between kinds. The pose resolver wraps that walk for callers
 * holding plain 64-bit ids and checks the id first.
 */
#include "view_models/component_kind_hooks.h"

#include <limits>

#include "services/editor_component_registry.h"

namespace kv::editor {

const char* entity_icon_glyph(const ecs::Registry& registry, ecs::Entity entity) {
  for (const auto& kind : EditorComponentRegistry::instance()) {
    if (kind.has == nullptr || !kind.has(registry, entity)) continue;
    const char* glyph = kind.icon_hook != nullptr ? kind.icon_hook(registry, entity) : nullptr;
    // A hook that returns null falls back to the kind's fixed icon; if that is null too, the next
    // kind gets its turn.
    if (glyph == nullptr) glyph = kind.icon;
    if (glyph != nullptr) return glyph;
  }
  return kFallbackEntityGlyph;
}

std::optional<SelectionPose> resolve_entity_pose(const ecs::Registry& registry,
                                                 ecs::Entity entity) {
  for (const auto& kind : EditorComponentRegistry::instance()) {
    if (kind.pose_hook == nullptr) continue;
    if (auto pose = kind.pose_hook(registry, entity)) return pose;
  }
  return std::nullopt;
}

std::function<std::optional<SelectionPose>(std::uint64_t)> make_pose_resolver(
    const ecs::Registry& registry) {
  return [&registry](std::uint64_t id) -> std::optional<SelectionPose> {
    // Narrowing a larger id would silently turn it into some other entity's.
    if (id > std::numeric_limits<ecs::Entity>::max()) return std::nullopt;
    if (!registry.alive(static_cast<ecs::Entity>(id))) return std::nullopt;
    return resolve_entity_pose(registry, static_cast<ecs::Entity>(id));
  };
}

}  // namespace kv::editor
