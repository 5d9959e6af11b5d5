#include "kv/devices/notification_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_test_support.h"
#include "kv/core/logging.h"

namespace kv::devices {

// Reaches inside the queue to set up an interleaving of its threads.
struct NotificationQueueTestAccess {
  static void set_idle_wake_hook(NotificationQueue& q, std::function<void()> hook) {
    std::lock_guard lock(q.mutex_);
    q.idle_wake_hook_ = std::move(hook);
  }
  // With the queue's lock held: a batch is in delivery with a notification nobody took yet.
  static bool batch_has_room_locked(const NotificationQueue& q) {
    return q.batch_in_flight_ && q.next_slot_.load() < q.batch_size_;
  }
};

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
  std::promise<void> entered;  // set when the first delivery reaches the callback
  std::atomic<bool> any{false};

  NotificationQueue::Callback callback() {
    return [this](std::uint64_t value, std::uint32_t id) {
      if (!any.exchange(true)) entered.set_value();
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

TEST(NotificationQueue, BehindABlockedCallbackOnlyTheNewestThreeOfAnIdArriveInOrder) {
  Recorder r;
  std::vector<Delivered> expected;
  {
    NotificationQueue q;
    q.set_callback(r.callback());
    const auto a = q.register_id();
    const auto b = q.register_id();
    const auto ua = static_cast<std::uint32_t>(a);
    q.post(0, a);
    r.entered.get_future().wait();  // the worker is stuck in the callback with value 0
    for (std::uint64_t v = 1; v <= 100'000; ++v) q.post(v, a);
    EXPECT_EQ(q.queued(), NotificationQueue::kPendingCap);  // what a lagging worker holds
    q.post(9, b);
    EXPECT_EQ(q.queued(), NotificationQueue::kPendingCap + 1);
    expected = {{0, ua}, {99'998, ua}, {99'999, ua}, {100'000, ua}, {9, ua + 1}};
    r.gate.set_value();
  }  // the destructor delivers what is still queued before returning
  EXPECT_EQ(r.got, expected);
}

TEST(NotificationQueue, FewerPostsThanTheCapAllArriveInPostingOrder) {
  Recorder r;
  {
    NotificationQueue q;
    q.set_callback(r.callback());
    const auto a = q.register_id();
    const auto b = q.register_id();
    q.post(1, a);
    q.post(2, b);
    q.post(3, a);
    q.post(4, a);
    q.post(5, b);
    r.gate.set_value();
  }
  EXPECT_EQ(r.got, (std::vector<Delivered>{{1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 2}}));
}

TEST(NotificationQueue, ACallbackThatThrowsIsLoggedAndTheWorkerGoesOn) {
  kv::core::logger();
  const auto mark = kv::core::LogBuffer::instance()->snapshot().total_pushed;
  std::mutex mutex;
  std::vector<Delivered> got;
  {
    NotificationQueue q;
    q.set_callback([&](std::uint64_t value, std::uint32_t id) {
      if (value == 1) throw std::runtime_error("sink gone");
      if (value == 2) throw 42;  // not even a std::exception
      std::lock_guard lock(mutex);
      got.push_back({value, id});
    });
    const auto id = q.register_id();
    for (std::uint64_t v = 1; v <= 3; ++v) q.post(v, id);
  }
  EXPECT_EQ(got, (std::vector<Delivered>{{3, 1}}));
  const auto snap = kv::core::LogBuffer::instance()->snapshot();
  std::vector<std::string> fresh;
  for (std::size_t i =
           snap.lines.size() - std::min<std::size_t>(snap.lines.size(), snap.total_pushed - mark);
       i < snap.lines.size(); ++i) {
    fresh.push_back(snap.lines[i].text);
  }
  const auto has = [&](const std::string& tail) {
    return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& line) {
      return line.size() >= tail.size() &&
             line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  EXPECT_TRUE(has("notification queue: callback threw std::runtime_error: sink gone"));
  EXPECT_TRUE(has("notification queue: callback threw int"));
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

// Deliveries with the queue's clock reading at each, for the holds below.
struct TimedRecorder {
  std::mutex mutex;
  struct Got {
    std::uint64_t value;
    std::int32_t id;
    std::int64_t at;
  };
  std::vector<Got> got;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  // Waits (bounded) for n deliveries.
  bool wait_for(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count() >= n;
  }
};

TEST(NotificationQueue, AHeldNotificationWaitsForItsInstantAndWhatFollowsItKeepsItsPlace) {
  auto clock = std::make_shared<testing::FakeClock>();
  const std::int64_t t0 = clock->now();
  TimedRecorder r;
  NotificationQueue q(clock);
  q.set_notification_callback([&](const NotificationQueue::Notification& n) {
    std::lock_guard lock(r.mutex);
    r.got.push_back({n.value, n.id, clock->now()});
  });
  const auto a = q.register_id();
  const auto b = q.register_id();
  q.post({1, a, 0, 0, t0 + 10'000'000});
  q.post({1, b, 0, 0, t0 + 10'000'000});
  q.post({2, a, 0, 0, 0});  // due at once, yet posted behind the held ones
  q.post({3, b, 0, 0, t0 + 20'000'000});

  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(r.count(), 0u);  // the clock stands still: nothing is due
  clock->advance_ms(10);
  ASSERT_TRUE(r.wait_for(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(r.count(), 3u);
  clock->advance_ms(10);
  ASSERT_TRUE(r.wait_for(4));

  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.got.size(), 4u);
  const std::pair<std::uint64_t, std::int32_t> order[] = {{1, a}, {1, b}, {2, a}, {3, b}};
  const std::int64_t at[] = {t0 + 10'000'000, t0 + 10'000'000, t0 + 10'000'000, t0 + 20'000'000};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.got[i].value, order[i].first);
    EXPECT_EQ(r.got[i].id, order[i].second);
    EXPECT_EQ(r.got[i].at, at[i]);
  }
}

TEST(NotificationQueue, DestroyedWhileHoldingItDeliversWhatIsDueOnceAndDropsWhatIsHeld) {
  auto clock = std::make_shared<testing::FakeClock>();
  const std::int64_t t0 = clock->now();
  TimedRecorder r;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> entered;
  auto q = std::make_unique<NotificationQueue>(clock);
  q->set_notification_callback([&](const NotificationQueue::Notification& n) {
    if (n.value == 1) {
      entered.set_value();
      open.wait();
    }
    std::lock_guard lock(r.mutex);
    r.got.push_back({n.value, n.id, clock->now()});
  });
  const auto id = q->register_id();
  const auto other = q->register_id();
  q->post({1, id, 0, 0, 0});
  entered.get_future().wait();                 // the worker is inside the first delivery
  q->post({2, other, 0, 0, t0});               // due
  q->post({3, id, 0, 0, t0 + 5'000'000});      // held, and its instant passes before the stop
  q->post({4, other, 0, 0, t0 + 50'000'000});  // still held at the stop
  q->post({5, id, 0, 0, 0});                   // behind the held one, but due
  clock->advance_ms(5);
  auto destroyed = std::async(std::launch::async, [&] { q.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.set_value();
  destroyed.get();

  std::vector<std::uint64_t> values;
  for (const auto& g : r.got) values.push_back(g.value);
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 5}));
}

// ---- several delivery threads ----

// Counts the deliveries inside the callback at once; the first ones wait (bounded) until
// `together` are inside, which takes as many delivery threads.
struct Rendezvous {
  explicit Rendezvous(int n) : together(n) {}
  const int together;
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
  bool met = false;

  void meet() {
    std::unique_lock lock(mutex);
    ++inside;
    if (inside >= together) met = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return met; });
    --inside;
  }
};

// Opens once; counts the deliveries that reached it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(NotificationQueueParallel, IdentifiersGoOutTogetherEachInOrderOnceAndNeverTwoAtATime) {
  // Fewer identifiers than threads: a thread with nothing of its own to do must not take an
  // identifier's next notification while its previous one is still being delivered.
  constexpr int kIds = 3;
  constexpr std::uint64_t kRounds = NotificationQueue::kPendingCap;  // none is dropped
  Rendezvous rendezvous(kIds);
  std::mutex mutex;
  std::map<std::uint32_t, std::vector<std::uint64_t>> got;
  std::vector<std::atomic<int>> busy(kIds + 1);
  std::atomic<int> overlaps{0};
  {
    NotificationQueue q(nullptr, 4);
    q.set_callback([&](std::uint64_t value, std::uint32_t id) {
      if (busy[id].fetch_add(1) != 0) ++overlaps;
      rendezvous.meet();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // widens any overlap
      {
        std::lock_guard lock(mutex);
        got[id].push_back(value);
      }
      busy[id].fetch_sub(1);
    });
    std::vector<NotificationQueue::Notification> posts;
    for (int i = 0; i < kIds; ++i) (void)q.register_id();
    for (std::uint64_t round = 1; round <= kRounds; ++round) {
      for (std::int32_t id = 1; id <= kIds; ++id) posts.push_back({round, id});
    }
    q.post(posts);
  }
  EXPECT_TRUE(rendezvous.met) << "the identifiers were never delivered at the same time";
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kIds));
  for (const auto& [id, values] : got) {
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3})) << "identifier " << id;
  }
}

