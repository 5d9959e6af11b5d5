#include <gtest/gtest.h>

#include "device_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/commands/scan_commands.h"

namespace kv::devices::zeva {
namespace {

using testing::FakeClock;
using testing::FakeRotor;

float angle_of_step(float step) { return step / 1440.0f * 6.2831855f; }

// msr1a at 600 rpm: a 100 ms revolution, 25 ms of it outside the 0..1080 window, so a reply is
// held when the rotor passed step 1080 less than 25 ms (360 steps) ago.
TEST(ScanBoundaryHold, HoldsOnlyJustAfterTheWindowEndAndOnlyOnTheRealClock) {
  const auto profile = profile::builtin_msr1a();
  FakeRotor rotor;
  kv::core::SteadyTimeSource steady;
  FakeClock fake;
  const ScanClock clock(&steady, &rotor, profile, 0);

  struct Case {
    bool external;
    float rpm;
    float step;
    bool held;
  };
  const Case cases[] = {
      {false, 600.0f, 1081.0f, true},  // just past the end
      {false, 600.0f, 1400.0f, true},  // 22 ms past
      {false, 600.0f, 10.0f, false},   // 25.7 ms past: the boundary is far enough behind
      {false, 600.0f, 500.0f, false},  // before the window end
      {false, 600.0f, 1080.0f, true},  // on the last step
      {true, 600.0f, 1081.0f, false},  // measured rotor
      {false, 1.0f, 1081.0f, false},   // rotor at rest
  };
  for (const auto& c : cases) {
    rotor.set(c.external, c.rpm, angle_of_step(c.step));
    const std::int64_t before = steady.now();
    const auto hold = scan_boundary_hold(clock, steady);
    EXPECT_EQ(hold.has_value(), c.held) << c.step;
    if (hold) {
      EXPECT_GT(*hold, before);
      EXPECT_LE(*hold, steady.now() + 100'000'000);
    }
    EXPECT_FALSE(scan_boundary_hold(clock, fake).has_value()) << c.step;
  }
}

// Any clock that reads the steady clock may make a reply wait, whatever its type; a clock
// that says it does not never does, even when its time happens to be steady time.
TEST(ScanBoundaryHold, TheClockSaysWhetherItCanBeWaitedFor) {
  class SteadyReading final : public kv::core::TimeSource {
   public:
    explicit SteadyReading(bool say_steady) : say_steady_(say_steady) {}
    std::int64_t now() const override { return steady_.now(); }
    bool is_steady_clock() const noexcept override { return say_steady_; }

   private:
    kv::core::SteadyTimeSource steady_;
    bool say_steady_;
  };
  const auto profile = profile::builtin_msr1a();
  FakeRotor rotor;
  const SteadyReading waitable(true);
  const SteadyReading not_waitable(false);
  const ScanClock clock(&waitable, &rotor, profile, 0);
  rotor.set(false, 600.0f, angle_of_step(1081.0f));  // just past the window end
  EXPECT_TRUE(scan_boundary_hold(clock, waitable).has_value());
  EXPECT_FALSE(scan_boundary_hold(clock, not_waitable).has_value());
}

TEST(ScanBoundaryHold, ProcessingTimeLongerThanTheGapStillHolds) {
  auto profile = profile::builtin_msr1a();
  profile.timing.hp_processing = std::chrono::milliseconds(40);
  FakeRotor rotor;
  kv::core::SteadyTimeSource steady;
  const ScanClock clock(&steady, &rotor, profile, 0);
  rotor.set(false, 600.0f, angle_of_step(10.0f));  // 25.7 ms past, within the 40 ms
  EXPECT_TRUE(scan_boundary_hold(clock, steady).has_value());
}

}  // namespace
}  // namespace kv::devices::zeva
