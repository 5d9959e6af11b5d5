#include "kv/devices/notification_queue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kv/core/thread_priority.h"

namespace kv::devices {

namespace {

// A clock moved by hand is looked at again this often while a notification is held for it.
constexpr std::int64_t kManualClockPollNs = 2'000'000;
// The last stretch of a hold on the steady clock is waited out awake: a sleeping thread is
// woken late now and then (by a tenth of a millisecond or more on a virtual machine), a running
// one sees its instant pass at once. The stretch is paid at every boundary of every stream: a
// whole millisecond was 4 % of a core for each served scanner, where the scan itself takes
// about as much, and several scanners sharing a core then kept each other's threads waiting.
constexpr std::int64_t kAwakeHoldNs = 250'000;

}  // namespace

NotificationQueue::NotificationQueue(std::shared_ptr<const kv::core::TimeSource> time,
                                     std::size_t delivery_threads)
    : time_(time ? std::move(time) : std::make_shared<kv::core::SteadyTimeSource>()),
      delivery_threads_(std::max<std::size_t>(delivery_threads, 1)) {
  try {
    for (std::size_t i = 0; i < delivery_threads_; ++i) threads_.emplace_back([this] { run(); });
  } catch (...) {
    stop_threads_();
    throw;
  }
}

NotificationQueue::~NotificationQueue() { stop_threads_(); }

void NotificationQueue::stop_threads_() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  idle_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::size_t NotificationQueue::parallel_delivery_threads() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware / 2, 1, 4);
}

void NotificationQueue::set_callback(Callback callback) {
  auto shared = std::make_shared<const Callback>(std::move(callback));
  std::lock_guard lock(mutex_);
  callback_ = std::move(shared);
}

void NotificationQueue::set_notification_callback(
    std::function<void(const Notification&)> callback) {
  auto shared =
      std::make_shared<const std::function<void(const Notification&)>>(std::move(callback));
  std::lock_guard lock(mutex_);
  notification_callback_ = std::move(shared);
}

std::int32_t NotificationQueue::register_id() {
  const std::int32_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  pending_[id];
  return id;
}

