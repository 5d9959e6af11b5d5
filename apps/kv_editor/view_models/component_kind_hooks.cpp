#include "view_models/component_kind_hooks.h"

#include <limits>
#include <typeindex>

#include "kv/scene/components.h"
#include "kv/scene/core_component_registry.h"

namespace kv::editor {
namespace {

const char* shape_glyph(const ecs::Registry& registry, ecs::Entity entity) {
  if (!registry.has<scene::ShapeGeometry>(entity)) return nullptr;
  switch (registry.get<scene::ShapeGeometry>(entity).kind) {
    case scene::ShapeKind::line:
      return "\uE922";
    case scene::ShapeKind::rectangle:
      return "\uE3C6";
    case scene::ShapeKind::ellipse:
      return "\uEF4A";
    case scene::ShapeKind::polyline:
      return "\uEBBB";
  }
  return kFallbackEntityGlyph;
}

const char* region_glyph(const ecs::Registry& registry, ecs::Entity entity) {
  if (!registry.has<scene::AtmosphericRegion>(entity)) return nullptr;
  return registry.get<scene::AtmosphericRegion>(entity).kind == scene::AtmosphericKind::rain
             ? "\uE1B8"
             : "\uE2BD";
}

std::optional<SelectionPose> measurement_pose(const ecs::Registry& registry, ecs::Entity entity) {
  if (!registry.has<scene::Measurement>(entity)) return std::nullopt;
  const scene::Measurement& m = registry.get<scene::Measurement>(entity);
  return SelectionPose{m.vertex.x, m.vertex.y, 0.0F};
}

std::optional<SelectionPose> transform_pose(const ecs::Registry& registry, ecs::Entity entity) {
  if (!registry.has<scene::Transform2D>(entity)) return std::nullopt;
  const scene::Transform2D& t = registry.get<scene::Transform2D>(entity);
  return SelectionPose{t.x, t.y, t.rotation};
}

const scene::CoreComponentRegistry::Entry* core_entry(const std::type_info& type) {
  for (const auto& entry : scene::CoreComponentRegistry::instance()) {
    if (entry.type != nullptr && std::type_index(*entry.type) == std::type_index(type)) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

const std::vector<ComponentKindHooks>& component_kind_hooks() {
  static const std::vector<ComponentKindHooks> kinds = {
      {&typeid(scene::LidarSensor), 100, "\uE51E", nullptr, nullptr},
      {&typeid(scene::Measurement), 90, "\uEA49", nullptr, &measurement_pose},
      {&typeid(scene::ShapeGeometry), 80, nullptr, &shape_glyph, nullptr},
      {&typeid(scene::TextLabel), 75, "\uE262", nullptr, nullptr},
      {&typeid(scene::AtmosphericRegion), 70, nullptr, &region_glyph, nullptr},
      {&typeid(scene::Obstacle), 65, nullptr, nullptr, nullptr},
      {&typeid(scene::Annotation), 64, nullptr, nullptr, nullptr},
      {&typeid(scene::DetectionArea), 60, nullptr, nullptr, nullptr},
      {&typeid(scene::SurfaceMaterial), 50, nullptr, nullptr, nullptr},
      {&typeid(scene::AnnotationStyle), 45, nullptr, nullptr, nullptr},
      {&typeid(scene::Renderable), 40, nullptr, nullptr, nullptr},
      {&typeid(scene::Transform2D), 30, nullptr, nullptr, &transform_pose},
  };
  return kinds;
}

const char* entity_icon_glyph(const ecs::Registry& registry, ecs::Entity entity) {
  for (const ComponentKindHooks& kind : component_kind_hooks()) {
    const auto* entry = core_entry(*kind.component);
    if (entry == nullptr || entry->has == nullptr || !entry->has(registry, entity)) continue;
    const char* glyph = kind.icon_hook != nullptr ? kind.icon_hook(registry, entity) : nullptr;
    if (glyph == nullptr) glyph = kind.icon;
    if (glyph != nullptr) return glyph;
  }
  return kFallbackEntityGlyph;
}

std::optional<SelectionPose> resolve_entity_pose(const ecs::Registry& registry,
                                                 ecs::Entity entity) {
  for (const ComponentKindHooks& kind : component_kind_hooks()) {
    if (kind.pose_hook == nullptr) continue;
    if (auto pose = kind.pose_hook(registry, entity)) return pose;
  }
  return std::nullopt;
}

std::function<std::optional<SelectionPose>(std::uint64_t)> make_pose_resolver(
    const ecs::Registry& registry) {
  return [&registry](std::uint64_t id) -> std::optional<SelectionPose> {
    if (id > std::numeric_limits<ecs::Entity>::max()) return std::nullopt;
    if (!registry.alive(static_cast<ecs::Entity>(id))) return std::nullopt;
    return resolve_entity_pose(registry, static_cast<ecs::Entity>(id));
  };
}

}  // namespace kv::editor
