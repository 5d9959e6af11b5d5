#pragma once
// The editor's single owner of the recording the replay workspace plays: opens a recording
// file, keeps it and its health analysis, hands it to the pipeline's replay module and drives
// that module's playback controller (play, pause, seek, speed). UI thread only; the controller
// itself is shared with the replay runner's thread through its atomics.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kv/platform/file_identity.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/recording_analysis.h"
#include "kv/replay/replay_controller.h"
#include "kv/runtime/mode_id.h"
#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::runtime {
class Pipeline;
}

namespace kv::editor {

// What `IReplayService::open` did; the numbers are the ones its callers and log report.
enum class ReplayOpenCode : std::int32_t {
  opened = 0,
  refused = 2,            // an empty path or a recording the pipeline refused
  invalid_recording = 3,  // the reader could not read the file
};

class IReplayService {
 public:
  // With `invalid_recording`, the reader's reason ("line 12: invalid [timestamp]: x") as it read
  // it from the file (outside text: escape it to show it).
  struct OpenResult {
    ReplayOpenCode code = ReplayOpenCode::opened;
    bool opened = false;
    std::string reason;
  };
  struct Status {
    bool loaded = false;
    bool playing = false;
    std::filesystem::path path;  // of the open recording; empty when none
    // The file the recording was read from, as it was then; none when nothing is open. A copy
    // of the open recording is made only from that same file, unchanged.
    std::optional<kv::platform::FileIdentity> opened_as;
    std::uint64_t frame_count = 0;
    std::uint64_t frame_index = 0;  // never above frame_count - 1
    std::int64_t duration_ns = 0;   // last frame's stamp minus the first's
    std::int64_t position_ns = 0;   // current frame's stamp minus the first's
    float speed = 1.0F;

    friend bool operator==(const Status&, const Status&) = default;
  };

  virtual ~IReplayService() = default;
  virtual Status status() const = 0;
  virtual OpenResult open(const std::filesystem::path& path) = 0;
  virtual void close() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void toggle_play() = 0;
  virtual void seek(std::uint64_t frame) = 0;
  virtual void set_speed(float speed) = 0;
  // The navigator's loop range, played while the replay plays (none: the whole recording). Kept
  // across workspace switches and recordings: every controller the service takes gets it.
  virtual void set_loop_range(std::optional<kv::replay::ReplayController::LoopRange> range) = 0;
  virtual std::shared_ptr<const kv::replay::LwrRecording> recording() const = 0;
  virtual std::shared_ptr<const kv::replay::RecordingAnalysis> analysis() const = 0;
  // The player transport and the taskbar buttons read and set frame count, position and loop
  // through it directly. Null while no recording is attached through this service: also while
  // a recording is held but another workspace has the pipeline.
  virtual kv::replay::ReplayController* controller() const = 0;
  // Emitted after a successful open, before `changed`; the status is already loaded.
  virtual Signal<>& recording_opened() = 0;
  virtual Signal<>& changed() = 0;
  // The shell's report of every workspace switch.
  virtual void on_mode_changed(kv::runtime::ModeId mode) = 0;
  // A copy of the recording read from `source` was put in place as `copy`. When the recording
  // open is still that one and its path now names the copy (saved over its own file), the copy
  // is the recording's file from here on; otherwise nothing changes.
  virtual void adopt_saved_copy(const kv::platform::FileIdentity& source,
                                const kv::platform::FileIdentity& copy) = 0;
};

class ReplayServiceImpl final : public IReplayService {
 public:
  // The workspace the editor is in. A recording is handed to the pipeline only while that is
  // Replay: opened in another workspace, it is read and analysed at once and streams once the
  // Replay workspace is entered, so that the simulation keeps the emulated port meanwhile.
  // Without a source the service behaves as if Replay were always the workspace.
  using WorkspaceSource = std::function<kv::runtime::ModeId()>;

  explicit ReplayServiceImpl(kv::runtime::Pipeline& pipeline, WorkspaceSource workspace = {});
  ReplayServiceImpl(const ReplayServiceImpl&) = delete;
  ReplayServiceImpl& operator=(const ReplayServiceImpl&) = delete;

  Status status() const override;
  OpenResult open(const std::filesystem::path& path) override;
  void close() override;
  void play() override;
  void pause() override;
  void toggle_play() override;
  void seek(std::uint64_t frame) override;
  void set_speed(float speed) override;
  void set_loop_range(std::optional<kv::replay::ReplayController::LoopRange> range) override;
  std::shared_ptr<const kv::replay::LwrRecording> recording() const override { return recording_; }
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis() const override {
    return analysis_;
  }
  kv::replay::ReplayController* controller() const override { return live_controller_(); }
  Signal<>& recording_opened() override { return recording_opened_; }
  Signal<>& changed() override { return changed_; }
  void on_mode_changed(kv::runtime::ModeId mode) override;
  void adopt_saved_copy(const kv::platform::FileIdentity& source,
                        const kv::platform::FileIdentity& copy) override;
  // How recordings are read from here on: the memory they may take, a hook after each piece.
  // Its on_open is the service's own.
  void set_read_options(kv::replay::LwrReadOptions options) { read_options_ = std::move(options); }

 private:
  // The controller only while the pipeline's replay module still streams with it: a module
  // detached behind the service's back has destroyed it.
  kv::replay::ReplayController* live_controller_() const;
  void reset_();
  bool replay_workspace_() const;
  // Hands the held recording to the pipeline and takes its controller, at the frame the
  // recording was left at while it waited; false when the pipeline refused it.
  bool attach_held_();
  // Applies a transport change to the live controller and announces it; nothing without one.
  template <class F>
  void transport_(F&& apply);

  kv::runtime::Pipeline& pipeline_;
  WorkspaceSource workspace_;
  kv::replay::ReplayController* controller_ = nullptr;
  // The frame of a held recording without a controller: where a project left it or a seek
  // put it, so that the replay starts there once attached.
  std::uint64_t parked_frame_ = 0;
  std::optional<kv::replay::ReplayController::LoopRange> loop_range_;
  std::shared_ptr<const kv::replay::LwrRecording> recording_;
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis_;
  std::filesystem::path path_;
  std::optional<kv::platform::FileIdentity> opened_as_;
  kv::replay::LwrReadOptions read_options_;
  Signal<> recording_opened_;
  Signal<> changed_;
};

// The reason of a refused open as the editor shows it (toast and log): it quotes the file, so
// control and non-ASCII bytes are escaped, and after kMessageTextLimit bytes it is cut and
// ends in "…".
std::string shown_open_reason(std::string_view reason);

// The error toast (5000 ms) for an open that failed: "Couldn't open " and the file name, for
// `invalid_recording` followed by ": file is not a valid LWR recording" and, when there is one,
// the shown reason in parentheses; nothing for a code above 3.
void show_recording_open_error(IToastBus& toasts, const std::filesystem::path& path,
                               ReplayOpenCode code, std::string_view reason = {});

}  // namespace kv::editor
