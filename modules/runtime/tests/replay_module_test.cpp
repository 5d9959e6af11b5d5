/*
 * Checks how ReplayModule is attached and detached around a recording. set_recording comes first;
 * on_attach then validates the profile made from the header, takes over the motor and hands back
 * provider, clock, hub and runner, and on_detach drops the controller but keeps the recording. The
 * fixture supplies the context and notes each I/O word reported through it.
 */
#include "kv/runtime/replay_module.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "replay_test_support.h"

namespace kv::runtime::modules {
namespace {

class ReplayModuleTest : public ::testing::Test {
 protected:
  // The context borrows the io_context and the motor model and its observer points at the fixture.
  // The modules are locals of the test bodies and so are gone before these members are destroyed.
  ModuleContext context() {
    ModuleContext c(io_);
    c.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    c.motor = &motor_;
    c.io_frame_observer = [this](const kv::devices::zeva::IoFrame* io) {
      // A null pointer means that no I/O word is known. The word is copied here, so the list does
      // not depend on how long the caller keeps it.
      observed_.push_back(io ? std::optional(*io) : std::nullopt);
    };
    return c;
  }

  asio::io_context io_;
  kv::simulation::MotorModel motor_;
  std::vector<std::optional<kv::devices::zeva::IoFrame>> observed_;
};

TEST_F(ReplayModuleTest, KindNameAndStatsDoNotDependOnAttachment) {
  ReplayModule module;
  EXPECT_EQ(module.kind(), ModeId::Replay);
  EXPECT_EQ(module.name(), "Replay");
  EXPECT_FALSE(module.timing_stats().has_value());
  module.set_recording(kv::replay::testing::example_recording());
  ASSERT_TRUE(module.on_attach(context(), kv::devices::DeviceProfile{}).ok());
  EXPECT_EQ(module.kind(), ModeId::Replay);
  EXPECT_EQ(module.name(), "Replay");
  EXPECT_FALSE(module.timing_stats().has_value());
}

TEST_F(ReplayModuleTest, WithoutFramesNothingIsBuilt) {
  ReplayModule module;
  // A missing recording and one with zero frames are refused with the same error, and a failed
  // attach leaves no controller behind. The same module is used for both, so the first failure
  // must not spoil the second try.
  for (auto recording :
       {std::shared_ptr<kv::replay::LwrRecording>{}, kv::replay::testing::make_recording(0, 25)}) {
    module.set_recording(recording);
    const auto result = module.on_attach(context(), kv::devices::DeviceProfile{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 1);
    EXPECT_EQ(result.error().message,
              "ReplayModule::on_attach: no recording set (call set_recording first)");
    EXPECT_FALSE(module.attached());
    EXPECT_EQ(module.controller(), nullptr);
  }
}

TEST_F(ReplayModuleTest, InvalidHeaderReturnsTheValidationError) {
  ReplayModule module;
  auto recording = kv::replay::testing::make_recording(2, 25);
  // The processing time is one millisecond less than the cycle but at least 1 ms. With a cycle of
  // 1 ms both are 1, which breaks the rule that processing must be shorter.
  recording->scan_msec = 1;  // leaves no processing time below the cycle
  module.set_recording(recording);
  const auto result = module.on_attach(context(), kv::devices::DeviceProfile{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "timing.hp_processing must be < timing.scan_cycle");
  EXPECT_FALSE(module.attached());
}

TEST_F(ReplayModuleTest, AttachDrivesTheMotorExternallyAndReattachStartsAFreshController) {
  ReplayModule module;
  auto recording = kv::replay::testing::make_recording(4, 50);
  recording->motor_speed = 1200;
  module.set_recording(recording);
  auto attached = module.on_attach(context(), kv::devices::DeviceProfile{});
  ASSERT_TRUE(attached.ok());
  EXPECT_EQ(motor_.mode(), kv::simulation::MotorMode::external);
  EXPECT_EQ(motor_.snapshot().setpoint_rpm, 1200.0f);
  EXPECT_EQ(attached->profile.timing.scan_rpm, 1200);
  EXPECT_NE(attached->provider, nullptr);
  EXPECT_NE(attached->clock, nullptr);
  EXPECT_NE(attached->stream_hub, nullptr);
  // Moves the controller away from its starting state, so the checks after the second attach can
  // tell a new controller from the old one.
  module.controller()->seek(3);
  module.controller()->play();

  module.on_detach();
  EXPECT_EQ(module.controller(), nullptr);
  // This is the only report so far, so attaching and seeking reported nothing, and the one entry
  // is the null sent on detach.
  ASSERT_EQ(observed_.size(), 1u);  // the detach forgets the recorded I/O word
  EXPECT_FALSE(observed_[0].has_value());
  EXPECT_EQ(module.recording(), recording);

  // No recording is set again; the module kept it across the detach, and attaching works from
  // that.
  ASSERT_TRUE(module.on_attach(context(), kv::devices::DeviceProfile{}).ok());
  EXPECT_EQ(module.controller()->current(), 0u);
  EXPECT_FALSE(module.controller()->playing());
  EXPECT_EQ(module.controller()->speed(), 1.0);
}

TEST_F(ReplayModuleTest, EmittedFramesReportTheirIoWords) {
  ReplayModule module;
  auto recording = kv::replay::testing::make_recording(2, 25);
  kv::replay::testing::edit_frames(*recording, [](std::vector<kv::replay::LwrFrame>& f) {
    f[0].inputs = 5;
    f[0].outputs = 9;
  });
  module.set_recording(recording);
  auto attached = module.on_attach(context(), kv::devices::DeviceProfile{});
  ASSERT_TRUE(attached.ok());
  // The result exposes the runner through a more general pointer. The cast is unchecked and holds
  // only while the module really builds a ReplayScanRunner.
  auto* runner = static_cast<kv::replay::ReplayScanRunner*>(attached->runner);
  // Emits the first frame within the call. The io_context is never run in this test, so the word
  // has to reach the observer directly.
  runner->step_now();
  ASSERT_EQ(observed_.size(), 1u);
  EXPECT_EQ(observed_[0], (kv::devices::zeva::IoFrame{5, 9}));
}

}  // namespace
}  // namespace kv::runtime::modules
