/*
 * Turns the recorder panel's actions into calls on the recording service, the event recorder and
 * the file dialogs. Paths and settings are read from the services at each action, so no copy here
 * can go stale. The pickers finish in callbacks that capture this model, so it must still exist
 * when they run.
 */
#include "view_models/data_recorder_view_model.h"

#include <utility>

namespace kv::editor {

DataRecorderViewModel::DataRecorderViewModel(IRecordingService& recording,
                                             IEventRecorderService& events, IFileDialogs& dialogs)
    : recording_(recording), events_(events), dialogs_(dialogs) {}

bool DataRecorderViewModel::is_finalizing() const {
  return recording_.status().state == RecorderState::finalizing;
}

void DataRecorderViewModel::start_recording() {
  const auto next = recording_.status().next_path;
  // With no next path nothing starts, and the result of start is not passed on.
  if (!next.empty()) (void)recording_.start(next);
}

// The service moves the next path on after a clean stop, whoever stopped the recording.
void DataRecorderViewModel::stop_recording() { recording_.stop(); }

void DataRecorderViewModel::request_pick_save_path() {
  FileDialogRequest request;
  request.kind = FileDialogKind::save_recording;
  request.default_path = recording_.status().next_path;
  request.title = "Save LWR...";
  dialogs_.show(std::move(request), [this](std::optional<std::filesystem::path> picked) {
    // The dialog asked before it handed back the name of an existing file.
    if (picked) recording_.set_next_path(*picked, true);
  });
}

void DataRecorderViewModel::request_pick_event_output_dir() {
  FileDialogRequest request;
  request.kind = FileDialogKind::save_recording;
  request.default_path = events_.snapshot().settings.output_dir / "event-sample.lwr";
  request.title = "Choose event recording folder...";
  dialogs_.show(std::move(request), [this](std::optional<std::filesystem::path> picked) {
    if (!picked) return;
    // Read again after the pick, so settings changed since the request are kept and only the
    // folder is replaced.
    auto settings = events_.snapshot().settings;
    // The dialog returns a file, of which only the folder counts: runs/a.lwr gives runs. A bare
    // name is itself taken as the folder.
    settings.output_dir = picked->has_parent_path() ? picked->parent_path() : *picked;
    events_.set_settings(std::move(settings));
  });
}

}  // namespace kv::editor
