#include "kv/devices/notification_queue.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv::devices {

namespace {

// A clock moved by hand is looked at again this often while a notification is held for it.
constexpr std::int64_t kManualClockPollNs = 2'000'000;
// The last stretch of a hold on the steady clock is waited out awake: a sleeping thread is
// woken late now and then (by milliseconds on a busy or virtual machine), a running one sees its
// instant pass at once.
constexpr std::int64_t kAwakeHoldNs = 1'000'000;

}  // namespace

NotificationQueue::NotificationQueue(std::shared_ptr<const kv::core::TimeSource> time,
                                     std::size_t delivery_threads)
    : time_(time ? std::move(time) : std::make_shared<kv::core::SteadyTimeSource>()),
      delivery_threads_(std::max<std::size_t>(delivery_threads, 1)) {
  try {
    for (std::size_t i = 1; i < delivery_threads_; ++i)
      helpers_.emplace_back([this] { run_helper(); });
    worker_ = std::thread([this] { run(); });
  } catch (...) {
    stop_helpers_();
    throw;
  }
}

NotificationQueue::~NotificationQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // The worker waits for the end of every batch it starts, so the helpers are idle now.
  stop_helpers_();
}

void NotificationQueue::stop_helpers_() {
  {
    std::lock_guard lock(mutex_);
    helpers_stop_ = true;
  }
  helper_wake_.notify_all();
  for (auto& helper : helpers_) helper.join();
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
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    queued = post_locked_(notification);
  }
  if (queued) wake_.notify_one();
}

void NotificationQueue::post(const std::vector<Notification>& notifications) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    for (const Notification& n : notifications) queued = post_locked_(n) || queued;
  }
  if (queued) wake_.notify_one();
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

bool NotificationQueue::hold_front_(std::unique_lock<std::mutex>& lock) {
  const bool steady = time_->is_steady_clock();
  for (;;) {
    if (jobs_.empty()) return false;
    const std::int64_t left = jobs_.front().not_before_ns - time_->now();
    if (left <= 0) return true;
    if (stop_) return false;
    if (steady && left <= kAwakeHoldNs) {
      // Posts and the destructor may take the lock meanwhile (a stop waits at most this
      // stretch); the loop then looks at the front job and the stop flag again.
      // Spun without yielding: a yield hands the core to whatever else is runnable there for
      // the rest of its slice, which under a CPU hog is milliseconds past the instant.
      const std::int64_t until = time_->now() + left;
      lock.unlock();
      while (time_->now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      lock.lock();
      continue;
    }
    // Later posts wake the worker too; each wake-up looks at the clock again.
    wake_.wait_for(lock, std::chrono::nanoseconds(steady ? left - kAwakeHoldNs
                                                         : std::min(left, kManualClockPollNs)));
  }
}

void NotificationQueue::take_batch_locked_() {
  const std::int64_t now = time_->now();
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
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stop requested and everything delivered
    if (!hold_front_(lock)) {
      if (jobs_.empty()) continue;
      // Stopped while holding: what is due goes out, what is held is dropped, in order.
      const std::int64_t now = time_->now();
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->not_before_ns > now) {
          forget_pending_(*it);
          it = jobs_.erase(it);
        } else {
          ++it;
        }
      }
      continue;
    }
    take_batch_locked_();
    // A batch of one goes out from here alone, with no hand-off.
    const bool share = batch_size_ > 1 && !helpers_.empty();
    batch_open_ = share;
    lock.unlock();
    if (share) helper_wake_.notify_all();
    deliver_batch_();
    lock.lock();
    // Every slot has been taken; those a helper still delivers end before it leaves.
    batch_open_ = false;
    helpers_left_.wait(lock, [this] { return helpers_in_batch_ == 0; });
    unregistered_in_batch_.clear();
    batch_size_ = 0;
    batch_callback_.reset();
    batch_notification_callback_.reset();
  }
}

void NotificationQueue::run_helper() {
  std::uint64_t seen = 0;
  kv::core::run_guarded_loop(
      guard_,
      [&] {
        std::unique_lock lock(mutex_);
        helper_wake_.wait(lock,
                          [&] { return helpers_stop_ || (batch_open_ && batch_number_ != seen); });
        if (helpers_stop_) return false;
        seen = batch_number_;
        ++helpers_in_batch_;
        return true;
      },
      [&] {
        // Leaves the batch however the delivery ends, so the worker never waits for this one.
        struct Leave {
          NotificationQueue& queue;
          ~Leave() {
            std::lock_guard lock(queue.mutex_);
            if (--queue.helpers_in_batch_ == 0) queue.helpers_left_.notify_one();
          }
        } leave{*this};
        deliver_batch_();
      });
}

std::size_t NotificationQueue::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + batch_waiting_.load();
}

}  // namespace kv::devices
