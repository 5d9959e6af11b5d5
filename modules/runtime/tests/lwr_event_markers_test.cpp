// Event markers are read off their JSON text by the reader's own reading, which takes no memory
// but the markers': it must read every text as a JSON document of it does.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/replay/lwr_reader.h"

namespace {

using Marker = kv::replay::LwrRecording::EventMarker;
using namespace std::string_literals;

// The markers as a JSON document of the text gives them.
std::vector<Marker> markers_by_document(const std::string& text) {
  // With exceptions turned off, a faulty text gives a discarded value instead of a throw, and the
  // test below turns that into an empty list. The parser takes a NUL between tokens as the end of
  // the text, so what follows a complete array and a NUL is ignored, while a NUL at the very start
  // leaves nothing to parse.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  std::vector<Marker> out;
  if (doc.is_discarded() || !doc.is_array()) return out;
  // A missing member and one of another type both read as empty text, so "label":7 is no error and
  // the marker is kept.
  const auto text_of = [](const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Anything but a whole number from 0 up reads as 0. That covers -5, 1.5 and the text "12", and
  // also 1e3, which the parser holds as a floating-point value. 18446744073709551616 is one too
  // large for 64 bits, becomes floating-point as well and so also gives 0.
  const auto number_of = [](const nlohmann::json& o, const char* key) -> std::uint64_t {
    const auto it = o.find(key);
    if (it == o.end()) return 0;
    // Must come before the signed test, because is_number_integer is true for unsigned values too.
    // Read as signed, 18446744073709551615 would turn into -1 and be lost.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
  };
  for (const auto& e : doc) {
    // Elements such as 5, "x" or a nested array add no marker. An object without any known member
    // still adds one, with empty texts and zeros.
    if (!e.is_object()) continue;
    Marker m;
    m.id = text_of(e, "id");
    m.kind = text_of(e, "kind");
    m.label = text_of(e, "label");
    m.severity = text_of(e, "severity");
    m.wall_time = text_of(e, "wall_time");
    // Keeps the low 32 bits: 4294967297 becomes 1. The reader has to wrap in the same way and not
    // clamp.
    m.sensor_uptime_ms = static_cast<std::uint32_t>(number_of(e, "sensor_uptime_ms"));
    m.frame_index = number_of(e, "frame_index");
    out.push_back(std::move(m));
  }
  return out;
}

// Reads the text in both ways and compares the markers field by field. The texts go into the
// failure messages, since one helper serves all cases.
void expect_same_markers(const std::string& text) {
  kv::replay::LwrRecording r;
  // Present beforehand so that the reader must replace the list and not add to it. For a text with
  // a fault the expected list is empty, so this marker has to go then too.
  r.event_markers.push_back(Marker{"stale", "", "", "", "", 1, 2});
  kv::replay::apply_event_section(r, "kvEventMarkers", text);
  const auto expected = markers_by_document(text);
  // Ends the helper when the counts differ, as the loop would otherwise index past the shorter
  // list.
  ASSERT_EQ(r.event_markers.size(), expected.size()) << "text: " << text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Marker& a = r.event_markers[i];
    const Marker& b = expected[i];
    EXPECT_EQ(a.id, b.id) << text;
    EXPECT_EQ(a.kind, b.kind) << text;
    EXPECT_EQ(a.label, b.label) << text;
    EXPECT_EQ(a.severity, b.severity) << text;
    EXPECT_EQ(a.wall_time, b.wall_time) << text;
    EXPECT_EQ(a.sensor_uptime_ms, b.sensor_uptime_ms) << text;
    EXPECT_EQ(a.frame_index, b.frame_index) << text;
  }
}

TEST(LwrEventMarkersTest, ReadAsTheirJsonDocumentReadsThem) {
  const std::string cases[] = {
      // As the event recorder writes them.
      R"([{"id":"m1","kind":"trigger","label":"door","severity":"warn",)"
      R"("wall_time":"2025-03-07 14:05:09.042","sensor_uptime_ms":1500,"frame_index":12}])",
      "[]",
      " \t\r\n[ ] \n",
      "\xEF\xBB\xBF[{\"id\":\"bom\"}]",
      "\xEF\xBB[{\"id\":\"half a bom\"}]",
      "[{\"id\":\"a\"}]\0trailing after a NUL"s,
      "[{\"id\":\"a\"},\0]"s,
      "\0[{\"id\":\"a\"}]"s,
      "[{\"id\":\"a\0b\"}]"s,
      "[{\"id\":\"a\"}] x",
      "[{\"id\":\"a\"},]",
      "[{\"id\":\"a\"} {\"id\":\"b\"}]",
      "[{\"id\":\"a\",}]",
      "[{\"id\" \"a\"}]",
      "[{\"id\":\"a\"}",
      "{\"id\":\"not an array\"}",
      "\"text\"",
      "",
      // Members: repeated, of other types, escaped names, nested values.
      R"([{"id":"first","id":"last","label":7,"kind":null,"severity":true,"wall_time":[1]}])",
      R"([{"\u0069d":"escaped name","lab\u0065l":"x\ty\u00e9\ud83d\ude00"}])",
      R"([{"id":{"id":"inner"},"label":"after"},{"label":{"a":[{"id":"deep"}]}}])",
      R"([{"frame_index":18446744073709551615,"sensor_uptime_ms":4294967297}])",
      R"([{"frame_index":18446744073709551616,"sensor_uptime_ms":-5}])",
      R"([{"frame_index":-0,"sensor_uptime_ms":1.5}])",
      R"([{"frame_index":1e3,"sensor_uptime_ms":"12"}])",
      R"([{"frame_index":0,"sensor_uptime_ms":0}, 5, "x", [ {"id":"in array"} ], null])",
      // Faults a document refuses, each of which leaves no markers.
      R"([{"id":"\ud800"}])",
      R"([{"id":"\udc00"}])",
      R"([{"id":"\ud800\u0041"}])",
      R"([{"id":"\x"}])",
      R"([{"id":"\u12G4"}])",
      "[{\"id\":\"tab\tinside\"}]",
      "[{\"id\":\"\xC3\"}]",
      "[{\"id\":\"\xC0\xAF\"}]",
      "[{\"id\":\"\xE0\x80\x80\"}]",
      "[{\"id\":\"\xED\xA0\x80\"}]",
      "[{\"id\":\"\xF4\x90\x80\x80\"}]",
      "[{\"id\":\"\xF0\x9F\x98\x80 ok\"}]",
      "[{\"id\":\"\x7F ok\"}]",
      "[\xFF]",
      R"([01])",
      R"([-])",
      R"([1.])",
      R"([.5])",
      R"([1e])",
      R"([1e+])",
      R"([+1])",
      R"([tru])",
      R"([nul])",
      R"([falsey])",
      "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]",
      "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]",
  };
  for (const auto& c : cases) expect_same_markers(c);
}

// Texts made at random of the pieces JSON is made of, and valid documents with bytes taken
// out or put in: read alike, every one.
TEST(LwrEventMarkersTest, RandomTextsReadAsTheirDocumentReadsThem) {
  // Whole tokens and not single characters, so that random rows often come close to valid JSON.
  // Among them are the names the reader looks for, an unpaired surrogate, a byte that is not UTF-8
  // and a control character. The NUL is built by length, as a literal would give an empty string.
  const std::vector<std::string> pieces = {"[",
                                           "]",
                                           "{",
                                           "}",
                                           ",",
                                           ":",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\"id\"",
                                           "\"label\"",
                                           "\"frame_index\"",
                                           "\"sensor_uptime_ms\"",
                                           "\"x\"",
                                           "\"\\u0069d\"",
                                           "\"\\ud83d\\ude00\"",
                                           "\"\\ud800\"",
                                           "\"\xC3\xA9\"",
                                           "\"\xFF\"",
                                           "1",
                                           "-1",
                                           "0",
                                           "1.5",
                                           "2e3",
                                           "18446744073709551616",
                                           "true",
                                           "null",
                                           "false",
                                           std::string(1, '\0'),
                                           "\"a\\\"b\"",
                                           "\"\\\\\"",
                                           "\x01"};
  // The fixed seed, with plain remainders instead of library distributions, gives the same texts
  // on every run and platform, so a failure can be repeated.
  std::mt19937 random(20250307);
  // Gives two markers when left unedited: the nested object under "extra" and the trailing 7 and
  // "y" add none.
  const std::string valid =
      R"([{"id":"m1","kind":"trigger","label":"door \u00e9","severity":"warn",)"
      R"("wall_time":"2025-03-07","sensor_uptime_ms":1500,"frame_index":12},)"
      R"({"id":"m2","frame_index":3,"extra":[1,{"id":"x"}]}, 7, "y"])";
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    if (n % 2 == 0) {
      // Starts with a bracket because only an array can give markers. With a count of 0 the text
      // stays a lone bracket, which is a fault.
      text = "[";
      const int count = static_cast<int>(random() % 24);
      for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    } else {
      text = valid;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < edits; ++i) {
        // The position may equal the size, so a piece can also be put in at the end. Nothing can
        // be erased there, and the edit then becomes an insertion.
        const std::size_t at = random() % (text.size() + 1);
        if (random() % 2 == 0 && at < text.size())
          text.erase(at, 1);
        else
          text.insert(at, pieces[random() % pieces.size()]);
      }
    }
    expect_same_markers(text);
    // Stops at the first text that reads differently, so one fault in the reader does not fill the
    // log with thousands of reports.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
