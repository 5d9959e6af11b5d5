/*
 * Checks how a --transformer-config file or a scenario becomes a chain of stages, and how script
 * output reaches the log. In the chain tests a JSON specification goes through
 * build_headless_chain; where Lua stages are run, prepare_lua_stages follows before a frame is
 * applied. The log checks read the process-wide LogBuffer, by a count taken before a step or by
 * its newest lines, so any other writer in between would upset them. The tests without the fixture
 * need neither the registered transformers nor the temporary directory.
 */
#include "kv/headless/chain_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/headless/scenario.h"
#include "kv/lua/lua_transformer.h"
#include "kv/lua/spdlog_log_sink.h"
#include "kv/transformers/builtin_transformers.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::last_log_line;
using kv::headless::testing::log_count;
using kv::headless::testing::write_file;
using nlohmann::json;

// A stage that remembers the geometry it was given, to see which stages the set-up reaches.
class GeometryProbe final : public kv::simulation::ITransformer,
                            public kv::simulation::ISensorAware {
 public:
  // The factory, the codec and the "type" key in the specifications must all use this same name,
  // or the probe is not found.
  static constexpr std::string_view kTypeName = "headless_geometry_probe";
  std::string_view type_name() const override { return kTypeName; }
  void apply(kv::devices::ScanFrame&) override {}
  void set_sensor(kv::simulation::SensorGeometry geometry) override { geometry_ = geometry; }
  // Stays empty until set_sensor() is called, so a stage that was never reached differs from one
  // that was given a default geometry.
  std::optional<kv::simulation::SensorGeometry> geometry_;
};

class ChainSetupTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture, and fills process-wide registries. The Lua
  // transformer is not registered here; the tests that need it do that themselves.
  static void SetUpTestSuite() {
    kv::transformers::register_builtin_transformers();
    kv::transformers::TransformerRegistry::instance().register_factory(
        std::string(GeometryProbe::kTypeName), [] { return std::make_unique<GeometryProbe>(); });
    // The probe has no parameters: it writes an empty object and accepts whatever it reads.
    kv::transformers::Codec codec;
    codec.to_json = [](const kv::simulation::ITransformer&) { return json::object(); };
    codec.from_json = [](kv::simulation::ITransformer&, const json&) { return true; };
    kv::transformers::ParamCodecRegistry::instance().register_codec(
        std::string(GeometryProbe::kTypeName), codec);
  }

  // GoogleTest builds a new fixture for each test, so files written by one test are not seen
  // through another's dir_.
  kv::test::TempDir dir_;
};

Scenario scenario_with(std::vector<json> transformers) {
  Scenario s;
  s.transformers = std::move(transformers);
  return s;
}

