/*
 * Copies an entity's components into a snapshot and back through the hooks in
 * CoreComponentRegistry, so a component kind that is not registered there is neither captured nor
 * restored.
 */
#include "kv/scene/snapshot_capture.h"

#include "kv/scene/core_component_registry.h"

namespace kv::scene {

EntitySnapshot capture_snapshot(const ecs::Registry& registry, ecs::Entity entity) {
  EntitySnapshot snapshot(entity);
  for (const auto& entry : CoreComponentRegistry::instance()) {
    if (entry.has(registry, entity)) {
      entry.capture(registry, entity, snapshot);
    }
  }
  return snapshot;
}

void restore_snapshot(ecs::Registry& registry, const EntitySnapshot& snapshot) {
  const ecs::Entity entity = snapshot.entity;
  for (const auto& entry : CoreComponentRegistry::instance()) {
    const auto it = snapshot.blobs.find(std::type_index(*entry.type));
    // A null blob counts as no value, just like a kind missing from the map.
    const bool held = it != snapshot.blobs.end() && it->second != nullptr;
    // Without a value the hook removes the component, which is what an absent kind means.
    if (held || entry.has(registry, entity)) {
      entry.restore(registry, entity, snapshot);
    }
  }
}

}  // namespace kv::scene