void NotificationQueue::unregister_id(std::int32_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

void NotificationQueue::post(std::uint64_t value, std::int32_t id) {
  post(Notification{value, id, 0, 0});
}

void NotificationQueue::post(const Notification& notification) {
  std::unique_lock lock(mutex_);
  if (post_locked_(notification)) wake_holders_(lock, 0);
}

void NotificationQueue::post(const std::vector<Notification>& notifications) {
  std::unique_lock lock(mutex_);
  bool queued = false;
  for (const Notification& n : notifications) queued = post_locked_(n) || queued;
  if (queued) wake_holders_(lock, 0);
}

std::size_t NotificationQueue::holders_wanted_locked_() const {
  // One notification (a server with one streaming client) is held by one thread: a spare cost
  // three more wake-ups a boundary, more than the frame itself.
  if (jobs_.size() <= 1) return jobs_.size();
  return std::min(delivery_threads_, jobs_.size() + 1);
}

void NotificationQueue::wake_holders_(std::unique_lock<std::mutex>& lock, std::size_t coming) {
  const std::size_t wanted = holders_wanted_locked_();
  const std::size_t missing = holding_ + coming < wanted ? wanted - holding_ - coming : 0;
  lock.unlock();
  // Those holding already look at the front again (a post past the cap may have dropped it).
  wake_.notify_all();
  for (std::size_t i = 0; i < missing; ++i) idle_.notify_one();
}

bool NotificationQueue::post_locked_(const Notification& notification) {
  auto it = pending_.find(notification.id);
  if (it == pending_.end()) return false;
  Pending& p = it->second;
  // The identifier's oldest undelivered notification goes when the cap is reached (the one in
  // delivery is no longer pending). That is its notification in the batch while no thread has
  // started it, else the first of its values and jobs still queued.
  bool dropped = false;
  if (p.batch == batch_number_ && batch_size_ > 0) {
    Slot& slot = slots_[p.slot];
    auto expected = SlotState::waiting;
    dropped = p.values.size() + 1 >= kPendingCap &&
              slot.state.compare_exchange_strong(expected, SlotState::dropped);
    if (dropped) batch_waiting_.fetch_sub(1);
  }
  if (!dropped && p.values.size() >= kPendingCap) {
    p.values.pop_front();
    const auto job = std::find_if(jobs_.begin(), jobs_.end(),
                                  [&](const Notification& n) { return n.id == notification.id; });
    if (job != jobs_.end()) jobs_.erase(job);
    dropped = true;
  }
  if (dropped) ++p.dropped;
  p.values.push_back(notification.value);
  jobs_.push_back(notification);
  return true;
}

void NotificationQueue::forget_pending_(const Notification& job) {
  if (auto it = pending_.find(job.id); it != pending_.end()) forget_value_(it->second, job.value);
}

void NotificationQueue::forget_value_(Pending& pending, std::uint64_t value) {
  auto& values = pending.values;
  if (auto v = std::find(values.begin(), values.end(), value); v != values.end()) values.erase(v);
}

NotificationQueue::Hold NotificationQueue::hold_front_(std::unique_lock<std::mutex>& lock,
                                                       std::int64_t& now) {
  const bool steady = time_->is_steady_clock();
  for (;;) {
    if (jobs_.empty() || batch_in_flight_) return Hold::gone;
    const std::int64_t due = jobs_.front().not_before_ns;
    lock.unlock();
    now = time_->now();
    lock.lock();
    if (jobs_.empty() || batch_in_flight_) return Hold::gone;
    // A post past the cap may have dropped the front meanwhile.
    if (jobs_.front().not_before_ns != due) continue;
    const std::int64_t left = due - now;
    if (left <= 0) return Hold::due;
    if (stop_) return Hold::stopped;
    if (steady && left <= kAwakeHoldNs) {
      if (spinning_) {
        // One thread waits the last stretch out awake; the others sleep to the instant itself,
        // in case that one is descheduled meanwhile.
        wake_.wait_for(lock, std::chrono::nanoseconds(left));
        continue;
      }
      // Posts and the destructor may take the lock meanwhile (a stop waits at most this
      // stretch); the loop then looks at the front job and the stop flag again.
      // Spun without yielding: a yield hands the core to whatever else is runnable there for
      // the rest of its slice, which under a CPU hog is milliseconds past the instant.
      spinning_ = true;
      lock.unlock();
      while (time_->now() < due) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      lock.lock();
      spinning_ = false;
      continue;
    }
    // Later posts and the end of a batch wake the thread too; each wake-up looks at the clock
    // again.
    wake_.wait_for(lock, std::chrono::nanoseconds(steady ? left - kAwakeHoldNs
                                                         : std::min(left, kManualClockPollNs)));
  }
}

void NotificationQueue::drop_held_locked_(std::int64_t now) {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->not_before_ns > now) {
      forget_pending_(*it);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void NotificationQueue::take_batch_locked_(std::int64_t now) {
  ++batch_number_;
  while (!jobs_.empty() && jobs_.front().not_before_ns <= now) {
    const Notification& job = jobs_.front();
    // A second one of an identifier waits for the next batch, behind its first.
    const auto pending = pending_.find(job.id);
    if (pending != pending_.end()) {
      if (pending->second.batch == batch_number_) break;
      pending->second.batch = batch_number_;
      pending->second.slot = batch_size_;
      // Pending from now on through its slot's state.
      forget_value_(pending->second, job.value);
    } else {
      auto& seen = unregistered_in_batch_;
      if (std::find(seen.begin(), seen.end(), job.id) != seen.end()) break;
      seen.push_back(job.id);
    }
    if (slots_.size() == batch_size_) slots_.emplace_back();
    Slot& slot = slots_[batch_size_++];
    slot.job = job;
    slot.state.store(SlotState::waiting, std::memory_order_relaxed);
    jobs_.pop_front();
  }
  batch_waiting_.store(batch_size_);
  next_slot_.store(0);
  batch_callback_ = callback_;
  batch_notification_callback_ = notification_callback_;
  batch_in_flight_ = true;
}

bool NotificationQueue::can_join_locked_(std::uint64_t seen) const {
  return batch_in_flight_ && batch_number_ != seen && next_slot_.load() < batch_size_;
}

void NotificationQueue::join_batch_(std::unique_lock<std::mutex>& lock, std::uint64_t& seen) {
  seen = batch_number_;
  ++threads_in_batch_;
  lock.unlock();
  deliver_batch_();
  lock.lock();
  // A thread leaves only once every slot has been taken, so the last one out finds the batch
  // delivered whole.
  if (--threads_in_batch_ > 0) return;
  batch_in_flight_ = false;
  unregistered_in_batch_.clear();
  batch_size_ = 0;
  batch_callback_.reset();
  batch_notification_callback_.reset();
  if (stop_) {
    // The threads that left the batch before this one wait for its end to see the stop.
    idle_.notify_all();
  } else if (!jobs_.empty()) {
    // The next batch's instant is waited for again, by as many threads as are wanted for it;
    // this one looks for itself.
    wake_holders_(lock, 1);
    lock.lock();
  }
}

void NotificationQueue::deliver_batch_() {
  for (;;) {
    const std::size_t index = next_slot_.fetch_add(1);
    if (index >= batch_size_) return;
    Slot& slot = slots_[index];
    auto expected = SlotState::waiting;
    // Dropped by the cap while it waited: not delivered.
    if (!slot.state.compare_exchange_strong(expected, SlotState::started)) continue;
    batch_waiting_.fetch_sub(1);
    const Notification& job = slot.job;
    guard_.run([&] {
      if (batch_notification_callback_ && *batch_notification_callback_) {
        (*batch_notification_callback_)(job);
      } else if (batch_callback_ && *batch_callback_) {
        (*batch_callback_)(job.value, static_cast<std::uint32_t>(job.id));
      }
    });
  }
}

void NotificationQueue::run() {
  kv::core::favour_timely_thread();
  std::uint64_t seen = 0;  // the last batch this thread took part in
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_.wait(lock, [&] {
      return can_join_locked_(seen) ||
             (!batch_in_flight_ &&
              (stop_ || (!jobs_.empty() && holding_ < holders_wanted_locked_())));
    });
    if (idle_wake_hook_) idle_wake_hook_();
    if (can_join_locked_(seen)) {
      join_batch_(lock, seen);
      continue;
    }
    // Woken to join, the thread may find the batch's last notification taken meanwhile (slots
    // are taken without the lock): it waits for the batch's end like any thread left out.
    if (batch_in_flight_) continue;
    // Only a stop ends a delivery thread, once everything due is delivered.
    if (jobs_.empty()) {
      if (stop_) return;
      continue;
    }
    std::int64_t now = 0;
    ++holding_;
    const Hold hold = hold_front_(lock, now);
    --holding_;
    switch (hold) {
      case Hold::gone:
        continue;  // another thread took the batch (joined above), or nothing is left
      case Hold::stopped:
        // Stopped while holding: what is due goes out, what is held is dropped, in order.
        drop_held_locked_(now);
        continue;
      case Hold::due:
        break;
    }
    take_batch_locked_(now);
    // A batch of one goes out from here alone, with no hand-off.
    if (batch_size_ > 1 && threads_.size() > 1) {
      wake_.notify_all();
      idle_.notify_all();
    }
    join_batch_(lock, seen);
  }
}

void NotificationQueue::reserve_holder() {
  std::lock_guard lock(mutex_);
  ++reserved_;
  ++holding_;
}

void NotificationQueue::release_holder() {
  std::unique_lock lock(mutex_);
  release_locked_(lock);
}

void NotificationQueue::release_locked_(std::unique_lock<std::mutex>& lock) {
  if (reserved_ == 0) return;
  --reserved_;
  --holding_;
  if (!jobs_.empty() && !batch_in_flight_) {
    wake_holders_(lock, 0);
    lock.lock();
  }
}

void NotificationQueue::deliver_due(std::int64_t instant) {
  std::unique_lock lock(mutex_);
  if (reserved_ == 0) return;
  // The reservation is given up however this ends (a batch's bookkeeping may run out of
  // memory); the delivery threads then take what is left.
  struct Release {
    NotificationQueue& queue;
    std::unique_lock<std::mutex>& lock;
    ~Release() {
      if (!lock.owns_lock()) lock.lock();
      queue.release_locked_(lock);
    }
  } release{*this, lock};
  // On a clock moved by hand the instant may never come while this thread waits for it.
  if (!time_->is_steady_clock()) return;
  std::uint64_t seen = 0;
  while (!stop_) {
    if (can_join_locked_(seen)) {
      join_batch_(lock, seen);
      continue;
    }
    if (batch_in_flight_ || jobs_.empty() || jobs_.front().not_before_ns > instant) return;
    // A boundary of several streams goes to the delivery threads, which wait for it together:
    // the caller's own work at the instant must not wait for many sends.
    if (jobs_.size() > 1) return;
    std::int64_t now = 0;
    if (hold_front_(lock, now) != Hold::due) continue;
    take_batch_locked_(now);
    if (batch_size_ > 1 && threads_.size() > 1) {
      wake_.notify_all();
      idle_.notify_all();
    }
    join_batch_(lock, seen);
  }
}

std::size_t NotificationQueue::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + batch_waiting_.load();
}

}  // namespace kv::devices
