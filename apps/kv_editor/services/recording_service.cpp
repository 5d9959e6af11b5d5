/*
 * Wraps the recording writer with start checks, a prepared next path and an elapsed-time clock.
 * start validates, fills the writer's options from the profile source and the gateway, and starts
 * the clock only once the writer accepts. stop freezes the clock, lets the writer finish and then
 * settles the next path by the state the writer ends in. status merges the writer's own counters
 * with the path and clock kept here.
 */
#include "services/recording_service.h"

#include <utility>

#include "services/gateway_service.h"
#include "services/sequential_path.h"

namespace kv::editor {
namespace {

RecorderState state_of(kv::replay::LwrRecorder::State state) {
  switch (state) {
    case kv::replay::LwrRecorder::State::Idle:
      return RecorderState::idle;
    case kv::replay::LwrRecorder::State::Recording:
      return RecorderState::recording;
    case kv::replay::LwrRecorder::State::Stopping:
      return RecorderState::finalizing;
    case kv::replay::LwrRecorder::State::Failed:
      return RecorderState::error;
  }
  // Reached only by a value outside the enumerators, which then shows as an error.
  return RecorderState::error;
}

}  // namespace

bool profile_can_record(const kv::devices::DeviceProfile& profile) {
  // A NaN resolution fails this comparison as well. The step range is strict: first 0 and last 0
  // is refused, 0 and 1 passes.
  return profile.geometry.angular_resolution_deg > 0.0F &&
         profile.geometry.first_step < profile.geometry.last_step;
}

RecordingServiceImpl::RecordingServiceImpl(kv::replay::LwrRecorder& writer,
                                           IGatewayService& gateway, ProfileSource profile_source,
                                           IToastBus& toasts,
                                           std::shared_ptr<const kv::core::TimeSource> clock)
    : writer_(writer),
      gateway_(gateway),
      profile_source_(std::move(profile_source)),
      toasts_(toasts),
      clock_(clock ? std::move(clock) : std::make_shared<kv::core::SteadyTimeSource>()) {}

std::int64_t RecordingServiceImpl::now_ns_() const { return clock_->now(); }

IRecordingService::StartResult RecordingServiceImpl::start(const std::filesystem::path& path) {
  if (path.empty()) return {RecordingStartCode::empty_path, false};
  // The running recording goes on with its own file; the path passed here is ignored.
  if (writer_.status().state == kv::replay::LwrRecorder::State::Recording)
    return {RecordingStartCode::started, false};
  const kv::devices::DeviceProfile& profile = profile_source_();
  if (!profile_can_record(profile)) {
    toasts_.push("Cannot record: no live sensor profile available", ToastLevel::information, 5000);
    return {RecordingStartCode::no_profile, false};
  }
  kv::replay::LwrRecorder::Options options;
  options.path = path;
  options.profile = profile;
  options.identity = gateway_.identity();
  options.scan_mode = gateway_.status().mode;
  options.queue_capacity = 256;
  // The leave to replace holds for the confirmed path only: with "a.lwr" confirmed, starting
  // "b.lwr" does not replace an existing file.
  options.replace_existing = next_path_replace_confirmed_ && path == next_path_;
  if (auto started = writer_.start(std::move(options)); !started.ok()) {
    // Nothing else would say why the record button did nothing.
    toasts_.push(started.error().message, ToastLevel::error, 5000);
    return {RecordingStartCode::writer_refused, false};
  }
  // Set after the writer has accepted, so a refused start leaves the last recording's elapsed time
  // on show.
  clock_start_ = now_ns_();
  clock_running_ = true;
  frozen_elapsed_ms_ = 0;
  changed_.emit();
  return {RecordingStartCode::started, true};
}

void RecordingServiceImpl::stop() {
  // With nothing to stop, the next path stays as it is and no change is announced.
  if (writer_.status().state == kv::replay::LwrRecorder::State::Idle) return;
  // Taken before the writer's stop, which blocks while the queue drains, so that wait is not
  // counted. The flag keeps a repeated stop, after a failed recording for instance, from
  // overwriting the frozen time.
  if (clock_running_) {
    frozen_elapsed_ms_ = (now_ns_() - clock_start_) / 1'000'000;
    clock_running_ = false;
  }
  writer_.stop();
  // Every stop comes here: the panel's, the workspace switch's, the taskbar's and the one at
  // exit. A recording published under its name has used up the leave to replace that name,
  // and the next one is proposed under the next free name of the series, so it never replaces
  // this one. A recording that could not be written whole keeps the name.
  if (writer_.status().state == kv::replay::LwrRecorder::State::Idle) {
    next_path_replace_confirmed_ = false;
    if (!next_path_.empty()) next_path_ = next_free_sequential_path(next_path_);
  }
  changed_.emit();
}

void RecordingServiceImpl::set_next_path(const std::filesystem::path& path,
                                         bool replace_confirmed) {
  // Stored before the equality check: choosing the same path again in the save dialog must still
  // grant the leave to replace, and proposing it unconfirmed must withdraw it.
  next_path_replace_confirmed_ = replace_confirmed;
  if (path == next_path_) return;
  next_path_ = path;
  changed_.emit();
}

IRecordingService::Status RecordingServiceImpl::status() const {
  // One snapshot serves all the writer's fields, so they come from the same call.
  const auto w = writer_.status();
  Status s;
  s.state = state_of(w.state);
  s.current_path = w.path;
  s.next_path = next_path_;
  s.frames_written = w.frames_written;
  s.frames_dropped = w.frames_dropped;
  s.bytes_written = w.bytes_written;
  s.peak_queue = w.queue_high_water;
  s.last_error = w.last_error;
  // Nanoseconds to whole milliseconds, rounded down: 2,500,900,000 ns gives 2500. Once stopped,
  // the frozen value is returned until the next successful start.
  s.elapsed_ms = clock_running_ ? (now_ns_() - clock_start_) / 1'000'000 : frozen_elapsed_ms_;
  return s;
}

}  // namespace kv::editor