TEST(NotificationQueueParallel, ANotificationDroppedWhileItWaitsInTheBatchIsNeverDelivered) {
  // With n delivery threads all blocked in the batch's first n notifications, the batch's
  // last one waits; three later posts of its identifier drop it.
  for (const std::size_t threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    Gate gate;
    std::mutex mutex;
    std::vector<Delivered> got;
    const auto last = static_cast<std::int32_t>(threads + 1);
    {
      NotificationQueue q(nullptr, threads);
      q.set_callback([&](std::uint64_t value, std::uint32_t id) {
        if (static_cast<std::int32_t>(id) != last) gate.pass();
        std::lock_guard lock(mutex);
        got.push_back({value, id});
      });
      std::vector<NotificationQueue::Notification> batch;
      for (std::int32_t id = 1; id <= last; ++id) batch.push_back({1, q.register_id()});
      q.post(batch);
      if (!gate.wait_entered(static_cast<int>(threads))) {
        gate.release();
        FAIL() << "the delivery threads never all entered the batch";
      }
      EXPECT_EQ(q.queued(), 1u);  // the last one, waiting in the batch
      q.post(2, last);
      q.post(3, last);
      EXPECT_EQ(q.queued(), 3u);
      q.post(4, last);  // one past the cap: the oldest, waiting in the batch, goes
      EXPECT_EQ(q.queued(), 3u);
      gate.release();
    }
    const auto ul = static_cast<std::uint32_t>(last);
    std::vector<Delivered> of_last;
    for (const auto& d : got) {
      if (d.id == ul) of_last.push_back(d);
    }
    EXPECT_EQ(of_last, (std::vector<Delivered>{{2, ul}, {3, ul}, {4, ul}}));
    EXPECT_EQ(got.size(), threads + 3);
  }
}

