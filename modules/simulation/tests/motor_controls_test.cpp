// The editor's motor controls (gains, set point, kick, reset) as locked changes of the live
// model, alone and while the scan runner steps the same model on its own thread.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/scan_clock.h"
#include "kv/simulation/continuous_scan_runner.h"
#include "kv/simulation/motor_model.h"

namespace kv::simulation {
namespace {

using namespace std::chrono_literals;

TEST(MotorControls, KickLowersTheSpeedEachTimeEvenBelowZero) {
  MotorModel motor;
  motor.start_at(600.0f);
  motor.kick(150.0f);
  motor.kick(150.0f);
  EXPECT_FLOAT_EQ(motor.rpm(), 300.0f);

  MotorModel resting;
  resting.kick(150.0f);
  EXPECT_FLOAT_EQ(resting.rpm(), -150.0f);
}

TEST(MotorControls, ResetClearsTheControllerAndRotorButKeepsGainsSetpointAndHistory) {
  MotorModel motor;
  motor.set_gains(0.5f, 0.25f, 0.05f);
  motor.start_at(800.0f);
  motor.set_setpoint_rpm(900.0f);  // a step the controller follows without saturating
  for (int i = 0; i < 40; ++i) motor.step(0.02f);
  const MotorState before = motor.snapshot();
  ASSERT_NE(before.rpm, 0.0f);
  ASSERT_NE(before.integral, 0.0f);
  ASSERT_NE(before.angle_rad, 0.0f);

  motor.reset_controller();
  const MotorState after = motor.snapshot();
  for (const float cleared : {after.integral, after.prev_rpm, after.derivative, after.rpm,
                              after.output, after.angle_rad}) {
    EXPECT_EQ(cleared, 0.0f);
  }
  EXPECT_EQ(after.kp, 0.5f);
  EXPECT_EQ(after.ki, 0.25f);
  EXPECT_EQ(after.kd, 0.05f);
  EXPECT_EQ(after.setpoint_rpm, 900.0f);
  EXPECT_EQ(after.history_count, before.history_count);
  EXPECT_EQ(after.history_head, before.history_head);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.elapsed_s, before.elapsed_s);
}

TEST(MotorControls, GainsReachTheNextStep) {
  MotorModel stiff;
  MotorModel soft;
  stiff.set_gains(4.0f, 0.0f, 0.0f);
  soft.set_gains(0.1f, 0.0f, 0.0f);
  stiff.step(0.01f);
  soft.step(0.01f);
  EXPECT_GT(stiff.snapshot().output, soft.snapshot().output);
}

TEST(MotorControls, ObservedIsTheExternalMode) {
  MotorModel motor;
  EXPECT_FALSE(motor.observed());
  motor.set_mode(MotorMode::external);
  EXPECT_TRUE(motor.observed());
}

// Whoever steps the rotor hears of every change that puts it off its course, and of nothing
// else: the editor writes the same set point every frame, and that is no news.
TEST(MotorControls, ChangesOfCourseAreAnnouncedToTheListeners) {
  MotorModel motor;
  int heard = 0;
  const std::uint64_t id = motor.add_change_listener([&] { ++heard; });
  struct Case {
    const char* name;
    std::function<void()> change;
    int announced;
  };
  const Case cases[] = {
      {"start at a speed", [&] { motor.start_at(600.0f); }, 1},
      {"the same set point", [&] { motor.set_setpoint_rpm(600.0f); }, 0},
      {"a new set point", [&] { motor.set_setpoint_rpm(0.0f); }, 1},
      {"a kick", [&] { motor.kick(150.0f); }, 1},
      {"a reset", [&] { motor.reset_controller(); }, 1},
      {"a restore", [&] { motor.restore(MotorState{}); }, 1},
      {"new gains", [&] { motor.set_gains(1.0f, 0.0f, 0.0f); }, 0},
      {"a step", [&] { motor.step(0.01f, 5); }, 0},
  };
  for (const Case& c : cases) {
    heard = 0;
    c.change();
    EXPECT_EQ(heard, c.announced) << c.name;
  }
  motor.remove_change_listener(id);
  motor.set_setpoint_rpm(1200.0f);
  EXPECT_EQ(heard, 0);
}

// A step made for an instant carries it in the rotor's samples, so that a reader can tell how
// far the rotor has turned since; a restored state describes no known instant.
TEST(MotorControls, SamplesSayWhichInstantTheyDescribe) {
  MotorModel motor;
  EXPECT_FALSE(motor.sample().read_at_ns.has_value());
  motor.start_at(600.0f);
  motor.step(0.01f, 1'000);
  EXPECT_EQ(motor.sample().read_at_ns, 1'000);
  motor.step(0.01f);  // a step for no instant leaves the last one
  EXPECT_EQ(motor.sample().read_at_ns, 1'000);
  motor.set_reading_ns(2'000);
  EXPECT_EQ(motor.sample().read_at_ns, 2'000);
  motor.restore(motor.snapshot());
  EXPECT_FALSE(motor.sample().read_at_ns.has_value());
  motor.set_reading_ns(3'000);
  motor.set_mode(MotorMode::external);  // measured: no instant of a simulated step
  EXPECT_FALSE(motor.sample().read_at_ns.has_value());
  motor.step(0.01f, 4'000);
  motor.set_mode(MotorMode::internal);
  EXPECT_EQ(motor.sample().read_at_ns, 3'000);
}

class NullProvider final : public IScanProvider {
 public:
  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out, const StepWindow&,
                                     std::span<const float> angles) override {
    out = kv::devices::ScanResult{};
    out.distances.assign(angles.empty() ? 1 : angles.size(), 1000);
    return out;
  }
  std::optional<RainGroundTruth> take_ground_truth() override { return std::nullopt; }
};

// The runner steps the motor at every boundary while this thread edits it the way the editor's
// controls do. Under the thread sanitizer this is the race check; everywhere it checks that no
// edit rolls back the runner's steps (the running time never goes back) and that the edits
// stay.
TEST(MotorControls, EditsWhileTheRunnerStepsNeverUndoItsSteps) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });

  auto time = std::make_shared<kv::core::SteadyTimeSource>();
  MotorModel motor;
  motor.start_at(2400.0f);  // 25 ms a turn: a step every boundary
  const auto profile = kv::devices::profile::builtin_msr1a();
  const kv::devices::ScanClock clock(time.get(), &motor, profile, time->now());
  MotorClock motor_clock;
  motor_clock.time_source = time.get();
  motor_clock.motor = &motor;
  motor_clock.scan_clock = &clock;
  auto runner = std::make_shared<ContinuousScanRunner>(io, time, std::make_shared<NullProvider>(),
                                                       motor_clock, std::vector<float>(8, 0.0f));
  runner->start();

  const auto stepping_deadline = std::chrono::steady_clock::now() + 20s;
  while (motor.snapshot().elapsed_s <= 0.0f &&
         std::chrono::steady_clock::now() < stepping_deadline) {
    std::this_thread::sleep_for(1ms);
  }

  float last_elapsed = motor.snapshot().elapsed_s;
  const float first_elapsed = last_elapsed;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int edits = 0;
  // Until the runner has stepped well past where the edits began (and at least 200 edits).
  while ((edits < 200 || motor.snapshot().elapsed_s < first_elapsed + 0.1f) &&
         std::chrono::steady_clock::now() < deadline) {
    motor.set_gains(0.35f + 0.001f * static_cast<float>(edits % 7), 0.4f, 0.015f);
    motor.set_setpoint_rpm(edits % 2 == 0 ? 2400.0f : 2300.0f);
    if (edits % 10 == 0) motor.kick(150.0f);
    if (edits % 50 == 25) motor.reset_controller();
    const MotorState s = motor.snapshot();
    EXPECT_GE(s.elapsed_s, last_elapsed) << "an edit rolled the runner's steps back";
    last_elapsed = s.elapsed_s;
    ++edits;
    std::this_thread::sleep_for(200us);
  }
  motor.set_gains(1.25f, 0.5f, 0.125f);
  runner->stop();
  guard.reset();
  io.stop();
  io_thread.join();

  const MotorState end = motor.snapshot();
  EXPECT_GT(end.elapsed_s, first_elapsed);
  EXPECT_EQ(end.kp, 1.25f);
  EXPECT_EQ(end.ki, 0.5f);
  EXPECT_EQ(end.kd, 0.125f);
}

}  // namespace
}  // namespace kv::simulation
