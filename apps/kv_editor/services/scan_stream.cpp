#include "services/scan_stream.h"

#include <algorithm>
#include <utility>

namespace kv::editor {

void ScanStreamImpl::poll() {
  auto newest = handle_.latest();
  if (newest.empty() || newest.version <= baseline_ || newest.version == cached_.version) return;
  cached_ = std::move(newest);
  frame_arrived_.emit(cached_.version);
}

void ScanStreamImpl::reset() {
  baseline_ = std::max(handle_.latest().version, cached_.version);
  cached_ = kv::simulation::SnapshotHandle::Latest{};
}

}  // namespace kv::editor