TEST_F(ChainSetupTest, SpecificationComesFromTheConfigFileElseTheScenario) {
  write_file(dir_.path() / "array.json", R"([{"type": "median", "params": {"window": 3}}])");
  write_file(dir_.path() / "object.json", R"({"type": "median"})");
  // The bare 1 is no valid stage. It shows that chain_spec_for passes a scenario's entries on
  // without checking them.
  const auto from_scenario = scenario_with({json{{"type", "average"}}, json(1)});
  const auto empty_scenario = scenario_with({});
  const std::string array_path = (dir_.path() / "array.json").string();
  const std::string object_path = (dir_.path() / "object.json").string();

  struct Case {
    const char* name;
    std::string config;
    const Scenario* scenario;
    json expected;
  };
  // With neither source the result is an empty array, but a scenario that has no stages gives
  // null. A config file's JSON comes back unchanged, even when it is a lone object rather than an
  // array.
  const Case cases[] = {
      {"nothing", "", nullptr, json::array()},
      {"config array", array_path, nullptr,
       json::parse(R"([{"type": "median", "params": {"window": 3}}])")},
      {"config object kept as it is", object_path, nullptr, json::parse(R"({"type": "median"})")},
      {"config wins over scenario", array_path, &from_scenario,
       json::parse(R"([{"type": "median", "params": {"window": 3}}])")},
      {"scenario stages", "", &from_scenario, json::parse(R"([{"type": "average"}, 1])")},
      {"scenario without stages", "", &empty_scenario, json(nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these cases may log anything; the count is taken anew for each one.
    const auto before = log_count();
    EXPECT_EQ(chain_spec_for(c.config, c.scenario), c.expected);
    EXPECT_EQ(log_count(), before) << last_log_line();
  }
}

// The two failures give different values: a file that cannot be opened yields an empty array, one
// that does not parse yields null. The scenario holds a valid median stage, so a fallback to it
// would show in either result.
TEST_F(ChainSetupTest, UnreadableConfigWarnsAndNeverFallsBackToTheScenario) {
  const auto from_scenario = scenario_with({json{{"type", "median"}, {"params", {{"window", 3}}}}});
  const std::string missing = (dir_.path() / "missing.json").string();

  EXPECT_EQ(chain_spec_for(missing, &from_scenario), json::array());
  EXPECT_EQ(last_log_line(), "[warning] [kv] could not open --transformer-config '" + missing +
                                 "'; no chain installed");

  write_file(dir_.path() / "brace.json", "{");
  EXPECT_EQ(chain_spec_for((dir_.path() / "brace.json").string(), &from_scenario), json(nullptr));
  // Part of this text is nlohmann::json's own parse message, so a library release that words it
  // differently changes the expected line.
  EXPECT_EQ(last_log_line(),
            "[warning] [kv] --transformer-config parse error: [json.exception.parse_error.101] "
            "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
            "end of input; expected string literal; no chain installed");
}

TEST_F(ChainSetupTest, SpecificationsThatAreNotArraysBuildNoStagesSilently) {
  // The last object would be a valid stage inside an array. On its own it is not taken as a chain
  // of one.
  for (const json& spec : {json(nullptr), json::object(), json::parse(R"({"type": "median"})")}) {
    SCOPED_TRACE(spec.dump());
    const auto before = log_count();
    const auto built = build_headless_chain(spec, {});
    EXPECT_TRUE(built.stages.empty());
    EXPECT_EQ(log_count(), before);
  }
}

// The tail of each of the newest `count` log lines, oldest first, without time stamps.
std::vector<std::string> last_messages(std::size_t count) {
  const auto lines = kv::core::LogBuffer::instance()->snapshot().lines;
  std::vector<std::string> out;
  // The min() keeps the unsigned subtraction from wrapping: with 3 lines and a count of 4 the loop
  // starts at 0. The result then has fewer than `count` entries, which matters to callers that
  // index it.
  for (std::size_t i = lines.size() - std::min(count, lines.size()); i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    // The first "] " closes the time stamp, so the level and logger name stay in the text.
    out.push_back(text.substr(text.find("] ") + 2));
  }
  return out;
}

TEST_F(ChainSetupTest, LuaStagesLogUnderTheirOwnIndexAndSeeTheGeometry) {
  // Both Lua tests call this, so registering twice in one process has to work.
  kv::lua::register_lua_transformer();
  // Each apply() writes two lines, one at info level from print and one warning from kv.log.warn,
  // so two stages account for the four messages read below.
  const std::string script =
      "return {apply = function(self, frame) print(kv.sensor.step_count, "
      "kv.sensor.max_range_mm, #frame.distances) kv.log.warn('w') end}";
  // The disabled fourth entry is not built, which leaves average, lua, median, lua at positions 0
  // to 3. The log labels count Lua stages only, so positions 1 and 3 appear as chain 0 and chain
  // 1.
  const json spec = {
      {{"type", "average"}, {"params", {{"window", 3}}}},
      {{"type", "lua"}, {"params", {{"script", script}}}},
      {{"type", "median"}, {"params", {{"window", 3}}}},
      {{"type", "lua"}, {"enabled", false}, {"params", {{"script", script}}}},
      {{"type", "lua"}, {"params", {{"script", script}}}},
  };
  kv::simulation::SensorGeometry geometry;
  geometry.step_count = 5;
  geometry.max_range_mm = 4000;
  auto built = build_headless_chain(spec, geometry);
  ASSERT_EQ(built.stages.size(), 4U);
  // Counted after the build, so that only prepare_lua_stages is held to being silent when no stage
  // asks for the unsafe library.
  const auto before = log_count();
  prepare_lua_stages(built.stages, geometry, dir_.path().string(), false);
  EXPECT_EQ(log_count(), before);

  kv::devices::ScanFrame frame;
  // Five distances make the script's third printed value 5. The first two, 5 and 4000, come from
  // the sensor geometry.
  frame.result.distances.assign(5, 1000);
  built.stages[1]->apply(frame);
  built.stages[3]->apply(frame);
  // The log shows the script's text as it wrote it, tabs included.
  EXPECT_EQ(last_messages(4),
            (std::vector<std::string>{
                "[info] [kv] lua[chain 0]: 5\t4000\t5", "[warning] [kv] lua[chain 0]: w",
                "[info] [kv] lua[chain 1]: 5\t4000\t5", "[warning] [kv] lua[chain 1]: w"}));
  // The stage is held through its base type; script_dir() and error_count() exist on the Lua
  // class, hence the cast.
  const auto* lua = dynamic_cast<kv::lua::LuaTransformer*>(built.stages[3].get());
  ASSERT_NE(lua, nullptr);
  EXPECT_EQ(lua->script_dir(), dir_.path().string());
  EXPECT_EQ(lua->error_count(), 0);
}

// The full library needs both the stage's own allow_unsafe_stdlib and the command line's flag.
// With just one of them the script stays sandboxed.
TEST_F(ChainSetupTest, UnsafeStdlibFromAFileNeedsTheCommandLinesOptIn) {
  kv::lua::register_lua_transformer();
  const std::string script =
      "return {apply = function() print(io ~= nil and 'unsafe' or 'sandboxed') end}";
  const json spec = {
      {{"type", "median"}, {"params", {{"window", 3}}}},
      {{"type", "lua"}, {"params", {{"script", script}}}},
      {{"type", "lua"}, {"params", {{"script", script}, {"allow_unsafe_stdlib", true}}}}};
  // The chain is built again for each pass, so nothing the first preparation set carries over to
  // the second.
  for (const bool opt_in : {false, true}) {
    SCOPED_TRACE(opt_in);
    auto built = build_headless_chain(spec, {});
    const auto before = log_count();
    prepare_lua_stages(built.stages, {}, "", opt_in);
    // Exactly one warning: the stage that asks gets it with or without the opt-in, and the plain
    // Lua stage gets none.
    ASSERT_EQ(log_count(), before + 1);
    EXPECT_EQ(last_log_line(),
              opt_in ? "[warning] [kv] lua[chain 1]: the script runs with the unsafe standard "
                       "library (io, os, require, load) because --allow-unsafe-lua was given"
                     : "[warning] [kv] lua[chain 1]: the stage asks for the unsafe standard "
                       "library; the script runs sandboxed (start with --allow-unsafe-lua to "
                       "allow it)");
    kv::devices::ScanFrame frame;
    // This stage never asked for the unsafe library, so it stays sandboxed even in the pass where
    // the flag is given.
    built.stages[1]->apply(frame);
    EXPECT_EQ(last_log_line(), "[info] [kv] lua[chain 0]: sandboxed");
    built.stages[2]->apply(frame);
    EXPECT_EQ(last_log_line(),
              opt_in ? "[info] [kv] lua[chain 1]: unsafe" : "[info] [kv] lua[chain 1]: sandboxed");
  }
}

TEST_F(ChainSetupTest, GeometryAwareStagesGetTheGeometry) {
  kv::simulation::SensorGeometry geometry;
  geometry.step_count = 11;
  geometry.angle_min_rad = -1.0F;
  geometry.angle_max_rad = 1.0F;
  geometry.step_angle_rad = 0.2F;
  geometry.max_range_mm = 4000;
  const auto built = build_headless_chain(
      json::parse(
          R"([{"type": "headless_geometry_probe"}, {"type": "median", "params": {"window": 3}},
                      {"type": "headless_geometry_probe", "enabled": false},
                      {"type": "headless_geometry_probe"}])"),
      geometry);
  ASSERT_EQ(built.stages.size(), 3U);
  // The disabled probe is left out, so the probes sit at 0 and 2 with the median between them.
  for (const std::size_t i : {0U, 2U}) {
    const auto* probe = dynamic_cast<GeometryProbe*>(built.stages[i].get());
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->geometry_.has_value());
    EXPECT_EQ(probe->geometry_->step_count, 11);
    // Exact float comparison works here because the values should arrive as they were set, with no
    // arithmetic on the way.
    EXPECT_EQ(probe->geometry_->angle_min_rad, -1.0F);
    EXPECT_EQ(probe->geometry_->angle_max_rad, 1.0F);
    EXPECT_EQ(probe->geometry_->step_angle_rad, 0.2F);
    EXPECT_EQ(probe->geometry_->max_range_mm, 4000);
  }
}