TEST(NotificationQueueParallel, ACallbackThrowingOnAHelperIsLoggedAndTheBatchesGoOn) {
  kv::core::logger();
  const auto mark = kv::core::LogBuffer::instance()->snapshot().total_pushed;
  Rendezvous rendezvous(2);
  std::mutex mutex;
  std::vector<Delivered> got;
  constexpr std::int32_t kIds = 6;
  {
    NotificationQueue q(nullptr, 2);
    q.set_callback([&](std::uint64_t value, std::uint32_t id) {
      if (value == 1 && id <= 2) {
        // The first two meet, so they run on both threads: one of them is the helper.
        rendezvous.meet();
        throw std::runtime_error("frame refused");
      }
      std::lock_guard lock(mutex);
      got.push_back({value, id});
    });
    std::vector<NotificationQueue::Notification> round;
    for (std::int32_t i = 0; i < kIds; ++i) round.push_back({1, q.register_id()});
    q.post(round);
    for (auto& n : round) n.value = 2;
    q.post(round);  // the next batch: both threads still deliver
  }
  EXPECT_TRUE(rendezvous.met);
  std::vector<Delivered> sorted = got;
  std::sort(sorted.begin(), sorted.end(), [](const Delivered& a, const Delivered& b) {
    return std::pair(a.value, a.id) < std::pair(b.value, b.id);
  });
  std::vector<Delivered> expected;
  for (std::uint32_t id = 3; id <= kIds; ++id) expected.push_back({1, id});
  for (std::uint32_t id = 1; id <= kIds; ++id) expected.push_back({2, id});
  EXPECT_EQ(sorted, expected);
  const auto snap = kv::core::LogBuffer::instance()->snapshot();
  std::size_t threw = 0;
  for (std::size_t i =
           snap.lines.size() - std::min<std::size_t>(snap.lines.size(), snap.total_pushed - mark);
       i < snap.lines.size(); ++i) {
    const std::string tail = "notification queue: callback threw std::runtime_error: frame refused";
    const auto& text = snap.lines[i].text;
    if (text.size() >= tail.size() &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
      ++threw;
    }
  }
  EXPECT_EQ(threw, 2u);
}

