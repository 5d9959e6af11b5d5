/*
 * Checks a bounded history of canvas frames and the playhead that steps back through it. Frames
 * enter at the new end of the live list, and the oldest leave once the capacity is reached.
 * Pausing takes a copy of that list, and frames are read at the playhead from the copy while the
 * live list keeps growing. Offset 0 is the newest frame and negative offsets are older ones.
 */
#include "view_models/canvas_frame_buffer.h"

#include <gtest/gtest.h>

namespace kv::editor {
namespace {

CanvasFrame frame(std::uint64_t version) {
  auto scan = std::make_shared<kv::devices::ScanFrame>();
  scan->frame_sequence = version;
  return {version, scan};
}

std::vector<std::uint64_t> versions(const std::deque<CanvasFrame>& frames) {
  std::vector<std::uint64_t> out;
  for (const CanvasFrame& f : frames) out.push_back(f.version);
  return out;
}

TEST(CanvasFrameBuffer, KeepsTheNewestFramesUpToItsCapacity) {
  CanvasFrameBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 60U);
  buffer.set_capacity(3);  // raised to the smallest capacity
  EXPECT_EQ(buffer.capacity(), 10U);
  // Twelve pushes into ten places drop versions 1 and 2. The list runs oldest to newest, so 3 is
  // at the front.
  for (std::uint64_t v = 1; v <= 12; ++v) buffer.push_live(frame(v));
  EXPECT_EQ(versions(buffer.live()), (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  buffer.set_capacity(100000);
  EXPECT_EQ(buffer.capacity(), 600U);
  EXPECT_EQ(buffer.live().size(), 10U);
  buffer.set_capacity(-5);
  EXPECT_EQ(buffer.capacity(), 10U);
}

TEST(CanvasFrameBuffer, ShrinkingDropsTheOldestAndReclampsThePlayhead) {
  CanvasFrameBuffer buffer;
  for (std::uint64_t v = 1; v <= 20; ++v) buffer.push_live(frame(v));
  buffer.set_playhead(-15);
  EXPECT_EQ(buffer.playhead(), -15);
  buffer.set_capacity(12);
  // Of versions 1 to 20 the newest twelve stay, 9 to 20. The lowest offset is then -(12 - 1) =
  // -11, so the playhead at -15 is pulled up to it.
  EXPECT_EQ(versions(buffer.live()).front(), 9U);
  EXPECT_EQ(buffer.playhead(), -11);
}

TEST(CanvasFrameBuffer, PlayheadStaysWithinTheFramesHeld) {
  // The lowest offset is -(frames - 1): 60 frames allow -59 and one frame allows just 0. An empty
  // buffer also gives 0, not a positive offset.
  const struct {
    int frames;
    int offset;
    int playhead;
  } cases[] = {{60, -100, -59}, {60, 3, 0}, {60, -59, -59}, {0, -5, 0}, {0, 2, 0}, {1, -1, 0}};
  for (const auto& c : cases) {
    CanvasFrameBuffer buffer;
    for (int v = 1; v <= c.frames; ++v) buffer.push_live(frame(static_cast<std::uint64_t>(v)));
    buffer.set_playhead(c.offset);
    EXPECT_EQ(buffer.playhead(), c.playhead) << c.frames << " " << c.offset;
  }

  // Shrinking 60 frames to 10 keeps the ten newest; while paused the playhead keeps to the
  // frozen copy, which the shrink leaves whole.
  CanvasFrameBuffer buffer;
  for (std::uint64_t v = 1; v <= 60; ++v) buffer.push_live(frame(v));
  buffer.set_paused(true);
  buffer.set_playhead(-40);
  buffer.set_capacity(10);
  EXPECT_EQ(versions(buffer.live()).front(), 51U);
  EXPECT_EQ(buffer.live().size(), 10U);
  EXPECT_EQ(buffer.frozen().size(), 60U);
  EXPECT_EQ(buffer.playhead(), -40);
}

TEST(CanvasFrameBuffer, PausingFreezesTheHistoryForStepping) {
  CanvasFrameBuffer buffer;
  EXPECT_EQ(buffer.frame_at_playhead(), nullptr);
  for (std::uint64_t v = 1; v <= 5; ++v) buffer.push_live(frame(v));
  EXPECT_EQ(buffer.frame_at_playhead(), nullptr);  // not paused
  buffer.set_paused(true);
  buffer.push_live(frame(6));  // the live list goes on; the frozen one stays
  ASSERT_NE(buffer.frame_at_playhead(), nullptr);
  EXPECT_EQ(buffer.frame_at_playhead()->version, 5U);
  buffer.set_playhead(-2);
  // The frozen copy holds 1 to 5, so two steps back from 5 is 3.
  EXPECT_EQ(buffer.frame_at_playhead()->version, 3U);
  buffer.set_playhead(-99);
  EXPECT_EQ(buffer.playhead(), -4);
  EXPECT_EQ(buffer.frame_at_playhead()->version, 1U);
  buffer.set_playhead(3);
  EXPECT_EQ(buffer.playhead(), 0);
  buffer.set_paused(false);
  EXPECT_TRUE(buffer.frozen().empty());
  EXPECT_EQ(buffer.playhead(), 0);
  EXPECT_EQ(buffer.live().size(), 6U);
}

}  // namespace
}  // namespace kv::editor
