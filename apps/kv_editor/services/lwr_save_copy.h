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
#include <stop_token>
#include <string>
#include <thread>

#include "kv/platform/file_identity.h"

namespace kv::editor {

// The reason of a copy refused because the recording's file is no longer the one read.
inline constexpr const char* kRecordingChangedOnDisk =
    "the file changed on disk since it was opened";
// The reason of a copy whose owner stopped it before it was complete.
inline constexpr const char* kRecordingCopyStopped = "the copy was stopped";

// A copy's outcome: made, or which of its two files stopped it and why.
struct RecordingCopyResult {
  enum class Failed : std::uint8_t { nothing, source, target };
  Failed failed = Failed::nothing;
  // The system's text, kRecordingChangedOnDisk, "not a regular file" (a source that is a FIFO,
  // a device, a folder) or kRecordingCopyStopped.
  std::string reason;
  // The copy as it is in place, once made. Made over the recording's own file, it is that
  // recording's file from then on.
  std::optional<kv::platform::FileIdentity> copy;

  bool ok() const { return failed == Failed::nothing; }
  friend bool operator==(const RecordingCopyResult&, const RecordingCopyResult&) = default;
};

// Copies `source` over `target` through a temporary file in the target's folder (flushed, then
// renamed), provided `source` is a regular file and still the one `opened_as` describes, before
// and after its bytes are read (none: it was not told when it was read, so it cannot be
// vouched for). The source is opened without blocking: a FIFO or a device put in its place is
// refused at once. A stop requested through `stop` ends the copy before its next block;
// `on_block` hears of each block written, with the bytes copied so far. On failure the target
// is as it was and the temporary file is gone.
RecordingCopyResult copy_recording_file(
    const std::filesystem::path& source, const std::optional<kv::platform::FileIdentity>& opened_as,
    const std::filesystem::path& target, std::stop_token stop = {},
    const std::function<void(std::uint64_t copied)>& on_block = {});

// The workers of the copies in flight. Each runs its copy as a guarded call and hands the
// outcome to `done` on the worker (a copy that threw reports an error). The owner's destructor
// stops every copy before its next block (closing the editor never waits on a whole copy),
// then joins the workers.
class RecordingCopyWorkers {
 public:
  using Done = std::function<void(const RecordingCopyResult&)>;

  RecordingCopyWorkers() = default;
  RecordingCopyWorkers(const RecordingCopyWorkers&) = delete;
  RecordingCopyWorkers& operator=(const RecordingCopyWorkers&) = delete;
  ~RecordingCopyWorkers();

  void start(std::filesystem::path source, std::optional<kv::platform::FileIdentity> opened_as,
             std::filesystem::path target, Done done);
  // Workers not yet finished.
  std::size_t running() const;

 private:
  struct Worker {
    std::jthread thread;
    std::atomic<bool> finished{false};
  };
  // Joins the workers that have finished.
  void reap_();

  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace kv::editor
