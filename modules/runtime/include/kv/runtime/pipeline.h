#pragma once

// The spine of every workspace: owns the emulated scanner, the scan and ground-truth hubs, the
// transform stage, the simulated motor, the simulation and replay modules and the profile in
// force, and binds the device to the one data-source module attached at a time.
//
// Every operation but the context's listener callbacks is called from one controlling thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Standard headers first: asio decides on its aligned allocation from what they define, and
// every translation unit must decide the same way.
#include <asio/io_context.hpp>

#include "kv/core/result.h"
#include "kv/core/time_source.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/device_state.h"
#include "kv/devices/zeva_device.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/replay_controller.h"
#include "kv/runtime/data_source_module.h"
#include "kv/runtime/module_context.h"
#include "kv/runtime/replay_module.h"
#include "kv/runtime/simulation_module.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/scan_hub.h"
#include "kv/simulation/transform_stage.h"

namespace kv::runtime {

class Pipeline {
 public:
  struct Config {
    explicit Config(asio::io_context& io_context) : io(io_context) {}

    asio::io_context& io;
    kv::simulation::ISceneProvider* scene = nullptr;
    kv::devices::DeviceProfile profile;
    std::shared_ptr<kv::core::TimeSource> time_source;
    std::vector<kv::simulation::ScanListener> scan_listeners;
    kv::simulation::ISensorRegistry* sensor_registry = nullptr;
    kv::ecs::Entity primary_sensor = kNoEntity;
    std::optional<std::uint64_t> seed;
    std::optional<float> scan_plane_tilt_deg;
    std::optional<float> scan_plane_phase_deg;
    bool ground_truth = false;
    bool gateway_streaming = true;
    std::vector<GroundTruthListener> ground_truth_listeners;
    std::function<void(float)> on_scan_period;
  };

  // Builds the hubs, the stage (its worker starts here) and both embedded modules; attaches
  // nothing.
  explicit Pipeline(Config config);
  // Stops, detaches, then releases everything.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Binds the device to the module; a module still attached is detached first. On failure
  // nothing is attached and the module's error is returned unchanged.
  kv::core::Result<void> attach_module(IDataSourceModule& module);
  void detach_module();
  // Running holds work on the I/O context and runs the attached module.
  void start();
  void stop();
  bool running() const;

  // Hands the recording to the replay module and attaches it.
  kv::core::Result<void> set_recording(std::shared_ptr<const kv::replay::LwrRecording> recording);
  // Re-attaches, updates or ignores, depending on which of the profile's keys changed.
  kv::core::Result<void> set_device_profile(const kv::devices::DeviceProfile& profile);
  void set_sensor_pose(kv::core::Vec2 position, float heading);
  // Another scene entity (kNoEntity for none) is the emulated sensor, with its own scan-plane
  // tilt and phase (empty: the profile's). The attached module takes it at once, the modules
  // attached later from their context; the same values again change nothing.
  void set_primary_sensor(kv::ecs::Entity entity, std::optional<float> scan_plane_tilt_deg,
                          std::optional<float> scan_plane_phase_deg);
  // Reaches the modules attached after the call.
  void set_io_frame_observer(IoFrameObserver observer);

  IDataSourceModule* active_module() const;
  modules::SimulationModule& simulation_module();
  modules::ReplayModule& replay_module();
  // The profile in force: the last one set with the real sensor's overrides applied.
  kv::devices::DeviceProfile profile() const;
  kv::simulation::ScanHub& output_hub();
  kv::simulation::GroundTruthHub& ground_truth_hub();
  kv::simulation::TransformStage& transform_stage();
  // Empty until the first successful attach; the same device from then on.
  std::shared_ptr<kv::devices::ZevaDevice> device() const;
  kv::devices::DeviceControlFlags& control_flags();
  // The one rotor model every module drives.
  kv::simulation::MotorModel& motor();
  // The replay module's controller while it is attached.
  kv::replay::ReplayController* replay_controller() const;

  // The callbacks every module context carries; a null pointer forgets the real sensor's value.
  void on_reply(const kv::devices::ZevaReply* reply);
  void on_geometry(const kv::devices::GatewayGeometry* geometry);
  void on_identity(const kv::devices::GatewayIdentity* identity);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The base profile with a real sensor's geometry and identity laid over it. The model is never
// overridden.
kv::devices::DeviceProfile apply_overrides(
    const kv::devices::DeviceProfile& base,
    const std::optional<kv::devices::GatewayGeometry>& geometry,
    const std::optional<kv::devices::GatewayIdentity>& identity);

// Keys whose change needs the module rebuilt (geometry, timing, capabilities) and keys a module
// can take while it runs. Floats that are NaN on either side count as changed.
bool geometry_keys_differ(const kv::devices::DeviceProfile& a, const kv::devices::DeviceProfile& b);
bool parameter_keys_differ(const kv::devices::DeviceProfile& a,
                           const kv::devices::DeviceProfile& b);

}  // namespace kv::runtime
