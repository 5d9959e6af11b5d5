#include "kv/devices/stream_hub.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_test_support.h"
#include "kv/devices/builtin_profiles.h"

namespace kv::devices {
namespace {

using testing::FakeSink;
using testing::scan_reply;

using Notification = NotificationQueue::Notification;

ScanResult small_scan(std::uint16_t base, std::int64_t ms) {
  ScanResult scan;
  for (std::uint16_t i = 0; i < 8; ++i)
    scan.distances.push_back(static_cast<std::uint16_t>(base + i));
  scan.timestamp_ns = ms * 1'000'000;
  return scan;
}

StreamRequest md(std::uint16_t start, std::uint16_t end, std::uint8_t cluster,
                 std::uint8_t interval, std::int32_t count) {
  StreamRequest r;
  r.echo_prefix = fmt::format("MD{:04}{:04}{:02}{:01}", start, end, cluster, interval);
  r.start = start;
  r.end = end;
  r.cluster = cluster;
  r.interval = interval;
  r.count = count;
  return r;
}

// A clock-driven hub whose notifications are captured instead of delivered, so a test decides
// when (and whether) each one is handed back to the hub.
class ClockDrivenHub : public ::testing::Test {
 protected:
  void SetUp() override {
    scans.publish({0, 1, 0, small_scan(1000, 5)});
    hub.set_source(&scans);
    hub.set_notification_queue(&queue);
    queue.set_notification_callback([this](const Notification& n) {
      {
        std::lock_guard lock(mutex);
        captured.push_back(n);
      }
      cv.notify_all();
    });
  }

  // Waits (bounded) for n captured notifications and takes them.
  std::vector<Notification> take(std::size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return captured.size() >= n; }));
    std::vector<Notification> out;
    out.swap(captured);
    return out;
  }

  void deliver(const std::vector<Notification>& ns) {
    for (const auto& n : ns) hub.on_clock_boundary(n);
  }

  // Destroyed bottom up: the hub's fan-out posts to the queue, and the queue's worker
  // calls back into what the capture uses, until each is joined.
  kv::simulation::ScanHub scans;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Notification> captured;
  NotificationQueue queue;
  StreamHub hub{profile::builtin_msr1a()};
};

TEST_F(ClockDrivenHub, CountedStreamSendsExactlyItsCountEvenWhenDeliveryLags) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  EXPECT_TRUE(hub.subscribe(1, md(0, 2, 1, 0, 3)));
  // Three boundaries pass before the worker delivers anything.
  for (std::uint64_t seq = 1; seq <= 4; ++seq) hub.on_source_frame(seq);
  deliver(take(3));

  const std::vector<std::uint16_t> d = {1000, 1001, 1002};
  EXPECT_EQ(sink->sends(), (std::vector<std::string>{scan_reply("MD0000000201002", "99", 5, d),
                                                     scan_reply("MD0000000201001", "99", 5, d),
                                                     scan_reply("MD0000000201000", "00", 5, d)}));
  EXPECT_FALSE(hub.subscription(1).has_value());
  EXPECT_TRUE(hub.has_sink(1));
  EXPECT_NE(hub.notify_id(1), 0);
}

TEST_F(ClockDrivenHub, EndlessStreamAlwaysEndsInZeroZeroWithStatus99) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  hub.subscribe(1, md(0, 0, 1, 0, 0));
  for (std::uint64_t seq = 1; seq <= 3; ++seq) hub.on_source_frame(seq);
  deliver(take(3));
  const auto sends = sink->sends();
  ASSERT_EQ(sends.size(), 3u);
  for (const auto& s : sends) EXPECT_EQ(s, scan_reply("MD0000000001000", "99", 5, {1000}));
  EXPECT_TRUE(hub.subscription(1).has_value());
}

