#pragma once
// Keeps the project's replay block and the replay side of the editor in step: a project that
// opens loads its block into the navigator and opens its recording, looked for by file name
// beside the project file (so a project moves together with its recordings); a save writes
// the navigator and the replay position back; any recording that opens updates the
// navigator. Also the player panel's recording-open action. UI thread.

#include <filesystem>

#include "services/document_service_interface.h"
#include "services/file_dialogs.h"
#include "services/replay_service.h"
#include "services/signal.h"
#include "services/toast_bus.h"
#include "view_models/replay_navigator_view_model.h"

namespace kv::editor {

class ReplayProjectCoordinator {
 public:
  ReplayProjectCoordinator(IDocumentService& document, IReplayService& replay,
                           ReplayNavigatorViewModel& navigator, IToastBus& toasts);
  ReplayProjectCoordinator(const ReplayProjectCoordinator&) = delete;
  ReplayProjectCoordinator& operator=(const ReplayProjectCoordinator&) = delete;

 private:
  void on_document_replaced();
  void on_before_save();
  void on_recording_opened();

  IDocumentService& document_;
  IReplayService& replay_;
  ReplayNavigatorViewModel& navigator_;
  IToastBus& toasts_;
  Connection replaced_;
  Connection before_save_;
  Connection opened_;
};

class PlayerViewModel {
 public:
  PlayerViewModel(IReplayService& replay, IFileDialogs& dialogs, IToastBus& toasts);

  // Shows the open dialog; the pick is opened in its callback and a failure toasted.
  void request_open_lwr();
  IReplayService& replay() const { return replay_; }

 private:
  IReplayService& replay_;
  IFileDialogs& dialogs_;
  IToastBus& toasts_;
};

// The text after the last "\" or "/" (a block written on another system may hold a Windows
// path); empty for an empty path.
std::filesystem::path final_path_component(const std::filesystem::path& path);

}  // namespace kv::editor
