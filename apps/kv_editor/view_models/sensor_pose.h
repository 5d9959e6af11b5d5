#pragma once
// Where the scene's sensor stands: the canvas draws its scan from it and the view models show
// and key it.

#include <optional>

#include "kv/ecs/registry.h"

namespace kv::editor {

struct SensorPose2D {
  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;

  friend bool operator==(const SensorPose2D&, const SensorPose2D&) = default;
};

// The pose of the primary sensor (kv::scene::find_primary_sensor): the one the port serves.
std::optional<SensorPose2D> find_primary_sensor_pose(const kv::ecs::Registry& registry);

}  // namespace kv::editor
