#pragma once
// "Save LWR": the open recording's file copied to a chosen path. Recordings run to gigabytes, so
// the copy streams in blocks on a worker thread, into a temporary file beside the target that
// replaces it only once complete and flushed; the target is never left half-written.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "kv/core/result.h"

namespace kv::editor {

// Copies `source` over `target` through a temporary file in the target's folder (flushed, then
// renamed). On failure the target is as it was, the temporary file is gone, and the error says
// why ("cannot read <source>: ...", "cannot write <target>: ...").
kv::core::Result<void> copy_recording_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// The workers of the copies in flight. Each runs its copy as a guarded call and hands the
// outcome to `done` on the worker (a copy that threw reports an error); the owner joins every
// worker when it is destroyed.
class RecordingCopyWorkers {
 public:
  using Done = std::function<void(const kv::core::Result<void>&)>;

  RecordingCopyWorkers() = default;
  RecordingCopyWorkers(const RecordingCopyWorkers&) = delete;
  RecordingCopyWorkers& operator=(const RecordingCopyWorkers&) = delete;
  ~RecordingCopyWorkers();

  void start(std::filesystem::path source, std::filesystem::path target, Done done);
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
