/*
 * Checks how the time of a rotor's next pass over the last step is predicted, and how scans are
 * cut and converted. The timing tests put a speed and an angle into a fake rotor, then ask a
 * ScanClock for the first boundary after a given instant, so the results depend on set values and
 * not on real time. A reading may carry the instant it was taken; otherwise the caller's instant
 * is used. The remaining tests pass small hand-made scans through the window cut and the decoder
 * conversion and compare each output field.
 */
#include "kv/devices/scan_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "device_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/stream_hub.h"

namespace kv::devices {
namespace {

using testing::FakeClock;
using testing::FakeRotor;

TEST(ScanClock, StepsPerRevolutionFromResolution) {
  struct Case {
    float resolution;
    std::uint16_t steps;
  };
  // Zero, negative and NaN resolutions fall back to 1440 steps. Other results are held within 1 to
  // 65535: 360 / 1e-9 is far too large for 16 bits, and 360 / 1000 would otherwise become zero
  // steps.
  const Case cases[] = {{0.25f, 1440},  {0.0f, 1440},
                        {-1.0f, 1440},  {0.36f, 1000},
                        {1.0f, 360},    {std::numeric_limits<float>::quiet_NaN(), 1440},
                        {1e-9f, 65535}, {1000.0f, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(steps_per_revolution(c.resolution), c.steps) << c.resolution;
}

TEST(ScanClock, ConstructorTakesProfileFields) {
  FakeClock clock;
  FakeRotor rotor;
  auto profile = profile::builtin_mwr4c_xt();
  const ScanClock sc(&clock, &rotor, profile, 77);
  EXPECT_EQ(sc.created_ns, 77);
  EXPECT_EQ(sc.steps_per_rev, 1440);
  EXPECT_EQ(sc.first_step, 0);
  EXPECT_EQ(sc.last_step, 1080);
  EXPECT_EQ(sc.hp_processing.count(), 4);
}

TEST(ScanClock, NextBoundaryAtSixHundredRpmIsWithinOnePeriod) {
  FakeClock clock;
  FakeRotor rotor;
  const ScanClock sc(&clock, &rotor, profile::builtin_msr1a(), 0);
  // At angle 0 the rotor is three quarters of a revolution (75 ms at 600 rpm) before step 1080.
  rotor.set(false, 600.0f, 0.0f);
  const std::int64_t now = clock.now();
  // Step 1080 of 1440 is 0.75 of a turn, and a turn at 600 rpm takes 100 ms. The tolerance is 1
  // microsecond, for floating-point rounding.
  EXPECT_NEAR(static_cast<double>(sc.next_boundary_ns(now) - now), 75e6, 1e3);
  // Exactly on the last step: the next boundary is a whole period ahead.
  rotor.set(false, 600.0f, 1080.0f / 1440.0f * 6.2831855f);
  // Rounding of the float angle can place the rotor a hair before or after the step, so the checks
  // fix only the limits: strictly later than now, at most one period away.
  const std::int64_t t = sc.next_boundary_ns(now);
  EXPECT_GT(t, now);
  EXPECT_LE(t - now, 100'000'000);
}

TEST(ScanClock, AReadingOfKnownTimeIsPredictedFromThatTimeNotFromALaterNow) {
  FakeClock clock;
  FakeRotor rotor;
  const ScanClock sc(&clock, &rotor, profile::builtin_msr1a(), 0);
  rotor.set(false, 600.0f, 0.0f);
  const std::int64_t read_at = clock.now();
  const std::int64_t expected = sc.next_boundary_ns(read_at);
  // The reading still describes `read_at` when the caller comes back 3 ms late.
  clock.advance_ms(3);
  // The second argument is the instant the reading describes. With it the boundary stays 75 ms
  // after read_at; without it the old angle is taken as the angle now, and the boundary slides 3
  // ms later.
  EXPECT_EQ(sc.next_boundary_ns(clock.now(), read_at), expected);
  EXPECT_NE(sc.next_boundary_ns(clock.now()), expected);
}

// A rotor's reading describes its last step; it has turned on since. Its boundaries are where
// they fall from that instant, whenever the clock is asked.
TEST(ScanClock, AReadingThatSaysWhenItWasTakenIsPredictedFromThen) {
  FakeClock clock;
  FakeRotor rotor;
  const ScanClock sc(&clock, &rotor, profile::builtin_msr1a(), 0);
  rotor.set(false, 600.0f, 0.0f);  // step 0: 75 ms before step 1080 at 600 rpm
  const std::int64_t now = clock.now();
  {
    // set() leaves the reading without a time, so it is filled in here, under the mutex that
    // guards the rotor's value.
    std::lock_guard lock(rotor.mutex);
    rotor.value.read_at_ns = now - 30'000'000;
  }
  // Of the 75 ms to step 1080, 30 have already passed, which leaves 45. Asked for a time after now
  // + 50 ms, that boundary is gone and the next one falls at 45 + 100 = 145 ms.
  EXPECT_NEAR(static_cast<double>(sc.next_boundary_ns(now) - now), 45e6, 1e3);
  // Asked later, the same boundaries: the next one after the time asked.
  EXPECT_NEAR(static_cast<double>(sc.next_boundary_ns(now + 50'000'000) - now), 145e6, 1e3);
}

// Where a rotor is at a later instant: its reading turned on at its speed.
TEST(RotorAngle, AReadingIsAdvancedAtItsSpeedFromTheInstantItDescribes) {
  constexpr float kPi = 3.14159265f;
  constexpr std::int64_t kAt = 1'000'000'000'000;
  constexpr std::int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    float rpm;
    float angle;
    std::optional<std::int64_t> read_at;
    float expected;
  };
  // At 600 rpm a turn takes 100 ms, so 25 ms adds a quarter turn, and 1.5 pi plus 75 ms gives 3
  // pi, wrapped to pi. The hour case is 36,000 whole turns and a quarter; a float holding that
  // many radians has steps of about 0.016, too coarse for the 1e-4 tolerance, so whole turns must
  // be removed in higher precision. A reading from the future is not turned back.
  const Case cases[] = {
      {"a quarter turn later at 600 rpm", 600.0f, 0.0f, kAt - 25 * kMs, kPi / 2.0f},
      {"past a whole turn, wrapped", 600.0f, 1.5f * kPi, kAt - 75 * kMs, kPi},
      {"an hour later keeps its phase", 600.0f, 0.0f, kAt - 3'600'000 * kMs - 25 * kMs, kPi / 2.0f},
      {"a reading that does not say when", 600.0f, 1.0f, std::nullopt, 1.0f},
      {"a reading of a later instant", 600.0f, 1.0f, kAt + 5 * kMs, 1.0f},
      {"a rotor at rest", 0.0f, 1.0f, kAt - 25 * kMs, 1.0f},
      {"a rotor kicked below zero", -20.0f, 1.0f, kAt - 25 * kMs, 1.0f},
  };
  for (const Case& c : cases) {
    RotorSample rotor{false, c.rpm, c.angle, c.read_at};
    const float angle = angle_at(rotor, kAt);
    EXPECT_NEAR(angle, c.expected, 1e-4f) << c.name;
    EXPECT_GE(angle, 0.0f) << c.name;
    // The upper limit is exclusive: a full turn has to come out as 0, not as 2 pi.
    EXPECT_LT(angle, 6.2831855f) << c.name;
  }
}

TEST(ScanClock, BoundaryAfterAFarTimeSkipsWholePeriodsWithoutLooping) {
  FakeClock clock;
  FakeRotor rotor;
  const ScanClock sc(&clock, &rotor, profile::builtin_msr1a(), 0);
  rotor.set(false, 600.0f, 0.0f);
  const std::int64_t first = sc.next_boundary_ns(clock.now());
  // This is exactly 10,000,000 periods after the first boundary, so it is a boundary itself. The
  // answer must be strictly later, which makes it the following one.
  const std::int64_t after = first + 1'000'000'000'000'000;  // ~11.6 days of periods
  const std::int64_t t = sc.next_boundary_ns(after);
  EXPECT_GT(t, after);
  EXPECT_LE(t - after, 100'000'000);
  EXPECT_EQ((t - first) % 100'000'000, 0);
  // Five nanoseconds below the largest 64-bit value there is no room for another boundary, so the
  // answer is kNoBoundary and not an overflowed, negative time.
  EXPECT_EQ(sc.next_boundary_ns(std::numeric_limits<std::int64_t>::max() - 5),
            ScanClock::kNoBoundary);
}

TEST(ScanClock, NoBoundaryForRotorsThatCannotBePredicted) {
  FakeClock clock;
  FakeRotor rotor;
  const ScanClock sc(&clock, &rotor, profile::builtin_msr1a(), 0);
  struct Case {
    bool external;
    float rpm;
    float angle;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A rotor at 1 rpm counts as resting, just like one at 0. An external rotor gives no boundary
  // even at a good speed, and NaN or infinity in a reading must not reach the arithmetic.
  const Case cases[] = {
      {false, 0.0f, 0.0f},  {false, 1.0f, 0.0f},
      {true, 600.0f, 0.0f}, {false, nan, 0.0f},
      {false, 600.0f, nan}, {false, std::numeric_limits<float>::infinity(), 0.0f}};
  for (const auto& c : cases) {
    rotor.set(c.external, c.rpm, c.angle);
    EXPECT_EQ(sc.next_boundary_ns(clock.now()), ScanClock::kNoBoundary) << c.rpm;
  }
  // A null rotor is allowed and simply never has a boundary.
  const ScanClock detached(&clock, nullptr, profile::builtin_msr1a(), 0);
  EXPECT_EQ(detached.next_boundary_ns(0), ScanClock::kNoBoundary);
}

TEST(CutScanWindow, ClusterFirstStepOffsetAndOutsideSteps) {
  ScanResult scan;
  // Each step gets its own value, so a result shows which step it was read from.
  for (std::uint16_t i = 0; i < 10; ++i) {
    scan.distances.push_back(static_cast<std::uint16_t>(100 + i));
    scan.intensities.push_back(static_cast<std::uint16_t>(500 + i));
  }
  scan.timestamp_ns = 123;
  scan.status = 2;
  scan.step_times_us = {1, 2};
  scan.sensor_timestamp_ms = 5;

  struct Case {
    std::uint16_t first_step, start, end;
    std::uint8_t cluster;
    std::vector<std::uint16_t> distances;
    std::vector<std::uint16_t> intensities;
  };
  // Steps 0 to 9 in clusters of 3 give four values, the last from a cluster holding step 9 alone.
  // With first_step 5, entry 0 of the scan is step 5, so a window from step 3 starts with two
  // zeros.
  const Case cases[] = {
      {0, 0, 9, 3, {100, 103, 106, 109}, {500, 503, 506, 509}},
      {0, 2, 4, 0, {102, 103, 104}, {502, 503, 504}},              // cluster 0 acts as 1
      {5, 3, 7, 1, {0, 0, 100, 101, 102}, {0, 0, 500, 501, 502}},  // below the first step
      {0, 8, 12, 1, {108, 109, 0, 0, 0}, {508, 509, 0, 0, 0}},     // past the scan's end
      {0, 5, 4, 1, {}, {}},                                        // backwards window: nothing
  };
  for (const auto& c : cases) {
    const ScanResult cut = zeva::cut_scan_window(scan, c.first_step, c.start, c.end, c.cluster);
    EXPECT_EQ(cut.distances, c.distances) << c.start;
    EXPECT_EQ(cut.intensities, c.intensities) << c.start;
    EXPECT_TRUE(cut.echoes.empty());
    // Per-step times and the sensor's timestamp are dropped by the cut, while the scan's own
    // timestamp and status are kept.
    EXPECT_TRUE(cut.step_times_us.empty());
    EXPECT_FALSE(cut.sensor_timestamp_ms.has_value());
    EXPECT_EQ(cut.timestamp_ns, 123);
    EXPECT_EQ(cut.status, 2);
  }
}

TEST(CutScanWindow, EchoRecordsAreCutAndPaddedWithEmptyRecords) {
  ScanResult scan;
  scan.distances = {10, 20};
  EchoRecord e;
  e.distance = {10, 11, 0};
  e.count = 2;
  scan.echoes = {e};  // shorter than the distances
  // The window has three steps, the scan two distances and one echo record. Echoes are padded to
  // the window's length because the scan has some; the intensities, absent from the scan, stay
  // absent instead of becoming zeros.
  const ScanResult cut = zeva::cut_scan_window(scan, 0, 0, 2, 1);
  ASSERT_EQ(cut.echoes.size(), 3u);
  EXPECT_EQ(cut.echoes[0], e);
  EXPECT_EQ(cut.echoes[1], EchoRecord{});
  EXPECT_EQ(cut.echoes[2], EchoRecord{});
  EXPECT_TRUE(cut.intensities.empty());
}

TEST(CutScanWindow, FullRangeUpToStep9999DoesNotWrap) {
  ScanResult scan;
  scan.distances.assign(10, 7);
  // The last step taken is 9990 + 561 * 99 = 65529. One more stride passes 65535, where a 16-bit
  // step counter would wrap to 92 and keep going, so the loop needs a wider type.
  const ScanResult cut = zeva::cut_scan_window(scan, 0, 9990, 65535, 99);
  EXPECT_EQ(cut.distances.size(), (65535u - 9990u) / 99u + 1u);
}

}  // namespace
}  // namespace kv::devices

namespace kv::devices {
namespace {

TEST(ToScanResult, ReservedValuesBecomeZeroAndEchoesAreKept) {
  zeva::DecodedScan decoded;
  decoded.timestamp = 99;
  // An entry that carries a code comes out as 0. A range of 70000 does not fit in 16 bits and is
  // capped at 65535; plain truncation would turn it into a believable 4464.
  decoded.ranges = {{std::nullopt, 1500}, {0xFFFEu, 0}, {std::nullopt, 70000}};
  decoded.intensities = {1, 2, 3};
  zeva::DecodedEchoStep step;
  step.echo = {zeva::DecodedRange{std::nullopt, 800}, zeva::DecodedRange{0u, 0},
               zeva::DecodedRange{std::nullopt, 900}};
  step.intensity = {4, 5, 6};
  step.count = 3;
  decoded.echoes = {step};

  const ScanResult scan = to_scan_result(decoded);
  EXPECT_EQ(scan.distances, (std::vector<std::uint16_t>{1500, 0, 65535}));
  EXPECT_EQ(scan.intensities, (std::vector<std::uint16_t>{1, 2, 3}));
  ASSERT_EQ(scan.echoes.size(), 1u);
  EXPECT_EQ(scan.echoes[0].distance, (std::array<std::uint16_t, 3>{800, 0, 900}));
  EXPECT_EQ(scan.echoes[0].intensity, (std::array<std::uint16_t, 3>{4, 5, 6}));
  // The zeroed middle echo keeps its place, its intensity and its share of the count, so later
  // echoes do not move up.
  EXPECT_EQ(scan.echoes[0].count, 3);
  // The decoded timestamp of 99 reaches neither time field, so a caller that needs a time has to
  // set it after the conversion.
  EXPECT_EQ(scan.timestamp_ns, 0);
  EXPECT_EQ(scan.status, 0);
  EXPECT_FALSE(scan.sensor_timestamp_ms.has_value());
}

}  // namespace
}  // namespace kv::devices
