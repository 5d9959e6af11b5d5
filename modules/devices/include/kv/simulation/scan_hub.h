#pragma once

// Sits in devices, below the simulation: the device's stream hub reads it, the simulation writes.
//
// The meeting point of one scan writer and many readers.
//
// Sections:
//   BasicStreamSubscription<Frame>  a bounded FIFO a subscriber pops every published frame from
//   SubscriberList<Frame>           the hub side of those queues (also reused by other hubs)
//   ScanHub                         publishes ScanFrames: latest slots plus subscriber queues
//   SnapshotHandle                  a reader's lock-free view of a hub's newest frame

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kv/devices/scan_frame.h"

namespace kv::simulation {

// A subscriber's handle on its queue. Move-only; destroying the handle closes the queue, so
// the hub drops it at its next publication and never keeps a queue alive on its own.
template <class Frame>
class BasicStreamSubscription {
 public:
  // Takes a frame on the publisher's thread instead of the queue; false leaves it to the queue.
  using Relay = std::function<bool(const Frame&)>;

  struct State {
    explicit State(std::uint64_t cap, Relay r = {})
        : capacity(cap == 0 ? 1 : cap), relay(std::move(r)) {}

    // Appends a copy; when full the oldest frame goes so a slow reader keeps the newest.
    // Returns false when the queue is closed (nothing appended).
    bool offer(const Frame& frame) {
      {
        std::lock_guard lock(mutex);
        if (closed) return false;
        // Under the queue's lock, so that once close() returns no relay is running: its owner
        // may go right after.
        if (relay && relay(frame)) return true;
        if (queue.size() >= capacity) {
          queue.pop_front();
          ++dropped;
        }
        queue.push_back(frame);
      }
      cv.notify_one();
      return true;
    }

    void close() {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      cv.notify_all();
    }

    bool is_closed() {
      std::lock_guard lock(mutex);
      return closed;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Frame> queue;
    std::uint64_t capacity;  // at least 1
    std::uint64_t dropped = 0;
    bool closed = false;
    const Relay relay;  // set before the queue is listed, never changed
  };

  BasicStreamSubscription() = default;
  explicit BasicStreamSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  BasicStreamSubscription(const BasicStreamSubscription&) = delete;
  BasicStreamSubscription& operator=(const BasicStreamSubscription&) = delete;
  BasicStreamSubscription(BasicStreamSubscription&& other) noexcept = default;
  BasicStreamSubscription& operator=(BasicStreamSubscription&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BasicStreamSubscription() { close(); }

  // Blocks until a frame is queued (moved into `out`, true) or the queue is closed and
  // empty (false). Frames queued before a close are still handed out.
  bool pop(Frame& out) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
    return take_locked(out, lock);
  }

  // Like pop, without waiting: false when nothing is queued.
  bool try_pop(Frame& out) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    return take_locked(out, lock);
  }

  // Final: wakes every waiter; queued frames can still be popped.
  void close() {
    if (state_) state_->close();
  }

  bool valid() const noexcept { return state_ != nullptr; }
  bool closed() const { return !state_ || state_->is_closed(); }
  std::uint64_t dropped() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
  }
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  std::uint64_t capacity() const noexcept { return state_ ? state_->capacity : 0; }
  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  bool take_locked(Frame& out, std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return false;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->cv.notify_all();
    return true;
  }

  std::shared_ptr<State> state_;
};

// The hub side of subscriber queues: weak references, pruned while delivering.
template <class Frame>
class SubscriberList {
 public:
  using Subscription = BasicStreamSubscription<Frame>;
  using State = typename Subscription::State;

  SubscriberList() = default;
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;
  ~SubscriberList() { close_all(); }

  // A capacity of 0 is taken as 1: a queue that can hold nothing would lose every frame.
  Subscription subscribe(std::uint64_t capacity,
                         typename Subscription::Relay relay = typename Subscription::Relay{}) {
    auto state = std::make_shared<State>(capacity, std::move(relay));
    std::lock_guard lock(mutex_);
    entries_.push_back(state);
    return Subscription(std::move(state));
  }

  // Hands a copy to every live, open queue; drops entries whose queue is gone or closed.
  void deliver(const Frame& frame) {
    std::lock_guard lock(mutex_);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      auto state = entries_[i].lock();
      if (!state || !state->offer(frame)) continue;
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
    entries_.resize(kept);
  }

  // Closes every live queue, which makes blocked pops return once their queue is empty.
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& weak : entries_) {
      if (auto state = weak.lock()) state->close();
    }
    entries_.clear();
  }

  // Entries currently listed, including ones not yet pruned.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<State>> entries_;
};

using StreamSubscription = BasicStreamSubscription<devices::ScanFrame>;

