#include "kv/simulation/scan_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace kv::simulation {
namespace {

using devices::ScanFrame;
using devices::ScanResult;

// A frame whose distances all carry `tag`, so a reader can tell a torn copy from a whole one.
ScanFrame tagged_frame(std::uint16_t tag, std::size_t steps = 8) {
  ScanFrame frame;
  frame.source_id = 7;
  frame.scan_sequence = tag;
  frame.frame_sequence = 999;  // the hub must overwrite it
  frame.result.distances.assign(steps, tag);
  frame.result.timestamp_ns = tag * 1000;
  return frame;
}

TEST(ScanHub, EmptyHubAndDetachedHandleReadNothing) {
  ScanHub hub;
  for (const SnapshotHandle& handle : {SnapshotHandle{}, SnapshotHandle{&hub}}) {
    const auto latest = handle.latest();
    EXPECT_EQ(latest.frame, nullptr);
    EXPECT_EQ(latest.version, 0u);
    EXPECT_TRUE(latest.empty());
  }
  EXPECT_EQ(hub.latest_shared(), nullptr);
}

TEST(ScanHub, PublicationsAlternateSlotsAndNumberFromOne) {
  ScanHub hub;
  SnapshotHandle handle(&hub);
  struct Step {
    std::uint64_t sequence;
    int slot;
  };
  const Step steps[] = {{1, 1}, {2, 0}, {3, 1}, {4, 0}};
  for (const Step& step : steps) {
    const auto tag = static_cast<std::uint16_t>(100 + step.sequence);
    EXPECT_EQ(hub.publish(tagged_frame(tag)), step.sequence);
    EXPECT_EQ(hub.newest_slot(), step.slot);
    EXPECT_EQ(hub.slot_sequence(step.slot), step.sequence);
    EXPECT_EQ(hub.slot_version(step.slot) % 2, 0);

    const auto latest = handle.latest();
    ASSERT_NE(latest.frame, nullptr);
    EXPECT_EQ(latest.frame, &latest.storage);
    EXPECT_EQ(latest.version, step.sequence);
    EXPECT_EQ(latest.frame->frame_sequence, step.sequence);
    EXPECT_EQ(latest.frame->scan_sequence, tag);
    EXPECT_EQ(latest.frame->source_id, 7);
    EXPECT_EQ(latest.frame->result.distances, std::vector<std::uint16_t>(8, tag));
  }
  EXPECT_EQ(hub.slot_sequence(2), 0u);  // the third slot is never needed by one writer
}

TEST(ScanHub, PublishCopyWrapsTheResult) {
  ScanHub hub;
  ScanResult result;
  result.distances = {1, 2, 3};
  result.intensities = {4, 5, 6};
  result.echoes.resize(3);
  result.echoes[1].distance = {10, 11, 12};
  result.echoes[1].count = 3;
  result.step_times_us = {0, 10, 20};
  result.timestamp_ns = 123456789;
  result.sensor_timestamp_ms = 42;
  result.status = devices::kScanStatusIncomplete;

  EXPECT_EQ(ScanHub::publish_copy(&hub, 3, 17, result), 1u);
  EXPECT_EQ(ScanHub::publish_copy(nullptr, 3, 18, result), 0u);
  const auto frame = hub.latest_shared();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->source_id, 3);
  EXPECT_EQ(frame->scan_sequence, 17u);
  EXPECT_EQ(frame->frame_sequence, 1u);
  EXPECT_EQ(frame->result, result);
}

TEST(ScanHub, SubscriberOfCapacityOneKeepsOnlyTheNewest) {
  ScanHub hub;
  // Capacity 0 would hold nothing; it behaves as 1.
  for (std::uint64_t capacity : {1u, 0u}) {
    auto sub = hub.subscribe(capacity);
    EXPECT_EQ(sub.capacity(), 1u);
    const std::uint64_t first = hub.publish(tagged_frame(1));
    hub.publish(tagged_frame(2));
    hub.publish(tagged_frame(3));
    EXPECT_EQ(sub.dropped(), 2u);
    EXPECT_EQ(sub.size(), 1u);
    ScanFrame out;
    ASSERT_TRUE(sub.try_pop(out));
    EXPECT_EQ(out.frame_sequence, first + 2);
    EXPECT_EQ(out.result.distances.front(), 3);
    EXPECT_FALSE(sub.try_pop(out));
  }
}