TEST_F(ClockDrivenHub, IntervalLeavesOutBoundariesAfterTheFirst) {
  hub.add_session(1, std::make_shared<FakeSink>());
  hub.subscribe(1, md(0, 0, 1, 2, 0));
  std::vector<std::uint64_t> due;
  for (std::uint64_t seq = 1; seq <= 7; ++seq) {
    hub.on_source_frame(seq);
  }
  for (const auto& n : take(3)) due.push_back(n.value);
  EXPECT_EQ(due, (std::vector<std::uint64_t>{1, 4, 7}));
}

TEST_F(ClockDrivenHub, ReplacedStreamKeepsItsIdAndDropsTheOldStreamsNotifications) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  const auto id = hub.notify_id(1);
  EXPECT_TRUE(hub.subscribe(1, md(0, 0, 1, 0, 0)));
  hub.on_source_frame(1);
  const auto old_stream = take(1);
  EXPECT_FALSE(hub.subscribe(1, md(1, 1, 1, 0, 1)));
  EXPECT_EQ(hub.notify_id(1), id);
  hub.on_source_frame(2);
  auto fresh = take(1);
  deliver(old_stream);  // late notification of the replaced stream: nothing
  deliver(fresh);
  EXPECT_EQ(sink->sends(),
            (std::vector<std::string>{scan_reply("MD0001000101000", "00", 5, {1001})}));
}

TEST_F(ClockDrivenHub, UnsubscribeAfterTheLastFrameWasScheduledSendsNothing) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  hub.subscribe(1, md(0, 0, 1, 0, 1));
  hub.on_source_frame(1);
  const auto scheduled = take(1);
  hub.unsubscribe(1);
  deliver(scheduled);
  EXPECT_TRUE(sink->sends().empty());
  EXPECT_TRUE(hub.has_sink(1));
}

// A session whose socket write is held until the test lets it go, and which writes down in one
// log what it sent and what the test did, in the order it happened.
class HeldSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char>) override {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    events.emplace_back("frame");
  }
  void close() override {}
  void note(const char* what) {
    std::lock_guard lock(mutex);
    events.emplace_back(what);
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::vector<std::string> events;
};

TEST_F(ClockDrivenHub, AFrameBeingSentWhenItsStreamEndsLeavesBeforeTheEndingCallReturns) {
  // As a QT or a replacing request would: the reply the command path writes next must not be
  // overtaken by a frame of the stream it ended, whichever delivery thread holds that frame.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "ended");
    auto sink = std::make_shared<HeldSink>();
    const std::uint64_t id = replace ? 2 : 1;
    hub.add_session(id, sink);
    hub.subscribe(id, md(0, 0, 1, 0, 0));
    hub.on_source_frame(replace ? 2 : 1);
    const auto scheduled = take(1);
    std::thread delivery([&] { deliver(scheduled); });
    {
      std::unique_lock lock(sink->mutex);
      ASSERT_TRUE(sink->cv.wait_for(lock, std::chrono::seconds(5), [&] { return sink->entered; }));
    }
    std::thread ending([&] {
      if (replace) {
        hub.subscribe(id, md(0, 1, 1, 0, 0));
      } else {
        hub.unsubscribe(id);
      }
      sink->note("returned");
    });
    {
      // A call that does not wait for the send comes back within this moment, with the frame
      // still to go out; one that waits is still waiting when the write is let go.
      std::unique_lock lock(sink->mutex);
      sink->cv.wait_for(lock, std::chrono::milliseconds(300),
                        [&] { return !sink->events.empty(); });
      sink->released = true;
    }
    sink->cv.notify_all();
    delivery.join();
    ending.join();
    EXPECT_EQ(sink->events, (std::vector<std::string>{"frame", "returned"}));
  }
}

TEST_F(ClockDrivenHub, SubscriptionWithoutSinkIsDroppedOthersStillServed) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(2, sink);
  hub.subscribe(1, md(0, 0, 1, 0, 0));  // session 1 never opened
  hub.subscribe(2, md(0, 0, 1, 0, 0));
  hub.on_source_frame(1);
  deliver(take(1));
  EXPECT_FALSE(hub.subscription(1).has_value());
  EXPECT_EQ(sink->sends().size(), 1u);
}

