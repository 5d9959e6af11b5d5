#pragma once

#include <cstdint>
#include <span>

#include "kv/scene/sensor_pose.h"

namespace kv::simulation {

// The sensors of the scene, as sources of crosstalk.
class ISensorRegistry {
 public:
  virtual ~ISensorRegistry() = default;

  // Every sensor but `exclude_entity` (-1 excludes nobody), each with a fresh beam phase.
  // The span is the registry's own scratch list, valid until the next call.
  virtual std::span<const kv::scene::SensorPose> sensors(std::int64_t exclude_entity) = 0;

  // Gives every pose of a caller-owned span a fresh random phase.
  virtual void randomize_phases(std::span<kv::scene::SensorPose> poses) = 0;
};

}  // namespace kv::simulation