// Both end steps count, so 0 to 1080 gives 1080 - 0 + 1 = 1081 steps. Angles are measured from the
// front step: (0 - 540) * 0.25 degrees is -135 degrees, and the last step lies at +135.
TEST(SensorGeometryFor, FollowsTheProfileSteps) {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.geometry.first_step = 0;
  profile.geometry.last_step = 1080;
  profile.geometry.front_step = 540;
  profile.geometry.angular_resolution_deg = 0.25F;
  profile.range.max_mm = 10000;
  auto g = sensor_geometry_for(profile);
  // Kept in float, as the results are compared exactly; a double here could differ in the last
  // bits.
  const float step = 0.25F * 0.017453292F;
  EXPECT_EQ(g.step_count, 1081);
  EXPECT_EQ(g.step_angle_rad, step);
  EXPECT_EQ(g.angle_min_rad, -540.0F * step);
  EXPECT_EQ(g.angle_max_rad, 540.0F * step);
  EXPECT_EQ(g.max_range_mm, 10000);

  // A last step just below the first gives 99 - 100 + 1 = 0 steps. The angles still follow the
  // formula, 100 - 540 = -440 and 99 - 540 = -441, so the maximum ends up below the minimum.
  profile.geometry.first_step = 100;
  profile.geometry.last_step = 99;
  g = sensor_geometry_for(profile);
  EXPECT_EQ(g.step_count, 0);
  EXPECT_EQ(g.angle_min_rad, -440.0F * step);
  EXPECT_EQ(g.angle_max_rad, -441.0F * step);
}

