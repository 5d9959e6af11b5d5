#pragma once
// The sensor geometry that scripts see, taken from a device profile.

#include <cstdint>

#include "kv/devices/device_profile.h"

namespace kv::editor {

struct SensorSnapshot {
  std::uint16_t step_count = 0;
  float step_angle_rad = 0.0F;
  float angle_min_rad = 0.0F;
  float angle_max_rad = 0.0F;
  std::uint32_t max_range_mm = 0;
};

// Steps from first to last (0 when last is below first), angles relative to the front step,
// all in single precision.
SensorSnapshot make_sensor_snapshot(const kv::devices::DeviceProfile& profile);

}  // namespace kv::editor
