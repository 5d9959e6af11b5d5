#include "kv/devices/notification_queue.h"

#include <algorithm>

namespace kv::devices {

NotificationQueue::NotificationQueue() : worker_([this] { run(); }) {}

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

void NotificationQueue::run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stop requested and everything delivered
    const Notification job = jobs_.front();
    jobs_.pop_front();
    if (auto it = pending_.find(job.id); it != pending_.end()) {
      auto& values = it->second.values;
      if (auto v = std::find(values.begin(), values.end(), job.value); v != values.end()) {
        values.erase(v);
      }
    }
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
