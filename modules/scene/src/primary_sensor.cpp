/*
 * Picks the smallest entity id that has both a LidarSensor and a Transform2D, whatever order the
 * pool lists them in, or nothing when none qualifies.
 */
#include "kv/scene/primary_sensor.h"

#include "kv/scene/components.h"

namespace kv::scene {

std::optional<ecs::Entity> find_primary_sensor(const ecs::Registry& registry) {
  const auto* sensors = registry.find_pool<LidarSensor>();
  if (sensors == nullptr) return std::nullopt;
  std::optional<ecs::Entity> primary;
  for (const ecs::Entity e : sensors->entities()) {
    if (!registry.has<Transform2D>(e)) continue;
    if (!primary || e < *primary) primary = e;
  }
  return primary;
}

}  // namespace kv::scene
