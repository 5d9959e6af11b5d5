#include "view_models/sensor_pose.h"

#include "kv/scene/components.h"

namespace kv::editor {

std::optional<SensorPose2D> find_primary_sensor_pose(const kv::ecs::Registry& registry) {
  const auto* transforms = registry.find_pool<kv::scene::Transform2D>();
  if (transforms == nullptr) return std::nullopt;
  for (const kv::ecs::Entity e : transforms->entities()) {
    if (!registry.has<kv::scene::LidarSensor>(e)) continue;
    const kv::scene::Transform2D& t = transforms->get(e);
    return SensorPose2D{t.x, t.y, t.rotation};
  }
  return std::nullopt;
}

}  // namespace kv::editor
