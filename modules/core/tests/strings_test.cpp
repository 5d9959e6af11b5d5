#include <gtest/gtest.h>

#include "kv/core/strings.h"

TEST(StringsTest, ToLowerAsciiChangesOnlyAsciiCapitals) {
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
  EXPECT_EQ(kv::core::utf8_to_wide("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
  EXPECT_EQ(kv::core::utf8_to_wide("a\xFFz"), L"a\uFFFDz");
  EXPECT_EQ(kv::core::utf8_to_wide("\xFF\xFE"), L"");
  EXPECT_EQ(kv::core::utf8_to_wide("\xC3"), L"");  // truncated sequence, nothing valid
}

TEST(StringsTest, EscapeForLogKeepsPrintableAndEscapesTheRest) {
  EXPECT_EQ(kv::core::escape_for_log("VV\r\n"), "VV\\r\\n");
  EXPECT_EQ(kv::core::escape_for_log(std::string("a\0\x80\xff\"\\", 6)),
            "a\\x00\\x80\\xff\\\"\\\\");
}
