#include "kv/core/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// An array of `count` small objects, then `last`.
std::string siblings_then(std::size_t count, const std::string& last) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += R"({"i": [)" + std::to_string(i) + "]}, ";
  return text + last + "]";
}

std::string failure_of(const std::string& text) {
  try {
    const json ignored = kv::core::parse_json_text(text);
  } catch (const json::exception& e) {  // what every reader catches
    return e.what();
  }
  return "parsed";
}

TEST(ParseJsonText, ParsesLikeTheLibraryUpToTheDepthBound) {
  const std::string text = R"({"a": [1, 2.5, "x", null, true, {"b": {}}], "c": -3})";
  EXPECT_EQ(kv::core::parse_json_text(text), json::parse(text));
  EXPECT_EQ(kv::core::parse_json_text(nested_arrays(256)), json::parse(nested_arrays(256)));
  EXPECT_EQ(kv::core::parse_json_text(nested_objects(256)), json::parse(nested_objects(256)));
  // Scalars at the top, empty containers, repeated keys (the last wins), members after a closed
  // container, and long runs of siblings build the library's own value.
  for (const std::string& text : std::vector<std::string>{
           "3", "-7", "18446744073709551615", "\"s\\u00e9\"", "null", "[]", "{}", "[[], {}, [[]]]",
           R"({"k": 1, "k": [2], "m": {"n": {}}, "o": "p"})",
           R"([{"a": [1, {"b": null}]}, 2, [3]])", siblings_then(10'000, "{}")}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(kv::core::parse_json_text(text), json::parse(text));
  }
}

// A million nested brackets parse in a few megabytes, and then overflow the stack of the first
// copy or dump: the reader refuses them as malformed instead.
TEST(ParseJsonText, RefusesDeeperNestingAndKeepsTheLibrarysOwnErrors) {
  for (const std::string& text : {nested_arrays(257), nested_objects(257), nested_arrays(1'000'000),
                                  R"({"transformers": )" + nested_arrays(300) + "}",
                                  // The bound counts open containers only: closed siblings before
                                  // a deep one do not hide it.
                                  siblings_then(10'000, nested_objects(256))}) {
    EXPECT_EQ(failure_of(text), "JSON text nests deeper than 256 levels") << text.substr(0, 40);
  }
  // Everything else fails as the library's own parse fails, with its text.
  for (const std::string text : {"[1] x", "[1e400]", "", "{\"a\" 1}"}) {
    std::string library;
    try {
      const json ignored = json::parse(text);
    } catch (const json::exception& e) {
      library = e.what();
    }
    ASSERT_FALSE(library.empty()) << text;
    EXPECT_EQ(failure_of(text), library) << text;
  }
}

TEST(ParseJsonText, SkipsCommentsOnlyWhenAsked) {
  const std::string text = "// note\n[1]";
  EXPECT_NE(failure_of(text), "parsed");
  EXPECT_EQ(kv::core::parse_json_text(text, true), json::array({1}));
}

}  // namespace
