// Streams of the same shape get one encoding per scan: a sink that takes shared bytes must be
// handed the very same buffer as its peers, never a copy, and a plain sink must still get the
// exact bytes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/stream_hub.h"
#include "kv/network/shared_bytes_sink.h"

namespace kv::devices {
namespace {

using testing::FakeSink;
using testing::scan_reply;

// Takes both routes a frame can arrive by: send only counts, so a test can assert that no private
// copy was made, and send_shared keeps the handle itself rather than its text, so that two sinks
// can be compared by buffer address with get().
class SharingSink final : public kv::network::ISessionSink, public kv::network::ISharedBytesSink {
 public:
  void send(std::vector<char>) override { ++copies; }
  void send_shared(kv::network::SharedBytes bytes) override {
    std::lock_guard lock(mutex_);
    shared_.push_back(std::move(bytes));
  }
  void close() override {}

  // Returns the list by value under the lock, so a caller can index the result while a delivery
  // thread goes on appending. The handles are copied, which leaves the addresses comparable.
  std::vector<kv::network::SharedBytes> shared() const {
    std::lock_guard lock(mutex_);
    return shared_;
  }
  // An index past the end gives an empty string, so a missing frame shows up as a failed
  // comparison and not as an out-of-range read.
  std::string text(std::size_t i) const {
    const auto s = shared();
    return i < s.size() ? std::string(s[i]->begin(), s[i]->end()) : std::string();
  }

