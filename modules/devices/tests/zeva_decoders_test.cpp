/*
 * Checks the reading side of the protocol: replies already split into lines are turned into time
 * stamps, ranges, intensities and echo steps. The lines here carry no check character. A decoder
 * takes the I/O line first if its command has one, then the time stamp, then joins the remaining
 * lines and reads values from the joined text. Missing or short leading lines make the whole
 * result empty, whereas a value cut short at the end of the data is only dropped.
 */
#include "kv/devices/zeva/zeva_decoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kv::devices::zeva {
namespace {

// A range is either a distance or an error code. The helpers mirror that: dist leaves the code
// unset, and err sets the distance to 0.
DecodedRange dist(std::uint32_t mm) { return DecodedRange{std::nullopt, mm}; }
DecodedRange err(std::uint32_t code) { return DecodedRange{code, 0}; }

DecodedEchoStep echo_step(std::array<DecodedRange, 3> echo, std::array<std::uint16_t, 3> intensity,
                          std::uint8_t count) {
  return DecodedEchoStep{echo, intensity, count};
}

// 0 and 0xFFFC to 0xFFFF are error codes, not distances. Values have 18 bits, so 0x10000 lies
// above the reserved block and is a distance again.
TEST(ZevaDecoders, ReservedValuesBecomeErrorCodes) {
  const struct {
    std::uint32_t value;
    DecodedRange range;
  } cases[] = {{0, err(0)},
               {1, dist(1)},
               {0xFFFB, dist(0xFFFB)},
               {0xFFFC, err(0xFFFC)},
               {0xFFFD, err(0xFFFD)},
               {0xFFFE, err(0xFFFE)},
               {0xFFFF, err(0xFFFF)},
               {0x10000, dist(0x10000)}};
  for (const auto& c : cases) EXPECT_EQ(make_range(c.value), c.range) << c.value;
}

TEST(ZevaDecoders, DistanceReply) {
  // Values cut across lines decode the same: the lines are joined first.
  const ZevaReply reply{"MD", "99", {"0001xyz", "0?X?o", "o000", "0"}};
  // Only the first four characters of the time-stamp line count, so "xyz" is ignored. The rest
  // joins to "0?X?oo0000", which gives 1000, 65535 and 0, and the tenth character is too short for
  // a value.
  const auto scan = decode_distance_reply(reply);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->timestamp, 1u);
  EXPECT_EQ(scan->ranges, (std::vector<DecodedRange>{dist(1000), err(0xFFFF), err(0)}));
  EXPECT_TRUE(scan->intensities.empty());
  EXPECT_TRUE(scan->echoes.empty());
  EXPECT_FALSE(scan->has_io);
}

TEST(ZevaDecoders, StructureThatDoesNotFitGivesNothing) {
  using Decoder = std::function<std::optional<DecodedScan>(const ZevaReply&)>;
  const Decoder plain[] = {decode_distance_reply, decode_distance_intensity_reply,
                           decode_multiecho_reply, decode_multiecho_intensity_reply};
  for (const auto& decode : plain) {
    EXPECT_FALSE(decode(ZevaReply{"GD", "00", {}}));
    EXPECT_FALSE(decode(ZevaReply{"GD", "00", {"000"}}));
    // A time stamp alone is a valid reply. "0010" has its 1 in the second-lowest group of six
    // bits, so it reads 64.
    const auto only_time = decode(ZevaReply{"GD", "00", {"0010"}});
    ASSERT_TRUE(only_time.has_value());  // present, with no steps
    EXPECT_EQ(only_time->timestamp, 64u);
    EXPECT_TRUE(only_time->ranges.empty());
  }
  const Decoder with_io[] = {decode_io_distance_reply, decode_io_distance_intensity_reply};
  // The I/O line is checked strictly: exactly six characters, each from '0' to 'o'. Range values
  // get no such check and wrap instead, as the garbage case at the end of these tests shows.
  const std::vector<std::vector<std::string>> bad_io = {
      {"000000"},           // no time-stamp line
      {"00000", "0000"},    // I/O line of 5
      {"0000000", "0000"},  // I/O line of 7
      {"00000p", "0000"},   // a character above 'o'
      {"/00000", "0000"},   // a character below '0'
      {"000000", "000"},    // short time stamp
  };
  for (const auto& decode : with_io) {
    for (const auto& lines : bad_io) {
      EXPECT_FALSE(decode(ZevaReply{"GF", "00", lines})) << lines[0];
    }
  }
}

TEST(ZevaDecoders, IoReplies) {
  const auto scan = decode_io_distance_reply(ZevaReply{"GF", "00", {"oooooo", "0002", "0?X"}});
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(scan->has_io);
  EXPECT_EQ(scan->io, (IoFrame{0x3FFFF, 0x3FFFF}));
  EXPECT_EQ(scan->timestamp, 2u);
  EXPECT_EQ(scan->ranges, std::vector<DecodedRange>{dist(1000)});

  // The data holds one full pair, 1000 with 2000, and then "0?", which is dropped.
  const auto pairs =
      decode_io_distance_intensity_reply(ZevaReply{"GG", "00", {"001002", "0000", "0?X0O@0?"}});
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(pairs->io, (IoFrame{1, 2}));
  EXPECT_EQ(pairs->ranges, std::vector<DecodedRange>{dist(1000)});
  EXPECT_EQ(pairs->intensities, std::vector<std::uint16_t>{2000});
}

