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
#include <vector>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"

namespace kv::devices {

// Moves the sending of clock-driven stream frames off the thread that publishes scans: the hub
// posts one notification per due stream and the queue's own delivery threads deliver them to
// one callback, outside the queue's lock: in posting order with one delivery thread (the
// default).
//
// An identifier keeps at most kPendingCap undelivered notifications: a post past that drops the
// identifier's oldest one, which is then never delivered. A queue that lags behind a slow
// session therefore holds a bounded amount and never sends that session a burst of stale
// frames. A callback that throws is logged and its thread goes on with the next notification.
//
// A notification may carry the instant before which it must not be delivered (a scan published
// ahead of its boundary): the queue holds it, and everything posted after it, until the queue's
// time source reaches that instant, so the frame goes out at its boundary from the thread that
// writes it rather than after a chain of wake-ups. When the queue is destroyed, the notifications
// that are due are still delivered and those still held are dropped: they were never due.
//
// The notifications due together (one boundary's frames for many sessions) are taken as one
// batch, at most one of each identifier, and the next batch is taken only once the whole batch
// is delivered. With several notifications queued, one delivery thread more than there are (all
// of them for a boundary of many streams) waits for the next batch's instant, each on its own;
// a lone notification is waited for by one thread. The
// first to reach it takes the batch; the waiting ones and the idle ones then take the batch's
// next notification until none is left, so one boundary's frames go out on several threads at
// once, in no fixed order between identifiers. A thread that wakes late (descheduled on a busy
// machine) only takes fewer, and holds back no one: the boundary waits for the first thread
// awake, not for one chosen in advance. The threads beyond those sleep: with one stream, each
// of four threads woke two or three times a boundary, and a wake-up costs tens of microseconds
// on a virtual machine (a scanner served to one client spent more on them than on its frames).
// Notifications of one identifier never overtake each other nor run at the same time. A
// notification of the batch that no thread has started yet is still pending: the cap may drop
// it, and it is then not delivered.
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

  // Holds are measured on `time` (the steady clock when none is given). `delivery_threads`
  // (at least 1) wait for and deliver each batch of due notifications together.
  explicit NotificationQueue(std::shared_ptr<const kv::core::TimeSource> time = nullptr,
                             std::size_t delivery_threads = 1);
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
  // As post for each, in order, with one wake-up of the delivery threads.
  void post(const std::vector<Notification>& notifications);

  // A thread that is awake at the instant anyway (the scan runner, which waits for the boundary
  // it has just published a scan for) can hold for the notifications due by then itself, in
  // place of a delivery thread that would be woken once for the post and once more for the
  // instant. It reserves before it posts, so that the post wakes no delivery thread for
  // what it will hold; deliver_due() then holds for a lone notification due by `instant`,
  // delivers it on the calling thread and gives the reservation up (several go to the delivery
  // threads, which wait for them together). What it leaves (posted later, due later, or held on a
  // clock that is moved by hand) goes to the delivery threads. release_holder() gives a reservation
  // up without delivering.
  void reserve_holder();
  void deliver_due(std::int64_t instant);
  void release_holder();

  static constexpr std::size_t kPendingCap = 3;
  // The delivery threads worth having on this machine for a server with many streaming
  // clients: half the hardware threads, at most 4, at least 1.
  static std::size_t parallel_delivery_threads();

  // Notifications posted and neither delivered nor dropped yet (inspection).
  std::size_t queued() const;

 private:
  struct Pending {
    std::deque<std::uint64_t> values;
    std::uint64_t dropped = 0;
    // The identifier has the slot `slot` in the batch numbered `batch` (while that is the
    // current one); its value is not in `values` then.
    std::uint64_t batch = 0;
    std::size_t slot = 0;
  };
  // One notification of the batch in delivery.
  enum class SlotState : std::uint8_t { waiting, started, dropped };
  struct Slot {
    Notification job;
    std::atomic<SlotState> state{SlotState::waiting};
  };

