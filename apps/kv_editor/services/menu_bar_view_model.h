#pragma once
// The main menu's file commands that ask for a path, and opening a recent file. UI thread
// only.

#include "services/document_service.h"
#include "services/file_dialogs.h"
#include "services/recent_files.h"
#include "services/replay_service.h"
#include "services/toast_bus.h"

namespace kv::editor {

class MenuBarViewModel {
 public:
  MenuBarViewModel(IDocumentService& document, IFileDialogs& dialogs, IReplayService& replay,
                   RecentFilesStore& recent, IToastBus& toasts)
      : document_(document), dialogs_(dialogs), replay_(replay), recent_(recent), toasts_(toasts) {}

  // "Open Project": the document service opens the chosen file; a failure is toasted.
  void file_open();
  // "Save Project": a document never saved asks for a path first; a failed write is toasted.
  void file_save();
  // "Save Project As": a failed write is toasted.
  void file_save_as();
  // "Open LWR": the replay service opens the chosen file; a failure is toasted.
  void file_open_lwr();
  // "Save LWR": asks for a path; nothing is saved yet.
  void file_save_lwr();
  // A "Recent Files" entry: recordings through the replay service, the rest as projects.
  void open_recent(const RecentFileEntry& entry);
  // "Clear Recent".
  void clear_recent() { recent_.clear(); }

 private:
  void open_project_(const std::filesystem::path& path);
  void open_recording_(const std::filesystem::path& path);

  IDocumentService& document_;
  IFileDialogs& dialogs_;
  IReplayService& replay_;
  RecentFilesStore& recent_;
  IToastBus& toasts_;
};

// The error toast (5000 ms) for a project that was not written: code 0 "<name>: invalid path",
// any other "Couldn't save <name>".
void show_project_save_error(IToastBus& toasts, const std::filesystem::path& path,
                             std::int32_t code);

}  // namespace kv::editor
