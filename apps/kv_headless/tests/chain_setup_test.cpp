#include "kv/headless/chain_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "headless_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/headless/scenario.h"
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
  static constexpr std::string_view kTypeName = "headless_geometry_probe";
  std::string_view type_name() const override { return kTypeName; }
  void apply(kv::devices::ScanFrame&) override {}
  void set_sensor(kv::simulation::SensorGeometry geometry) override { geometry_ = geometry; }
  std::optional<kv::simulation::SensorGeometry> geometry_;
};

class ChainSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::transformers::register_builtin_transformers();
    kv::transformers::TransformerRegistry::instance().register_factory(
        std::string(GeometryProbe::kTypeName), [] { return std::make_unique<GeometryProbe>(); });
    kv::transformers::Codec codec;
    codec.to_json = [](const kv::simulation::ITransformer&) { return json::object(); };
    codec.from_json = [](kv::simulation::ITransformer&, const json&) { return true; };
    kv::transformers::ParamCodecRegistry::instance().register_codec(
        std::string(GeometryProbe::kTypeName), codec);
  }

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
    const auto before = log_count();
    EXPECT_EQ(chain_spec_for(c.config, c.scenario), c.expected);
    EXPECT_EQ(log_count(), before) << last_log_line();
  }
}

TEST_F(ChainSetupTest, UnreadableConfigWarnsAndNeverFallsBackToTheScenario) {
  const auto from_scenario = scenario_with({json{{"type", "median"}, {"params", {{"window", 3}}}}});
  const std::string missing = (dir_.path() / "missing.json").string();

  EXPECT_EQ(chain_spec_for(missing, &from_scenario), json::array());
  EXPECT_EQ(last_log_line(), "[warning] [kv] could not open --transformer-config '" + missing +
                                 "'; no chain installed");

  write_file(dir_.path() / "brace.json", "{");
  EXPECT_EQ(chain_spec_for((dir_.path() / "brace.json").string(), &from_scenario), json(nullptr));
  EXPECT_EQ(last_log_line(),
            "[warning] [kv] --transformer-config parse error: [json.exception.parse_error.101] "
            "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
            "end of input; expected string literal; no chain installed");
}

TEST_F(ChainSetupTest, SpecificationsThatAreNotArraysBuildNoStagesSilently) {
  for (const json& spec : {json(nullptr), json::object(), json::parse(R"({"type": "median"})")}) {
    SCOPED_TRACE(spec.dump());
    const auto before = log_count();
    const auto built = build_headless_chain(spec, {});
    EXPECT_TRUE(built.stages.empty());
    EXPECT_EQ(built.skipped_lua_stages, 0U);
    EXPECT_EQ(log_count(), before);
  }
}

TEST_F(ChainSetupTest, LuaStagesAreReportedWithTheirOwnIndexAndLeftOut) {
  const auto spec = json::parse(R"([
    {"type": "average", "params": {"window": 3}},
    {"type": "lua", "params": {"path": "a.lua"}},
    {"type": "median", "params": {"window": 3}},
    {"type": "lua", "enabled": false},
    {"type": "lua"}
  ])");
  const auto before = log_count();
  const auto built = build_headless_chain(spec, {});

  ASSERT_EQ(built.stages.size(), 2U);
  EXPECT_EQ(built.stages[0]->type_name(), "average");
  EXPECT_EQ(built.stages[1]->type_name(), "median");
  EXPECT_EQ(built.skipped_lua_stages, 2U);

  const auto lines = kv::core::LogBuffer::instance()->snapshot().lines;
  ASSERT_EQ(log_count(), before + 2);
  const auto message = [&](std::size_t from_end) {
    const std::string& text = lines[lines.size() - from_end].text;
    return text.substr(text.find("] ") + 2);
  };
  EXPECT_EQ(message(2),
            "[warning] [kv] lua[chain 0]: stage 1 of the transformer chain is a Lua script; this "
            "build has no Lua runtime, so the stage is left out");
  EXPECT_EQ(message(1),
            "[warning] [kv] lua[chain 1]: stage 4 of the transformer chain is a Lua script; this "
            "build has no Lua runtime, so the stage is left out");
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
  for (const std::size_t i : {0U, 2U}) {
    const auto* probe = dynamic_cast<GeometryProbe*>(built.stages[i].get());
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->geometry_.has_value());
    EXPECT_EQ(probe->geometry_->step_count, 11);
    EXPECT_EQ(probe->geometry_->angle_min_rad, -1.0F);
    EXPECT_EQ(probe->geometry_->angle_max_rad, 1.0F);
    EXPECT_EQ(probe->geometry_->step_angle_rad, 0.2F);
    EXPECT_EQ(probe->geometry_->max_range_mm, 4000);
  }
}

TEST(SensorGeometryFor, FollowsTheProfileSteps) {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.geometry.first_step = 0;
  profile.geometry.last_step = 1080;
  profile.geometry.front_step = 540;
  profile.geometry.angular_resolution_deg = 0.25F;
  profile.range.max_mm = 10000;
  auto g = sensor_geometry_for(profile);
  const float step = 0.25F * 0.017453292F;
  EXPECT_EQ(g.step_count, 1081);
  EXPECT_EQ(g.step_angle_rad, step);
  EXPECT_EQ(g.angle_min_rad, -540.0F * step);
  EXPECT_EQ(g.angle_max_rad, 540.0F * step);
  EXPECT_EQ(g.max_range_mm, 10000);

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
  EXPECT_EQ(script_directory_for("s.json", "/c/t.json"), "");
  EXPECT_EQ(script_directory_for("", ""), "");
}

TEST(SpdlogLogSink, LogsTheThreeLevelsAndDropsTheRest) {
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

}  // namespace
}  // namespace kv::headless
