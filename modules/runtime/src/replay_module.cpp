/*
 * Connects a recording to the runtime: attaching derives a device profile from its header, then
 * builds clock, provider, controller, runner and stream hub around it. The runner borrows several
 * of the others, so it is created after them and destroyed first. Start and stop merely pass
 * through to the runner.
 */
#include "kv/runtime/replay_module.h"

#include "kv/core/error.h"
#include "measured_rotor.h"
#include "kv/simulation/motor_model.h"

namespace kv::runtime::modules {

// Detaching stops the runner before the members it uses are destroyed.
ReplayModule::~ReplayModule() { on_detach(); }

kv::core::Result<ModuleAttachment> ReplayModule::on_attach(const ModuleContext& context,
                                                           const kv::devices::DeviceProfile&) {
  if (!recording_ || recording_->frames.empty()) {
    return kv::core::make_invalid_argument_error(
        "ReplayModule::on_attach: no recording set (call set_recording first)");
  }
  // A runner still built from an earlier attachment must go before what it borrows.
  runner_.reset();
  active_recording_ = recording_;
  kv::devices::DeviceProfile profile = kv::replay::profile_from_header(*active_recording_);
  if (auto valid = profile.validate(); !valid.ok()) return valid.error();

  motor_ = context.motor;
  detail::follow_measured_speed(motor_, profile.timing.scan_rpm);

  const auto& time = context.time_source;
  clock_.emplace(time.get(), motor_, profile, time ? time->now() : 0);
  provider_ = std::make_unique<kv::replay::FileReplayScanProvider>(active_recording_, profile);
  controller_ = std::make_unique<kv::replay::ReplayController>(active_recording_->frames.size());
  // Released only now that the old runner, which may have referred to it, is gone.
  own_motor_.reset();
  // A context without a motor still gets a runner; its measured speeds then go nowhere.
  if (motor_ == nullptr) own_motor_ = std::make_unique<kv::simulation::MotorModel>();
  runner_ = std::make_unique<kv::replay::ReplayScanRunner>(
      context.io, time, *provider_, motor_ != nullptr ? *motor_ : *own_motor_, *controller_);
  if (context.scan_publisher != nullptr) runner_->set_publisher(context.scan_publisher, 1);

  io_frame_observer_ = context.io_frame_observer;
  if (io_frame_observer_) {
    // The callback shares ownership of the recording, so frame data stays valid for as long as the
    // callback exists.
    runner_->set_frame_callback(
        [recording = active_recording_, observer = io_frame_observer_](std::uint64_t k) {
          if (k < recording->frames.size()) {
            const auto frame = recording->frames[k];
            const kv::devices::zeva::IoFrame io{frame.inputs(), frame.outputs()};
            observer(&io);
          } else {
            // A null frame tells the observer that there is no current input or output state.
            observer(nullptr);
          }
        });
  }
  if (context.scan_listeners != nullptr) {
    for (const auto& listener : *context.scan_listeners) runner_->add_listener(listener);
  }
  stream_hub_ = std::make_unique<kv::devices::StreamHub>(profile);
  // The listener holds a plain pointer to the hub, so the runner must go before the hub does.
  runner_->add_listener(
      [hub = stream_hub_.get()](const kv::devices::ScanResult& scan) { hub->on_boundary(scan); });

  ModuleAttachment attachment;
  attachment.provider = provider_.get();
  attachment.runner = runner_.get();
  attachment.clock = &*clock_;
  attachment.stream_hub = stream_hub_.get();
  attachment.profile = profile;
  return attachment;
}

// Without a provider nothing is attached, which makes repeated calls harmless. Stopping comes
// first, then the runner, then what it borrowed.
void ReplayModule::on_detach() {
  if (!provider_) return;
  if (runner_) runner_->stop();
  runner_.reset();
  controller_.reset();
  provider_.reset();
  active_recording_.reset();
  stream_hub_.reset();
  clock_.reset();
  own_motor_.reset();
  motor_ = nullptr;
  if (io_frame_observer_) {
    // A last null frame withdraws the state reported earlier; the observer is then dropped so this
    // happens once per attachment.
    io_frame_observer_(nullptr);
    io_frame_observer_ = nullptr;
  }
}

// Does nothing unless attached.
void ReplayModule::start() {
  if (runner_) runner_->start();
}

void ReplayModule::stop() {
  if (runner_) runner_->stop();
}

}  // namespace kv::runtime::modules
