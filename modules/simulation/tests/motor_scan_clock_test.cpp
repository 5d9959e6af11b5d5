#include <gtest/gtest.h>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/scan_clock.h"
#include "kv/simulation/motor_model.h"

namespace kv::simulation {
namespace {

class FixedClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return 5'000'000'000; }
};

// The scan clock reads the simulated rotor through its read side.
TEST(MotorScanClock, BoundaryFollowsTheSteppedRotor) {
  FixedClock clock;
  MotorModel motor;
  const kv::devices::ScanClock scan_clock(&clock, &motor, kv::devices::profile::builtin_msr1a(), 0);
  EXPECT_EQ(scan_clock.next_boundary_ns(clock.now()), kv::devices::ScanClock::kNoBoundary);

  motor.start_at(2400.0f);  // 25 ms a revolution, starting at angle 0 (step 0)
  const std::int64_t t = scan_clock.next_boundary_ns(clock.now());
  EXPECT_NEAR(static_cast<double>(t - clock.now()), 18.75e6, 1e3);  // 1080 of 1440 steps

  motor.set_mode(MotorMode::external);
  EXPECT_EQ(scan_clock.next_boundary_ns(clock.now()), kv::devices::ScanClock::kNoBoundary);
}

}  // namespace
}  // namespace kv::simulation
