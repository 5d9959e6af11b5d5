#pragma once
// "Save LWR": the open recording's file copied to a chosen path. Recordings run to gigabytes, so
// the copy streams in blocks on a worker thread, into a temporary file beside the target that
// replaces it only once complete and flushed; the target is never left half-written. The copy
// is of the recording the editor holds: a file replaced or written over since it was opened is
// refused, never copied in its place.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "services/file_identity.h"

namespace kv::editor {

// The reason of a copy refused because the recording's file is no longer the one read.
inline constexpr const char* kRecordingChangedOnDisk =
    "the file changed on disk since it was opened";

// A copy's outcome: made, or which of its two files stopped it and why.
struct RecordingCopyResult {
  enum class Failed : std::uint8_t { nothing, source, target };
  Failed failed = Failed::nothing;
  std::string reason;  // the system's text, or kRecordingChangedOnDisk

  bool ok() const { return failed == Failed::nothing; }
  friend bool operator==(const RecordingCopyResult&, const RecordingCopyResult&) = default;
};

// Copies `source` over `target` through a temporary file in the target's folder (flushed, then
// renamed), provided `source` is still the file `opened_as` describes, before and after its
// bytes are read (none: it was not told when it was read, so it cannot be vouched for). On
// failure the target is as it was and the temporary file is gone.
RecordingCopyResult copy_recording_file(const std::filesystem::path& source,
                                        const std::optional<FileIdentity>& opened_as,
                                        const std::filesystem::path& target);

// The workers of the copies in flight. Each runs its copy as a guarded call and hands the
// outcome to `done` on the worker (a copy that threw reports an error); the owner joins every
// worker when it is destroyed.
class RecordingCopyWorkers {
 public:
  using Done = std::function<void(const RecordingCopyResult&)>;

  RecordingCopyWorkers() = default;
  RecordingCopyWorkers(const RecordingCopyWorkers&) = delete;
  RecordingCopyWorkers& operator=(const RecordingCopyWorkers&) = delete;
  ~RecordingCopyWorkers();

  void start(std::filesystem::path source, std::optional<FileIdentity> opened_as,
             std::filesystem::path target, Done done);
  // Workers not yet finished.
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  // Joins the workers that have finished.
  void reap_();

  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace kv::editor
