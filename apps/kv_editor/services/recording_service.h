#pragma once
// The on-demand scan recording as its readers see it: the writer's state and counters, and
// the signal that announces their changes. The service that starts and stops recordings
// builds on this.

#include <cstdint>
#include <filesystem>
#include <string>

#include "services/signal.h"

namespace kv::editor {

// The recording writer's state.
enum class RecorderState : std::uint8_t { idle = 0, recording = 1, finalizing = 2, error = 3 };

class IRecordingService {
 public:
  struct Status {
    RecorderState state = RecorderState::idle;
    std::filesystem::path current_path;  // the final name of the file being written
    std::filesystem::path next_path;
    std::uint64_t frames_written = 0;
    std::uint64_t frames_dropped = 0;  // the writer's queue was full
    std::uint64_t bytes_written = 0;   // refreshed every 64 frames and at close
    std::int64_t elapsed_ms = 0;
    std::uint64_t peak_queue = 0;
    std::string last_error;  // in the error state only

    friend bool operator==(const Status&, const Status&) = default;
  };

  virtual ~IRecordingService() = default;
  virtual Status status() const = 0;
  virtual Signal<>& changed() = 0;
};

}  // namespace kv::editor
