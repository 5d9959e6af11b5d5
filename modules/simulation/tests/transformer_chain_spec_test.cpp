/*
 * Feeds JSON chain specifications to the functions that turn them into transformer stages and
 * back, then checks the stages, the rewritten JSON and the logged warnings. A stage's type name
 * selects a factory in TransformerRegistry, and the codec under the same name in
 * ParamCodecRegistry reads and writes its params. Both registries are shared by the tests of a
 * process, so a name added in one test is still there in the next. Names added for a test
 * therefore start with "test_", and a test that replaces the "lua" factory has to put the
 * placeholder back when it ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/transformers/average_transformer.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/clamp_range_transformer.h"
#include "kv/transformers/median_transformer.h"
#include "transformer_test_support.h"

namespace kv::transformers {
namespace {

using nlohmann::json;
using Messages = std::vector<std::string>;

class ChainSpecTest : public ::testing::Test {
 protected:
  // Runs before each test, so any test can be run alone or in any order. Repeating the
  // registration must not move names, which the first test below checks.
  void SetUp() override { test::register_transformer_types(); }
};

// ---- registries ----------------------------------------------------------------------------

TEST_F(ChainSpecTest, TypeNamesListTheBuiltinsInRegistrationOrderThenLua) {
  register_builtin_transformers();  // a second registration keeps every name in its place
  const std::vector<std::string> expected = {
      "average", "lowpass", "clamp_range", "nearest_neighbor", "step_average",   "median",
      "hampel",  "shadow",  "bilateral",   "savitzky_golay",   "dropout_interp", "lua"};
  const auto names = TransformerRegistry::instance().type_names();
  // Guards the begin() + 12 below, which would run past the end of a shorter list. The list may be
  // longer, because other tests leave their own names behind the built-in ones.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 12), expected);
  for (const auto& name : expected) {
    // A repeated registration must replace an entry and not append a second one, so the count
    // stays at exactly 1.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    EXPECT_NE(ParamCodecRegistry::instance().find(name), nullptr) << name;
  }
}

TEST_F(ChainSpecTest, ReRegisteringAFactoryReplacesItInPlace) {
  auto& registry = TransformerRegistry::instance();
  registry.register_factory("test_replaced", [] { return std::make_unique<MedianTransformer>(); });
  // The snapshot is taken after the first registration, so it already holds "test_replaced". If
  // the second registration appended or moved the name, the comparison below would differ.
  const auto before = registry.type_names();
  registry.register_factory("test_replaced", [] { return std::make_unique<AverageTransformer>(); });
  EXPECT_EQ(registry.type_names(), before);
  // The stage names itself "average" although it was asked for as "test_replaced": create()
  // follows the factory registered last, and type_name() belongs to the class, not to the registry
  // key.
  EXPECT_EQ(registry.create("test_replaced")->type_name(), "average");
  EXPECT_EQ(registry.create("test_never_registered"), nullptr);
}

TEST_F(ChainSpecTest, AThrowingFactoryPassesItsExceptionAndReleasesTheRegistry) {
  auto& registry = TransformerRegistry::instance();
  // The return type is written out because a lambda that only throws would be deduced as returning
  // void and could not serve as a factory.
  registry.register_factory("test_throwing", []() -> std::unique_ptr<simulation::ITransformer> {
    throw std::runtime_error("factory failed");
  });
  EXPECT_THROW(registry.create("test_throwing"), std::runtime_error);
  // A further create() on the same registry must still succeed, so the exception may not leave it
  // locked or otherwise unusable.
  EXPECT_NE(registry.create("median"), nullptr);
}

TEST_F(ChainSpecTest, ACodecPointerStaysValidWhenTheCodecIsReplaced) {
  auto& codecs = ParamCodecRegistry::instance();
  Codec first;
  first.to_json = [](const simulation::ITransformer&) { return json{{"version", 1}}; };
  codecs.register_codec("test_codec", first);
  // This pointer is taken before the replacement and used after it. It stays good only if
  // register_codec overwrites the stored codec in place instead of storing a new object elsewhere.
  const Codec* found = codecs.find("test_codec");
  ASSERT_NE(found, nullptr);
  Codec second;
  second.to_json = [](const simulation::ITransformer&) { return json{{"version", 2}}; };
  codecs.register_codec("test_codec", second);
  EXPECT_EQ(codecs.find("test_codec"), found);
  // The old pointer now yields version 2, so callers that keep a codec pointer see the
  // replacement. The extra parentheses keep the comma inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(found->to_json(MedianTransformer{}), (json{{"version", 2}}));
  EXPECT_EQ(codecs.find("test_no_such_codec"), nullptr);
}

// ---- parameter codecs ----------------------------------------------------------------------

// Each row: a stage's params as read, and as normalize_specs writes them back.
struct ParamsCase {
  const char* type;
  // JSON text, parsed in the test, so a row can tell 3 from 3.0 and hold numbers such as 1e30.
  const char* params;
  // Compared as exact text: keys stand in alphabetical order, and a floating-point value keeps its
  // fraction, as in 1.0.
  const char* written;
};

class BuiltinCodecTest : public ::testing::TestWithParam<ParamsCase> {
 protected:
  void SetUp() override { test::register_transformer_types(); }
};

TEST_P(BuiltinCodecTest, WritesParametersBackLimitedAndInTheirNumberKinds) {
  const auto& c = GetParam();
  // The explicit json::array wraps the single stage, so the braces inside it become an object and
  // the whole a list of one stage.
  const json specs = json::array({{{"type", c.type}, {"params", json::parse(c.params)}}});
  const json normalized = normalize_specs(specs);
  ASSERT_EQ(normalized.size(), 1u);
  // Text is compared because the JSON library treats 1 and 1.0 as equal; comparing values would
  // miss an integer written back as a float or the reverse.
  EXPECT_EQ(normalized[0]["params"].dump(), c.written);
  EXPECT_EQ(normalized[0]["type"], c.type);
  EXPECT_EQ(normalized[0]["enabled"], true);
  // Normalising is idempotent: a limited value such as 5 for a median window of 4 must not move
  // again on a second pass.
  EXPECT_EQ(normalize_specs(normalized), normalized);
}

// Fractions of integer parameters are cut off, so 100.7 becomes 100. An even median window goes up
// to the next odd one (4 to 5) but not beyond the limit (22 to 21). A clamp_range maximum below
// the minimum is raised to it. The long 0.10000000149011612 is the float nearest to 0.1 printed as
// a double, and 2147483647 is the largest 32-bit signed integer.
INSTANTIATE_TEST_SUITE_P(
    Builtins, BuiltinCodecTest,
    ::testing::Values(
        ParamsCase{"average", R"({"window":3})", R"({"threshold_mm":0,"window":3})"},
        ParamsCase{"average", R"({"window":2.9,"threshold_mm":100.7})",
                   R"({"threshold_mm":100,"window":2})"},
        ParamsCase{"average", R"({"window":-2.9})", R"({"threshold_mm":0,"window":1})"},
        // Far outside the integer range: limited in floating point, then to the window's
        // upper bound.
        ParamsCase{"average", R"({"window":1e30})", R"({"threshold_mm":0,"window":100})"},
        ParamsCase{"average", R"({"window":18446744073709551615})",
                   R"({"threshold_mm":0,"window":100})"},
        ParamsCase{"lowpass", R"({"alpha":0.25})", R"({"alpha":0.25})"},
        ParamsCase{"lowpass", R"({"alpha":2})", R"({"alpha":1.0})"},
        ParamsCase{"lowpass", R"({"alpha":-1e300})", R"({"alpha":0.0})"},
        ParamsCase{"clamp_range", R"({"min_mm":500,"max_mm":100})",
                   R"({"max_mm":500,"min_mm":500})"},
        ParamsCase{"clamp_range", R"({"min_mm":0,"max_mm":65535})",
                   R"({"max_mm":65535,"min_mm":0})"},
        ParamsCase{"nearest_neighbor", R"({"min_neighbors":0,"radius_pct":0,"subset_range":-1e30})",
                   R"({"min_neighbors":1,"radius_pct":0.10000000149011612,"subset_range":1})"},
        ParamsCase{"nearest_neighbor",
                   R"({"min_neighbors":1e30,"radius_pct":1e30,"subset_range":50.5})",
                   R"({"min_neighbors":2147483647,"radius_pct":100.0,"subset_range":50})"},
        ParamsCase{"step_average", R"({"window":0,"threshold_mm":0})",
                   R"({"threshold_mm":0,"window":1})"},
        ParamsCase{"median", R"({"window":4})", R"({"window":5})"},
        ParamsCase{"median", R"({"window":0})", R"({"window":1})"},
        ParamsCase{"median", R"({"window":22})", R"({"window":21})"},
        ParamsCase{"median", R"({"window":-1e30})", R"({"window":1})"},
        ParamsCase{"hampel", R"({"window":100,"n_sigma":0})", R"({"n_sigma":1.0,"window":21})"},
        ParamsCase{"hampel", R"({"window":4,"n_sigma":11})", R"({"n_sigma":10.0,"window":5})"},
        ParamsCase{"shadow", R"({"min_angle_deg":0.5,"neighbors":9})",
                   R"({"min_angle_deg":1.0,"neighbors":4})"},
        ParamsCase{"shadow", R"({"min_angle_deg":90,"neighbors":0})",
                   R"({"min_angle_deg":89.0,"neighbors":1})"},
        ParamsCase{"bilateral", R"({"sigma_step":3,"sigma_range_mm":50})",
                   R"({"sigma_range_mm":50.0,"sigma_step":3.0})"},
        ParamsCase{"bilateral", R"({"sigma_step":0.1,"sigma_range_mm":1000})",
                   R"({"sigma_range_mm":500.0,"sigma_step":0.5})"},
        ParamsCase{"savitzky_golay", R"({"window":6,"poly_order":9})",
                   R"({"poly_order":4,"window":7})"},
        ParamsCase{"savitzky_golay", R"({"window":5,"poly_order":0})",
                   R"({"poly_order":1,"window":5})"},
        ParamsCase{"savitzky_golay", R"({"window":40,"poly_order":2})",
                   R"({"poly_order":2,"window":31})"},
        ParamsCase{"dropout_interp", R"({"max_gap":0})", R"({"max_gap":1})"},
        ParamsCase{"dropout_interp", R"({"max_gap":25})", R"({"max_gap":20})"}));

TEST_F(ChainSpecTest, CodecsRejectWrongKindsMissingKeysAndOutOfRangeMillimetres) {
  struct Case {
    const char* type;
    json params;
  };
  // Windows outside their range are limited, but millimetres outside 0 to 65535 are refused. The
  // rows with 65535.5 and -0.5 show that the range is checked before the fraction is cut off;
  // afterwards they would pass as 65535 and 0. The other rows leave out a required key, give a
  // value of the wrong kind, or pass params that are no object.
  const Case cases[] = {
      {"clamp_range", {{"min_mm", -1}, {"max_mm", 100}}},
      {"clamp_range", {{"min_mm", 0}, {"max_mm", 70000}}},
      {"clamp_range", {{"min_mm", 0}, {"max_mm", 65535.5}}},
      {"clamp_range", {{"min_mm", -0.5}, {"max_mm", 100}}},
      {"clamp_range", {{"min_mm", 0}}},
      {"average", {{"window", "3"}}},
      {"average", {{"window", 3}, {"threshold_mm", 65536}}},
      {"average", {{"window", 3}, {"threshold_mm", nullptr}}},
      {"average", {{"threshold_mm", 3}}},
      {"step_average", {{"window", 3}}},
      {"median", {{"window", true}}},
      {"median", {{"window", json::array({5})}}},
      {"median", {{"window", json::object()}}},
      {"median", json::array({5})},
      {"median", "window"},
      {"hampel", {{"window", 7}}},
      {"nearest_neighbor", {{"min_neighbors", 3}, {"radius_pct", 5}}},
      {"shadow", {{"min_angle_deg", nullptr}, {"neighbors", 1}}},
      {"bilateral", {{"sigma_step", 3}, {"sigma_range_mm", "50"}}},
      {"savitzky_golay", {{"window", 9}}},
      {"lowpass", {{"alpha", std::numeric_limits<double>::quiet_NaN()}}},
      {"dropout_interp", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params.dump());
    // A new capture for each row, so the exact comparison below sees the warning of this row
    // alone.
    test::LogCapture log;
    EXPECT_EQ(create_from_spec({{"type", c.type}, {"params", c.params}}), nullptr);
    // Whatever is wrong with the params, there is exactly one warning, and it names the type
    // without saying which key failed.
    EXPECT_EQ(log.messages(), (Messages{"transformer spec '" + std::string(c.type) +
                                        "' has invalid or missing params"}));
  }
}

TEST_F(ChainSpecTest, ACodecMeetingATransformerOfAnotherClassLeavesItAlone) {
  // The codec is fetched by name and then handed a transformer of a different class, which the two
  // calls below must detect from the object itself.
  const Codec* codec = ParamCodecRegistry::instance().find("median");
  ASSERT_NE(codec, nullptr);
  AverageTransformer average;
  EXPECT_FALSE(codec->from_json(average, {{"window", 3}}));
  // The window is still the default 5, so the refused read changed nothing before returning false.
  EXPECT_EQ(average.window(), 5);
  EXPECT_EQ(codec->to_json(average), json::object());
}

// ---- chain functions -----------------------------------------------------------------------

TEST_F(ChainSpecTest, OnlyABooleanFalseDisablesAStage) {
  EXPECT_FALSE(spec_enabled({{"type", "median"}, {"enabled", false}}));
  EXPECT_TRUE(spec_enabled({{"type", "median"}, {"enabled", true}}));
  // A string or the number 0 does not disable a stage, even where other languages would read it as
  // false. A missing key means enabled too.
  EXPECT_TRUE(spec_enabled({{"type", "median"}, {"enabled", "no"}}));
  EXPECT_TRUE(spec_enabled({{"type", "median"}, {"enabled", 0}}));
  EXPECT_TRUE(spec_enabled({{"type", "median"}}));
  // Values that are no objects have no "enabled" key to look up; they must give true instead of
  // throwing.
  EXPECT_TRUE(spec_enabled(json::array()));
  EXPECT_TRUE(spec_enabled(nullptr));
}

TEST_F(ChainSpecTest, BuildChainMakesTheEnabledValidStagesInOrder) {
  // Nine entries, of which three become stages: the first median, the clamp_range whose "enabled"
  // is not a boolean, and the lua stage. The rest are invalid, disabled, of unknown type or
  // malformed.
  const json specs = json::parse(R"([
    {"type": "median", "params": {"window": 4}},
    {"type": "median"},
    {"type": "average", "params": {"window": 3}, "enabled": false},
    {"type": "clamp_range", "params": {"min_mm": 10, "max_mm": 20}, "enabled": "no"},
    {"type": "foo", "params": {}},
    {"type": 5},
    {"params": {}},
    7,
    {"type": "lua", "params": {"script": "return"}}
  ])");
  test::LogCapture log;
  const auto chain = build_chain(specs);
  // Stops the test here if the count is wrong, since the lines below index the chain. The
  // surviving stages close up, so clamp_range moves from entry 3 to chain[1].
  ASSERT_EQ(chain.size(), 3u);
  const auto* median = dynamic_cast<const MedianTransformer*>(chain[0].get());
  ASSERT_NE(median, nullptr);
  // The codec's limits apply when a chain is built as well: the 4 in the specification becomes 5.
  EXPECT_EQ(median->window(), 5);
  const auto* clamp = dynamic_cast<const ClampRangeTransformer*>(chain[1].get());
  ASSERT_NE(clamp, nullptr);
  EXPECT_EQ(clamp->min_mm(), 10);
  EXPECT_EQ(clamp->max_mm(), 20);
  EXPECT_EQ(chain[2]->type_name(), "lua");
  // The disabled stage is never created, so it says nothing; malformed stages are silent.
  EXPECT_EQ(log.messages(), (Messages{"transformer spec 'median' has invalid or missing params",
                                      "transformer spec references unknown type 'foo'"}));
}

TEST_F(ChainSpecTest, NormalizeRewritesEachStageInCanonicalForm) {
  // The entries cover extra keys beside and inside params, an "enabled" of the wrong kind, and two
  // entries that must be dropped.
  const json specs = json::parse(R"([
    {"type": "average", "params": {"window": 3}, "enabled": false},
    {"type": "average", "params": {"window": 3}, "enabled": false, "note": "kept out"},
    {"type": "median", "params": {"window": 4, "colour": "red"}, "enabled": "no"},
    {"type": "median", "enabled": false},
    {"type": "foo"}
  ])");
  test::LogCapture log;
  const json normalized = normalize_specs(specs);
  // Unlike build_chain, this keeps disabled stages. Keys it does not know ("note", "colour")
  // disappear, a missing threshold_mm is filled in as 0, and "enabled": "no" is written as true.
  EXPECT_EQ(normalized.dump(),
            R"([{"enabled":false,"params":{"threshold_mm":0,"window":3},"type":"average"},)"
            R"({"enabled":false,"params":{"threshold_mm":0,"window":3},"type":"average"},)"
            R"({"enabled":true,"params":{"window":5},"type":"median"}])");
  // Disabled stages are validated too, so the invalid disabled median is dropped with a word.
  EXPECT_EQ(log.messages(), (Messages{"transformer spec 'median' has invalid or missing params",
                                      "transformer spec references unknown type 'foo'"}));
  EXPECT_EQ(normalize_specs(normalized), normalized);
}

TEST_F(ChainSpecTest, ASpecificationThatIsNotAnArrayGivesNothingSilently) {
  test::LogCapture log;
  // An object, null, a string and a number; one capture spans the four, so a warning from any of
  // them fails the final check.
  for (const json& specs : {json::object(), json(nullptr), json("median"), json(3)}) {
    EXPECT_TRUE(build_chain(specs).empty());
    // The result is an empty array and not the input or null, so callers can iterate over it or
    // store it as a chain.
    EXPECT_EQ(normalize_specs(specs), json::array());
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ChainSpecTest, ATypeWithoutAUsableCodecIsDroppedWithAWarning) {
  // Two ways to lack a usable codec: this name gets a factory and no codec at all, the next one a
  // codec that can write but not read.
  TransformerRegistry::instance().register_factory(
      "test_without_codec", [] { return std::make_unique<MedianTransformer>(); });
  TransformerRegistry::instance().register_factory(
      "test_without_reader", [] { return std::make_unique<MedianTransformer>(); });
  // from_json stays unset here. Calling it would be an error, so create_from_spec has to look at
  // the function and not just at whether a codec was found.
  Codec writer_only;
  writer_only.to_json = [](const simulation::ITransformer&) { return json::object(); };
  ParamCodecRegistry::instance().register_codec("test_without_reader", writer_only);

  test::LogCapture log;
  EXPECT_EQ(create_from_spec({{"type", "test_without_codec"}, {"params", json::object()}}),
            nullptr);
  // This entry has no params either, yet the warning is about the codec: the missing reader is
  // reported ahead of the missing params.
  EXPECT_EQ(create_from_spec({{"type", "test_without_reader"}}), nullptr);
  EXPECT_EQ(log.messages(),
            (Messages{"transformer type 'test_without_codec' has no codec registered",
                      "transformer type 'test_without_reader' has no codec registered"}));
}

TEST_F(ChainSpecTest, WarningsEscapeTheTypeTheyQuote) {
  test::LogCapture log;
  // The type name comes from the specification and may hold anything. A raw line break would split
  // one warning over two log lines.
  EXPECT_EQ(create_from_spec({{"type", "evil\ntype\x01"}}), nullptr);
  // The doubled backslashes are C++ source; the message itself holds a backslash followed by n,
  // and a backslash followed by x01.
  EXPECT_EQ(log.messages(),
            (Messages{"transformer spec references unknown type 'evil\\ntype\\x01'"}));
}

TEST_F(ChainSpecTest, SpecToJsonWritesTypeAndParamsWithoutEnabled) {
  MedianTransformer median;
  // 5 is the window of a median that nobody configured. There is no "enabled" key because a
  // transformer does not know whether its stage is switched on; the caller adds that.
  EXPECT_EQ(spec_to_json(median).dump(), R"({"params":{"window":5},"type":"median"})");
  // A type without a codec still gets a stage, with empty params.
  class Unregistered final : public simulation::ITransformer {
   public:
    // Returning a view is fine here because the string literal outlives the object.
    std::string_view type_name() const override { return "test_unregistered"; }
    void apply(devices::ScanFrame&) override {}
  };
  EXPECT_EQ(spec_to_json(Unregistered{}).dump(), R"({"params":{},"type":"test_unregistered"})");
}

TEST_F(ChainSpecTest, AFreshStageOfEveryTypeReadsBackToTheSameStage) {
  for (const auto& name : TransformerRegistry::instance().type_names()) {
    // Names left behind by other tests must be skipped: "test_throwing" would throw from create(),
    // and "test_without_codec" would be dropped by normalize_specs.
    if (name.rfind("test_", 0) == 0) {
      continue;
    }
    SCOPED_TRACE(name);
    auto stage = spec_to_json(*TransformerRegistry::instance().create(name));
    // spec_to_json leaves this key out while normalize_specs writes it, so it is added first to
    // make the two sides comparable.
    stage["enabled"] = true;
    const json specs = json::array({stage});
    // Equality means that the defaults of each type already lie within the codec's limits and that
    // its required keys are written.
    EXPECT_EQ(normalize_specs(specs), specs);
  }
}

// ---- scripted stages, through the tests' "lua" placeholder ------------------------------------

TEST_F(ChainSpecTest, ScriptedStagesKeepTheirParametersThroughNormalisation) {
  // The stages in turn: valid values with an unknown key, four values of the wrong kind, a zero
  // and a negative time budget, no params at all, and params that are an array.
  const json specs = json::parse(R"([
    {"type": "lua", "params": {"script": "return scan", "param_values": {"gain": 2},
                               "allow_unsafe_stdlib": true, "time_budget_ms": 25,
                               "extra": 1}, "enabled": false},
    {"type": "lua", "params": {"script": 5, "param_values": [1], "allow_unsafe_stdlib": "yes",
                               "time_budget_ms": 2.5}},
    {"type": "lua", "params": {"time_budget_ms": 0}},
    {"type": "lua", "params": {"time_budget_ms": -7}},
    {"type": "lua"},
    {"type": "lua", "params": [1]}
  ])");
  test::LogCapture log;
  const json normalized = normalize_specs(specs);
  // Shared by the four middle stages. A wrong value falls back to its default instead of
  // invalidating the stage, so "yes" gives false and 2.5, 0 and -7 give 10. Missing params count
  // as empty ones, unlike for the built-in types.
  const std::string defaults =
      R"("params":{"allow_unsafe_stdlib":false,"param_values":{},"script":"","time_budget_ms":10})";
  EXPECT_EQ(normalized.dump(),
            R"([{"enabled":false,"params":{"allow_unsafe_stdlib":true,"param_values":{"gain":2},)"
            R"("script":"return scan","time_budget_ms":25},"type":"lua"},)"
            R"({"enabled":true,)" +
                defaults + R"(,"type":"lua"},)" + R"({"enabled":true,)" + defaults +
                R"(,"type":"lua"},)" + R"({"enabled":true,)" + defaults + R"(,"type":"lua"},)" +
                R"({"enabled":true,)" + defaults + R"(,"type":"lua"}])");
  // The single warning belongs to the last stage, whose params are an array; it is dropped, so six
  // entries give five.
  EXPECT_EQ(log.messages(), (Messages{"transformer spec 'lua' has invalid or missing params"}));
  EXPECT_EQ(normalize_specs(normalized), normalized);
}

TEST_F(ChainSpecTest, AScriptRuntimeRegisteredLaterTakesOverTheLuaName) {
  const auto names = TransformerRegistry::instance().type_names();
  TransformerRegistry::instance().register_factory(
      "lua", [] { return std::make_unique<test::FakeLuaTransformer>(); });
  // Taking over the name must not change the list, or the order seen by the first test of this
  // suite would depend on which tests ran before.
  EXPECT_EQ(TransformerRegistry::instance().type_names(), names);
  // The new stage is destroyed at the end of this statement, so its pointer is only compared with
  // null and not kept.
  EXPECT_NE(
      dynamic_cast<test::FakeLuaTransformer*>(TransformerRegistry::instance().create("lua").get()),
      nullptr);
  test::register_lua_placeholder();  // other tests in this process expect the placeholder
}

}  // namespace
}  // namespace kv::transformers