TEST(ScanHub, LargeSubscriberReceivesEveryFrameInOrder) {
  ScanHub hub;
  auto sub = hub.subscribe(256);
  for (std::uint16_t i = 1; i <= 300; ++i) hub.publish(tagged_frame(i));
  EXPECT_EQ(sub.dropped(), 300u - 256u);
  ScanFrame out;
  for (std::uint64_t expected = 45; expected <= 300; ++expected) {
    ASSERT_TRUE(sub.try_pop(out));
    EXPECT_EQ(out.frame_sequence, expected);
  }
  EXPECT_FALSE(sub.try_pop(out));
}

TEST(ScanHub, CloseDrainsQueuedFramesThenEnds) {
  ScanHub hub;
  auto sub = hub.subscribe(4);
  hub.publish(tagged_frame(5));
  sub.close();
  hub.publish(tagged_frame(6));  // not delivered to a closed queue
  ScanFrame out;
  ASSERT_TRUE(sub.pop(out));
  EXPECT_EQ(out.scan_sequence, 5u);
  EXPECT_FALSE(sub.pop(out));
  EXPECT_EQ(hub.subscriber_entries(), 0u);
}

TEST(ScanHub, DroppedHandleIsPrunedAtNextPublication) {
  ScanHub hub;
  auto kept = hub.subscribe(8);
  std::weak_ptr<StreamSubscription::State> dropped_state;
  {
    auto dropped = hub.subscribe(8);
    dropped_state = dropped.state();
    EXPECT_EQ(hub.subscriber_entries(), 2u);
  }
  EXPECT_TRUE(dropped_state.expired());  // the hub holds no share of a subscriber's queue
  EXPECT_EQ(hub.subscriber_entries(), 2u);
  hub.publish(tagged_frame(1));
  EXPECT_EQ(hub.subscriber_entries(), 1u);
  EXPECT_EQ(kept.size(), 1u);
}

TEST(ScanHub, MovedSubscriptionKeepsItsQueue) {
  ScanHub hub;
  auto first = hub.subscribe(2);
  StreamSubscription moved = std::move(first);
  hub.publish(tagged_frame(9));
  ScanFrame out;
  EXPECT_FALSE(first.pop(out));  // NOLINT(bugprone-use-after-move): an empty handle
  ASSERT_TRUE(moved.try_pop(out));
  EXPECT_EQ(out.scan_sequence, 9u);

  StreamSubscription empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_TRUE(empty.closed());
  EXPECT_FALSE(empty.pop(out));
}

TEST(ScanHub, DestroyingHubWakesBlockedConsumer) {
  auto hub = std::make_unique<ScanHub>();
  auto sub = hub->subscribe(1);
  std::atomic<int> result{-1};
  std::thread consumer([&] {
    ScanFrame out;
    result = sub.pop(out) ? 1 : 0;
  });
  hub.reset();
  consumer.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ScanHub, BlockedConsumerReceivesPublishedFrame) {
  ScanHub hub;
  auto sub = hub.subscribe(1);
  std::optional<ScanFrame> got;
  std::thread consumer([&] {
    ScanFrame out;
    if (sub.pop(out)) got = std::move(out);
  });
  hub.publish(tagged_frame(77));
  consumer.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->scan_sequence, 77u);
}

