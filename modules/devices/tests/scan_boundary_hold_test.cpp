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

// A single-scan reply may carry a scan published ahead of its boundary: it leaves at the scan's
// stamp, never sooner, and never more than the cap from now (a stamp that far ahead is not
// believed).
TEST(ScanStampHold, AReplyWithAScanAheadOfItsStampWaitsForTheStamp) {
  using std::chrono::milliseconds;
  kv::core::SteadyTimeSource steady;
  FakeClock fake;
  struct Case {
    std::int64_t ahead_ms;  // stamp minus now
    std::int64_t cap_ms;
    std::optional<std::int64_t> held_ms;  // the hold, from now
  };
  // "Ahead" is seconds, not milliseconds: a test thread descheduled on a loaded machine would
  // otherwise find a scan a few milliseconds ahead already due.
  const Case cases[] = {
      {2'000, 5'000, 2'000},   // ahead: until the stamp
      {0, 25, std::nullopt},   // due
      {-5, 25, std::nullopt},  // long due
      {3'600'000, 25, 25},     // an hour ahead: one cap
      {2'000, 0, 0},           // no cap: at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ahead_ms);
    ScanResult scan;
    const std::int64_t before = steady.now();
    scan.timestamp_ns = before + c.ahead_ms * 1'000'000;
    const auto hold = scan_stamp_hold(scan, steady, milliseconds(c.cap_ms));
    const std::int64_t after = steady.now();
    ASSERT_EQ(hold.has_value(), c.held_ms.has_value());
    if (hold) {
      EXPECT_LE(*hold, scan.timestamp_ns);
      EXPECT_GE(*hold, before + *c.held_ms * 1'000'000);
      EXPECT_LE(*hold, after + *c.held_ms * 1'000'000);
    }
    // A clock moved by hand is never waited for.
    scan.timestamp_ns = fake.now() + c.ahead_ms * 1'000'000;
    EXPECT_FALSE(scan_stamp_hold(scan, fake, milliseconds(c.cap_ms)).has_value());
  }
}

}  // namespace
}  // namespace kv::devices::zeva
