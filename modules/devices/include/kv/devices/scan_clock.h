#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/rotor.h"

namespace kv::devices {

// Predicts when the simulated rotor next passes the end of the scan area. A plain value kept
// by its data source and lent by pointer to the device and the scan runner.
struct ScanClock {
  static constexpr std::int64_t kNoBoundary = std::numeric_limits<std::int64_t>::max();

  ScanClock() = default;
  ScanClock(const kv::core::TimeSource* time_source, const IRotor* motor,
            const DeviceProfile& profile, std::int64_t created_ns);

  // The first instant after `after_ns` (time-source nanoseconds) at which the rotor reaches the
  // last step, or kNoBoundary when none can be predicted (measured rotor, rotor at rest, or a
  // reading that is not a number). The rotor's reading is taken as of the instant it describes
  // (RotorSample::read_at_ns), the time source's now when it does not say.
  std::int64_t next_boundary_ns(std::int64_t after_ns) const;
  // The same, for a rotor reading known to describe the instant `rotor_at_ns`. The runner steps
  // the rotor itself and knows when; reading it as of a later now would shift the prediction by
  // however late that now came.
  std::int64_t next_boundary_ns(std::int64_t after_ns, std::int64_t rotor_at_ns) const;

  const kv::core::TimeSource* time_source = nullptr;
  const IRotor* motor = nullptr;
  std::int64_t created_ns = 0;
  std::chrono::milliseconds hp_processing{0};
  std::uint16_t steps_per_rev = 1440;
  std::uint16_t first_step = 0;
  std::uint16_t last_step = 0;
};

// Steps per revolution of an angular resolution: 1440 for none, else 360 / resolution rounded
// half away from zero, kept within 1..65535.
std::uint16_t steps_per_revolution(float angular_resolution_deg);

}  // namespace kv::devices
