#pragma once
// The main menu's file commands that ask for a path, and opening a recent file. UI thread
// only.

#include <functional>
#include <string>

#include "services/document_service.h"
#include "services/file_dialogs.h"
#include "services/lwr_save_copy.h"
#include "services/recent_files.h"
#include "services/replay_service.h"
#include "services/toast_bus.h"
#include "view_models/unsaved_changes_guard.h"

namespace kv::editor {

class MenuBarViewModel {
 public:
  // Whether a save wrote the document; called once, unless its file dialog could not be shown.
  using SaveDone = std::function<void(bool saved)>;

  MenuBarViewModel(IDocumentService& document, IFileDialogs& dialogs, IReplayService& replay,
                   RecentFilesStore& recent, IToastBus& toasts)
      : document_(document),
        dialogs_(dialogs),
        replay_(replay),
        recent_(recent),
        toasts_(toasts),
        unsaved_changes_(document, [this](SaveDone done) { file_save(std::move(done)); }) {}

  // "New Project": an empty document, once unsaved changes were answered for.
  void file_new();
  // "Open Project": the document service opens the chosen file, once unsaved changes were
  // answered for; a failure is toasted.
  void file_open();
  // "Save Project": a document never saved asks for a path first; a failed write is toasted.
  void file_save(SaveDone done = {});
  // "Save Project As": a failed write is toasted.
  void file_save_as(SaveDone done = {});
  // "Open LWR": the replay service opens the chosen file; a failure is toasted.
  void file_open_lwr();
  // "Save LWR": the open recording's file copied to the chosen path off the UI thread, when it
  // is still the file that was opened; the outcome is toasted from the UI thread. With no
  // recording open, an error toast and no dialog.
  void file_save_lwr();
  // A "Recent Files" entry: recordings through the replay service, the rest as projects (which
  // replace the document, so unsaved changes are answered for first).
  void open_recent(const RecentFileEntry& entry);
  // "Clear Recent".
  void clear_recent() { recent_.clear(); }

  // The Help menu's About item: the flag that asks for the dialog (may be null; the frame opens
  // the dialog when it rises) and the item's title.
  void set_about(bool* request, std::string title) {
    about_request_ = request;
    about_title_ = std::move(title);
  }
  const std::string& about_title() const { return about_title_; }
  void request_about() {
    if (about_request_ != nullptr) *about_request_ = true;
  }
  // How a worker hands work back to the UI thread (the editor's task queue). Without it a
  // recording is copied on the calling thread.
  using PostToUi = std::function<void(std::function<void()>)>;
  void set_post_to_ui(PostToUi post) { post_to_ui_ = std::move(post); }

  IDocumentService& document() { return document_; }
  const RecentFilesStore& recent() const { return recent_; }
  // What every command here that replaces the document goes through; the window's close too.
  UnsavedChangesGuard& unsaved_changes() { return unsaved_changes_; }

 private:
  void open_project_(const std::filesystem::path& path);
  // The failure of a save, in the log with its reason and as the toast.
  void report_save_failure_(const std::filesystem::path& path, const DocumentResult& result);
  void open_recording_(const std::filesystem::path& path);
  void save_recording_copy_(const std::filesystem::path& target);

  IDocumentService& document_;
  IFileDialogs& dialogs_;
  IReplayService& replay_;
  RecentFilesStore& recent_;
  IToastBus& toasts_;
  bool* about_request_ = nullptr;
  std::string about_title_ = "About Lumaro Studio";
  PostToUi post_to_ui_;
  UnsavedChangesGuard unsaved_changes_;
  // Last: joined before anything a worker's outcome refers to goes.
  RecordingCopyWorkers copies_;
};

// The toasts of "Save LWR", each naming the file it is about: "No recording is open to save",
// "Couldn't save a copy of <source>: <reason>" (missing, unreadable, or changed on disk since it
// was opened), "Couldn't save <target>: <reason>" (all errors, 5000 ms) and "Saved <target>"
// (information, 3000 ms).
void show_recording_save_outcome(IToastBus& toasts, const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 const RecordingCopyResult& outcome);
void show_no_recording_to_save(IToastBus& toasts);

// The error toast (5000 ms) for a project that was not written: code 0 "<name>: invalid path",
// any other "Couldn't save <name>".
void show_project_save_error(IToastBus& toasts, const std::filesystem::path& path,
                             DocumentError code);

}  // namespace kv::editor
