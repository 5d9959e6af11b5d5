/*
 * Checks the text helpers on plain, multi-byte and malformed input: ASCII lower-casing, UTF-8
 * decoding and repair, escaping for logs and clipping for messages. The helpers are called
 * independently of each other, mostly with byte escapes so that the exact input is visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kv/core/strings.h"

TEST(StringsTest, ToLowerAsciiChangesOnlyAsciiCapitals) {
  // The literal is split because "B" is a hex digit and would otherwise be read as part of the
  // \x84 escape. The two leading bytes encode a capital letter outside ASCII, which must stay as
  // it is.
  EXPECT_EQ(kv::core::to_lower_ascii("\xC3\x84"
                                     "B_c"),
            "\xC3\x84"
            "b_c");
  EXPECT_EQ(kv::core::to_lower_ascii("ZEVA 2.0"), "zeva 2.0");
  EXPECT_EQ(kv::core::to_lower_ascii(""), "");
}

TEST(StringsTest, Utf8ToWideDecodesAndReplacesInvalidSequences) {
  EXPECT_EQ(kv::core::utf8_to_wide(""), L"");
  EXPECT_EQ(kv::core::utf8_to_wide("a\xC3\x84\xE2\x82\xAC"), L"a\u00C4\u20AC");
  // Expects one wide character for a code point above U+FFFF, which needs a wchar_t of 32 bits, as
  // on Linux.
  EXPECT_EQ(kv::core::utf8_to_wide("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
  EXPECT_EQ(kv::core::utf8_to_wide("a\xFFz"), L"a\uFFFDz");
  // With no valid character at all the result is empty, unlike the stray byte between "a" and "z"
  // above, which becomes U+FFFD.
  EXPECT_EQ(kv::core::utf8_to_wide("\xFF\xFE"), L"");
  EXPECT_EQ(kv::core::utf8_to_wide("\xC3"), L"");  // truncated sequence, nothing valid
}

TEST(StringsTest, ToValidUtf8ReplacesEachStrayByteAndKeepsValidText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Replacement goes byte by byte, not by sequence: a three-byte surrogate gives three marks. The
  // control byte case passes its length, since a plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"MSR-3A a\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80",
       "MSR-3A a\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"a\xFF\xFEz", "a" + r + r + "z"},
      {"\xC3", r},                                           // cut short
      {"\xC0\xAF", r + r},                                   // overlong
      {"\xED\xA0\x80", r + r + r},                           // surrogate
      {"\xE2\x82x", r + r + "x"},                            // sequence broken by an ASCII byte
      {std::string("\0\x01", 2), std::string("\0\x01", 2)},  // control bytes are valid UTF-8
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(kv::core::to_valid_utf8(text), expected) << ::testing::PrintToString(text);
  }
}

TEST(StringsTest, EscapeForLogKeepsPrintableAndEscapesTheRest) {
  // Each string is given with its length where it contains a NUL. Bytes without a short escape
  // become \x and two lower-case hex digits; quotes and backslashes get a backslash.
  EXPECT_EQ(kv::core::escape_for_log("VV\r\n"), "VV\\r\\n");
  EXPECT_EQ(kv::core::escape_for_log(std::string("a\0\x80\xff\"\\", 6)),
            "a\\x00\\x80\\xff\\\"\\\\");
}

TEST(StringsTest, ClipForMessageCutsLongTextOnACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes and leaves out the ellipsis. In "ab", euro sign, "z" a cut at 4 would
  // fall after two of the sign's three bytes, so it moves back to 2.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},                            // at the limit: unchanged, no ellipsis
      {"abcde", 4, "abcd" + ellipsis},                // one past it
      {"ab" + euro + "z", 4, "ab" + ellipsis},        // the cut would split the euro sign
      {"abc" + euro, 4, "abc" + ellipsis},            // the euro sign starts right at the cut
      {"a" + euro + "zz", 4, "a" + euro + ellipsis},  // the euro sign ends right at the cut
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80" + ellipsis},  // not UTF-8: cut as is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::core::clip_for_message(c.text, c.limit), c.expected)
        << ::testing::PrintToString(c.text);
  }
}

TEST(StringsTest, ClipForMessageKeepsTwoHundredBytesOfAHugeValue) {
  const std::string huge(50'000'000, 'p');
  const std::string clipped = kv::core::clip_for_message(huge);
  EXPECT_EQ(clipped, std::string(200, 'p') + "\xE2\x80\xA6");
  // Exactly 200 bytes, the default limit, pass through without an ellipsis.
  EXPECT_EQ(kv::core::clip_for_message(std::string(200, 'q')), std::string(200, 'q'));
}
