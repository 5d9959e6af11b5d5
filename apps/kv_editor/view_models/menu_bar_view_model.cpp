/*
 * Carries out the File menu commands: it asks for a path where one is needed, hands it to the
 * document or replay service, and reports the outcome as a toast, with failures to open or to save
 * a project also logged. Whatever replaces the document runs inside unsaved_changes_.request,
 * whose guard was built with file_save and learns through `done` whether the document was written.
 * Copying a recording is the one job that leaves the UI thread: the worker posts its outcome back,
 * and finish_recording_copy handles it there.
 */
#include "view_models/menu_bar_view_model.h"

#include "services/path_text.h"
#include "services/file_failure_log.h"

namespace kv::editor {

void MenuBarViewModel::file_new() {
  unsaved_changes_.request([this] { (void)document_.new_document(); });
}

// The dialog answers through a callback, and an empty optional means no file was chosen. The
// question about unsaved changes comes later, inside open_project_.
void MenuBarViewModel::file_open() {
  // Asked once the file is chosen: a cancelled dialog replaces nothing, so asks nothing.
  dialogs_.show({FileDialogKind::open_project, {}, "Open Project"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) open_project_(*path);
                });
}

void MenuBarViewModel::file_save(SaveDone done) {
  // An empty path marks a document that has no file yet. `done` moves on to file_save_as, which
  // then has the duty of calling it.
  if (document_.path().empty()) {
    file_save_as(std::move(done));
    return;
  }
  // Taken before the save, so that a failure is reported against the file that was being written.
  const auto path = document_.path();
  const auto result = document_.save();
  if (!result.ok) report_save_failure_(path, result);
  // Called last, after the failure was reported, because `done` may go on to replace the document.
  // It may also be empty, as it is when the menu item is used directly.
  if (done) done(result.ok);
}

void MenuBarViewModel::file_save_as(SaveDone done) {
  dialogs_.show({FileDialogKind::save_project, {}, "Save Project As"},
                [this, done = std::move(done)](std::optional<std::filesystem::path> path) {
                  // Stays false when the dialog is cancelled, and `done` still hears it. A caller
                  // waiting to replace the document must not take a cancelled dialog for a
                  // finished save.
                  bool saved = false;
                  if (path) {
                    const auto result = document_.save_as(*path);
                    if (!result.ok) report_save_failure_(*path, result);
                    saved = result.ok;
                  }
                  if (done) done(saved);
                });
}

void MenuBarViewModel::file_open_lwr() {
  dialogs_.show({FileDialogKind::open_recording, {}, "Open LWR"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) open_recording_(*path);
                });
}

void MenuBarViewModel::file_save_lwr() {
  // Checked before the dialog so that nobody picks a target for nothing. save_recording_copy_
  // checks again, since the recording can be closed while the dialog is up.
  if (replay_.status().path.empty()) {
    show_no_recording_to_save(toasts_);
    return;
  }
  dialogs_.show({FileDialogKind::save_recording, {}, "Save LWR"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) save_recording_copy_(*path);
                });
}

namespace {

// On the UI thread, once a copy ended: a copy saved over the recording's own file becomes its
// file, so that the next Save LWR still finds the recording as it was read.
void finish_recording_copy(IReplayService& replay, IToastBus& toasts,
                           const IReplayService::Status& copied,
                           const std::filesystem::path& target,
                           const RecordingCopyResult& outcome) {
  // `copied` is the status taken when the copy began, not the current one. Its opened_as tells the
  // service which opened file the copy was made from, as another recording may be open by now.
  // Without that identity, or without one for the copy, nothing is adopted and only the toast
  // appears.
  if (outcome.ok() && outcome.copy && copied.opened_as) {
    replay.adopt_saved_copy(*copied.opened_as, *outcome.copy);
  }
  show_recording_save_outcome(toasts, copied.path, target, outcome);
}

}  // namespace