TEST(ScriptDirectoryFor, PrefersTheScenarioFolder) {
  EXPECT_EQ(script_directory_for("/a/b/s.json", "/c/t.json"), "/a/b");
  EXPECT_EQ(script_directory_for("", "/c/t.json"), "/c");
  // A scenario path without a folder gives an empty directory. The config file's folder is used
  // only when the scenario path itself is empty.
  EXPECT_EQ(script_directory_for("s.json", "/c/t.json"), "");
  EXPECT_EQ(script_directory_for("", ""), "");
}

TEST(SpdlogLogSink, LogsTheThreeLevelsAndDropsTheRest) {
  // The number given to the sink becomes the index in the "lua[chain 7]" label.
  const auto sink = kv::lua::make_spdlog_log_sink(7);
  struct Case {
    std::int32_t level;
    const char* expected;  // empty: nothing is logged
  };
  const Case cases[] = {
      {0, "[info] [kv] lua[chain 7]: hello"},
      {1, "[warning] [kv] lua[chain 7]: hello"},
      {2, "[error] [kv] lua[chain 7]: hello"},
      {3, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const auto before = log_count();
    sink(kv::lua::LogEntry{c.level, "hello"});
    // An empty expectation means that the level, above 2 or below 0, must leave the log untouched.
    if (*c.expected == '\0') {
      EXPECT_EQ(log_count(), before);
    } else {
      EXPECT_EQ(log_count(), before + 1);
      EXPECT_EQ(last_log_line(), c.expected);
    }
  }
  // A script cannot forge a second log line.
  sink(kv::lua::LogEntry{0, "x\n[error] fake"});
  EXPECT_EQ(last_log_line(), "[info] [kv] lua[chain 7]: x\\n[error] fake");
}

TEST(ScriptTextForLog, EscapesOnlyWhatForgesLinesOrDrivesATerminal) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hex escape takes in every hex digit after it, such as the C
  // after the degree sign. The text with a NUL inside gives its length, 7, or it would end there.
  // Invalid input costs one replacement per byte: two for the overlong form and three for the
  // surrogate make five.
  const Case cases[] = {
      {"tabs, quotes and backslashes stay", "hello\t1 \"q\" C:\\dir\\n",
       "hello\t1 \"q\" C:\\dir\\n"},
      {"UTF-8 stays",
       "20 \xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80",
       "20 \xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"CR and LF", "a\r\n[error] b", "a\\r\\n[error] b"},
      {"other C0 controls and DEL", std::string("\x1b[2J\0\x07\x7f", 7), "\\x1b[2J\\x00\\x07\\x7f"},
      {"C1 controls",
       "\xC2\x9B"
       "31m\xC2\x85",
       "\\u009b31m\\u0085"},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b\xC2",
       "a" + replacement + "b" + replacement},
      {"overlong form and surrogate", "\xC0\xAF\xED\xA0\x80",
       replacement + replacement + replacement + replacement + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kv::lua::script_text_for_log(c.text), c.shown);
  }
}

