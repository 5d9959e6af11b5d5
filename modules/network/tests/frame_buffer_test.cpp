#include "kv/network/detail/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kv::network::detail {
namespace {

// Receives `bytes` in pieces of at most `piece` and hands on every complete frame, as a
// session does; stops when the buffer is full without a frame.
std::vector<std::string> cut(FrameBuffer& frames, std::string_view bytes, std::size_t piece) {
  std::vector<std::string> out;
  while (!frames.full()) {
    const auto room = frames.prepare(piece);
    const std::size_t n = std::min(room.size(), bytes.size());
    std::copy_n(bytes.data(), n, room.data());
    bytes.remove_prefix(n);
    frames.commit(n);
    for (auto frame = frames.next_frame(); !frame.empty(); frame = frames.next_frame()) {
      out.emplace_back(frame);
      frames.consume(frame.size());
    }
    if (n == 0) break;
  }
  return out;
}

TEST(FrameBuffer, CutsFramesAtLfWhateverPiecesTheyArriveIn) {
  const std::string bytes = "VV\nPP\r\n\nGD0000108001\nQT";
  const std::vector<std::string> expected = {"VV\n", "PP\r\n", "\n", "GD0000108001\n"};
  for (const std::size_t piece : {1, 2, 3, 5, 7, 64, 65536}) {
    FrameBuffer frames(8192);
    EXPECT_EQ(cut(frames, bytes, piece), expected) << piece;
    // The bytes after the last LF wait for the rest of their frame.
    EXPECT_EQ(frames.pending(), 2u) << piece;
  }
}

TEST(FrameBuffer, AFrameOfExactlyTheLimitPassesAndOneMoreByteFillsTheBuffer) {
  const std::string longest = std::string(15, 'x') + "\n";
  FrameBuffer frames(16);
  EXPECT_EQ(cut(frames, longest + "VV\n", 4), (std::vector<std::string>{longest, "VV\n"}));
  EXPECT_FALSE(frames.full());

  FrameBuffer over(16);
  EXPECT_TRUE(cut(over, std::string(16, 'x') + "\n", 4).empty());
  EXPECT_TRUE(over.full());
  EXPECT_EQ(over.pending(), 16u);
}

TEST(FrameBuffer, ReceivesNeverTakeMoreThanTheLimitLeaves) {
  FrameBuffer frames(10);
  auto room = frames.prepare(65536);
  ASSERT_EQ(room.size(), 10u);
  std::copy_n("ab\ncdefg", 8, room.data());
  frames.commit(8);
  const auto frame = frames.next_frame();
  EXPECT_EQ(frame, "ab\n");
  frames.consume(frame.size());
  // "cdefg" is kept, moved to the front, and counts against the limit.
  room = frames.prepare(65536);
  EXPECT_EQ(room.size(), 5u);
  std::copy_n("h\n", 2, room.data());
  frames.commit(2);
  EXPECT_EQ(frames.next_frame(), "cdefgh\n");
}

TEST(FrameBuffer, AFrameLeftUnconsumedIsGivenAgain) {
  FrameBuffer frames(64);
  const auto room = frames.prepare(64);
  std::copy_n("VV\nPP\n", 6, room.data());
  frames.commit(6);
  EXPECT_EQ(frames.next_frame(), "VV\n");
  // A session that yields before handing the frame on finds it again on its next turn.
  EXPECT_EQ(frames.next_frame(), "VV\n");
  frames.consume(3);
  EXPECT_EQ(frames.next_frame(), "PP\n");
  frames.consume(3);
  EXPECT_TRUE(frames.next_frame().empty());
  EXPECT_EQ(frames.pending(), 0u);
}

}  // namespace
}  // namespace kv::network::detail
