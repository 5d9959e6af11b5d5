#include "kv/core/json_text.h"

#include <gtest/gtest.h>

#include <string>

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
}

// A million nested brackets parse in a few megabytes, and then overflow the stack of the first
// copy or dump: the reader refuses them as malformed instead.
TEST(ParseJsonText, RefusesDeeperNestingAndKeepsTheLibrarysOwnErrors) {
  for (const std::string& text : {nested_arrays(257), nested_objects(257), nested_arrays(1'000'000),
                                  R"({"transformers": )" + nested_arrays(300) + "}"}) {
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
