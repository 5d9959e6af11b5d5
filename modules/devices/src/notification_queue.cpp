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

NotificationQueue::NotificationQueue(std::shared_ptr<const kv::core::TimeSource> time)
    : time_(time ? std::move(time) : std::make_shared<kv::core::SteadyTimeSource>()),
      worker_([this] { run(); }) {}

NotificationQueue::~NotificationQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void NotificationQueue::set_callback(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void NotificationQueue::set_notification_callback(
    std::function<void(const Notification&)> callback) {
  std::lock_guard lock(mutex_);
  notification_callback_ = std::move(callback);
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
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(notification.id);
    if (it == pending_.end()) return;
    Pending& p = it->second;
    if (p.values.size() >= kPendingCap) {
      // The oldest undelivered notification of this identifier goes with its value: its job is
      // the identifier's first one still queued (the one in delivery is no longer pending).
      p.values.pop_front();
      ++p.dropped;
      const auto job = std::find_if(jobs_.begin(), jobs_.end(),
                                    [&](const Notification& n) { return n.id == notification.id; });
      if (job != jobs_.end()) jobs_.erase(job);
    }
    p.values.push_back(notification.value);
    jobs_.push_back(notification);
  }
  wake_.notify_one();
}

void NotificationQueue::forget_pending_(const Notification& job) {
  if (auto it = pending_.find(job.id); it != pending_.end()) {
    auto& values = it->second.values;
    if (auto v = std::find(values.begin(), values.end(), job.value); v != values.end()) {
      values.erase(v);
    }
  }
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
      const std::int64_t until = time_->now() + left;
      lock.unlock();
      while (time_->now() < until) std::this_thread::yield();
      lock.lock();
      continue;
    }
    // Later posts wake the worker too; each wake-up looks at the clock again.
    wake_.wait_for(lock, std::chrono::nanoseconds(steady ? left - kAwakeHoldNs
                                                         : std::min(left, kManualClockPollNs)));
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
    const Notification job = jobs_.front();
    jobs_.pop_front();
    forget_pending_(job);
    const Callback callback = callback_;
    const auto notification_callback = notification_callback_;
    lock.unlock();
    guard_.run([&] {
      if (notification_callback) {
        notification_callback(job);
      } else if (callback) {
        callback(job.value, static_cast<std::uint32_t>(job.id));
      }
    });
  }
}

std::size_t NotificationQueue::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace kv::devices
