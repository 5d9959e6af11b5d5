#pragma once
// The data recorder panel's actions: start and stop a recording (the recording service moves
// the next path on after each clean stop) and pick the next recording's path and the event
// recorder's output folder. UI thread; no state of its own.

#include "services/event_recorder_service.h"
#include "services/file_dialogs.h"
#include "services/recording_service.h"

namespace kv::editor {

class DataRecorderViewModel {
 public:
  DataRecorderViewModel(IRecordingService& recording, IEventRecorderService& events,
                        IFileDialogs& dialogs);

  // The recording controls are disabled while the writer finalises.
  bool is_finalizing() const;
  void start_recording();
  void stop_recording();
  void request_pick_save_path();
  void request_pick_event_output_dir();

  // What the panel reads its status and snapshot from.
  IRecordingService& recording() const { return recording_; }
  IEventRecorderService& events() const { return events_; }

 private:
  IRecordingService& recording_;
  IEventRecorderService& events_;
  IFileDialogs& dialogs_;
};

}  // namespace kv::editor