TEST_F(ClockDrivenHub, RemovedSessionLosesSinkStreamAndId) {
  hub.add_session(1, std::make_shared<FakeSink>());
  hub.subscribe(1, md(0, 0, 1, 0, 0));
  hub.remove_session(1);
  EXPECT_FALSE(hub.has_sink(1));
  EXPECT_FALSE(hub.subscription(1).has_value());
  EXPECT_EQ(hub.notify_id(1), 0);
  EXPECT_EQ(hub.subscription_count(), 0u);
}

TEST_F(ClockDrivenHub, GeometryOverrideShiftsTheWindowOrigin) {
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  GatewayGeometry g;
  g.start_step = 100;
  g.end_step = 200;
  hub.set_geometry_override(g);
  hub.subscribe(1, md(100, 101, 1, 0, 1));
  hub.on_source_frame(1);
  deliver(take(1));
  EXPECT_EQ(sink->all(), scan_reply("MD0100010101000", "00", 5, {1000, 1001}));
}

// The whole chain: scan hub -> fan-out -> notification queue -> sinks.
TEST(StreamHubChain, EverySessionGetsEveryFrameOfItsCountedStream) {
  kv::simulation::ScanHub scans;
  auto queue = std::make_unique<NotificationQueue>();
  StreamHub hub(profile::builtin_msr1a());
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  std::vector<std::shared_ptr<FakeSink>> sinks;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    sinks.push_back(std::make_shared<FakeSink>());
    hub.add_session(id, sinks.back());
    hub.subscribe(id, md(0, 1, 1, 0, 3));
  }
  for (std::uint16_t k = 0; k < 3; ++k) {
    scans.publish({0, k + 1u, 0, small_scan(static_cast<std::uint16_t>(10 * k), k)});
    for (auto& sink : sinks) ASSERT_TRUE(sink->wait_for(k + 1u));
  }
  for (auto& sink : sinks) {
    EXPECT_EQ(sink->sends(),
              (std::vector<std::string>{scan_reply("MD0000000101002", "99", 0, {0, 1}),
                                        scan_reply("MD0000000101001", "99", 1, {10, 11}),
                                        scan_reply("MD0000000101000", "00", 2, {20, 21})}));
  }
  hub.set_source(nullptr);
  // The delivery threads end before the hub their callbacks use goes.
  queue.reset();
}

// The hub's clock as the test's, noting which threads read it.
class WatchedClock final : public kv::core::TimeSource {
 public:
  explicit WatchedClock(std::shared_ptr<const kv::core::TimeSource> base)
      : base_(std::move(base)) {}
  std::int64_t now() const override {
    std::lock_guard lock(mutex_);
    readers_.push_back(std::this_thread::get_id());
    return base_->now();
  }
  std::vector<std::thread::id> take_readers() const {
    std::lock_guard lock(mutex_);
    return std::exchange(readers_, {});
  }

 private:
  std::shared_ptr<const kv::core::TimeSource> base_;
  mutable std::mutex mutex_;
  mutable std::vector<std::thread::id> readers_;
};

// The hub decides which streams are due on the thread that publishes a frame: the notification
// is queued before publish() returns, and with no stream nothing is queued (no thread wakes).
TEST(StreamHubChain, DueStreamsArePostedOnThePublishersThreadAndNoStreamPostsNothing) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto watched = std::make_shared<WatchedClock>(clock);
  const std::int64_t ahead_ms = clock->now() / 1'000'000 + 10;
  kv::simulation::ScanHub scans;
  auto queue = std::make_unique<NotificationQueue>(clock);
  StreamHub hub(profile::builtin_msr1a(), watched);
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  scans.publish({0, 1, 0, small_scan(100, ahead_ms)});
  EXPECT_EQ(queue->queued(), 0u);
  hub.subscribe(1, md(0, 1, 1, 0, 0));
  watched->take_readers();
  scans.publish({0, 2, 0, small_scan(200, ahead_ms)});
  // The stamp was compared with the clock right here, and the frame is held for it.
  EXPECT_EQ(watched->take_readers(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(queue->queued(), 1u);
  clock->advance_ms(10);
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->sends(),
            (std::vector<std::string>{scan_reply(
                "MD0000000101000", "99", static_cast<std::uint32_t>(ahead_ms), {200, 201})}));
  hub.set_source(nullptr);
  queue.reset();
}