// An intensity of 0x3FFFF does not fit the 16-bit field and is clamped to 0xFFFF; cutting off its
// high bits would give the same here but not for 0x10000. The last four characters lack a whole
// intensity, so their distance is dropped too.
TEST(ZevaDecoders, PairsClampIntensityAndIgnoreAPartialPair) {
  const auto scan =
      decode_distance_intensity_reply(ZevaReply{"GE", "00", {"0000", "0?Xooo000001", "0?X0"}});
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->ranges, (std::vector<DecodedRange>{dist(1000), err(0)}));
  EXPECT_EQ(scan->intensities, (std::vector<std::uint16_t>{0xFFFF, 1}));
}

// An echo after '&' belongs to the same step until three are read; a fourth one starts a new step.
// An echo counts only when its distance, and its intensity if asked for, are complete. Slots
// beyond the count repeat the last echo, so "001&002" fills them as 1, 2, 2.
TEST(ZevaDecoders, MultiechoSteps) {
  const struct {
    const char* text;
    bool intensity;
    std::vector<DecodedEchoStep> steps;
  } cases[] = {
      {"0?X&0?X&0?X&0?X",
       false,
       {echo_step({dist(1000), dist(1000), dist(1000)}, {}, 3),
        echo_step({dist(1000), dist(1000), dist(1000)}, {}, 1)}},
      {"001&002000",
       false,  // unused slots repeat the last echo; an error code is kept
       {echo_step({dist(1), dist(2), dist(2)}, {}, 2), echo_step({err(0), err(0), err(0)}, {}, 1)}},
      {"001&00", false, {echo_step({dist(1), dist(1), dist(1)}, {}, 1)}},  // echo 1 cut short
      {"001&", false, {echo_step({dist(1), dist(1), dist(1)}, {}, 1)}},
      {"00", false, {}},
      {"", false, {}},
      {"001ooo&002003", true, {echo_step({dist(1), dist(2), dist(2)}, {0xFFFF, 3, 3}, 2)}},
      {"001004&00200",
       true,  // echo 1's intensity missing: its distance does not count
       {echo_step({dist(1), dist(1), dist(1)}, {4, 4, 4}, 1)}},
      {"0010", true, {}},  // echo 0 without its intensity: the step is dropped
  };
  for (const auto& c : cases) {
    const auto scan = decode_echo_steps(9, c.text, c.intensity);
    EXPECT_EQ(scan.timestamp, 9u);
    EXPECT_EQ(scan.echoes, c.steps) << c.text;
    ASSERT_EQ(scan.ranges.size(), c.steps.size()) << c.text;
    // The flat range list holds echo 0 of each step, so code that knows nothing of echoes can read
    // it.
    for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(scan.ranges[i], c.steps[i].echo[0]);
    EXPECT_EQ(scan.intensities.size(), c.intensity ? c.steps.size() : 0u) << c.text;
  }
}

TEST(ZevaDecoders, MultiechoReplyJoinsLines) {
  const auto scan = decode_multiecho_reply(ZevaReply{"HD", "00", {"0000", "0?X&0?", "X&0?X&0?X"}});
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->echoes.size(), 2u);
  EXPECT_EQ(scan->echoes[0].count, 3);
  EXPECT_EQ(scan->echoes[1].count, 1);
  EXPECT_EQ(scan->ranges, (std::vector<DecodedRange>{dist(1000), dist(1000)}));
  EXPECT_TRUE(scan->intensities.empty());
}

// The index must be 0 to 2 and the position inside the text. A successful read moves the position
// on by three characters and sets the count to the index plus one, so echoes have to be read in
// rising order.
TEST(ZevaDecoders, ReadEchoBounds) {
  DecodedEchoStep step;
  std::size_t pos = 0;
  EXPECT_FALSE(read_echo("001", pos, step, 3, false));
  EXPECT_FALSE(read_echo("001", pos, step, -1, false));
  pos = 7;  // past the end
  EXPECT_FALSE(read_echo("001", pos, step, 0, false));
  pos = 0;
  EXPECT_TRUE(read_echo("001", pos, step, 2, false));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(step.count, 3);
}

// The second argument is the first line to join. A start at or past the end gives an empty text
// instead of an error, so callers need no check of their own.
TEST(ZevaDecoders, JoinAndRangeHelpers) {
  const std::vector<std::string> lines = {"a", "bc", "", "d"};
  EXPECT_EQ(join_data_lines(lines, 0), "abcd");
  EXPECT_EQ(join_data_lines(lines, 1), "bcd");
  EXPECT_EQ(join_data_lines(lines, 4), "");
  EXPECT_EQ(join_data_lines(lines, 99), "");
  EXPECT_EQ(decode_range_values("0?X00"), std::vector<DecodedRange>{dist(1000)});
  EXPECT_TRUE(decode_range_values("").empty());
  // Garbage wraps instead of failing.
  EXPECT_EQ(decode_range_values("ppp"), std::vector<DecodedRange>{err(0)});
}

}  // namespace
}  // namespace kv::devices::zeva