void MenuBarViewModel::save_recording_copy_(const std::filesystem::path& target) {
  // The recording open now, not when the dialog opened: it may have been closed meanwhile.
  const auto open = replay_.status();
  if (open.path.empty()) {
    show_no_recording_to_save(toasts_);
    return;
  }
  // With no queue there is no way back to the UI thread, so the copy runs here and blocks until it
  // ends. Both routes finish in finish_recording_copy.
  if (!post_to_ui_) {
    finish_recording_copy(replay_, toasts_, open, target,
                          copy_recording_file(open.path, open.opened_as, target));
    return;
  }
  // The replay service, the toast bus and the queue belong to the shell and outlive this view
  // model's workers; the queue runs its tasks only while the frames run.
  IReplayService& replay = replay_;
  IToastBus& toasts = toasts_;
  // A copy of the callable, so the worker's closure holds no pointer to this view model.
  PostToUi post = post_to_ui_;
  // Two closures: the outer one receives the worker's outcome and only posts, the inner one
  // touches the services on the UI thread. `outcome` arrives by reference and is captured by value
  // in the inner one, because the queue may run that after the worker's result is gone.
  copies_.start(open.path, open.opened_as, target,
                [&replay, &toasts, post, open, target](const RecordingCopyResult& outcome) {
                  post([&replay, &toasts, open, target, outcome] {
                    finish_recording_copy(replay, toasts, open, target, outcome);
                  });
                });
}

void MenuBarViewModel::open_recent(const RecentFileEntry& entry) {
  // Any kind other than "lwr" is opened as a project.
  if (entry.kind == "lwr") {
    open_recording_(entry.path);
  } else {
    open_project_(entry.path);
  }
}

void MenuBarViewModel::open_project_(const std::filesystem::path& path) {
  // `path` is captured by value: the guard may run this only after the question is answered, when
  // the caller's path may no longer exist.
  unsaved_changes_.request([this, path] {
    const auto result = document_.open(path);
    if (result.ok) return;
    // The log gets the whole result, the toast only the code.
    log_project_failure("open", path, result);
    show_project_open_error(toasts_, path, result.code);
  });
}

void MenuBarViewModel::report_save_failure_(const std::filesystem::path& path,
                                            const DocumentResult& result) {
  log_project_failure("save", path, result);
  show_project_save_error(toasts_, path, result.code);
}

void MenuBarViewModel::open_recording_(const std::filesystem::path& path) {
  const auto result = replay_.open(path);
  // Success needs no toast here.
  if (result.opened) return;
  log_file_failure("open the recording", path, static_cast<std::int32_t>(result.code),
                   result.reason);
  show_recording_open_error(toasts_, path, result.code, result.reason);
}

void show_recording_save_outcome(IToastBus& toasts, const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 const RecordingCopyResult& outcome) {
  using Failed = RecordingCopyResult::Failed;
  // There is no default label, so compilers that warn about unhandled enumerators point here when
  // Failed gains a value; such a value would otherwise show no toast at all.
  switch (outcome.failed) {
    case Failed::nothing:
      toasts.push("Saved " + display_file_name(target), ToastLevel::information, 3000);
      return;
    case Failed::source:
      toasts.push("Couldn't save a copy of " + display_file_name(source) + ": " + outcome.reason,
                  ToastLevel::error, 5000);
      return;
    case Failed::target:
      toasts.push("Couldn't save " + display_file_name(target) + ": " + outcome.reason,
                  ToastLevel::error, 5000);
      return;
  }
}

void show_no_recording_to_save(IToastBus& toasts) {
  toasts.push("No recording is open to save", ToastLevel::error, 5000);
}

void show_project_save_error(IToastBus& toasts, const std::filesystem::path& path,
                             DocumentError code) {
  constexpr ToastLevel kErrorLevel = ToastLevel::error;
  constexpr std::uint64_t kToastMs = 5000;
  const auto name = display_file_name(path);
  // The reason of the failure is not part of either text; report_save_failure_ logs it before it
  // calls this.
  if (code == DocumentError::invalid_path) {
    toasts.push(name + ": invalid path", kErrorLevel, kToastMs);
  } else {
    toasts.push("Couldn't save " + name, kErrorLevel, kToastMs);
  }
}

}  // namespace kv::editor