TEST(NotificationQueueParallel, DestroyedWithABatchInFlightDeliversItOnceThenReturns) {
  Gate gate;
  std::mutex mutex;
  std::vector<Delivered> got;
  auto q = std::make_unique<NotificationQueue>(nullptr, 3);
  q->set_callback([&](std::uint64_t value, std::uint32_t id) {
    gate.pass();
    std::lock_guard lock(mutex);
    got.push_back({value, id});
  });
  std::vector<NotificationQueue::Notification> posts;
  for (int i = 0; i < 5; ++i) posts.push_back({7, q->register_id()});
  // Held far beyond the stop: never due, so never delivered.
  const std::int64_t in_an_hour = kv::core::SteadyTimeSource().now() + 3'600'000'000'000;
  posts.push_back({8, q->register_id(), 0, 0, in_an_hour});
  q->post(posts);
  if (!gate.wait_entered(3)) {
    gate.release();
    FAIL() << "the delivery threads never all entered the batch";
  }
  auto destroyed = std::async(std::launch::async, [&] { q.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.release();
  destroyed.get();
  std::sort(got.begin(), got.end(),
            [](const Delivered& a, const Delivered& b) { return a.id < b.id; });
  EXPECT_EQ(got, (std::vector<Delivered>{{7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}}));
}

// One delivery thread woken to join a batch and held, before it looks, until the others have
// taken every notification of the batch (they take them without the queue's lock).
struct LateJoiner {
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;  // a thread woke to join and is held
  int delivered = 0;  // of the first batch

  // From the queue's idle-wake hook, with the queue's lock held.
  void on_wake(const NotificationQueue& q, int batch) {
    std::unique_lock lock(mutex);
    if (held || !NotificationQueueTestAccess::batch_has_room_locked(q)) return;
    held = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered >= batch; });
  }
  // From a delivery of the first batch: the first one waits until a joiner is held, so that
  // the batch still has room when that thread wakes.
  void on_delivery() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; });
    ++delivered;
    cv.notify_all();
  }
};

TEST(NotificationQueueParallel, AThreadThatFindsTheBatchTakenWhenItLooksStaysForTheNext) {
  // Woken because a batch had room, a delivery thread finds none left once it looks: it waits
  // for the next batch. Were it to end, the queue would lose its threads one by one under
  // load, and a boundary of several streams would find none left to deliver it.
  constexpr int kIds = 2;
  LateJoiner joiner;
  Rendezvous together(kIds);
  std::mutex mutex;
  std::vector<Delivered> got;
  {
    NotificationQueue q(nullptr, kIds);
    NotificationQueueTestAccess::set_idle_wake_hook(q, [&] { joiner.on_wake(q, kIds); });
    q.set_callback([&](std::uint64_t value, std::uint32_t id) {
      if (value == 1) joiner.on_delivery();
      if (value == 2) together.meet();  // takes both threads
      std::lock_guard lock(mutex);
      got.push_back({value, id});
    });
    std::vector<NotificationQueue::Notification> round;
    for (int i = 0; i < kIds; ++i) round.push_back({1, q.register_id()});
    q.post(round);
    {
      std::unique_lock lock(joiner.mutex);
      ASSERT_TRUE(joiner.cv.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return joiner.delivered == kIds; }));
      ASSERT_TRUE(joiner.held) << "no thread woke to join the batch";
    }
    for (auto& n : round) n.value = 2;
    q.post(round);
  }
  EXPECT_TRUE(together.met) << "the next boundary went out on one thread: the other had ended";
  std::sort(got.begin(), got.end(), [](const Delivered& a, const Delivered& b) {
    return std::pair(a.value, a.id) < std::pair(b.value, b.id);
  });
  EXPECT_EQ(got, (std::vector<Delivered>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
}

// The steady clock, except that once armed, the first thread to read it stalls there until
// released: a delivery thread descheduled for a while on a busy machine.
class StallingClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override {
    std::unique_lock lock(mutex_);
    if (armed_ && !stalled_) {
      stalled_ = true;
      cv_.notify_all();
      // Bounded, so that a failing case still ends.
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    }
    return steady_.now();
  }
  bool is_steady_clock() const noexcept override { return true; }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_stalled() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stalled_; });
  }
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  kv::core::SteadyTimeSource steady_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool armed_ = false;
  mutable bool stalled_ = false;
  bool released_ = false;
};

