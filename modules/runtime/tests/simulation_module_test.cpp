/*
 * Takes a SimulationModule through attach, profile change, sensor change and detach, and checks
 * what each step leaves behind. The fixture lends the module a scene, a motor and control flags by
 * pointer, so a test sees the effect of an attach on the motor itself and reads the rest from the
 * module's ray-cast parameters or the attach result. Most cases attach with the built-in MSR-1A
 * profile, some after changing it.
 */
#include "kv/runtime/simulation_module.h"

#include <gtest/gtest.h>

#include <limits>

#include "kv/devices/builtin_profiles.h"
#include "kv/simulation/scene.h"
#include "replay_test_support.h"

namespace kv::runtime::modules {
namespace {

class EmptyScene final : public kv::simulation::ISceneProvider {
 public:
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

class SimulationModuleTest : public ::testing::Test {
 protected:
  // Each call makes a new time source but points at the same scene, motor and flags, so a second
  // attach in one test meets the state the first one left.
  ModuleContext context() {
    ModuleContext c(io_thread_.io);
    c.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    c.scene = &scene_;
    c.motor = &motor_;
    c.control = &control_;
    return c;
  }

  kv::replay::testing::IoThread io_thread_;
  EmptyScene scene_;
  kv::simulation::MotorModel motor_;
  kv::devices::DeviceControlFlags control_;
  // Declared last so that it is destroyed first, while the objects its context points to still
  // exist.
  SimulationModule module_;
};

// Setpoint, current and previous speed must all be 600 with a zero derivative: the motor begins in
// steady rotation, not spinning up from rest.
TEST_F(SimulationModuleTest, FirstAttachStartsTheMotorAtTheProfilesSpeed) {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.timing.scan_rpm = 600;
  ASSERT_TRUE(module_.on_attach(context(), profile).ok());
  const auto state = motor_.snapshot();
  EXPECT_EQ(state.setpoint_rpm, 600.0f);
  EXPECT_EQ(state.rpm, 600.0f);
  EXPECT_EQ(state.prev_rpm, 600.0f);
  EXPECT_FLOAT_EQ(state.output, 600.0f * state.damping);
  EXPECT_EQ(state.derivative, 0.0f);
  EXPECT_EQ(motor_.mode(), kv::simulation::MotorMode::internal);
}

TEST_F(SimulationModuleTest, ProfileGivenWhileDetachedWinsAtTheNextAttach) {
  auto pending = kv::devices::profile::builtin_msr1a();
  pending.timing.scan_rpm = 1500;
  pending.range.max_mm = 100000;
  pending.range.detection_max_mm = 100000;
  ASSERT_TRUE(module_.apply_profile(pending).ok());
  auto attached = module_.on_attach(context(), kv::devices::profile::builtin_msr1a());
  ASSERT_TRUE(attached.ok());
  EXPECT_EQ(attached->profile, pending);
  EXPECT_EQ(motor_.snapshot().setpoint_rpm, 1500.0f);
  // The profile keeps its 100000 mm, but the scan parameters stop at 65535, the 16-bit maximum.
  // Wrapping instead would have given 34464.
  EXPECT_EQ(module_.raycast_params()->max_mm, 65535);

  // The pending profile is used once only.
  module_.on_detach();
  attached = module_.on_attach(context(), kv::devices::profile::builtin_msr1a());
  ASSERT_TRUE(attached.ok());
  EXPECT_EQ(attached->profile, kv::devices::profile::builtin_msr1a());
}

// The scan plane follows the emulated sensor: each new primary sensor's parameters are rebuilt
// from the profile, so what a sensor leaves out is the profile's, never the previous sensor's.
TEST_F(SimulationModuleTest, EachPrimarySensorsScanPlaneIsRebuiltFromTheProfile) {
  ASSERT_TRUE(module_.on_attach(context(), kv::devices::profile::builtin_msr1a()).ok());
  // A copy taken before any sensor is set, so the later checks compare with the profile's own
  // values.
  const auto profiles = *module_.raycast_params();
  module_.set_primary_sensor(3, 1.5f, std::nullopt);
  EXPECT_EQ(module_.raycast_params()->self_entity, 3);
  EXPECT_EQ(module_.raycast_params()->beam.wobble_alpha_deg, 1.5f);
  EXPECT_EQ(module_.raycast_params()->beam.wobble_phase_deg, profiles.beam.wobble_phase_deg);
  // Same entity as before but without an alpha: the 1.5 of the previous call must not survive.
  module_.set_primary_sensor(3, std::nullopt, 30.0f);
  EXPECT_EQ(module_.raycast_params()->beam.wobble_alpha_deg, profiles.beam.wobble_alpha_deg);
  EXPECT_EQ(module_.raycast_params()->beam.wobble_phase_deg, 30.0f);

  // The pose is the sensor's, not the profile's: a rebuild keeps it.
  module_.set_sensor_pose({1.0f, 2.0f}, 0.5f);
  EXPECT_EQ(module_.raycast_params()->position.x, 1.0f);
  EXPECT_EQ(module_.raycast_params()->heading, 0.5f);
  module_.set_primary_sensor(kNoEntity, std::nullopt, std::nullopt);
  EXPECT_EQ(module_.raycast_params()->self_entity, -1);
  EXPECT_EQ(module_.raycast_params()->beam.wobble_phase_deg, profiles.beam.wobble_phase_deg);
  EXPECT_EQ(module_.raycast_params()->position.y, 2.0f);
  EXPECT_EQ(module_.raycast_params()->heading, 0.5f);
}

TEST_F(SimulationModuleTest, LaserOffServesEmptyScansAndStatsEndWithTheAttachment) {
  EXPECT_EQ(module_.kind(), ModeId::Simulation);
  EXPECT_EQ(module_.name(), "Simulation");
  EXPECT_FALSE(module_.timing_stats().has_value());
  auto attached = module_.on_attach(context(), kv::devices::profile::builtin_msr1a());
  ASSERT_TRUE(attached.ok());
  EXPECT_TRUE(module_.timing_stats().has_value());
  kv::devices::ScanResult out;
  // Nothing in this test turns the laser on, so the scan must report no data and carry no
  // distances.
  attached->provider->next_scan(out, kv::simulation::StepWindow{0, 10, 1}, {});
  EXPECT_EQ(out.status, kv::devices::kScanStatusNoData);
  EXPECT_TRUE(out.distances.empty());
  module_.on_detach();
  EXPECT_FALSE(module_.timing_stats().has_value());
  EXPECT_EQ(module_.name(), "Simulation");
}

// The refusal is a returned error, and the module must not count as attached after it.
TEST_F(SimulationModuleTest, ContextWithoutASceneIsRefused) {
  ModuleContext c = context();
  c.scene = nullptr;
  const auto result = module_.on_attach(c, kv::devices::profile::builtin_msr1a());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(result.error().message, "SimulationModule::on_attach: no scene");
  EXPECT_FALSE(module_.attached());
}

}  // namespace
}  // namespace kv::runtime::modules