// A session whose socket fails on the first frame: the throw must not end the worker that
// sends, nor cost the other sessions a frame.
class FailingOnceSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    if (!failed_.exchange(true)) throw std::runtime_error("socket went away");
    inner.send(std::move(bytes));
  }
  void close() override {}
  FakeSink inner;

 private:
  std::atomic<bool> failed_{false};
};

TEST(StreamHubChain, ASinkThatThrowsLosesOneFrameAndTheWorkersGoOn) {
  kv::simulation::ScanHub scans;
  auto queue = std::make_unique<NotificationQueue>();
  StreamHub hub(profile::builtin_msr1a());
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  auto failing = std::make_shared<FailingOnceSink>();
  auto good = std::make_shared<FakeSink>();
  hub.add_session(1, failing);
  hub.add_session(2, good);
  hub.subscribe(1, md(0, 0, 1, 0, 3));
  hub.subscribe(2, md(0, 0, 1, 0, 3));
  for (std::uint16_t k = 0; k < 3; ++k) {
    scans.publish({0, k + 1u, 0, small_scan(static_cast<std::uint16_t>(10 * k), k)});
    ASSERT_TRUE(good->wait_for(k + 1u));
  }
  ASSERT_TRUE(failing->inner.wait_for(2));
  // The frames after the lost one, with the stream's count going on; each carries the newest
  // scan when its turn came, which the other session's pace decides.
  const auto sends = failing->inner.sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].substr(0, 20), "MD0000000001001\n99b\n");
  EXPECT_EQ(sends[1].substr(0, 20), "MD0000000001000\n00P\n");
  EXPECT_EQ(good->sends().size(), 3u);
  hub.set_source(nullptr);
  // The delivery threads end before the hub their callbacks use goes.
  queue.reset();
}

