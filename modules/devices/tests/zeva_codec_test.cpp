/*
 * Checks the writing side of the text protocol byte by byte, from six-bit characters up to whole
 * stream frames. A value becomes characters from '0' (0) to 'o' (63), the characters are gathered
 * into lines, and a line ends with a check character and a line feed. The append_ and encode_
 * functions add to a Buffer the caller passes in, so the order of calls is the order of the bytes
 * sent. Some expected texts are literal, others use the checked helper, which adds the check
 * character and line feed.
 */
#include "kv/devices/zeva/zeva_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeva_test_support.h"

namespace kv::devices::zeva {
namespace {

using testing::checked;
using testing::split_lines;
using testing::str;

// The check character is the byte sum cut to its low six bits, plus 0x30. For "00" that is 0x60,
// then 0x20, then 0x50, which is 'P'. An empty text sums to 0 and gives '0'.
TEST(ZevaCodec, StatusChecksumCharacters) {
  const struct {
    const char* status;
    char check;
  } cases[] = {{"00", 'P'}, {"99", 'b'}, {"01", 'Q'}, {"0A", 'a'},
               {"0E", 'e'}, {"0F", 'f'}, {"20", 'R'}, {"", '0'}};
  for (const auto& c : cases) EXPECT_EQ(checksum_char(c.status), c.check) << c.status;
}

TEST(ZevaCodec, ChecksumSumsBytesUnsigned) {
  // 0xFF + 0x01 = 0x100: only the low six bits of the sum count.
  EXPECT_EQ(checksum_char("\xFF\x01"), '0');
  EXPECT_EQ(checksum_char("\xC0"), '0');
}

// The echo gets a line feed only if it does not end in one, so "BM" and "BM\n" give the same
// reply. A carriage return stays in the echo, so a caller that wants it gone must cut it off
// first.
TEST(ZevaCodec, StatusReplyEndsEchoWithOneLineFeed) {
  const struct {
    std::string echo;
    std::string status;
    std::string reply;
  } cases[] = {
      {"BM\n", "00", "BM\n00P\n\n"},
      {"BM", "00", "BM\n00P\n\n"},
      {"XX\n", "0E", "XX\n0Ee\n\n"},
      {"", "0E", "\n0Ee\n\n"},
      {"MD0000108001000\r\n", "0A", "MD0000108001000\r\n0Aa\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(make_status_reply(c.echo, c.status)), c.reply);
}

// Three characters hold 18 bits, highest six first. 1000 is 15 * 64 + 40, so it is written '0',
// '?', 'X'. Higher bits are dropped without an error, as 0x40001 shows, hence the mask in the
// round trip.
TEST(ZevaCodec, ValueEncodings) {
  const struct {
    std::uint32_t value;
    const char* three;
  } cases[] = {{0, "000"}, {1000, "0?X"}, {65535, "?oo"}, {0x3FFFF, "ooo"}, {0x40001, "001"}};
  for (const auto& c : cases) {
    Buffer buffer;
    append_encoded3(buffer, c.value);
    EXPECT_EQ(str(buffer), c.three) << c.value;
    EXPECT_EQ(decode_chars(c.three), c.value & 0x3FFFF);
  }
  Buffer four;
  append_encoded4(four, 0xFFFFFF);
  EXPECT_EQ(str(four), "oooo");
  EXPECT_EQ(decode_chars("oooo"), 0xFFFFFFu);
}

TEST(ZevaCodec, DecodingWrapsCharactersOutsideTheRange) {
  // 'p' is one past 'o': (0x70 - 0x30) & 0x3F = 0; '/' is one before '0': 0x3F.
  EXPECT_EQ(decode_chars("p"), 0u);
  EXPECT_EQ(decode_chars("/"), 0x3Fu);
  // decode_chars does not report foreign characters, so a caller that must refuse them has to ask
  // is_encoded_text.
  EXPECT_FALSE(is_encoded_text("0o/"));
  EXPECT_FALSE(is_encoded_text("p"));
  EXPECT_TRUE(is_encoded_text("0?Xo"));
}

// A time stamp wraps at 24 bits, but an I/O word above 0x3FFFF is clamped to it. The clamp has to
// come before the encoding: 0x40000 must give "ooo", while the bare three-character encoding would
// drop its top bit and give "000".
TEST(ZevaCodec, TimestampAndIoLines) {
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"time 0",
       [] {
         Buffer b;
         append_timestamp_line(b, 0);
         return str(b);
       }(),
       "00000\n"},
      {"time wraps at 24 bits",
       [] {
         Buffer b;
         append_timestamp_line(b, 0x1000000u + 5u);
         return str(b);
       }(),
       checked("0005")},
      {"time max",
       [] {
         Buffer b;
         append_timestamp_line(b, 0xFFFFFFu);
         return str(b);
       }(),
       checked("oooo")},
      {"io clamps to 18 bits",
       [] {
         Buffer b;
         append_io_line(b, 0x40000, 0xFFFFFFFFu);
         return str(b);
       }(),
       checked("oooooo")},
      {"io words",
       [] {
         Buffer b;
         append_io_line(b, 1, 1000);
         return str(b);
       }(),
       checked("0010?X")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

// The semicolon stands between the text and its check character but is not part of the sum. A
// plain checked line sums all it is given, so text that already holds the semicolon would get
// another check character.
TEST(ZevaCodec, InfoFieldLeavesSemicolonOutOfItsChecksum) {
  Buffer buffer;
  append_info_field(buffer, "VEND:Lumaro");
  EXPECT_EQ(str(buffer), std::string("VEND:Lumaro;") + checksum_char("VEND:Lumaro") + "\n");
  Buffer line;
  append_checked_line(line, "abc");
  EXPECT_EQ(str(line), "abc" + std::string(1, checksum_char("abc")) + "\n");
}

TEST(ZevaCodec, DistanceBlockExactBytes) {
  Buffer buffer;
  const std::vector<std::uint16_t> distances = {1000, 65535};
  encode_distance_block(buffer, distances);
  // '0'+'?'+'X'+'?'+'o'+'o' = 484; 484 & 63 = 36; 36 + 0x30 = 'T'.
  EXPECT_EQ(str(buffer), "0?X?ooT\n");
}

// Line lengths of the data part of each line (checksum and LF removed).
std::vector<std::size_t> data_lengths(const Buffer& block) {
  std::vector<std::size_t> lengths;
  for (const auto& line : split_lines(str(block))) {
    // line.back() needs a line with at least one character. That holds because a block has no
    // blank line of its own; the one that ends a reply is added outside the block.
    EXPECT_EQ(line.back(), checksum_char(std::string_view(line).substr(0, line.size() - 1)));
    lengths.push_back(line.size() - 1);
  }
  return lengths;
}

// Plain and paired blocks are cut every 66 characters, which is 22 distances or 11 pairs, so no
// value is split. Multi-echo blocks are cut every 64 characters: 22 single echoes take 66, which
// leaves 2 for a second line. An empty list writes no line.
TEST(ZevaCodec, BlockCutting) {
  using Lengths = std::vector<std::size_t>;
  const auto distance_block = [](std::size_t n) {
    Buffer b;
    encode_distance_block(b, std::vector<std::uint16_t>(n, 1234));
    return b;
  };
  const auto pair_block = [](std::size_t n, std::size_t m) {
    Buffer b;
    encode_distance_intensity_block(b, std::vector<std::uint16_t>(n, 1),
                                    std::vector<std::uint16_t>(m, 2));
    return b;
  };
  const auto echo_block = [](std::size_t n, bool intensity) {
    std::vector<EchoRecord> echoes(n);
    for (auto& e : echoes) e.count = 1;
    Buffer b;
    intensity ? encode_multiecho_intensity_block(b, echoes) : encode_multiecho_block(b, echoes);
    return b;
  };
  const struct {
    const char* name;
    Buffer block;
    Lengths lengths;
  } cases[] = {
      {"no distances", distance_block(0), {}},
      {"21 distances", distance_block(21), {63}},
      {"22 distances", distance_block(22), {66}},
      {"23 distances", distance_block(23), {66, 3}},
      {"44 distances", distance_block(44), {66, 66}},
      {"11 pairs", pair_block(11, 11), {66}},
      {"12 pairs", pair_block(12, 20), {66, 6}},
      {"pairs of the shorter list", pair_block(3, 1), {6}},
      {"no pairs", pair_block(0, 5), {}},
      {"22 single echoes", echo_block(22, false), {64, 2}},
      {"no echoes", echo_block(0, false), {}},
      {"11 single echoes with intensity", echo_block(11, true), {64, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(data_lengths(c.block), c.lengths) << c.name;
}

// Value 21 starts at character 63, the last place of the first line, so its other two characters
// open the second. A reader must join the lines before decoding.
TEST(ZevaCodec, MultiechoValuesStraddleLines) {
  std::vector<EchoRecord> echoes(22);
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    echoes[i].distance[0] = static_cast<std::uint16_t>(1000 + i);
    echoes[i].count = 1;
  }
  Buffer block;
  encode_multiecho_block(block, echoes);
  const auto lines = split_lines(str(block));
  ASSERT_EQ(lines.size(), 2u);
  const std::string joined = lines[0].substr(0, 64) + lines[1].substr(0, 2);
  Buffer expected;
  for (const auto& e : echoes) append_encoded3(expected, e.distance[0]);
  EXPECT_EQ(joined, str(expected));
}

// A step writes at least echo 0 and at most three echoes, so a count of 0 acts as 1 and 7 acts as
// 3. '&' stands only between echoes of one step.
TEST(ZevaCodec, MultiechoStepsByCount) {
  const auto record = [](std::uint8_t count) {
    EchoRecord r;
    r.distance = {1000, 65535, 1};
    r.intensity = {1, 2, 3};
    r.count = count;
    return r;
  };
  const struct {
    const char* name;
    EchoRecord record;
    bool intensity;
    std::string text;
  } cases[] = {
      {"count 0 still writes echo 0", record(0), false, "0?X"},
      {"count 1", record(1), false, "0?X"},
      {"count 2", record(2), false, "0?X&?oo"},
      {"count 3", record(3), false, "0?X&?oo&001"},
      {"count above 3 writes three", record(7), false, "0?X&?oo&001"},
      {"intensity follows each distance", record(2), true, "0?X001&?oo002"},
      {"count 0 with intensity", record(0), true, "0?X001"},
  };
  for (const auto& c : cases) {
    Buffer block;
    const std::vector<EchoRecord> echoes = {c.record};
    c.intensity ? encode_multiecho_intensity_block(block, echoes)
                : encode_multiecho_block(block, echoes);
    EXPECT_EQ(str(block), checked(c.text)) << c.name;
  }
}

// BlockWriter::put moves a full line of 64 characters to the buffer and keeps the rest in pending.
// The caller must write out that rest, or the end of the block is lost.
TEST(ZevaCodec, BlockWriterMatchesTheMultiechoBlock) {
  std::vector<EchoRecord> echoes(40);
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    echoes[i].distance = {static_cast<std::uint16_t>(i * 7), 20, 30};
    echoes[i].count = static_cast<std::uint8_t>(i % 4);
  }
  Buffer via_writer;
  std::string pending;
  for (const auto& e : echoes) {
    const int count = e.count == 0 ? 1 : std::min<int>(e.count, 3);
    for (int k = 0; k < count; ++k) {
      if (k > 0) BlockWriter::put(via_writer, pending, '&');
      Buffer chars;
      append_encoded3(chars, e.distance[static_cast<std::size_t>(k)]);
      for (char ch : chars) BlockWriter::put(via_writer, pending, ch);
    }
  }
  // Counts 0 to 3 take 3 + 3 + 7 + 11 = 24 characters, so 40 records take 240: three lines of 64
  // and 48 characters left over.
  EXPECT_LT(pending.size(), 64u);
  if (!pending.empty()) append_checked_line(via_writer, pending);

  Buffer block;
  encode_multiecho_block(block, echoes);
  EXPECT_EQ(str(block), str(via_writer));
}

// Without measured intensities a step with a distance gets 2000 and a step reading 0 gets 0.
// Intensities that are present pass through unchanged.
TEST(ZevaCodec, DefaultIntensities) {
  ScanResult scan;
  scan.distances = {0, 5, 65535, 0};
  EXPECT_EQ(intensities_or_default(scan), (std::vector<std::uint16_t>{0, 2000, 2000, 0}));
  scan.intensities = {9, 8, 7, 6};
  EXPECT_EQ(intensities_or_default(scan), scan.intensities);
  EXPECT_TRUE(intensities_or_default(ScanResult{}).empty());
}

// The second number of StreamKind asks for multi-echo and the third for intensity. Multi-echo
// without echo records falls back to the plain block. The I/O line, when asked for, goes between
// the status and the time stamp.
TEST(ZevaCodec, StreamFrames) {
  ScanResult plain;
  plain.distances = {1000, 0};
  plain.timestamp_ns = 1'500'000;  // 1 ms after truncation

  ScanResult with_echoes = plain;
  with_echoes.echoes.resize(2);
  with_echoes.echoes[0].distance = {1000, 1, 0};
  with_echoes.echoes[0].intensity = {5, 6, 0};
  with_echoes.echoes[0].count = 2;
  // A record with count 0 still fills its step, here with zeros, so that later steps would keep
  // their places.
  with_echoes.echoes[1].count = 0;

  const std::string ts = checked("0001");
  const struct {
    const char* name;
    StreamKind kind;
    const ScanResult* scan;
    bool last;
    bool with_io;
    std::string expected;
  } cases[] = {
      {"distances",
       {1, 0, 0, 0},
       &plain,
       false,
       false,
       "MD0000000101\n99b\n" + ts + checked("0?X000") + "\n"},
      {"last frame carries 00",
       {1, 0, 0, 0},
       &plain,
       true,
       false,
       "MD0000000101\n00P\n" + ts + checked("0?X000") + "\n"},
      {"default intensities without echo records",
       {1, 1, 1, 0},
       &plain,
       false,
       false,
       "MD0000000101\n99b\n" + ts + checked("0?X0O@000000") + "\n"},
      {"multi-echo with intensity",
       {1, 1, 1, 0},
       &with_echoes,
       false,
       false,
       "MD0000000101\n99b\n" + ts + checked("0?X005&001006000000") + "\n"},
      {"multi-echo",
       {1, 1, 0, 0},
       &with_echoes,
       false,
       false,
       "MD0000000101\n99b\n" + ts + checked("0?X&001000") + "\n"},
      {"echo records ignored without the multi-echo flag",
       {1, 0, 0, 0},
       &with_echoes,
       false,
       false,
       "MD0000000101\n99b\n" + ts + checked("0?X000") + "\n"},
      {"with the I/O line",
       {1, 0, 0, 0},
       &plain,
       false,
       true,
       "MD0000000101\n99b\n" + checked("001002") + ts + checked("0?X000") + "\n"},
  };
  for (const auto& c : cases) {
    const auto frame =
        encode_stream_frame(c.kind, "MD0000000101", *c.scan, c.last, IoFrame{1, 2}, c.with_io);
    EXPECT_EQ(str(frame), c.expected) << c.name;
  }
}

// The time-stamp line and the closing blank line stay even with no steps. "00000" is four zero
// characters and their check character: 4 * 0x30 = 0xC0, whose low six bits are 0.
TEST(ZevaCodec, EmptyScanStreamsHeaderOnly) {
  const auto frame = encode_stream_frame({1, 0, 1, 0}, "ME", ScanResult{}, false, IoFrame{}, false);
  EXPECT_EQ(str(frame), "ME\n99b\n00000\n\n");
}

// A default IoFrame reads all ones in both 18-bit words. packed() puts the first word in the low
// 32 bits and the second in the high 32 bits.
TEST(ZevaCodec, IoFrameDefaultsAndPacking) {
  const IoFrame none;
  EXPECT_EQ(none.packed(), 0x3FFFF0003FFFFull);
  EXPECT_EQ(IoFrame::from_packed(0x0000000500000007ull), (IoFrame{7, 5}));
}

}  // namespace
}  // namespace kv::devices::zeva
