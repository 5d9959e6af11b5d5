#pragma once

// The simulation workspace: a ray caster casts the sensor's beams into the scene, a paced
// runner makes one scan per rotor revolution from the pipeline's motor model, and a
// window-cutting provider serves the newest scan to single-scan commands. Keeps the simulated
// motor's state across a detach, so a trip through another workspace leaves the rotor as it was.

#include <memory>
#include <optional>
#include <string_view>

#include "kv/devices/notification_queue.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/runtime/data_source_module.h"
#include "kv/simulation/continuous_scan_runner.h"
#include "kv/simulation/motor_aware_scan_provider.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/raycast_scan_provider.h"

namespace kv::runtime::modules {

class SimulationModule final : public IDataSourceModule {
 public:
  SimulationModule() = default;
  ~SimulationModule() override;
  SimulationModule(const SimulationModule&) = delete;
  SimulationModule& operator=(const SimulationModule&) = delete;

  ModeId kind() const override { return ModeId::Simulation; }
  std::string_view name() const override { return "Simulation"; }
  // Fails only when the context has no scene to cast against.
  kv::core::Result<ModuleAttachment> on_attach(const ModuleContext& context,
                                               const kv::devices::DeviceProfile& profile) override;
  void on_detach() override;
  void start() override;
  void stop() override;
  // Attached: new ray-cast parameters and motor set point. Detached: kept for the next attach.
  kv::core::Result<void> apply_profile(const kv::devices::DeviceProfile& profile) override;
  void set_sensor_pose(kv::core::Vec2 position, float heading) override;
  void set_primary_sensor(kv::ecs::Entity entity, std::optional<float> tilt_deg,
                          std::optional<float> phase_deg) override;
  std::optional<kv::simulation::TimingStats> timing_stats() const override;

  bool attached() const { return raycaster_ != nullptr; }
  // The parameters last handed to the ray caster; empty while detached.
  std::optional<kv::simulation::RaycastScanProvider::Params> raycast_params() const;

 private:
  kv::simulation::RaycastScanProvider::Params build_params_(
      const kv::devices::DeviceProfile& profile) const;

  std::optional<kv::simulation::MotorState> parked_motor_;
  std::optional<kv::devices::DeviceProfile> pending_profile_;
  kv::core::Vec2 sensor_position_;
  float sensor_heading_ = 0.0f;
  std::optional<float> scan_plane_tilt_deg_;
  std::optional<float> scan_plane_phase_deg_;

  std::shared_ptr<kv::simulation::RaycastScanProvider> raycaster_;
  kv::simulation::RaycastScanProvider::Params params_;
  // The profile params_ were last built from: a new primary sensor's parameters start from it.
  kv::devices::DeviceProfile params_profile_;
  std::optional<kv::devices::ScanClock> clock_;
  kv::devices::DeviceProfile attached_profile_;
  std::shared_ptr<kv::simulation::ContinuousScanRunner> runner_;
  std::unique_ptr<kv::simulation::MotorAwareScanProvider> window_provider_;
  std::unique_ptr<kv::devices::StreamHub> stream_hub_;
  std::unique_ptr<kv::devices::NotificationQueue> notifications_;

  kv::simulation::MotorModel* motor_ = nullptr;
  kv::devices::DeviceControlFlags* control_ = nullptr;
  kv::devices::DeviceControlFlags own_control_;  // when the context lends none
  std::shared_ptr<kv::core::TimeSource> time_source_;
  kv::simulation::ISensorRegistry* sensor_registry_ = nullptr;
  kv::ecs::Entity primary_sensor_ = kNoEntity;
  std::optional<std::uint64_t> seed_;
  bool ground_truth_ = false;
};

}  // namespace kv::runtime::modules
