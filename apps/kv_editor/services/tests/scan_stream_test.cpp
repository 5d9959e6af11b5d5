/*
 * Checks how a stream turns polls of a scan hub into frame signals, using a small rig that
 * publishes frames by hand. A poll reads the newest frame through a handle, caches it and signals
 * its version if that is new. Frames replaced between two polls are never seen. A reset empties
 * the cache and sets a baseline version that later frames must pass.
 */
#include "services/scan_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kv::editor {
namespace {

// Every step has the same distance, so one reading is enough to tell which frame arrived.
kv::devices::ScanFrame frame_of(std::uint16_t mm, std::size_t steps = 8) {
  kv::devices::ScanFrame frame;
  frame.result.distances.assign(steps, mm);
  return frame;
}

// A stream over a real hub, recording every frame_arrived.
struct Rig {
  // Held in an optional so that a test can destroy the hub and build another in the same place,
  // where the handle still points. The order of the members matters: the handle needs the hub, the
  // stream needs the handle, and the connection, declared last, is closed first.
  std::optional<kv::simulation::ScanHub> hub{std::in_place};
  kv::simulation::SnapshotHandle handle{&*hub};
  ScanStreamImpl stream{handle};
  std::vector<std::uint64_t> arrived;
  Connection connection =
      stream.frame_arrived().connect([this](std::uint64_t v) { arrived.push_back(v); });

  std::uint16_t current_mm() const {
    // 0 means that there is no current frame, so tests publish distances above 0.
    return stream.current() ? stream.current()->result.distances.at(0) : 0;
  }
};

TEST(ScanStream, NothingBeforeTheFirstPublishThenEachFrameOnce) {
  Rig rig;
  rig.stream.poll();
  EXPECT_EQ(rig.stream.current(), nullptr);
  EXPECT_EQ(rig.stream.version(), 0U);
  EXPECT_TRUE(rig.stream.latest().empty());
  EXPECT_TRUE(rig.arrived.empty());

  rig.hub->publish(frame_of(1000));
  rig.stream.poll();
  rig.stream.poll();
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(rig.stream.version(), 1U);
  EXPECT_EQ(rig.current_mm(), 1000);

  // Frames published between two polls: only the newest is seen.
  rig.hub->publish(frame_of(2000));
  rig.hub->publish(frame_of(3000));
  rig.stream.poll();
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(rig.current_mm(), 3000);
  // current() points into the cache: no copy per read.
  EXPECT_EQ(rig.stream.current(), rig.stream.current());
}

TEST(ScanStream, ALatestCopyStaysValidAfterTheStreamMovesOn) {
  Rig rig;
  rig.hub->publish(frame_of(1111));
  rig.stream.poll();
  const auto kept = rig.stream.latest();
  ASSERT_FALSE(kept.empty());
  // The copy points at its own storage, not at the stream's cache, so later polls cannot change
  // it.
  EXPECT_EQ(kept.frame, &kept.storage);
  EXPECT_NE(kept.frame, rig.stream.current());

  // The second frame has 16 steps instead of 8, so the cache changes in size as well as content.
  rig.hub->publish(frame_of(2222, 16));
  rig.stream.poll();
  EXPECT_EQ(rig.current_mm(), 2222);
  EXPECT_EQ(kept.version, 1U);
  EXPECT_EQ(kept.frame->result.distances, std::vector<std::uint16_t>(8, 1111));
}

TEST(ScanStream, AfterResetTheOldFrameIsNotReportedAgain) {
  Rig rig;
  rig.hub->publish(frame_of(500));
  rig.stream.poll();
  rig.stream.reset();
  EXPECT_EQ(rig.stream.current(), nullptr);
  EXPECT_EQ(rig.stream.version(), 0U);
  rig.stream.poll();  // the hub still shows frame 1
  EXPECT_EQ(rig.stream.current(), nullptr);
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{1}));

  rig.hub->publish(frame_of(600));
  rig.stream.poll();
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(rig.current_mm(), 600);

  // A reset before the stream ever polled a published frame still skips it.
  rig.hub->publish(frame_of(700));
  rig.stream.reset();
  rig.stream.poll();
  EXPECT_EQ(rig.stream.current(), nullptr);
}

TEST(ScanStream, ARecreatedHubIsHeardOnlyOnceItPassesTheBaseline) {
  Rig rig;
  for (int i = 0; i < 3; ++i) rig.hub->publish(frame_of(100));
  rig.stream.poll();
  rig.stream.reset();  // baseline 3

  // This resets the optional and so destroys the hub. The stream keeps its baseline of 3, so
  // versions 1 to 3 of the new hub are passed over and version 4 is the first one reported.
  rig.hub.reset();
  rig.hub.emplace();  // numbering starts at 1 again
  for (std::uint16_t mm : {1, 2, 3}) {
    rig.hub->publish(frame_of(mm));
    rig.stream.poll();
    EXPECT_EQ(rig.stream.current(), nullptr) << mm;
  }
  rig.hub->publish(frame_of(4));
  rig.stream.poll();
  EXPECT_EQ(rig.current_mm(), 4);
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{3, 4}));
}

TEST(ScanStream, FollowsTheHandleItWasGiven) {
  Rig rig;
  kv::simulation::ScanHub other;
  for (int i = 0; i < 5; ++i) other.publish(frame_of(9));
  // The stream reads the handle afresh on each poll, so assigning a new one redirects it without
  // rebuilding it. The other hub has published five frames, hence version 5.
  rig.handle = kv::simulation::SnapshotHandle(&other);
  rig.stream.poll();
  EXPECT_EQ(rig.stream.version(), 5U);
  rig.handle = kv::simulation::SnapshotHandle{};  // detached: polls read nothing
  rig.stream.poll();
  rig.stream.reset();
  EXPECT_EQ(rig.stream.current(), nullptr);
  rig.stream.poll();
  EXPECT_EQ(rig.arrived, (std::vector<std::uint64_t>{5}));
}

}  // namespace
}  // namespace kv::editor
