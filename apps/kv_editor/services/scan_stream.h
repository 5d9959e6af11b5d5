#pragma once
// The UI's per-frame cache of the newest scan the pipeline published.

#include <cstdint>

#include "kv/devices/scan_frame.h"
#include "kv/simulation/scan_hub.h"
#include "services/signal.h"

namespace kv::editor {

class IScanStream {
 public:
  virtual ~IScanStream() = default;
  // Takes the hub's newest frame when it is newer than the baseline and not the cached one;
  // emits frame_arrived with its version then.
  virtual void poll() = 0;
  virtual const kv::devices::ScanFrame* current() const = 0;
  virtual std::uint64_t version() const = 0;
  virtual kv::simulation::SnapshotHandle::Latest latest() const = 0;
  // Only frames published after the reset are reported from now on.
  virtual void reset() = 0;
  virtual Signal<std::uint64_t>& frame_arrived() = 0;
};

class ScanStreamImpl final : public IScanStream {
 public:
  // Reads through the shell's handle, which must outlive the stream: pointing the handle at
  // another hub moves the stream along with it.
  explicit ScanStreamImpl(const kv::simulation::SnapshotHandle& handle) : handle_(&handle) {}
  explicit ScanStreamImpl(kv::simulation::SnapshotHandle&&) = delete;

  void poll() override;
  const kv::devices::ScanFrame* current() const override { return cached_.frame; }
  std::uint64_t version() const override { return cached_.version; }
  kv::simulation::SnapshotHandle::Latest latest() const override { return cached_; }
  void reset() override;
  Signal<std::uint64_t>& frame_arrived() override { return frame_arrived_; }

 private:
  const kv::simulation::SnapshotHandle* handle_;
  kv::simulation::SnapshotHandle::Latest cached_;
  std::uint64_t baseline_ = 0;
  Signal<std::uint64_t> frame_arrived_;
};

}  // namespace kv::editor
