#include "services/scan_stream.h"

#include <algorithm>
#include <memory>

namespace kv::editor {
namespace {

// The hub's newest frame without copying it; null without a hub or before the first publish.
std::shared_ptr<const kv::devices::ScanFrame> newest(const kv::simulation::SnapshotHandle& handle) {
  const auto* hub = handle.hub();
  return hub != nullptr ? hub->latest_shared() : nullptr;
}

}  // namespace

void ScanStreamImpl::poll() {
  // The version is read before anything is copied, so a frame already seen costs one pointer
  // copy each frame, never a scan copy or an allocation.
  const auto frame = newest(*handle_);
  if (!frame) return;
  const std::uint64_t version = frame->frame_sequence;
  if (version <= baseline_ || version == cached_.version) return;
  // Assigning into the cached storage reuses its buffers when the scan keeps its size.
  cached_.storage = *frame;
  cached_.version = version;
  cached_.frame = &cached_.storage;
  frame_arrived_.emit(version);
}

void ScanStreamImpl::reset() {
  const auto frame = newest(*handle_);
  const std::uint64_t hub_version = frame ? frame->frame_sequence : 0;
  baseline_ = std::max(hub_version, cached_.version);
  cached_ = kv::simulation::SnapshotHandle::Latest{};
}

}  // namespace kv::editor