TEST(StreamHubChain, AScanPublishedAheadReachesEverySessionAtItsStampOnceAndInOrder) {
  // The clock moves only when the test moves it, so whatever a session got, it got at the
  // reading the test gave the clock.
  auto clock = std::make_shared<testing::FakeClock>();
  const std::int64_t t0_ms = clock->now() / 1'000'000;
  kv::simulation::ScanHub scans;
  auto queue = std::make_unique<NotificationQueue>(clock);
  StreamHub hub(profile::builtin_msr1a(), clock);  // 25 ms a turn
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  struct Session {
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
  };
  std::vector<Session> sessions(3);
  for (std::uint64_t id = 0; id < sessions.size(); ++id) {
    hub.add_session(id + 1, sessions[id].sink);
    hub.subscribe(id + 1, md(0, 1, 1, 0, 0));
  }
  const auto sends_everywhere = [&](std::size_t n) {
    for (auto& s : sessions) {
      if (!s.sink->wait_for(n)) return false;
    }
    return true;
  };
  const auto frame = [](std::uint16_t base, std::int64_t ms) {
    return scan_reply("MD0000000101000", "99", static_cast<std::uint32_t>(ms),
                      {base, static_cast<std::uint16_t>(base + 1)});
  };

  // Two scans ahead of their boundaries, 10 and 20 ms away; the second is the hub's newest
  // before the first is due. Each is taken by the fan-out before the next comes.
  const auto queued = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue->queued() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return queue->queued() >= n;
  };
  scans.publish({0, 1, 0, small_scan(100, t0_ms + 10)});
  ASSERT_TRUE(queued(3));
  scans.publish({0, 2, 0, small_scan(200, t0_ms + 20)});
  ASSERT_TRUE(queued(6));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (auto& s : sessions) EXPECT_TRUE(s.sink->sends().empty());

  clock->advance_ms(10);
  ASSERT_TRUE(sends_everywhere(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (auto& s : sessions) {
    EXPECT_EQ(s.sink->sends(), (std::vector<std::string>{frame(100, t0_ms + 10)}));
  }
  clock->advance_ms(10);
  ASSERT_TRUE(sends_everywhere(2));

  // A stamp further ahead than one turn is held for one turn from when it came, no longer.
  scans.publish({0, 3, 0, small_scan(300, t0_ms + 3'600'000)});
  ASSERT_TRUE(queued(3));
  for (auto& s : sessions) EXPECT_EQ(s.sink->sends().size(), 2u);
  clock->advance_ms(25);
  ASSERT_TRUE(sends_everywhere(3));

  // Stopped while a scan is held: it was never due and goes nowhere, and nothing goes twice.
  scans.publish({0, 4, 0, small_scan(400, t0_ms + 50)});
  ASSERT_TRUE(queued(3));
  hub.set_source(nullptr);
  queue.reset();
  for (auto& s : sessions) {
    EXPECT_EQ(s.sink->sends(),
              (std::vector<std::string>{frame(100, t0_ms + 10), frame(200, t0_ms + 20),
                                        frame(300, t0_ms + 3'600'000)}));
  }
}

TEST(StreamHubPushed, OnBoundaryCountsDownSharesEncodingsAndCarriesIo) {
  StreamHub hub(profile::builtin_mwr4c_xt());
  auto a = std::make_shared<FakeSink>();
  auto b = std::make_shared<FakeSink>();
  auto c = std::make_shared<FakeSink>();
  hub.add_session(1, a);
  hub.add_session(2, b);
  hub.add_session(3, c);
  hub.subscribe(1, md(0, 1, 1, 0, 2));
  hub.subscribe(2, md(0, 1, 1, 0, 2));
  StreamRequest mf = md(0, 1, 1, 1, 0);
  mf.echo_prefix = "MF0000000101";
  mf.with_io = true;
  mf.io = {1, 2};
  hub.subscribe(3, mf);
  hub.set_io_provider([] { return zeva::IoFrame{5, 6}; });

  hub.on_boundary(small_scan(0, 7));
  hub.on_boundary(small_scan(50, 8));
  hub.on_boundary(small_scan(90, 9));

  const std::vector<std::string> counted = {scan_reply("MD0000000101001", "99", 7, {0, 1}),
                                            scan_reply("MD0000000101000", "00", 8, {50, 51})};
  EXPECT_EQ(a->sends(), counted);
  EXPECT_EQ(b->sends(), counted);
  const std::string io = testing::line(testing::enc3(5) + testing::enc3(6));
  EXPECT_EQ(c->sends(), (std::vector<std::string>{
                            scan_reply("MF000000010100", "99", 7, {0, 1}, nullptr, io),
                            scan_reply("MF000000010100", "99", 9, {90, 91}, nullptr, io)}));
  EXPECT_FALSE(hub.subscription(1).has_value());
  EXPECT_TRUE(hub.subscription(3).has_value());
}

TEST(StreamHubPushed, IntensityStreamWithoutIntensitiesSendsDefaults) {
  StreamHub hub(profile::builtin_msr1a());
  auto sink = std::make_shared<FakeSink>();
  hub.add_session(1, sink);
  StreamRequest me = md(0, 2, 1, 0, 1);
  me.echo_prefix = "ME0000000201";
  me.kind = {1, 0, 1, 0};
  hub.subscribe(1, me);
  ScanResult scan;
  scan.distances = {0, 300, 400};
  hub.on_boundary(scan);
  const std::vector<std::uint16_t> defaults = {0, 2000, 2000};
  EXPECT_EQ(sink->all(), scan_reply("ME000000020100", "00", 0, {0, 300, 400}, &defaults));
}

}  // namespace
}  // namespace kv::devices
