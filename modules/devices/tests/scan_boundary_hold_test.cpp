#include <gtest/gtest.h>

#include <mutex>
#include <optional>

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

// A clock that reads a fixed instant and says it can be waited for: the hold's "now".
class FixedSteadyClock final : public kv::core::TimeSource {
 public:
  static constexpr std::int64_t kNow = 50'000'000'000;
  std::int64_t now() const override { return kNow; }
  bool is_steady_clock() const noexcept override { return true; }
};

// The rotor was last stepped `age` ago, right on the window end (step 1080 of msr1a at 600 rpm:
// a 100 ms turn, 25 ms of it outside the window). It has turned on since: a reply is held only
// while it is less than 25 ms past the end now, and then until the end comes round again.
TEST(ScanBoundaryHold, TheRotorIsTakenWhereItIsNowNotWhereItWasLastStepped) {
  const auto profile = profile::builtin_msr1a();
  FakeRotor rotor;
  const FixedSteadyClock clock_time;
  const ScanClock clock(&clock_time, &rotor, profile, 0);
  constexpr std::int64_t kNow = FixedSteadyClock::kNow;
  constexpr std::int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    std::optional<std::int64_t> age_ms;  // none: the reading does not say when it was taken
    std::optional<std::int64_t> held_until;
  };
  const Case cases[] = {
      {"5 ms past the end", 5, kNow + 95 * kMs},
      {"24 ms past the end", 24, kNow + 76 * kMs},
      {"30 ms past: far enough", 30, std::nullopt},
      {"90 ms on: before the end", 90, std::nullopt},
      {"a turn and 5 ms on", 105, kNow + 95 * kMs},
      {"a thousand turns and 5 ms on", 100'005, kNow + 95 * kMs},
      {"a reading of now, on the end", std::nullopt, kNow + 100 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rotor.set(false, 600.0f, angle_of_step(1080.0f));
    if (c.age_ms) {
      std::lock_guard lock(rotor.mutex);
      rotor.value.read_at_ns = kNow - *c.age_ms * kMs;
    }
    const auto hold = scan_boundary_hold(clock, clock_time);
    ASSERT_EQ(hold.has_value(), c.held_until.has_value());
    if (hold) {
      EXPECT_NEAR(static_cast<double>(*hold), static_cast<double>(*c.held_until), 1e5);
    }
  }
  // However old its reading, a rotor at rest makes nobody wait.
  rotor.set(false, 1.0f, angle_of_step(1080.0f));
  {
    std::lock_guard lock(rotor.mutex);
    rotor.value.read_at_ns = kNow - 5 * kMs;
  }
  EXPECT_FALSE(scan_boundary_hold(clock, clock_time).has_value());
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