TEST(NotificationQueueParallel, OneStalledThreadHoldsBackNoneOfABoundarysNotifications) {
  // A boundary's batch must not wait for one thread chosen in advance: while one delivery
  // thread stalls in the middle of its hold, the others take the whole batch at its instant.
  constexpr std::int32_t kIds = 8;
  auto clock = std::make_shared<StallingClock>();
  TimedRecorder r;
  auto q = std::make_unique<NotificationQueue>(clock, 4);
  q->set_notification_callback([&](const NotificationQueue::Notification& n) {
    std::lock_guard lock(r.mutex);
    r.got.push_back({n.value, n.id, kv::core::SteadyTimeSource().now()});
  });
  std::vector<NotificationQueue::Notification> boundary;
  const std::int64_t instant = kv::core::SteadyTimeSource().now() + 20'000'000;
  for (std::int32_t i = 0; i < kIds; ++i) boundary.push_back({1, q->register_id(), 0, 0, instant});
  clock->arm();
  q->post(boundary);
  const bool stalled = clock->wait_stalled();
  const bool delivered = r.wait_for(kIds);
  const bool before_release = !clock->released();
  clock->release();
  q.reset();

  ASSERT_TRUE(stalled);
  EXPECT_TRUE(delivered) << "the batch waited for the stalled thread";
  EXPECT_TRUE(before_release);
  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.got.size(), static_cast<std::size_t>(kIds));
  std::vector<std::int32_t> ids;
  for (const auto& g : r.got) {
    EXPECT_GE(g.at, instant) << "identifier " << g.id << " went out before its instant";
    ids.push_back(g.id);
  }
  std::sort(ids.begin(), ids.end());
  for (std::int32_t i = 0; i < kIds; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
}

// Who delivered what, and when on the steady clock.
struct ThreadLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::int32_t, std::thread::id>> by;
  std::vector<std::int64_t> at;

  std::function<void(const NotificationQueue::Notification&)> callback(
      const kv::core::TimeSource& clock) {
    return [this, &clock](const NotificationQueue::Notification& n) {
      const std::int64_t now = clock.now();
      std::lock_guard lock(mutex);
      by.emplace_back(n.id, std::this_thread::get_id());
      at.push_back(now);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return by.size() >= n; });
  }
};

// A thread that waits for the instant anyway delivers a lone notification there itself; what it
// does not take (several at once, or a reservation given up) goes to the delivery threads.
TEST(NotificationQueueHolder, AReservedHolderDeliversALoneNotificationAtItsInstantItself) {
  const auto clock = std::make_shared<kv::core::SteadyTimeSource>();
  NotificationQueue q(clock, 4);
  ThreadLog log;
  q.set_notification_callback(log.callback(*clock));
  const auto a = q.register_id();
  const auto b = q.register_id();
  const auto me = std::this_thread::get_id();

  q.reserve_holder();
  const std::int64_t due = clock->now() + 3'000'000;
  q.post(NotificationQueue::Notification{1, a, 0, 0, due});
  q.deliver_due(due);
  ASSERT_TRUE(log.wait_for(1));
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.by[0], std::make_pair(a, me));
    EXPECT_GE(log.at[0], due);
  }
  EXPECT_EQ(q.queued(), 0u);

  // Two at once: the delivery threads send both. The instant lies far enough ahead that this
  // thread reaches deliver_due before they start the batch, which it would otherwise join.
  q.reserve_holder();
  const std::int64_t next = clock->now() + 200'000'000;
  q.post(std::vector<NotificationQueue::Notification>{{2, a, 0, 0, next}, {2, b, 0, 0, next}});
  q.deliver_due(next);
  ASSERT_TRUE(log.wait_for(3));

  // A reservation given up without delivering.
  q.reserve_holder();
  q.post(NotificationQueue::Notification{3, a, 0, 0, clock->now() + 1'000'000});
  q.release_holder();
  ASSERT_TRUE(log.wait_for(4));
  std::lock_guard lock(log.mutex);
  for (std::size_t i = 1; i < log.by.size(); ++i) EXPECT_NE(log.by[i].second, me) << i;
}

// On a clock moved by hand the instant may never come while the caller waits: it leaves the
// notification to the delivery threads, which send it once the clock gets there.
TEST(NotificationQueueHolder, OnAManualClockTheReservedHolderDoesNotWait) {
  const auto clock = std::make_shared<testing::FakeClock>();
  NotificationQueue q(clock, 2);
  ThreadLog log;
  q.set_notification_callback(log.callback(*clock));
  const auto a = q.register_id();
  q.reserve_holder();
  const std::int64_t due = clock->now() + 5'000'000;
  q.post(NotificationQueue::Notification{1, a, 0, 0, due});
  q.deliver_due(due);  // returns at once
  EXPECT_EQ(q.queued(), 1u);
  clock->advance_ms(5);
  ASSERT_TRUE(log.wait_for(1));
  std::lock_guard lock(log.mutex);
  EXPECT_NE(log.by[0].second, std::this_thread::get_id());
}

TEST(NotificationQueue, DestroyingAnIdleQueueReturns) {
  NotificationQueue q;
  (void)q.register_id();
}

}  // namespace
}  // namespace kv::devices