  // Every delivery thread's loop; it returns only once the queue is stopped and everything due
  // is delivered.
  void run();
  // How a hold of the oldest job ended.
  enum class Hold : std::uint8_t {
    due,      // it is due at `now`
    stopped,  // the queue stopped while it was held at `now`
    gone,     // no job is left, or another thread took a batch meanwhile
  };
  // With the lock held: waits until the oldest job is due. The clock is read without the lock,
  // so a thread that stalls there (descheduled) holds back no other.
  Hold hold_front_(std::unique_lock<std::mutex>& lock, std::int64_t& now);
  // With the lock held, once stopped: drops the jobs not due yet, in order.
  void drop_held_locked_(std::int64_t now);
  // With the lock held: queues one notification; false when its identifier is unknown.
  bool post_locked_(const Notification& notification);
  // With the lock held: the job's value leaves its identifier's pending list.
  void forget_pending_(const Notification& job);
  static void forget_value_(Pending& pending, std::uint64_t value);
  // With the lock held: moves the jobs due at `now` at the front into the batch, up to the
  // first identifier that is in it already.
  void take_batch_locked_(std::int64_t now);
  // With the lock held: a batch is in delivery that this thread has not joined yet and that
  // still has notifications nobody took.
  bool can_join_locked_(std::uint64_t seen) const;
  // With the lock held: how many threads should wait for the front's instant.
  std::size_t holders_wanted_locked_() const;
  // Entered with the lock held, which it releases: wakes the threads waiting for the front and
  // as many idle ones as are wanted to wait beside them, `coming` (this thread, about to look
  // for itself) aside.
  void wake_holders_(std::unique_lock<std::mutex>& lock, std::size_t coming);
  // Takes part in the batch in delivery (entered with the lock held, which it releases while
  // delivering); the last thread out closes the batch.
  void join_batch_(std::unique_lock<std::mutex>& lock, std::uint64_t& seen);
  // Delivers the batch's next notifications until none is left (without the lock).
  void deliver_batch_();
  void stop_threads_();
  // With the lock held: gives one reservation up and hands what is left to the delivery threads.
  void release_locked_(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<const kv::core::TimeSource> time_;
  // Shared, so that taking the current one for a delivery cannot fail or allocate.
  std::shared_ptr<const Callback> callback_;
  std::shared_ptr<const std::function<void(const Notification&)>> notification_callback_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // threads waiting for the front's instant
  std::condition_variable idle_;  // threads with nothing to wait for, or to join a batch
  std::size_t holding_ = 0;       // threads waiting for the front's instant, reserved ones too
  std::size_t reserved_ = 0;      // callers' threads that will hold (reserve_holder)
  std::unordered_map<std::int32_t, Pending> pending_;
  std::deque<Notification> jobs_;
  std::atomic<std::int32_t> next_id_{1};
  bool stop_ = false;
  kv::core::WorkerGuard guard_{"notification queue"};

  // The batch in delivery. The thread that takes it fills it under the lock; meanwhile the
  // delivery threads take slots through next_slot_ without the lock, and the last one to leave
  // empties it under the lock.
  std::size_t delivery_threads_ = 1;
  std::deque<Slot> slots_;  // [0, batch_size_) in use; kept for the next batches
  std::size_t batch_size_ = 0;
  std::atomic<std::size_t> next_slot_{0};
  std::atomic<std::size_t> batch_waiting_{0};  // slots neither started nor dropped
  // Identifiers in the batch that are no longer registered (their Pending entry is gone).
  std::vector<std::int32_t> unregistered_in_batch_;
  std::shared_ptr<const Callback> batch_callback_;
  std::shared_ptr<const std::function<void(const Notification&)>> batch_notification_callback_;
  bool batch_in_flight_ = false;
  bool spinning_ = false;  // a thread waits out the last stretch of a hold awake
  // Null but in tests: called with the lock held by a delivery thread each time it wakes from
  // its idle wait, before it looks at what woke it, so that a test can let another thread act
  // in between.
  std::function<void()> idle_wake_hook_;
  friend struct NotificationQueueTestAccess;
  std::uint64_t batch_number_ = 0;
  std::size_t threads_in_batch_ = 0;

  std::vector<std::thread> threads_;  // last: they start in the constructor and use the above
};

}  // namespace kv::devices
