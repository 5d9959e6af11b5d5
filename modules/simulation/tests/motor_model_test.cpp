/*
 * Drives MotorModel through its two inputs and reads the result back. In its initial mode the
 * rotor moves by step(), where a controller output works the speed toward a setpoint; in external
 * mode it follows timestamped speeds from observe_rpm() instead. Accepted input from either side
 * updates speed, angle, elapsed time and a 1024-slot history, which the tests inspect through
 * snapshot() or sample().
 */
#include "kv/simulation/motor_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace kv::simulation {
namespace {

constexpr float kPi = 3.14159265f;

TEST(MotorModel, StepFromRestRisesTowardSetpointWithOutputInRange) {
  MotorModel motor;
  float previous = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    motor.step(0.01f);
    const MotorState s = motor.snapshot();
    ASSERT_GE(s.output, -120.0f);
    ASSERT_LE(s.output, 120.0f);
    // Strict growth is asked of the first 0.2 s alone; once near 600 rpm the speed may overshoot
    // or settle, and a later step may well be slower.
    if (i < 20) {
      EXPECT_GT(s.rpm, previous) << "step " << i;
    }
    previous = s.rpm;
  }
  EXPECT_NEAR(motor.rpm(), 600.0f, 30.0f);
}

TEST(MotorModel, LongStepIsCappedAtFiftyMilliseconds) {
  MotorModel a;
  MotorModel b;
  a.step(0.2f);
  b.step(0.05f);
  const MotorState sa = a.snapshot();
  const MotorState sb = b.snapshot();
  EXPECT_FLOAT_EQ(sa.elapsed_s, 0.05f);
  EXPECT_FLOAT_EQ(sa.rpm, sb.rpm);
  EXPECT_FLOAT_EQ(sa.angle_rad, sb.angle_rad);
  // The first index of history picks the series (time, setpoint, speed, output) and the second the
  // slot. One step fills slot 0, so the head already names slot 1, the next to be written.
  EXPECT_EQ(sa.history_count, 1u);
  EXPECT_EQ(sa.history_head, 1u);
  EXPECT_FLOAT_EQ(sa.history[0][0], 0.05f);
  EXPECT_FLOAT_EQ(sa.history[1][0], 600.0f);
  EXPECT_FLOAT_EQ(sa.history[2][0], sa.rpm);
  EXPECT_FLOAT_EQ(sa.history[3][0], sa.output);
}

TEST(MotorModel, SteadyStateIsHeldByFeedForward) {
  MotorModel motor;
  motor.start_at(2400.0f);
  for (int i = 0; i < 100; ++i) motor.step(0.025f);
  EXPECT_NEAR(motor.rpm(), 2400.0f, 0.5f);
}

TEST(MotorModel, StepIgnoresNonPositiveAndNonFiniteTimes) {
  MotorModel motor;
  // NaN compares false with everything, so a plain dt <= 0 test would let it through.
  for (float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    motor.step(dt);
  }
  const MotorState s = motor.snapshot();
  EXPECT_EQ(s.history_count, 0u);
  EXPECT_EQ(s.rpm, 0.0f);
  EXPECT_EQ(s.elapsed_s, 0.0f);
}

TEST(MotorModel, HistoryWrapsAfter1024Steps) {
  MotorModel motor;
  // 1030 - 1024 = 6 steps overwrite the oldest slots, so the head stands at 6 while the count
  // stays at its limit.
  for (int i = 0; i < 1030; ++i) motor.step(0.001f);
  const MotorState s = motor.snapshot();
  EXPECT_EQ(s.history_count, 1024u);
  EXPECT_EQ(s.history_head, 6u);
}

