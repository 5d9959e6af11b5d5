#include "kv/devices/scan_clock.h"

#include <cmath>

namespace kv::devices {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kTurnRad = 6.283185307179586;

// The boundary after `after_ns` of a rotor whose reading describes the instant `rotor_at_ns`.
std::int64_t boundary_after(const ScanClock& clock, const RotorSample& rotor, std::int64_t after_ns,
                            std::int64_t rotor_at_ns) {
  if (rotor.external || !std::isfinite(rotor.rpm) || !std::isfinite(rotor.angle_rad) ||
      rotor.rpm <= 1.0f) {
    return ScanClock::kNoBoundary;
  }
  const double period_ms = 60000.0 / static_cast<double>(rotor.rpm);
  if (!(period_ms > 0.0)) return ScanClock::kNoBoundary;
  const double period_ns = period_ms * 1'000'000.0;
  const auto period_step = static_cast<std::int64_t>(period_ns);
  if (period_step <= 0) return ScanClock::kNoBoundary;

  const float spr = static_cast<float>(clock.steps_per_rev);
  float to_go = static_cast<float>(clock.last_step) - (rotor.angle_rad / kTwoPi) * spr;
  if (to_go <= 0.0f) to_go += spr;

  const double offset_ns = static_cast<double>(to_go) / spr * period_ns;
  const double first = static_cast<double>(rotor_at_ns) + offset_ns;
  // A boundary beyond the clock's range cannot be waited for anyway.
  if (!(first < 9.2e18 && first > -9.2e18)) return ScanClock::kNoBoundary;
  std::int64_t t = static_cast<std::int64_t>(first);
  if (t <= after_ns) {
    // Jump straight to the first boundary after `after_ns` rather than walking period by
    // period: a stale clock or a far-off time must not cost a loop of unbounded length.
    // Unsigned differences: both spans are non-negative and may exceed the signed range.
    const auto step = static_cast<std::uint64_t>(period_step);
    const std::uint64_t behind =
        static_cast<std::uint64_t>(after_ns) - static_cast<std::uint64_t>(t);
    const std::uint64_t room =
        static_cast<std::uint64_t>(ScanClock::kNoBoundary - 1) - static_cast<std::uint64_t>(t);
    const std::uint64_t periods = behind / step + 1;
    if (periods > room / step) return ScanClock::kNoBoundary;
    t = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + periods * step);
  }
  return t;
}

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
  if (motor == nullptr || time_source == nullptr || steps_per_rev == 0) return kNoBoundary;
  // The rotor has turned on since the reading it last gave: predicted from the instant that
  // reading describes, a boundary is where the rotor really is, not a turn from whenever asked.
  const RotorSample rotor = motor->sample();
  return boundary_after(*this, rotor, after_ns, rotor.read_at_ns.value_or(time_source->now()));
}

std::int64_t ScanClock::next_boundary_ns(std::int64_t after_ns, std::int64_t rotor_at_ns) const {
  if (motor == nullptr || time_source == nullptr || steps_per_rev == 0) return kNoBoundary;
  return boundary_after(*this, motor->sample(), after_ns, rotor_at_ns);
}

float angle_at(const RotorSample& rotor, std::int64_t at_ns) {
  if (!rotor.read_at_ns || *rotor.read_at_ns >= at_ns || !(rotor.rpm > 0.0f) ||
      !std::isfinite(rotor.rpm) || !std::isfinite(rotor.angle_rad)) {
    return rotor.angle_rad;
  }
  // Whole turns drop out before the angle goes back to single precision, so a reading however
  // old keeps its phase.
  const double seconds = static_cast<double>(at_ns - *rotor.read_at_ns) / 1e9;
  const double turns = static_cast<double>(rotor.rpm) / 60.0 * seconds;
  const double angle =
      static_cast<double>(rotor.angle_rad) + (turns - std::floor(turns)) * kTurnRad;
  const double wrapped = std::fmod(angle, kTurnRad);
  const auto out = static_cast<float>(wrapped < 0.0 ? wrapped + kTurnRad : wrapped);
  return out >= kTwoPi ? 0.0f : out;
}

}  // namespace kv::devices
