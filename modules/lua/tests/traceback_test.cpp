/*
 * Checks parse_traceback, which finds a line number and message in Lua error text, in three ways.
 * A table fixes the result for whole tracebacks and odd inputs, a generated set of short lines
 * compares the parser with a regular expression, and a five-million-byte message tests size. The
 * tests share no state and can run in any order.
 */
#include "kv/lua/traceback.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kv::lua {
namespace {

TEST(ParseTraceback, FindsTheFirstPosition) {
  struct Case {
    const char* text;
    int line;  // -1: nothing found
    const char* message;
  };
  const Case cases[] = {
      {"[string \"name\"]:3: unexpected symbol", 3, "unexpected symbol"},
      {"C:\\scripts\\filter.lua:7: boom", 7, "boom"},
      {"c:/scripts/filter.lua:8: boom", 8, "boom"},
      {"filter.lua:12: bad\nstack traceback:\n\tfilter.lua:3: in function 'f'", 12, "bad"},
      {"stack traceback:\n\t[C]: in function 'error'\n\t[C]: in ?", -1, ""},
      {"\t[string \"x\"]:4: in function 'f'", -1, ""},
      {"\tfilter.lua:4: in function 'f'", 4, "in function 'f'"},
      {"x.lua:5:   \t", 5, ""},
      {"x.lua:5:", 5, ""},
      {"x.lua:5: msg\r\nnext.lua:6: other", 6, "other"},
      {"x.lua:5:\r", 5, ""},
      {"no position here", -1, ""},
      {"", -1, ""},
      {"[string \"a\"]x:3: m", -1, ""},
      {"x.lua:99999999999999999999: huge", 2147483647, "huge"},
      {"a:b:3: m", -1, ""},
      {"weird[x.lua:3: m", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto location = parse_traceback(c.text);
    if (c.line < 0) {
      // The streamed line is evaluated only when the expectation fails, so an empty optional is
      // not dereferenced.
      EXPECT_FALSE(location.has_value()) << location->line;
    } else {
      ASSERT_TRUE(location.has_value());
      EXPECT_EQ(location->line, c.line);
      EXPECT_EQ(location->message, c.message);
    }
  }
}

// The reading of a line agrees with the expression the format is defined by, on lines short
// enough for a backtracking engine.
TEST(ParseTraceback, AgreesWithTheDefiningExpression) {
  // Group 1 is the line number and group 2 the message, with the white space before it left out.
  const std::regex expression(
      R"(^(?:\[string "[^"]*"\]|[A-Za-z]:[\\/][^:]+|[^:\[]+):(\d+):\s*(.*)$)");
  const std::string pieces[] = {"[string \"a:b\"]",
                                "C:\\x",
                                "d:/y",
                                "C:",
                                "plain",
                                " ",
                                "[",
                                "]",
                                ":",
                                "12",
                                "0",
                                "\t",
                                "\r",
                                "msg",
                                "\"",
                                "a[b"};
  int checked = 0;
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      for (const auto& c : pieces) {
        for (const auto& d : pieces) {
          const std::string line = a + b + c + d;
          std::smatch match;
          const bool expected = std::regex_match(line, match, expression);
          const auto location = parse_traceback(line);
          ASSERT_EQ(location.has_value(), expected) << "[" << line << "]";
          if (expected) {
            ASSERT_EQ(location->message, match[2].str()) << "[" << line << "]";
            // Leading zeros are dropped to match to_string: "012" becomes "12", and "00" keeps its
            // last zero.
            ASSERT_EQ(
                std::to_string(location->line),
                match[1].str().substr(match[1].str().find_first_not_of('0') == std::string::npos
                                          ? match[1].str().size() - 1
                                          : match[1].str().find_first_not_of('0')))
                << "[" << line << "]";
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 16 * 16 * 16 * 16);
}

TEST(ParseTraceback, VeryLongLinesAreFine) {
  const std::string text = "x.lua:3: " + std::string(5'000'000, 'y');
  const auto location = parse_traceback(text);
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->message.size(), 5'000'000U);
}

}  // namespace
}  // namespace kv::lua
