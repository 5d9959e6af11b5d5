#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"

namespace kv::devices {

// Moves the sending of clock-driven stream frames off the stream hub's fan-out worker: the hub
// posts one notification per due stream and the queue's own worker delivers them, in posting
// order, to one callback, outside the queue's lock.
//
// An identifier keeps at most kPendingCap undelivered notifications: a post past that drops the
// identifier's oldest one, which is then never delivered. A worker that lags behind a slow
// session therefore holds a bounded amount and never sends that session a burst of stale
// frames. A callback that throws is logged and the worker goes on with the next notification.
//
// A notification may carry the instant before which it must not be delivered (a scan published
// ahead of its boundary): the worker holds it, and everything posted after it, until the queue's
// time source reaches that instant, so the frame goes out at its boundary from the thread that
// writes it rather than after a chain of wake-ups. When the queue is destroyed, the notifications
// that are due are still delivered and those still held are dropped: they were never due.
class NotificationQueue {
 public:
  using Callback = std::function<void(std::uint64_t value, std::uint32_t id)>;

  struct Notification {
    std::uint64_t value = 0;
    std::int32_t id = 0;
    // Frames the stream still had to send when this notification was posted (0: endless).
    // Carried so that a lagging worker cannot make a counted stream miscount.
    std::int32_t remaining = 0;
    // Which subscription of the identifier's session posted it.
    std::uint64_t serial = 0;
    // Not delivered before the queue's time source reads this (0: at once).
    std::int64_t not_before_ns = 0;
  };

  // Holds are measured on `time` (the steady clock when none is given).
  explicit NotificationQueue(std::shared_ptr<const kv::core::TimeSource> time = nullptr);
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  void set_callback(Callback callback);
  // As set_callback, for a receiver that wants the whole notification.
  void set_notification_callback(std::function<void(const Notification&)> callback);

  // A fresh identifier (the first is 1; 0 is never handed out, identifiers are never reused).
  std::int32_t register_id();
  void unregister_id(std::int32_t id);

  // Queues a notification for a registered identifier; one for an unknown identifier is dropped.
  // Past kPendingCap undelivered ones, the identifier's oldest is dropped.
  void post(std::uint64_t value, std::int32_t id);
  void post(const Notification& notification);

  static constexpr std::size_t kPendingCap = 3;

  // Notifications posted and neither delivered nor dropped yet (inspection).
  std::size_t queued() const;

 private:
  struct Pending {
    std::deque<std::uint64_t> values;
    std::uint64_t dropped = 0;
  };

  void run();
  // With the lock held: waits until the oldest job is due; false when the queue stopped first.
  bool hold_front_(std::unique_lock<std::mutex>& lock);
  // With the lock held: the job's value leaves its identifier's pending list.
  void forget_pending_(const Notification& job);

  std::shared_ptr<const kv::core::TimeSource> time_;
  Callback callback_;
  std::function<void(const Notification&)> notification_callback_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::int32_t, Pending> pending_;
  std::deque<Notification> jobs_;
  std::atomic<std::int32_t> next_id_{1};
  bool stop_ = false;
  kv::core::WorkerGuard guard_{"notification queue"};
  std::thread worker_;  // last: it starts in the constructor and uses everything above
};

}  // namespace kv::devices
