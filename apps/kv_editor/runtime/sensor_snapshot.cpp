/*
 * Turns a device profile's step numbers and its resolution in degrees into a step count and angles
 * in radians.
 */
#include "runtime/sensor_snapshot.h"

namespace kv::editor {

SensorSnapshot make_sensor_snapshot(const kv::devices::DeviceProfile& profile) {
  const auto& g = profile.geometry;
  SensorSnapshot s;
  // Both ends count: steps 44 to 725 make 682.
  s.step_count = g.last_step >= g.first_step
                     ? static_cast<std::uint16_t>(g.last_step - g.first_step + 1)
                     : std::uint16_t{0};
  constexpr float kDegToRad = 3.14159265358979323846F / 180.0F;
  s.step_angle_rad = g.angular_resolution_deg * kDegToRad;
  // The int casts keep the difference signed: step 44 with front step 384 at 0.25 degrees gives
  // -85 degrees, in radians.
  s.angle_min_rad =
      static_cast<float>(static_cast<int>(g.first_step) - static_cast<int>(g.front_step)) *
      s.step_angle_rad;
  s.angle_max_rad =
      static_cast<float>(static_cast<int>(g.last_step) - static_cast<int>(g.front_step)) *
      s.step_angle_rad;
  s.max_range_mm = profile.range.max_mm;
  return s;
}

}  // namespace kv::editor
