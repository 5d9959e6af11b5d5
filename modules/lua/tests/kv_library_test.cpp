/*
 * Calls the kv library from scripts and compares buffer contents, log entries and error texts with
 * fixed expectations. Scripts run as apply on a frame from make_frame, whose distances start at
 * 1000 and rise by one per step, and the harness collects one log entry per print, kv.log or
 * kv.debug.dump call. Besides buffer arithmetic, the tests pin the size limits of log text, the
 * sensor and clock values, and the protection of the library's own types.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_support.h"

namespace kv::lua {
namespace {

using testing::Harness;
using testing::make_frame;
using testing::message_of;
using testing::module_with;

// Runs `body` as apply over a frame of `steps` steps; returns the error ("" on success).
std::string run_body(Harness& h, const std::string& body, std::size_t steps = 8) {
  // The prefix keeps a load failure apart from an error in apply, so a case that expects "" or a
  // given message cannot pass when the script did not load.
  if (!h.init(module_with(body))) return "init: " + h.init_error;
  auto frame = make_frame(steps);
  return h.run(frame);
}

TEST(KvBuffer, IndexAndValueRules) {
  struct Case {
    const char* body;
    const char* error;  // "" when the run succeeds
  };
  // A string key, even '1', reads as nil, and d.x = 5 is ignored, whereas a number outside 1..8
  // raises. String values are not converted. The index is checked before the value, so [0] = 'x'
  // reports the index; frame.io.outputs does it the other way round. Without records
  // frame.echoes:count() is nil, which the last script merely stores.
  const Case cases[] = {
      {"local d = frame.distances assert(d[1] == 1000 and d[8] == 1007 and #d == 8)", ""},
      {"local d = frame.distances assert(d.x == nil and d['1'] == nil) d.x = 5", ""},
      {"local d = frame.distances assert(d[1.4] == 1000)", ""},
      {"local _ = frame.distances[0]", "kv.buffer: index 0 out of range [1..8]"},
      {"local _ = frame.distances[9]", "kv.buffer: index 9 out of range [1..8]"},
      {"frame.distances[9] = 1", "kv.buffer: index 9 out of range"},
      {"frame.distances[1] = '12'", "kv.buffer: value is not a number"},
      {"frame.distances[1] = 65535.6", "kv.buffer: value 65535.6 out of range"},
      {"frame.distances[0] = 'x'", "kv.buffer: index 0 out of range"},
      {"local c = frame.echoes:count()", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h;
    EXPECT_EQ(message_of(run_body(h, c.body)), c.error);
  }
}

TEST(KvBuffer, EightBitRangeUsesTheValueBeforeRounding) {
  Harness h;
  // The two ends differ: 255.4 is accepted and stored as 255 while 255.6 is refused, but -0.4 is
  // refused although it would round to 0.
  ASSERT_TRUE(h.init(module_with(R"(
    local c = frame.echoes:count()
    c[1] = 255.4
    assert(c[1] == 255)
    local ok, e = pcall(function() c[1] = 255.6 end)
    print(e)
    ok, e = pcall(function() c[1] = -0.4 end)
    print(e))")));
  auto frame = make_frame(2, true);
  ASSERT_EQ(h.run(frame), "");
  ASSERT_EQ(h.log.texts().size(), 2U);
  EXPECT_EQ(message_of(h.log.texts()[0]), "kv.buffer: value 255.6 out of range");
  EXPECT_EQ(message_of(h.log.texts()[1]), "kv.buffer: value -0.4 out of range");
}

TEST(KvBuffer, Functions) {
  Harness h;
  // Unlike an indexed write, fill wraps: 300 in an 8-bit buffer is 300 - 256 = 44, and -1 in a
  // 16-bit one is 65535. clamp does not move values to the nearest limit; those outside become 0,
  // so 0 and 40000 both give 0, while 60 and 30000, the limits themselves, stay.
  ASSERT_TRUE(h.init(module_with(R"(
    local B = kv.buffer
    local c = frame.echoes:count()
    B.fill(c, 300) assert(c[1] == 44 and c[3] == 44)
    local d = B.clone(frame.distances)
    B.fill(d, -1) assert(d[1] == 65535 and frame.distances[1] == 1000)
    d[1] = 0 d[2] = 40000 d[3] = 60 d[4] = 30000
    B.clamp(d, 60, 30000)
    print(d[1], d[2], d[3], d[4])
    local a, b = B.clone(frame.distances), B.clone(frame.distances)
    a[1], b[1] = 0, 10
    a[2], b[2] = 3, 4
    local m = B.clone(a)
    B.mean_into(m, {a, b}, {skip_zero = true}) print(m[1], m[2])
    B.mean_into(m, {a, b}) print(m[1], m[2])
    B.mean_into(m, {}) print(m[1], m[8])
    local x = frame.echoes:position_x(1)
    local y = B.clone(x)
    x[1], y[1] = 3, 4
    local f = B.clone(x)
    B.mean_into(f, {x, y}) print(f[1])
    B.min(a, b) print(a[1], a[2])
    local out = B.clone(a)
    B.max(a, b, out) print(out[1], out[2], a[1])
    B.map(a, function(v, i) if i == 1 then return v + 1 elseif i == 2 then return '5' end end)
    print(a[1], a[2])
    B.map(a, function(v, i) return a[1] + i end) print(a[1], a[2], a[3])
    B.copy(b, a) print(a[1] == b[1], a[8] == b[8])
  )")));
  auto frame = make_frame(8, true);
  ASSERT_EQ(h.run(frame), "");
  // With skip_zero the 0 is left out and 10 alone averages to 10; without it, 0 and 10 give 5. The
  // mean of 3 and 4 is cut to 3 in an integer buffer but stays 3.5 in a float one, and an empty
  // list fills the target with 0. min without a third buffer writes into its first.
  const std::vector<std::string> expected = {
      "0\t0\t60\t30000", "10\t3", "5\t3",    "0\t0",      "3.5", "0\t3",
      "10\t4\t0",        "1\t3",  "2\t4\t5", "true\ttrue"};
  // map keeps the old element when the callback returns something other than a number, so the '5'
  // leaves 3. It writes as it goes, and the callback sees earlier results: a[1] becomes 1 + 1 = 2,
  // then 2 + 2 = 4 and 2 + 3 = 5; the old a[1] would have given 2, 3, 4.
  EXPECT_EQ(h.log.texts(), expected);
}

TEST(KvBuffer, FunctionErrors) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"kv.buffer.copy(frame.distances, frame.echoes:count())",
       "kv.buffer.copy: no overload matches the arguments (expected buffers of one element type)"},
      {"kv.buffer.copy(frame.distances, frame.echoes:distance(1))",
       "kv.buffer.copy: length mismatch"},
      {"kv.buffer.min(frame.distances, frame.echoes:distance(1))",
       "kv.buffer.min: length mismatch (a,b)"},
      {"kv.buffer.max(frame.distances, frame.intensities, frame.echoes:distance(1))",
       "kv.buffer.max: out length mismatch"},
      {"kv.buffer.mean_into(frame.distances, {frame.intensities, 5})",
       "kv.buffer.mean_into: list item 2 is not a buffer"},
      {"kv.buffer.mean_into(frame.distances, {frame.echoes:distance(2)})",
       "kv.buffer.mean_into: length mismatch at item 1"},
      {"kv.buffer.fill(5, 1)",
       "kv.buffer.fill: no overload matches the arguments (expected buffers of one element type)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h;
    ASSERT_TRUE(h.init(module_with(c.body)));
    auto frame = make_frame(8, true);
    // Five echo records against eight distances make the echo buffers shorter, which triggers the
    // length errors. The first case fails on the element type instead, since counts are 8-bit and
    // distances 16-bit.
    frame.result.echoes.resize(5);
    EXPECT_EQ(message_of(h.run(frame)), c.error);
  }
  Harness h;
  ASSERT_TRUE(
      h.init(module_with("kv.buffer.map(frame.distances, function(v, i) "
                         "if i == 3 then error('boom') end return 1 end)")));
  auto frame = make_frame(8);
  const std::string error = h.run(frame);
  EXPECT_NE(error.find("kv.buffer.map: callback error: [string "), std::string::npos) << error;
  EXPECT_NE(error.find(": boom\nstack traceback:"), std::string::npos) << error;
}

TEST(KvLog, PrintAndLevels) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    print("s", 1, true, nil, {})
    print(0.1 + 0.2)
    print(2^53, 42, 3.14159265, 1234567)
    print()
    kv.log.info("i") kv.log.warn("w", 1) kv.log.error("e")
  )")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  ASSERT_EQ(h.log.entries.size(), 7U);
  // Numbers get six significant digits, integers included: 1234567 becomes 1.23457e+06, and 0.1 +
  // 0.2 becomes 0.3. print() without arguments still makes an entry.
  const std::vector<std::string> expected = {"s\t1\ttrue\tnil\t<value>",
                                             "0.3",
                                             "9.0072e+15\t42\t3.14159\t1.23457e+06",
                                             "",
                                             "i",
                                             "w\t1",
                                             "e"};
  EXPECT_EQ(h.log.texts(), expected);
  const std::int32_t levels[] = {0, 0, 0, 0, 0, 1, 2};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(h.log.entries[i].level, levels[i]) << i;
}

// The text of print and kv.log is built only as far as one entry holds it: a script's huge
// strings, many times over, must not make a huge host-side copy.
TEST(KvLog, EntriesAreCutOnACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string degrees;
  // 8190 signs of two bytes take 16380 bytes; one more would end at 16382, past the 16381 left for
  // text when an entry of 16384 ends in the three-byte ellipsis.
  for (int i = 0; i < 8190; ++i) degrees += "\xC2\xB0";
  std::string unpacked;
  while (unpacked.size() + 3 <= 16381) unpacked += "yz\t";
  // The loop stops at 5460 groups, 16380 bytes, so one more letter fits and the cut falls between
  // y and z.
  unpacked += "y";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"a whole entry stays whole", "print(string.rep('a', 16384))", std::string(16384, 'a')},
      {"one byte more is cut", "print(string.rep('a', 16385))", std::string(16381, 'a') + ellipsis},
      // Byte 16381 is the second byte of a degree sign: the cut moves before the sign.
      {"no character is split", "print(string.rep('\\u{b0}', 9000))", degrees + ellipsis},
      // 3 MB each: 30 MB strings took a sanitised build on a hogged machine past the budget.
      {"many huge arguments",
       "local s = string.rep('x', 3e6) print(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, "
       "s, s, s)",
       std::string(16381, 'x') + ellipsis},
      {"an unpacked table",
       "local t = {} for i = 1, 100000 do t[i] = 'yz' end "
       "kv.log.warn(table.unpack(t))",
       unpacked + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_EQ(run_body(h, c.body), "");
    ASSERT_EQ(h.log.entries.size(), 1U);
    EXPECT_EQ(h.log.entries[0].text, c.expected);
  }
}

TEST(KvDebug, DumpTextIsCutLikeAnyEntryAndLongKeysLikeStrings) {
  Harness h;
  // Control characters grow six-fold in JSON, so a dump within its byte budget can still
  // serialise past an entry.
  ASSERT_EQ(run_body(h, R"(
    local t = {} for i = 1, 200 do t[i] = string.rep('\1', 150) end kv.debug.dump(t)
    kv.debug.dump({[string.rep('k', 300)] = 1})
  )"),
            "");
  ASSERT_EQ(h.log.entries.size(), 2U);
  const std::string& dump = h.log.entries[0].text;
  EXPECT_EQ(dump.size(), 16384U);
  // Keys are sorted as text, where [100] comes before [10]. Finding [10] first therefore shows
  // that element 100 is absent: the byte budget ended the dump before it, and the entry limit then
  // cut the text again.
  EXPECT_EQ(dump.rfind(R"({"[10]":"\u0001\u0001)", 0), 0U) << dump.substr(0, 40);
  EXPECT_EQ(dump.substr(dump.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(h.log.entries[1].text, "{\"" + std::string(200, 'k') + "\xE2\x80\xA6\":1}");
}

TEST(KvLog, EmptySinkDropsEverythingQuietly) {
  ScriptRuntime runtime;
  std::string error;
  // The dump of '\xff' raises when a sink is attached, as InvalidUtf8RaisesTheSerialisersMessage
  // shows, but has to pass without one.
  ASSERT_TRUE(runtime.init(module_with("print('x') kv.debug.dump({1, 2}) kv.log.error('y') "
                                       "kv.debug.dump('\\xff')"),
                           testing::generous(), {}, LogSink{}, &error))
      << error;
  auto frame = make_frame(2);
  FrameView view(frame, nullptr);
  EXPECT_TRUE(runtime.run(view));
}

TEST(KvDebug, DumpIsBoundedAndKeepsItsShape) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    kv.debug.dump({x = 1.5, y = {1, 2}})
    local t = {} t.self = t kv.debug.dump(t)
    local deep = {} local cur = deep
    for i = 1, 8 do cur.n = {} cur = cur.n end
    kv.debug.dump(deep)
    kv.debug.dump(string.rep("a", 300))
    kv.debug.dump(string.rep("a", 199) .. "\u{e9}xyz")
    kv.debug.dump(9007199254740993)
    kv.debug.dump(frame, print, nil)
    kv.debug.dump()
    local big = {} for i = 1, 5000 do big[i] = i end
    kv.debug.dump(big)
  )")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  const auto& t = h.log.texts();
  ASSERT_EQ(t.size(), 9U);
  EXPECT_EQ(t[0], R"({"x":1.5,"y":{"[1]":1,"[2]":2}})");
  EXPECT_EQ(t[1], R"({"self":"<cycle>"})");
  // Of the nine nested tables seven are written out, and the eighth becomes <depth>.
  EXPECT_EQ(t[2], R"({"n":{"n":{"n":{"n":{"n":{"n":{"n":"<depth>"}}}}}}})");
  EXPECT_EQ(t[3], "\"" + std::string(200, 'a') + "\xE2\x80\xA6\"");
  // A cut never splits a character: the two-byte e-acute is left out whole.
  EXPECT_EQ(t[4], "\"" + std::string(199, 'a') + "\xE2\x80\xA6\"");
  // This is 2^53 + 1, which a double cannot hold, so the digits survive only if integers stay
  // integers on the way to the text.
  EXPECT_EQ(t[5], "9007199254740993");
  EXPECT_EQ(t[6], "\"<userdata>\"");
  EXPECT_EQ(t[7], "null");
  // Parsing shows that a shortened dump is still complete JSON: entries are left out whole, and
  // more than 100 but fewer than 1000 of the 5000 remain.
  const auto big = nlohmann::json::parse(t[8]);
  EXPECT_GT(big.size(), 100U);
  EXPECT_LT(big.size(), 1000U);
}

TEST(KvDebug, InvalidUtf8RaisesTheSerialisersMessage) {
  Harness h;
  const std::string error = run_body(h, "kv.debug.dump('\\xff')");
  EXPECT_NE(error.find("[json.exception.type_error.316] invalid UTF-8 byte"), std::string::npos)
      << error;
}

TEST(KvSensorAndTime, ComeFromTheSnapshotAndTheSteadyClock) {
  Harness h;
  SensorSnapshot sensor;
  // 1081 differs from the two steps of the frame below, which shows that kv.sensor reads the
  // snapshot. The angles are multiples of a quarter, exact in float and double, so they print
  // without rounding noise.
  sensor.step_count = 1081;
  sensor.angle_min_rad = -2.25f;
  sensor.angle_max_rad = 2.25f;
  sensor.step_angle_rad = 0.25f;
  sensor.max_range_mm = 30000;
  ASSERT_TRUE(h.init(module_with(R"(
    local s = kv.sensor
    print(math.type(s.step_count), s.step_count, s.angle_min_rad, s.angle_max_rad,
          s.step_angle_rad, math.type(s.max_range_mm), s.max_range_mm)
    local t0 = kv.time.now_us() local t1 = kv.time.now_us()
    print(math.type(t0), t1 >= t0)
  )"),
                     testing::generous(), sensor));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  EXPECT_EQ(h.log.texts(),
            (std::vector<std::string>{"integer\t1081\t-2.25\t2.25\t0.25\tinteger\t30000",
                                      "integer\ttrue"}));
}

TEST(KvTypes, MetatablesAreNotReachableAndNothingIsConstructible) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    print(getmetatable(frame), getmetatable(frame.distances), type(kv_buf_u16), type(kv_frame_view))
    kv_buf_u16.__index = function() return 42 end
    kv_frame_view.__index = function() return 42 end
    print(frame.distances[1], frame.step_count, kv_buf_u16.new, kv_io_view.new)
    print(pcall(setmetatable, frame, {}))
  )")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  ASSERT_EQ(h.log.texts().size(), 3U);
  EXPECT_EQ(h.log.texts()[0], "false\tfalse\ttable\ttable");
  // Replacing __index in the global type tables must not reach the objects: the reads still give
  // 1000 and 2, not 42. new is nil, so a script has no constructor to call.
  EXPECT_EQ(h.log.texts()[1], "1000\t2\tnil\tnil");
  EXPECT_EQ(h.log.texts()[2],
            "false\tbad argument #1 to 'setmetatable' (table expected, got kv_frame_view)");
}

}  // namespace
}  // namespace kv::lua
