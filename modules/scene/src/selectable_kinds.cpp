#include "kv/scene/selectable_kinds.h"

#include <type_traits>

#include "kv/scene/components.h"

namespace kv::scene {
namespace {

template <typename... Kinds>
struct KindList {
  // True when `has` finds any of the kinds.
  template <typename Has>
  static bool any(const Has& has) {
    return (has(std::type_identity<Kinds>{}) || ...);
  }
};

// The one list: an entity that carries any of these can be picked.
using SelectableKinds =
    KindList<ShapeGeometry, LidarSensor, AtmosphericRegion, DetectionArea, Measurement, TextLabel>;

}  // namespace

bool is_selectable_kind(const ecs::Registry& registry, ecs::Entity entity) {
  return SelectableKinds::any(
      [&]<typename T>(std::type_identity<T>) { return registry.has<T>(entity); });
}

bool is_selectable_kind(const EntitySnapshot& snapshot) {
  return SelectableKinds::any([&]<typename T>(std::type_identity<T>) { return snapshot.has<T>(); });
}

void mark_selectable(ecs::Registry& registry, ecs::Entity entity) {
  if (is_selectable_kind(registry, entity)) registry.emplace<Selectable>(entity);
}

void mark_selectable(EntitySnapshot& snapshot) {
  if (is_selectable_kind(snapshot)) snapshot.set(Selectable{});
}

}  // namespace kv::scene
