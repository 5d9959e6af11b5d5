/*
 * Carries the replay block between the project document, the navigator and the replay service,
 * driven by three signals: document replaced, before save and recording opened. Loading fills the
 * navigator first, then tries the recording beside the project file, and clamps the fields only
 * once its length is known. Saving takes the path and position from the replay service where it
 * has them and from the navigator otherwise. The player's open action ends in the same service.
 */
#include "view_models/replay_project_coordinator.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "services/path_text.h"

namespace kv::editor {

std::filesystem::path final_path_component(const std::filesystem::path& path) {
  return std::filesystem::path(display_file_name(path));
}

ReplayProjectCoordinator::ReplayProjectCoordinator(IDocumentService& document,
                                                   IReplayService& replay,
                                                   ReplayNavigatorViewModel& navigator,
                                                   IToastBus& toasts)
    : document_(document), replay_(replay), navigator_(navigator), toasts_(toasts) {
  replaced_ = document_.document_replaced().connect([this] { on_document_replaced(); });
  before_save_ = document_.before_save().connect([this] { on_before_save(); });
  opened_ = replay_.recording_opened().connect([this] { on_recording_opened(); });
}

void ReplayProjectCoordinator::on_document_replaced() {
  // A copy, so the seek at the end uses the frame the project holds, not the navigator's, which
  // clamping may have changed.
  const kv::scene::ProjectReplayState block = document_.document().replay;
  navigator_.recording_path = block.recording;
  navigator_.last_frame = block.last_frame;
  navigator_.loop_enabled = block.loop_enabled;
  // Bounds stored in reverse order are swapped here, so the navigator starts with start <= end.
  navigator_.loop_start = std::min(block.loop_start, block.loop_end);
  navigator_.loop_end = std::max(block.loop_start, block.loop_end);
  navigator_.bookmarks.clear();
  for (const auto& b : block.bookmarks) navigator_.bookmarks.push_back({b.frame, b.label});
  navigator_.normalize_bookmarks();
  // Before the recording opens: a project without one leaves no loop of the last project.
  navigator_.apply_loop();

  if (block.recording.empty()) {
    navigator_.clear_missing();
    return;
  }
  const auto name = final_path_component(block.recording);
  const auto candidate = document_.path().parent_path() / name;
  std::error_code ec;
  // A folder that cannot be searched counts as one without the recording.
  if (!std::filesystem::exists(candidate, ec) || ec) {
    // The navigator keeps the block's path and frames, unclamped, so that a later save can write
    // them back.
    navigator_.mark_recording_missing(block.recording);
    return;
  }
  const auto result = replay_.open(candidate);
  if (!result.opened) {
    navigator_.mark_recording_missing(block.recording);
    show_recording_open_error(toasts_, candidate, result.code, result.reason);
    return;
  }
  navigator_.clear_missing();
  navigator_.recording_path = name;
  navigator_.clamp_to_recording();
  replay_.seek(block.last_frame);
}

void ReplayProjectCoordinator::on_before_save() {
  const auto status = replay_.status();
  auto& block = document_.document().replay;
  const auto name = final_path_component(status.path);
  // Without an open recording the path is empty; the navigator's is kept, so saving a project
  // whose recording was not found does not lose the reference.
  block.recording = name.empty() ? navigator_.recording_path : name;
  block.last_frame = status.loaded ? status.frame_index : navigator_.last_frame;
  block.loop_enabled = navigator_.loop_enabled;
  block.loop_start = navigator_.loop_start;
  block.loop_end = navigator_.loop_end;
  block.bookmarks.clear();
  for (const auto& b : navigator_.bookmarks) block.bookmarks.push_back({b.frame, b.label});
}

// Runs for recordings opened by the player as well as by a project, so the loop and bookmarks
// already in the navigator are fitted to whichever one is now open.
void ReplayProjectCoordinator::on_recording_opened() {
  navigator_.clear_missing();
  navigator_.recording_path = final_path_component(replay_.status().path);
  navigator_.clamp_to_recording();
}

PlayerViewModel::PlayerViewModel(IReplayService& replay, IFileDialogs& dialogs, IToastBus& toasts)
    : replay_(replay), dialogs_(dialogs), toasts_(toasts) {}

void PlayerViewModel::request_open_lwr() {
  FileDialogRequest request;
  request.kind = FileDialogKind::open_recording;
  request.title = "Open LWR...";
  // The callback uses this object, which therefore has to outlive the dialog. No pick means there
  // is nothing to open and nothing to report.
  dialogs_.show(std::move(request), [this](std::optional<std::filesystem::path> picked) {
    if (!picked) return;
    const auto result = replay_.open(*picked);
    if (!result.opened) show_recording_open_error(toasts_, *picked, result.code, result.reason);
  });
}

}  // namespace kv::editor
