#include "kv/simulation/scan_hub.h"

namespace kv::simulation {

ScanHub::~ScanHub() { subscribers_.close_all(); }

std::uint64_t ScanHub::publish(devices::ScanFrame frame) {
  const std::uint64_t sequence = next_sequence_.fetch_add(1, std::memory_order_relaxed);
  frame.frame_sequence = sequence;

  subscribers_.deliver(frame);

  // Never the slot readers are directed to, nor the one written last: with three slots the
  // publications alternate between 0 and 1, the first landing in 1.
  const int newest = newest_.load(std::memory_order_relaxed);
  int target = 0;
  while (target == newest || target == last_written_) ++target;
  last_written_ = target;

  Slot& slot = slots_[static_cast<std::size_t>(target)];
  std::shared_ptr<const devices::ScanFrame> fresh =
      std::make_shared<const devices::ScanFrame>(std::move(frame));
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  {
    // Readers that still hold the frame previously in this slot keep it alive through
    // their own reference; the slot only swaps which immutable frame it points at.
    std::lock_guard lock(frames_mutex_);
    slot.frame.swap(fresh);
    slot.published_sequence.store(sequence, std::memory_order_release);
    newest_.store(target, std::memory_order_release);
  }
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  return sequence;  // `fresh` now holds the replaced frame, released outside the lock
}

std::uint64_t ScanHub::publish_copy(ScanHub* hub, std::int32_t source_id,
                                    std::uint64_t scan_sequence,
                                    const devices::ScanResult& result) {
  if (hub == nullptr) return 0;
  devices::ScanFrame frame;
  frame.source_id = source_id;
  frame.scan_sequence = scan_sequence;
  frame.result = result;
  return hub->publish(std::move(frame));
}

StreamSubscription ScanHub::subscribe(std::uint64_t capacity) {
  return subscribers_.subscribe(capacity);
}

StreamSubscription ScanHub::subscribe(std::uint64_t capacity, StreamSubscription::Relay relay) {
  return subscribers_.subscribe(capacity, std::move(relay));
}

std::shared_ptr<const devices::ScanFrame> ScanHub::latest_shared() const noexcept {
  std::lock_guard lock(frames_mutex_);
  return slots_[static_cast<std::size_t>(newest_.load(std::memory_order_relaxed))].frame;
}

std::shared_ptr<const devices::ScanFrame> ScanHub::newest_due_shared(
    std::int64_t now_ns) const noexcept {
  std::lock_guard lock(frames_mutex_);
  const std::shared_ptr<const devices::ScanFrame>* due = nullptr;
  for (const Slot& slot : slots_) {
    if (!slot.frame || slot.frame->result.timestamp_ns > now_ns) continue;
    // By publication, not by stamp: a source whose stamps start over (a replay that loops) is
    // still read at its newest.
    if (due == nullptr || slot.frame->frame_sequence > (*due)->frame_sequence) due = &slot.frame;
  }
  if (due != nullptr) return *due;
  return slots_[static_cast<std::size_t>(newest_.load(std::memory_order_relaxed))].frame;
}

std::uint64_t ScanHub::slot_sequence(int slot) const noexcept {
  if (slot < 0 || slot >= kSlotCount) return 0;
  return slots_[static_cast<std::size_t>(slot)].published_sequence.load(std::memory_order_acquire);
}

std::int32_t ScanHub::slot_version(int slot) const noexcept {
  if (slot < 0 || slot >= kSlotCount) return 0;
  return slots_[static_cast<std::size_t>(slot)].version.load(std::memory_order_acquire);
}

namespace {

SnapshotHandle::Latest copy_of(const std::shared_ptr<const devices::ScanFrame>& frame) {
  SnapshotHandle::Latest out;
  if (!frame) return out;
  out.storage = *frame;
  out.version = frame->frame_sequence;
  out.frame = &out.storage;
  return out;
}

}  // namespace

SnapshotHandle::Latest SnapshotHandle::latest() const noexcept {
  if (hub_ == nullptr) return {};
  return copy_of(hub_->latest_shared());
}

SnapshotHandle::Latest SnapshotHandle::newest_due(std::int64_t now_ns) const noexcept {
  if (hub_ == nullptr) return {};
  return copy_of(hub_->newest_due_shared(now_ns));
}

}  // namespace kv::simulation
