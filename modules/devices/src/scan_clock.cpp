#include "kv/devices/scan_clock.h"

#include <cmath>

namespace kv::devices {
namespace {

constexpr float kTwoPi = 6.2831855f;

}  // namespace

std::uint16_t steps_per_revolution(float angular_resolution_deg) {
  if (!(angular_resolution_deg > 0.0f)) return 1440;  // also NaN
  const double steps = std::round(360.0 / static_cast<double>(angular_resolution_deg));
  if (!(steps >= 1.0)) return 1;
  if (steps > 65535.0) return 65535;
  return static_cast<std::uint16_t>(steps);
}

ScanClock::ScanClock(const kv::core::TimeSource* time_source_in, const IRotor* motor_in,
                     const DeviceProfile& profile, std::int64_t created_ns_in)
    : time_source(time_source_in),
      motor(motor_in),
      created_ns(created_ns_in),
      hp_processing(profile.timing.hp_processing),
      steps_per_rev(steps_per_revolution(profile.geometry.angular_resolution_deg)),
      first_step(profile.geometry.first_step),
      last_step(profile.geometry.last_step) {}

std::int64_t ScanClock::next_boundary_ns(std::int64_t after_ns) const {
  if (time_source == nullptr) return kNoBoundary;
  return next_boundary_ns(after_ns, time_source->now());
}

std::int64_t ScanClock::next_boundary_ns(std::int64_t after_ns, std::int64_t rotor_at_ns) const {
  if (motor == nullptr || time_source == nullptr || steps_per_rev == 0) return kNoBoundary;
  const RotorSample rotor = motor->sample();
  if (rotor.external || !std::isfinite(rotor.rpm) || !std::isfinite(rotor.angle_rad) ||
      rotor.rpm <= 1.0f) {
    return kNoBoundary;
  }
  const double period_ms = 60000.0 / static_cast<double>(rotor.rpm);
  if (!(period_ms > 0.0)) return kNoBoundary;
  const double period_ns = period_ms * 1'000'000.0;
  const auto period_step = static_cast<std::int64_t>(period_ns);
  if (period_step <= 0) return kNoBoundary;

  const float spr = static_cast<float>(steps_per_rev);
  float to_go = static_cast<float>(last_step) - (rotor.angle_rad / kTwoPi) * spr;
  if (to_go <= 0.0f) to_go += spr;

  const double offset_ns = static_cast<double>(to_go) / spr * period_ns;
  const double first = static_cast<double>(rotor_at_ns) + offset_ns;
  // A boundary beyond the clock's range cannot be waited for anyway.
  if (!(first < 9.2e18 && first > -9.2e18)) return kNoBoundary;
  std::int64_t t = static_cast<std::int64_t>(first);
  if (t <= after_ns) {
    // Jump straight to the first boundary after `after_ns` rather than walking period by
    // period: a stale clock or a far-off time must not cost a loop of unbounded length.
    // Unsigned differences: both spans are non-negative and may exceed the signed range.
    const auto step = static_cast<std::uint64_t>(period_step);
    const std::uint64_t behind =
        static_cast<std::uint64_t>(after_ns) - static_cast<std::uint64_t>(t);
    const std::uint64_t room =
        static_cast<std::uint64_t>(kNoBoundary - 1) - static_cast<std::uint64_t>(t);
    const std::uint64_t periods = behind / step + 1;
    if (periods > room / step) return kNoBoundary;
    t = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + periods * step);
  }
  return t;
}

}  // namespace kv::devices