TEST(ScanHub, LatestCopiesOwnTheirFrame) {
  ScanHub hub;
  hub.publish(tagged_frame(12));
  auto source = std::make_unique<SnapshotHandle::Latest>(SnapshotHandle(&hub).latest());
  SnapshotHandle::Latest copy = *source;
  SnapshotHandle::Latest assigned;
  assigned = *source;
  source.reset();
  for (const auto* latest : {&copy, &assigned}) {
    ASSERT_EQ(latest->frame, &latest->storage);
    EXPECT_EQ(latest->version, 1u);
    EXPECT_EQ(latest->frame->result.distances.front(), 12);
  }
  SnapshotHandle::Latest moved = std::move(copy);
  EXPECT_EQ(moved.frame, &moved.storage);

  const SnapshotHandle::Latest empty_copy = SnapshotHandle::Latest{};
  EXPECT_EQ(empty_copy.frame, nullptr);
}

// A scan published ahead of its boundary (its stamp still to come) is passed over for the frame
// before it, until its stamp comes; the newest is read when nothing the hub holds has come.
TEST(ScanHub, NewestDueIsTheNewestFrameWhoseStampHasCome) {
  ScanHub hub;
  const SnapshotHandle handle(&hub);
  EXPECT_TRUE(handle.newest_due(1'000'000).empty());
  EXPECT_TRUE(SnapshotHandle{}.newest_due(1'000'000).empty());

  hub.publish(tagged_frame(10));  // stamped 10'000
  struct Case {
    std::int64_t now;
    std::uint16_t tag;
  };
  // Before any stamp: the newest.
  for (const Case& c : {Case{5'000, 10}, Case{10'000, 10}}) {
    const auto due = handle.newest_due(c.now);
    ASSERT_FALSE(due.empty());
    EXPECT_EQ(due.frame->scan_sequence, c.tag) << c.now;
  }
  hub.publish(tagged_frame(20));  // ahead of 15'000
  const Case cases[] = {
      {5'000, 20},                 // neither has come: the newest
      {15'000, 10},                // the newest is ahead: the one before
      {19'999, 10}, {20'000, 20},  // its stamp has come
      {90'000, 20},
  };
  for (const Case& c : cases) {
    const auto due = handle.newest_due(c.now);
    ASSERT_FALSE(due.empty());
    EXPECT_EQ(due.frame->scan_sequence, c.tag) << c.now;
    EXPECT_EQ(due.version, due.frame->frame_sequence);
    EXPECT_EQ(due.frame, &due.storage);
  }
  // Stamps that start over (a replay that loops) are read by publication, not by stamp.
  hub.publish(tagged_frame(3));
  EXPECT_EQ(handle.newest_due(90'000).frame->scan_sequence, 3u);
}

// A reader that holds the newest frame while the writer publishes many more must keep seeing
// exactly the frame it took: slots are never refilled under a reader.
TEST(ScanHub, SlowReaderKeepsAnIntactFrame) {
  ScanHub hub;
  hub.publish(tagged_frame(1, 64));
  const auto held = hub.latest_shared();
  for (std::uint16_t i = 2; i < 50; ++i) hub.publish(tagged_frame(i, 64 + i));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->frame_sequence, 1u);
  EXPECT_EQ(held->result.distances, std::vector<std::uint16_t>(64, 1));
}

// Readers racing a writer whose frames change size every time: every copy must be whole
// (one tag throughout, the size that tag was published with) and versions never go back.
TEST(ScanHub, ConcurrentReadersSeeWholeFrames) {
  ScanHub hub;
  constexpr std::uint16_t kFrames = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      SnapshotHandle handle(&hub);
      std::uint64_t last_version = 0;
      while (!done.load(std::memory_order_acquire)) {
        const auto latest = handle.latest();
        if (latest.empty()) continue;
        const auto& d = latest.frame->result.distances;
        const std::uint16_t tag = static_cast<std::uint16_t>(latest.frame->scan_sequence);
        bool whole =
            d.size() == 16u + tag % 50u && latest.version == tag && latest.version >= last_version;
        for (auto v : d) whole = whole && v == tag;
        if (!whole) bad.fetch_add(1);
        last_version = latest.version;
      }
    });
  }
  for (std::uint16_t i = 1; i <= kFrames; ++i) hub.publish(tagged_frame(i, 16u + i % 50u));
  done.store(true, std::memory_order_release);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kv::simulation
