#pragma once
// The replay service as far as opening a recording and the recent files need it. The full
// service (playback, the navigator's state) builds on this.

#include <cstdint>
#include <filesystem>
#include <string>

#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::editor {

class IReplayService {
 public:
  // Codes: 0 opened; 2 an empty path or a recording the pipeline refused; 3 not a valid
  // recording.
  struct OpenResult {
    std::int32_t code = 0;
    bool opened = false;
  };
  struct Status {
    std::filesystem::path path;  // of the open recording; empty when none
  };

  virtual ~IReplayService() = default;
  virtual OpenResult open(const std::filesystem::path& path) = 0;
  virtual Status status() const = 0;
  // Emitted after a successful open, before `changed`.
  virtual Signal<>& recording_opened() = 0;
};

// The error toast (5000 ms) for an open that failed: "Couldn't open " and the file name, for
// code 3 followed by ": file is not a valid LWR recording"; nothing for other codes.
void show_recording_open_error(IToastBus& toasts, const std::filesystem::path& path,
                               std::int32_t code);

}  // namespace kv::editor
