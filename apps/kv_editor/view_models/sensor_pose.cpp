/*
 * Looks up the primary sensor and copies its Transform2D position and rotation into a plain value;
 * without such a sensor the result is empty.
 */
#include "view_models/sensor_pose.h"

#include "kv/scene/components.h"
#include "kv/scene/primary_sensor.h"

namespace kv::editor {

std::optional<SensorPose2D> find_primary_sensor_pose(const kv::ecs::Registry& registry) {
  const auto sensor = kv::scene::find_primary_sensor(registry);
  if (!sensor) return std::nullopt;
  const kv::scene::Transform2D& t = registry.get<kv::scene::Transform2D>(*sensor);
  return SensorPose2D{t.x, t.y, t.rotation};
}

}  // namespace kv::editor
