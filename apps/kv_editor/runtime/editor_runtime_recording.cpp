// Replay and recording: the replay, recording and event recorder services, the hooks through
// which the workspace switch asks about a running recording, the scan worker's hand-off to
// both recorders and the taskbar's thumbnail buttons.

#include <chrono>
#include <utility>

#include "services/replay_thumb_buttons.h"
#include "settings/event_recorder_settings.h"
#include "runtime/editor_runtime.h"

namespace kv::editor {

const kv::devices::DeviceProfile& EditorRuntime::live_profile() {
  live_profile_copy_ = pipeline_ ? pipeline_->profile() : config_.profile;
  return live_profile_copy_;
}

void EditorRuntime::build_recording_services_() {
  recording_connection_.disconnect();
  replay_mode_connection_.disconnect();
  recording_service_.reset();
  replay_service_.reset();
  if (gateway_service_) {
    recording_service_ = std::make_unique<RecordingServiceImpl>(
        recorder_, *gateway_service_, build_callbacks_().recording_profile, toasts_);
    // Restored, not chosen just now: whatever was confirmed then, nothing is replaced.
    recording_service_->set_next_path(recording_path_, false);
  }
  if (!pipeline_) return;
  replay_service_ =
      std::make_unique<ReplayServiceImpl>(*pipeline_, build_callbacks_().replay_workspace);
}

void EditorRuntime::start_event_recorder_service_() {
  if (!gateway_service_) return;
  event_recorder_for_worker_.store(nullptr);
  event_recorder_service_.reset();
  auto callbacks = build_callbacks_();
  EventRecorderServiceImpl::Environment environment;
  environment.save_settings = std::move(callbacks.event_recorder_settings);
  event_recorder_service_ = std::make_unique<EventRecorderServiceImpl>(
      event_recorder_, *gateway_service_, proxy_service_.get(),
      std::move(callbacks.event_recorder_profile), toasts_,
      load_event_recorder_settings(refused_settings_), std::move(environment));
  event_recorder_for_worker_.store(event_recorder_service_.get());
}

void EditorRuntime::stop_recording_services_() {
  // The scan worker has stopped: nothing hands either recorder a scan any more.
  event_recorder_for_worker_.store(nullptr);
  event_recorder_service_.reset();  // writes an open event session
  recording_connection_.disconnect();
  if (recording_service_) recording_service_->stop();
  recorder_.stop();
  replay_mode_connection_.disconnect();
  replay_service_.reset();
  recording_service_.reset();
}

bool EditorRuntime::recording_busy_() const {
  return recording_service_ && recording_service_->status().state != RecorderState::idle;
}

void EditorRuntime::stop_recording_for_switch_() {
  if (recording_service_) recording_service_->stop();
}

void EditorRuntime::feed_recorders_(const kv::devices::ScanResult& scan, IoBits io) {
  const std::uint64_t word = (static_cast<std::uint64_t>(io.outputs) << 32U) | io.inputs;
  if (recorder_.status().state == kv::replay::LwrRecorder::State::Recording) {
    recorder_.on_frame(scan, word);
  }
  if (auto* events = event_recorder_for_worker_.load()) events->on_scan(scan, word);
}

void EditorRuntime::tick_recording_services() {
  if (!event_recorder_service_) return;
  // The scans' capture times come from the same clock.
  const std::int64_t now = time_source_ ? time_source_->now()
                                        : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count();
  event_recorder_service_->tick(now);
}

void EditorRuntime::handle_thumb_button(shell::ThumbButtonId id) {
  handle_replay_thumb_button(id, replay_service_.get(), recording_service_.get(), recording_path_);
}

}  // namespace kv::editor