TEST(MotorModel, ObservedSpeedAdvancesAngleOnlyForShortGaps) {
  MotorModel motor;
  motor.set_mode(MotorMode::external);
  motor.observe_rpm(0, 600.0);
  EXPECT_FLOAT_EQ(motor.angle_rad(), 0.0f);
  motor.observe_rpm(2'000'000'000, 600.0);  // 2 s gap: no advance
  EXPECT_FLOAT_EQ(motor.angle_rad(), 0.0f);
  motor.observe_rpm(2'050'000'000, 600.0);  // 50 ms at 10 rev/s: half a turn
  EXPECT_NEAR(motor.angle_rad(), kPi, 1e-4f);
  motor.observe_rpm(2'100'000'000, 600.0);  // another half turn wraps back to the start
  // A full turn may land just under 2 pi or just above 0. Shifting by 0.5 before the fmod and back
  // after it brings both close to 0.
  EXPECT_NEAR(std::fmod(motor.angle_rad() + 0.5f, 2 * kPi) - 0.5f, 0.0f, 1e-4f);

  const MotorState s = motor.snapshot();
  EXPECT_FLOAT_EQ(s.rpm, 600.0f);
  EXPECT_FLOAT_EQ(s.output, 0.0f);
  // Elapsed time includes the 2 s gap whose rotation was dropped.
  EXPECT_FLOAT_EQ(s.elapsed_s, 2.1f);
  EXPECT_EQ(s.history_count, 4u);
  EXPECT_FLOAT_EQ(s.history[3][3], 0.0f);
}

TEST(MotorModel, ObservedGarbageSpeedIsIgnored) {
  MotorModel motor;
  motor.set_mode(MotorMode::external);
  motor.observe_rpm(0, 1200.0);
  // 1e9 is finite and positive, so rejecting it takes an upper speed limit.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -5.0, 1e9};
  std::int64_t t = 10'000'000;
  for (double rpm : bad) {
    motor.observe_rpm(t, rpm);
    t += 10'000'000;
    EXPECT_FLOAT_EQ(motor.rpm(), 1200.0f) << rpm;
  }
  EXPECT_EQ(motor.snapshot().history_count, 1u);
}

TEST(MotorModel, EachModeIgnoresTheOthersInput) {
  MotorModel internal;
  internal.observe_rpm(0, 600.0);
  internal.observe_rpm(50'000'000, 600.0);
  EXPECT_EQ(internal.snapshot().history_count, 0u);
  EXPECT_EQ(internal.rpm(), 0.0f);

  MotorModel external;
  external.set_mode(MotorMode::external);
  external.step(0.01f);
  EXPECT_EQ(external.snapshot().history_count, 0u);
  EXPECT_EQ(external.rpm(), 0.0f);
}

TEST(MotorModel, SampleReportsModeSpeedAndAngle) {
  MotorModel motor;
  motor.start_at(600.0f);
  motor.step(0.025f);
  // 25 ms at 10 rev/s is a quarter turn.
  kv::devices::RotorSample s = motor.sample();
  EXPECT_FALSE(s.external);
  EXPECT_NEAR(s.rpm, 600.0f, 0.5f);
  EXPECT_NEAR(s.angle_rad, kPi / 2, 1e-3f);
  motor.set_mode(MotorMode::external);
  EXPECT_TRUE(motor.sample().external);
}

TEST(MotorModel, WrapAngle) {
  struct Case {
    float in;
    float out;
  };
  // -1e-9 plus 2 pi rounds to 2 pi itself in float, which is outside the half-open range, so the
  // result has to be 0.
  const Case cases[] = {{0.0f, 0.0f},
                        {7.0f, 7.0f - 6.2831855f},
                        {-1.0f, 6.2831855f - 1.0f},
                        {std::numeric_limits<float>::infinity(), 0.0f},
                        {-1e-9f, 0.0f}};
  for (const auto& c : cases) {
    const float got = wrap_angle_rad(c.in);
    EXPECT_NEAR(got, c.out, 1e-5f) << c.in;
    EXPECT_GE(got, 0.0f);
    EXPECT_LT(got, 6.2831855f);
  }
}

// Readers on other threads must see whole values while the runner steps (run under the
// sanitizer build to catch a data race).
TEST(MotorModel, ConcurrentStepAndReadStayConsistent) {
  MotorModel motor;
  motor.start_at(600.0f);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto s = motor.sample();
      ASSERT_TRUE(std::isfinite(s.rpm));
      ASSERT_GE(s.angle_rad, 0.0f);
      ASSERT_LT(s.angle_rad, 6.2831855f);
    }
  });
  for (int i = 0; i < 5000; ++i) motor.step(0.001f);
  // Must come before join(), since the reader loops until it sees the flag.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace kv::simulation
