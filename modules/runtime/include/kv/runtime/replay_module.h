#pragma once

// The replay workspace: plays a recording held in memory as if the recorded scanner were
// attached. The emulated scanner takes the recording's identity, geometry and speed; scans
// arrive at the recorded pace scaled by the controller's speed, and streaming clients get them
// untransformed.

#include <memory>
#include <optional>
#include <string_view>

#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/replay_controller.h"
#include "kv/replay/replay_scan_provider.h"
#include "kv/replay/replay_scan_runner.h"
#include "kv/runtime/data_source_module.h"
#include "kv/simulation/motor_model.h"

namespace kv::runtime::modules {

class ReplayModule final : public IDataSourceModule {
 public:
  ReplayModule() = default;
  ~ReplayModule() override;
  ReplayModule(const ReplayModule&) = delete;
  ReplayModule& operator=(const ReplayModule&) = delete;

  ModeId kind() const override { return ModeId::Replay; }
  std::string_view name() const override { return "Replay"; }
  kv::core::Result<ModuleAttachment> on_attach(const ModuleContext& context,
                                               const kv::devices::DeviceProfile& profile) override;
  void on_detach() override;
  void start() override;
  void stop() override;

  // Kept across detach, so returning to the workspace plays the same recording again.
  void set_recording(std::shared_ptr<const kv::replay::LwrRecording> recording) {
    recording_ = std::move(recording);
  }
  const std::shared_ptr<const kv::replay::LwrRecording>& recording() const { return recording_; }
  // While attached; null otherwise.
  kv::replay::ReplayController* controller() const { return controller_.get(); }
  bool attached() const { return provider_ != nullptr; }

 private:
  std::shared_ptr<const kv::replay::LwrRecording> recording_;
  std::shared_ptr<const kv::replay::LwrRecording> active_recording_;
  std::unique_ptr<kv::replay::FileReplayScanProvider> provider_;
  std::unique_ptr<kv::replay::ReplayController> controller_;
  std::unique_ptr<kv::replay::ReplayScanRunner> runner_;
  std::optional<kv::devices::ScanClock> clock_;
  std::unique_ptr<kv::devices::StreamHub> stream_hub_;
  kv::simulation::MotorModel* motor_ = nullptr;
  std::unique_ptr<kv::simulation::MotorModel> own_motor_;
  IoFrameObserver io_frame_observer_;
};

}  // namespace kv::runtime::modules