  // Waits (bounded) until n shared sends arrived.
  bool wait_for(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls through shared(), which lets the lock go between looks, so a sender can get in. True
    // means at least n, not exactly n.
    while (shared().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Atomic because send raises it without taking the mutex.
  std::atomic<int> copies{0};

 private:
  mutable std::mutex mutex_;
  std::vector<kv::network::SharedBytes> shared_;
};

// Step i reads base + i, so a reply's distances tell both the scan and the window: ramp(50, 8)
// seen through steps 0 to 1 gives {50, 51}, stamped 8 ms.
ScanResult ramp(std::uint16_t base, std::int64_t ms) {
  ScanResult scan;
  for (std::uint16_t i = 0; i < 8; ++i)
    scan.distances.push_back(static_cast<std::uint16_t>(base + i));
  scan.timestamp_ns = ms * 1'000'000;
  return scan;
}

StreamRequest md(std::uint16_t start, std::uint16_t end) {
  StreamRequest r;
  // md(0, 1) gives "MD00000001010"; the hub adds the two digits of the remaining count, hence
  // "MD0000000101000" in the expected replies.
  r.echo_prefix = fmt::format("MD{:04}{:04}{:02}{:01}", start, end, 1, 0);
  r.start = start;
  r.end = end;
  r.cluster = 1;
  return r;
}

// Opens a session on the hub and starts its stream.
void stream(StreamHub& hub, std::uint64_t session, std::shared_ptr<kv::network::ISessionSink> sink,
            StreamRequest request) {
  hub.add_session(session, std::move(sink));
  hub.subscribe(session, std::move(request));
}

TEST(StreamHubSharedBytes, PushedBoundaryHandsSameShapedStreamsOneBuffer) {
  StreamHub hub(profile::builtin_msr1a());
  auto a = std::make_shared<SharingSink>();
  auto b = std::make_shared<SharingSink>();
  auto other_window = std::make_shared<SharingSink>();
  auto plain = std::make_shared<FakeSink>();
  stream(hub, 1, a, md(0, 1));
  stream(hub, 2, b, md(0, 1));
  stream(hub, 3, other_window, md(2, 3));
  stream(hub, 4, plain, md(0, 1));

  // No source and no queue are attached, so the sends happen inside on_boundary and the sinks are
  // read below without waiting.
  hub.on_boundary(ramp(0, 7));
  hub.on_boundary(ramp(50, 8));

  // The sizes are asserted, not just expected, because the loop below indexes both entries.
  ASSERT_EQ(a->shared().size(), 2u);
  ASSERT_EQ(b->shared().size(), 2u);
  ASSERT_EQ(other_window->shared().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a->shared()[i].get(), b->shared()[i].get()) << "scan " << i;
    EXPECT_NE(a->shared()[i].get(), other_window->shared()[i].get()) << "scan " << i;
  }
  // Each scan gets its own buffer: one already queued is never overwritten by the next scan.
  EXPECT_NE(a->shared()[0].get(), a->shared()[1].get());
  EXPECT_EQ(a->text(0), scan_reply("MD0000000101000", "99", 7, {0, 1}));
  EXPECT_EQ(a->text(1), scan_reply("MD0000000101000", "99", 8, {50, 51}));
  EXPECT_EQ(other_window->text(0), scan_reply("MD0002000301000", "99", 7, {2, 3}));
  EXPECT_EQ(plain->sends(), (std::vector<std::string>{a->text(0), a->text(1)}));
  EXPECT_EQ(a->copies + b->copies + other_window->copies, 0);
}

TEST(StreamHubSharedBytes, ClockDrivenStreamsOfOneShapeShareTheirFrame) {
  kv::simulation::ScanHub scans;
  StreamHub hub(profile::builtin_msr1a());
  // Declared after the hub and so destroyed before it: its delivery calls back into the hub.
  NotificationQueue queue;
  // Published before the hub is attached; the frame is announced by hand through
  // on_source_frame(1) below.
  scans.publish({0, 1, 0, ramp(1000, 5)});
  hub.set_source(&scans);
  hub.set_notification_queue(&queue);
  auto a = std::make_shared<SharingSink>();
  auto b = std::make_shared<SharingSink>();
  auto plain = std::make_shared<FakeSink>();
  stream(hub, 1, a, md(0, 2));
  stream(hub, 2, b, md(0, 2));
  stream(hub, 3, plain, md(0, 2));

  hub.on_source_frame(1);
  ASSERT_TRUE(plain->wait_for(1));
  ASSERT_TRUE(a->wait_for(1));
  ASSERT_TRUE(b->wait_for(1));
  EXPECT_EQ(a->shared()[0].get(), b->shared()[0].get());
  EXPECT_EQ(a->text(0), scan_reply("MD0000000201000", "99", 5, {1000, 1001, 1002}));
  EXPECT_EQ(plain->all(), a->text(0));
  EXPECT_EQ(a->copies + b->copies, 0);
  hub.set_source(nullptr);
}

TEST(StreamHubSharedBytes, StreamsOfOneShapeShareTheirFrameWhenSentFromSeveralThreads) {
  kv::simulation::ScanHub scans;
  // Built before the hub, so it would outlive it by scope alone; the pointer lets the test end the
  // queue early with reset().
  auto queue = std::make_unique<NotificationQueue>(nullptr, 4);
  StreamHub hub(profile::builtin_msr1a());
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  // Two shapes, interleaved, so that the threads ask for both at the same time.
  constexpr std::uint64_t kSessions = 16;
  std::vector<std::shared_ptr<SharingSink>> sinks;
  for (std::uint64_t id = 1; id <= kSessions; ++id) {
    sinks.push_back(std::make_shared<SharingSink>());
    // Ids start at 1 and indexes at 0, so sinks[0] is session 1 with steps 2 to 3, and sinks[1] is
    // session 2 with steps 0 to 1.
    stream(hub, id, sinks.back(), id % 2 == 0 ? md(0, 1) : md(2, 3));
  }
  for (std::uint16_t k = 0; k < 3; ++k) {
    scans.publish({0, k + 1u, 0, ramp(static_cast<std::uint16_t>(100 * k), k)});
    // Every session must have scan k before the next is published, since a late delivery would
    // carry the newer scan and the per-index comparison below would no longer hold.
    for (auto& sink : sinks) ASSERT_TRUE(sink->wait_for(k + 1u));
  }
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& sink = sinks[i];
    const auto& peer = sinks[i % 2];  // the first session of the same shape
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(sink->shared()[k].get(), peer->shared()[k].get()) << "scan " << k;
      // An even index is an odd id, whose window starts at step 2. For i = 0 and k = 2 the base is
      // 202, so the reply holds {202, 203} stamped 2 ms.
      const auto start = static_cast<std::uint16_t>(i % 2 == 0 ? 2 : 0);
      const auto base = static_cast<std::uint16_t>(100 * k + start);
      EXPECT_EQ(sink->text(k), scan_reply(i % 2 == 0 ? "MD0002000301000" : "MD0000000101000", "99",
                                          static_cast<std::uint32_t>(k),
                                          {base, static_cast<std::uint16_t>(base + 1)}));
    }
  }
  hub.set_source(nullptr);
  // The delivery threads end before the hub their callbacks use goes.
  queue.reset();
}

}  // namespace
}  // namespace kv::devices
