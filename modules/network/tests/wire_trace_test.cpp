/*
 * Pins the exact text of wire traces: first how raw bytes are escaped and cut, then the whole line
 * that puts direction, session, offset and byte count before the quoted text.
 */
#include "kv/network/wire_trace.h"

#include <string>

#include <gtest/gtest.h>

namespace kv::network {
namespace {

TEST(WireTraceEscape, MapsEachByteClass) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control-byte row gives its length of 3 because the literal starts with a NUL, which would
  // otherwise end the string at once.
  const Case cases[] = {
      {"VV\n", "VV\\n"},
      {"VV\r\n", "VV\\r\\n"},
      {"a\tb", "a\\tb"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      {std::string("\x00\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
      {"\x80\xAB\xff", "\\x80\\xab\\xff"},
      {" ~", " ~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_wire_bytes(c.in), c.out) << c.out;
}

TEST(WireTraceEscape, ShowsTwoHundredBytesThenEllipsis) {
  EXPECT_EQ(escape_wire_bytes(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(escape_wire_bytes(std::string(201, 'x')), std::string(200, 'x') + "...");
  // The cut counts input bytes, not escaped characters.
  EXPECT_EQ(escape_wire_bytes(std::string(300, '\n')), [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\\n";
    return s + "...";
  }());
}

TEST(WireTraceLine, FormatsDirectionSessionOffsetLengthAndText) {
  EXPECT_EQ(format_wire_trace("RX", 1, 532'000, "VV\n"), "wire RX [s1] t+0.532ms (3B) \"VV\\n\"");
  EXPECT_EQ(format_wire_trace("TX", 42, 1'234'567'890, "00P\n"),
            "wire TX [s42] t+1234.567ms (4B) \"00P\\n\"");
  // Offsets are nanoseconds cut, not rounded, to whole microseconds: 999 shows as 0.000ms, where
  // rounding would give 0.001ms.
  EXPECT_EQ(format_wire_trace("RX", 7, 999, ""), "wire RX [s7] t+0.000ms (0B) \"\"");
  EXPECT_EQ(format_wire_trace("RX", 7, 5'001'000, "\x80"), "wire RX [s7] t+5.001ms (1B) \"\\x80\"");

  // The byte count stays that of the full frame, 300, though only 200 bytes are shown.
  const std::string long_frame(300, 'A');
  EXPECT_EQ(format_wire_trace("RX", 3, 0, long_frame),
            "wire RX [s3] t+0.000ms (300B) \"" + std::string(200, 'A') + "...\"");
}

}  // namespace
}  // namespace kv::network