TEST(SpdlogLogSink, PacesEachStageAndCountsWhatItHeldBack) {
  // Separate sinks with numbers of their own, so that the lines of the two stages can be told
  // apart by label.
  const auto flooding = kv::lua::make_spdlog_log_sink(8);
  const auto quiet = kv::lua::make_spdlog_log_sink(9);
  constexpr int kFlood = 1000;
  const auto before = log_count();
  for (int i = 0; i < kFlood; ++i) flooding(kv::lua::LogEntry{0, "flood"});
  // A second that ends during the flood lets one more budget through, no more.
  EXPECT_LE(log_count() - before, 2U * kv::lua::kScriptLogLinesPerSecond + 1U);
  // At least one full budget gets through. The extra line in the upper bound leaves room for a
  // notice of suppressed lines, should a new second begin during the flood.
  EXPECT_GE(log_count() - before, kv::lua::kScriptLogLinesPerSecond);
  // The other stage keeps its own pace.
  quiet(kv::lua::LogEntry{1, "quiet"});
  EXPECT_EQ(last_log_line(), "[warning] [kv] lua[chain 9]: quiet");
  // In the next second the stage's first line comes after one that counts what was held back.
  const std::string notice = "[warning] [kv] lua[chain 8]: suppressed ";
  // Bounds the wait, so a sink that never reports what it held back fails the test instead of
  // hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> tail;
  while (std::chrono::steady_clock::now() < deadline) {
    flooding(kv::lua::LogEntry{0, "again"});
    tail = last_messages(2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The notice must be the line just before the newest one.
    if (tail[0].rfind(notice, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(tail[0].rfind(notice, 0), 0U) << tail[0];
  EXPECT_EQ(tail[1], "[info] [kv] lua[chain 8]: again");
  // What follows the prefix reads like "900 script log lines": the text from the first blank on is
  // compared, and stoi takes the number in front of it.
  const std::string count = tail[0].substr(notice.size());
  EXPECT_EQ(count.substr(count.find(' ')), " script log lines");
  EXPECT_GE(std::stoi(count), kFlood - 2 * static_cast<int>(kv::lua::kScriptLogLinesPerSecond));
}

// The sink cuts what it is given to one entry's size before it escapes it.
TEST(SpdlogLogSink, CutsLongEntries) {
  const auto sink = kv::lua::make_spdlog_log_sink(10);
  // The first 16381 bytes are kept and a three-byte ellipsis is added, 16384 in all after the
  // label. The letter z needs no escaping, so the length shows the cut alone.
  sink(kv::lua::LogEntry{0, std::string(100000, 'z')});
  EXPECT_EQ(last_log_line(),
            "[info] [kv] lua[chain 10]: " + std::string(16381, 'z') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace kv::headless
