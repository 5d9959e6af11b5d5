#include "kv/devices/notification_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace kv::devices {
namespace {

struct Delivered {
  std::uint64_t value;
  std::uint32_t id;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

// A callback that blocks until released, so tests can post while the worker is busy.
struct Recorder {
  std::mutex mutex;
  std::vector<Delivered> got;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();

  NotificationQueue::Callback callback() {
    return [this](std::uint64_t value, std::uint32_t id) {
      open.wait();
      std::lock_guard lock(mutex);
      got.push_back({value, id});
    };
  }
};

TEST(NotificationQueue, IdsStartAtOneAndAreNeverReused) {
  NotificationQueue q;
  EXPECT_EQ(q.register_id(), 1);
  EXPECT_EQ(q.register_id(), 2);
  q.unregister_id(2);
  EXPECT_EQ(q.register_id(), 3);
}

TEST(NotificationQueue, DeliversEveryPostInOrderEvenPastThePendingCap) {
  Recorder r;
  std::vector<Delivered> expected;
  {
    NotificationQueue q;
    q.set_callback(r.callback());
    const auto a = q.register_id();
    const auto b = q.register_id();
    for (std::uint64_t v = 1; v <= 5; ++v) {
      q.post(v, a);
      expected.push_back({v, static_cast<std::uint32_t>(a)});
    }
    q.post(9, b);
    expected.push_back({9, static_cast<std::uint32_t>(b)});
    r.gate.set_value();
  }  // the destructor delivers what is still queued before returning
  EXPECT_EQ(r.got, expected);
}

TEST(NotificationQueue, UnknownOrUnregisteredIdsDropPostsButQueuedOnesStillArrive) {
  Recorder r;
  {
    NotificationQueue q;
    q.set_callback(r.callback());
    q.post(1, 42);  // never registered
    const auto id = q.register_id();
    q.post(2, id);
    q.unregister_id(id);
    q.post(3, id);  // after unregistering: dropped
    r.gate.set_value();
  }
  EXPECT_EQ(r.got, (std::vector<Delivered>{{2, 1}}));
}

TEST(NotificationQueue, FullNotificationCarriesRemainingCountAndSerial) {
  std::mutex mutex;
  std::vector<NotificationQueue::Notification> got;
  {
    NotificationQueue q;
    q.set_notification_callback([&](const NotificationQueue::Notification& n) {
      std::lock_guard lock(mutex);
      got.push_back(n);
    });
    const auto id = q.register_id();
    q.post({7, id, 3, 11});
    q.post({8, id, 2, 11});
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, 7u);
  EXPECT_EQ(got[0].remaining, 3);
  EXPECT_EQ(got[0].serial, 11u);
  EXPECT_EQ(got[1].remaining, 2);
}

TEST(NotificationQueue, DestroyingAnIdleQueueReturns) {
  NotificationQueue q;
  (void)q.register_id();
}

}  // namespace
}  // namespace kv::devices