// One writer publishes; readers take the newest frame without waiting on the writer
// (SnapshotHandle) or subscribe to receive every frame. Published frames are immutable and
// shared, so a slow reader holds its own reference and can never see a slot being refilled.
// The only lock a reader takes guards a pointer copy, never a frame copy.
class ScanHub {
 public:
  static constexpr int kSlotCount = 3;

  ScanHub() = default;
  ScanHub(const ScanHub&) = delete;
  ScanHub& operator=(const ScanHub&) = delete;
  ~ScanHub();  // closes every live subscriber queue

  // Assigns the next frame sequence (from 1; the frame's own value is ignored), delivers a
  // copy to each subscriber and makes the frame the newest. One writer at a time.
  std::uint64_t publish(devices::ScanFrame frame);

  // Wraps a copy of `result` in a frame and publishes it; returns the assigned frame
  // sequence, or 0 when `hub` is null.
  static std::uint64_t publish_copy(ScanHub* hub, std::int32_t source_id,
                                    std::uint64_t scan_sequence, const devices::ScanResult& result);

  // A new queue registered with this hub; capacity 0 behaves as 1.
  StreamSubscription subscribe(std::uint64_t capacity);
  // As above, with a relay that is offered every frame first, on the publisher's thread, while
  // the hub hands the frame out (before it becomes the newest): a frame it takes never wakes a
  // reader. It must not publish into this hub nor close its own queue.
  StreamSubscription subscribe(std::uint64_t capacity, StreamSubscription::Relay relay);

  // The newest frame without copying it; null before the first publication.
  std::shared_ptr<const devices::ScanFrame> latest_shared() const noexcept;
  // The newest frame whose scan stamp has come by `now_ns` (a time of the clock the stamps are
  // taken on), without copying it. A scan published ahead of its boundary is not the scanner's
  // until then, and the frame before it, which its slot still holds, is. When no frame the hub
  // holds has come, the newest; null before the first publication.
  std::shared_ptr<const devices::ScanFrame> newest_due_shared(std::int64_t now_ns) const noexcept;

  // Slot bookkeeping, for readers that want to see where frames land.
  int newest_slot() const noexcept { return newest_.load(std::memory_order_acquire); }
  std::uint64_t slot_sequence(int slot) const noexcept;  // 0 while never written
  std::int32_t slot_version(int slot) const noexcept;    // odd while being written
  std::size_t subscriber_entries() const { return subscribers_.size(); }

 private:
  struct Slot {
    std::shared_ptr<const devices::ScanFrame> frame;  // guarded by frames_mutex_
    std::atomic<std::uint64_t> published_sequence{0};
    std::atomic<std::int32_t> version{0};
  };

  mutable std::mutex frames_mutex_;
  std::array<Slot, kSlotCount> slots_;
  std::atomic<int> newest_{0};
  int last_written_ = -1;  // touched by the writer only
  std::atomic<std::uint64_t> next_sequence_{1};
  SubscriberList<devices::ScanFrame> subscribers_;
};

// A reader's handle on a hub: a plain pointer, null when never attached.
class SnapshotHandle {
 public:
  // What a read returns. `frame` points into this record's own storage (null when the hub
  // had no frame); copies point into their own storage.
  struct Latest {
    const devices::ScanFrame* frame = nullptr;
    std::uint64_t version = 0;  // the frame's frame_sequence; 0 when empty
    devices::ScanFrame storage;

    Latest() = default;
    Latest(const Latest& other)
        : frame(other.frame ? &storage : nullptr), version(other.version), storage(other.storage) {}
    Latest(Latest&& other) noexcept
        : frame(other.frame ? &storage : nullptr),
          version(other.version),
          storage(std::move(other.storage)) {}
    Latest& operator=(const Latest& other) {
      if (this != &other) {
        storage = other.storage;
        version = other.version;
        frame = other.frame ? &storage : nullptr;
      }
      return *this;
    }
    Latest& operator=(Latest&& other) noexcept {
      if (this != &other) {
        storage = std::move(other.storage);
        version = other.version;
        frame = other.frame ? &storage : nullptr;
      }
      return *this;
    }

    bool empty() const noexcept { return frame == nullptr; }
  };

  SnapshotHandle() = default;
  explicit SnapshotHandle(const ScanHub* hub) noexcept : hub_(hub) {}

  // A copy of the newest frame; empty without a hub or before the first publication.
  // Never blocks the writer.
  Latest latest() const noexcept;
  // A copy of the newest frame whose stamp has come by `now_ns` (ScanHub::newest_due_shared).
  Latest newest_due(std::int64_t now_ns) const noexcept;

  const ScanHub* hub() const noexcept { return hub_; }
  bool attached() const noexcept { return hub_ != nullptr; }

 private:
  const ScanHub* hub_ = nullptr;
};

}  // namespace kv::simulation
