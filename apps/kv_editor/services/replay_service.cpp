#include "services/replay_service.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "kv/core/strings.h"
#include "kv/platform/memory.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/replay_scan_provider.h"
#include "kv/runtime/pipeline.h"
#include "services/file_dialogs.h"
#include "services/path_text.h"

namespace kv::editor {
namespace {

// What the pipeline asks of a recording before its replay module takes it: frames, and a
// scanner the emulated device can be. A recording opened outside the Replay workspace is
// checked now, so that it is refused at once rather than on entering the workspace.
bool pipeline_would_take(const kv::replay::LwrRecording& recording) {
  return !recording.frames.empty() && kv::replay::profile_from_header(recording).validate().ok();
}

// At the end of its scope, hands the memory the allocator keeps freed back to the system. A
// recording is freed in many pieces, which the allocator would keep for later: the editor would
// stay as large as the largest recording it ever opened, or ever refused half-read.
struct FreedMemoryReturned {
  FreedMemoryReturned() = default;
  FreedMemoryReturned(const FreedMemoryReturned&) = delete;
  FreedMemoryReturned& operator=(const FreedMemoryReturned&) = delete;
  ~FreedMemoryReturned() { kv::platform::return_freed_memory(); }
};

}  // namespace

ReplayServiceImpl::ReplayServiceImpl(kv::runtime::Pipeline& pipeline, WorkspaceSource workspace)
    : pipeline_(pipeline), workspace_(std::move(workspace)) {}

bool ReplayServiceImpl::replay_workspace_() const {
  return !workspace_ || workspace_() == kv::runtime::ModeId::Replay;
}

bool ReplayServiceImpl::attach_held_() {
  if (!pipeline_.set_recording(recording_).ok()) return false;
  controller_ = pipeline_.replay_controller();
  if (controller_ != nullptr) {
    controller_->set_loop_range(loop_range_);
    if (parked_frame_ != 0) controller_->seek(parked_frame_);
  }
  parked_frame_ = 0;
  return true;
}

kv::replay::ReplayController* ReplayServiceImpl::live_controller_() const {
  if (controller_ == nullptr || pipeline_.replay_controller() != controller_) return nullptr;
  return controller_;
}

void ReplayServiceImpl::reset_() {
  controller_ = nullptr;
  parked_frame_ = 0;
  recording_.reset();
  analysis_.reset();
  path_.clear();
  opened_as_.reset();
}

IReplayService::OpenResult ReplayServiceImpl::open(const std::filesystem::path& path) {
  if (path.empty()) return {ReplayOpenCode::refused, false, {}};
  // Once what the open let go of is freed: the recording and analysis it replaced, or what a
  // refused file took while it was read.
  const FreedMemoryReturned returned;
  // The file the reader opened, as it was then: the reader refuses one that changed while it
  // was read, so the recording is that file's text.
  std::optional<kv::platform::FileIdentity> opened_as;
  kv::replay::LwrReadOptions options = read_options_;
  options.on_open = [&opened_as](const kv::platform::FileIdentity& file) { opened_as = file; };
  auto read = kv::replay::read_lwr_file(path, options);
  if (!read)
    return {ReplayOpenCode::invalid_recording, false, kv::replay::lwr_error_text(read.error())};
  auto recording = std::make_shared<const kv::replay::LwrRecording>(std::move(read).value());
  // Analysed before anything takes the recording: a machine that cannot give the analysis its
  // memory refuses the file and leaves the open recording as it was.
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis;
  try {
    analysis = std::make_shared<const kv::replay::RecordingAnalysis>(
        kv::replay::analyze_recording(*recording));
  } catch (const std::bad_alloc&) {
    return {ReplayOpenCode::invalid_recording, false, "not enough memory to analyse the recording"};
  }
  const bool attach = replay_workspace_();
  if (attach) {
    if (!pipeline_.set_recording(recording).ok()) {
      // The pipeline may already have detached the module that streamed the previous
      // recording; its controller is gone then, and the previous recording stays held but
      // detached.
      if (pipeline_.replay_controller() != controller_) controller_ = nullptr;
      return {ReplayOpenCode::refused, false, {}};
    }
  } else if (!pipeline_would_take(*recording)) {
    return {ReplayOpenCode::refused, false, {}};
  }
  recording_ = std::move(recording);
  analysis_ = std::move(analysis);
  path_ = path;
  opened_as_ = opened_as;
  parked_frame_ = 0;
  controller_ = attach ? pipeline_.replay_controller() : nullptr;
  if (controller_ != nullptr) controller_->set_loop_range(loop_range_);
  recording_opened_.emit();
  changed_.emit();
  add_to_recent_documents(path);
  return {ReplayOpenCode::opened, true, {}};
}

void ReplayServiceImpl::close() {
  // Only the replay's own module: a recording held outside the Replay workspace must not take
  // the simulation or a live link with it.
  if (pipeline_.active_module() == &pipeline_.replay_module()) pipeline_.detach_module();
  reset_();
  kv::platform::return_freed_memory();
  changed_.emit();
}

template <class F>
void ReplayServiceImpl::transport_(F&& apply) {
  auto* c = live_controller_();
  if (c == nullptr) return;
  apply(*c);
  changed_.emit();
}

void ReplayServiceImpl::play() {
  transport_([](kv::replay::ReplayController& c) { c.play(); });
}

void ReplayServiceImpl::pause() {
  transport_([](kv::replay::ReplayController& c) { c.pause(); });
}

void ReplayServiceImpl::toggle_play() {
  transport_([](kv::replay::ReplayController& c) { c.toggle(); });
}

void ReplayServiceImpl::seek(std::uint64_t frame) {
  if (controller_ == nullptr) {
    // Kept for the attach to come (a project opened outside the Replay workspace seeks to
    // where it was left); nothing plays, so nothing is announced.
    if (recording_ && !recording_->frames.empty()) {
      parked_frame_ = std::min<std::uint64_t>(frame, recording_->frames.size() - 1);
    }
    return;
  }
  transport_([frame](kv::replay::ReplayController& c) { c.seek(frame); });
}

void ReplayServiceImpl::set_speed(float speed) {
  // The controller ignores a speed that is not a number: it would count as a change forever.
  transport_([speed](kv::replay::ReplayController& c) { c.set_speed(speed); });
}

void ReplayServiceImpl::set_loop_range(
    std::optional<kv::replay::ReplayController::LoopRange> range) {
  loop_range_ = range;
  // Nothing to announce: the range shows in the navigator, which set it.
  if (auto* c = live_controller_()) c->set_loop_range(range);
}

void ReplayServiceImpl::on_mode_changed(kv::runtime::ModeId mode) {
  if (mode == kv::runtime::ModeId::Replay) {
    if (!recording_) return;
    const auto* active = pipeline_.active_module();
    if (active != nullptr && active->kind() == kv::runtime::ModeId::Replay) return;
    if (!attach_held_()) reset_();
    changed_.emit();
    return;
  }
  if (controller_ != nullptr) {
    controller_ = nullptr;
    changed_.emit();
  }
}

void ReplayServiceImpl::adopt_saved_copy(const kv::platform::FileIdentity& source,
                                         const kv::platform::FileIdentity& copy) {
  // The copy holds the bytes of `source`, checked before and after they were copied; it stands
  // for the recording only where the recording's own path leads to it.
  if (!recording_ || opened_as_ != source) return;
  if (kv::platform::file_identity(path_) == copy) opened_as_ = copy;
}

IReplayService::Status ReplayServiceImpl::status() const {
  Status s;
  s.loaded = recording_ != nullptr;
  s.path = path_;
  s.opened_as = opened_as_;
  if (const auto* c = live_controller_()) {
    s.playing = c->playing();
    s.frame_index = c->current();
    s.frame_count = c->frame_count();
    s.speed = static_cast<float>(c->speed());
  } else {
    s.frame_index = parked_frame_;
  }
  if (recording_ && !recording_->frames.empty()) {
    const auto& frames = recording_->frames;
    s.frame_count = frames.size();
    s.frame_index = std::min<std::uint64_t>(s.frame_index, s.frame_count - 1);
    const auto first = static_cast<std::int64_t>(frames.timestamp_ms(0));
    s.duration_ns =
        frames.size() >= 2
            ? (static_cast<std::int64_t>(frames.timestamp_ms(frames.size() - 1)) - first) *
                  1'000'000
            : 0;
    s.position_ns =
        (static_cast<std::int64_t>(frames.timestamp_ms(s.frame_index)) - first) * 1'000'000;
  }
  return s;
}

std::string shown_open_reason(std::string_view reason) {
  std::string shown = kv::core::escape_for_log(reason.substr(0, kv::core::kMessageTextLimit));
  if (reason.size() > kv::core::kMessageTextLimit) shown += "\u2026";
  return shown;
}

void show_recording_open_error(IToastBus& toasts, const std::filesystem::path& path,
                               ReplayOpenCode code, std::string_view reason) {
  const auto name = display_file_name(path);
  // 0 to 2 get the plain toast (1 too, which `open` no longer makes).
  const auto number = static_cast<std::int32_t>(code);
  if (number >= 0 && number <= 2) {
    toasts.push("Couldn't open " + name, ToastLevel::error, 5000);
  } else if (code == ReplayOpenCode::invalid_recording) {
    std::string text = "Couldn't open " + name + ": file is not a valid LWR recording";
    if (!reason.empty()) text += " (" + shown_open_reason(reason) + ")";
    toasts.push(std::move(text), ToastLevel::error, 5000);
  }
}

}  // namespace kv::editor
