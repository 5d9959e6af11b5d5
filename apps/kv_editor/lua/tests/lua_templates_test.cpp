/*
 * Checks the built-in Lua templates: their table and metadata, whether each one compiles with the
 * expected parameters and no checker findings, and what the filters do to synthetic scans. A
 * filter test builds a Stage from a template id, passes frames through run and compares the
 * distances that come back. The Stage keeps its transformer between runs, so the tests of
 * templates that average over time depend on the order of their frames. A distance of zero stands
 * for no return.
 */
#include "lua/lua_templates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/devices/scan_frame.h"
#include "kv/lua/lua_transformer.h"
#include "kv/lua/script_runtime.h"
#include "lua/local_declarations.h"
#include "lua/script_checker.h"

namespace kv::editor {
namespace {

using Distances = std::vector<std::uint16_t>;
constexpr std::size_t kSteps = 1081;

// A 270-degree scanner with a quarter-degree step.
lua::SensorSnapshot sensor() {
  lua::SensorSnapshot s;
  s.step_count = static_cast<std::int32_t>(kSteps);
  s.angle_min_rad = -2.35619449f;
  s.angle_max_rad = 2.35619449f;
  // 1081 steps span 1080 gaps, so dividing by 1080 puts the last step exactly on angle_max_rad.
  s.step_angle_rad = 4.71238898f / 1080.0f;
  s.max_range_mm = 30000;
  return s;
}

std::string_view text_of(std::string_view id) {
  for (const auto& t : lua_templates) {
    if (t.id == id) return t.text;
  }
  // An unknown id fails the test but does not stop it; the caller goes on with an empty script.
  ADD_FAILURE() << "no template " << id;
  return {};
}

devices::ScanFrame frame_of(Distances distances, std::vector<std::uint16_t> intensities = {}) {
  devices::ScanFrame frame;
  frame.result.distances = std::move(distances);
  frame.result.intensities = std::move(intensities);
  return frame;
}

// The template as a Lua stage of a chain, with a budget wide enough for a sanitised build.
struct Stage {
  // Lives as long as the Stage, so whatever history a script keeps carries over from one run to
  // the next. A test that needs a fresh history needs a new Stage.
  lua::LuaTransformer transformer;
  explicit Stage(std::string_view id, nlohmann::json params = nlohmann::json::object()) {
    transformer.set_script(std::string(text_of(id)));
    transformer.set_sensor(sensor());
    transformer.set_time_budget_ms(60000);
    transformer.set_param_values(std::move(params));
  }
  Distances run(Distances distances, std::vector<std::uint16_t> intensities = {}) {
    auto frame = frame_of(std::move(distances), std::move(intensities));
    transformer.apply(frame);
    // Script errors are counted by the transformer and not thrown, so they are checked after each
    // frame. Without this, a failing script could pass a test that expects unchanged distances.
    EXPECT_EQ(transformer.error_count(), 0) << transformer.last_error();
    return frame.result.distances;
  }
};

TEST(LuaTemplatesTest, BlankIsTheNewStageScript) {
  const auto& blank = lua_templates[0];
  EXPECT_EQ(blank.id, "blank");
  EXPECT_EQ(blank.display_name, "Blank");
  EXPECT_EQ(blank.text,
            "\nlocal M = {}\nM.params = {}\nfunction M.init(self) end\nfunction M.apply(self, "
            "frame) end\nreturn M\n");
  // Pins the exact length as well, so that a stray space or line break in the template shows up.
  EXPECT_EQ(blank.text.size(), 97u);
  lua::ScriptRuntime runtime;
  std::string error;
  ASSERT_TRUE(runtime.init(std::string(blank.text), {}, sensor(), {}, &error)) << error;
  // An empty M.params must come out as an empty object, not as null.
  EXPECT_EQ(runtime.params_schema(), nlohmann::json::object());
}

TEST(LuaTemplatesTest, TablesAndMetadata) {
  const std::vector<std::string> ids = {"blank",
                                        "passthrough",
                                        "moving_average",
                                        "threshold_clamp",
                                        "mcv_layer_filter",
                                        "temporal_average",
                                        "nearest_neighbor",
                                        "step_average",
                                        "median",
                                        "hampel",
                                        "shadow",
                                        "bilateral",
                                        "savitzky_golay",
                                        "dropout_interp"};
  // Stops the test on a mismatch, because the loop below indexes lua_templates by the positions in
  // ids.
  ASSERT_EQ(lua_templates.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(lua_templates[i].id, ids[i]);
    EXPECT_NE(lua_template_metadata(ids[i]), nullptr) << ids[i];
  }
  EXPECT_EQ(lua_templates[12].display_name, "Savitzky-Golay");
  // The lookup takes the whole id: neither a prefix nor an id with a trailing space finds the
  // template.
  EXPECT_EQ(lua_template_metadata("blan"), nullptr);
  EXPECT_EQ(lua_template_metadata("blank "), nullptr);
  EXPECT_EQ(lua_template_metadata("blank")->icon, "\xEE\xA1\xB3");
  EXPECT_EQ(lua_template_metadata("dropout_interp")->icon, "\xEF\x84\x88");
  EXPECT_EQ(lua_template_metadata("shadow")->description,
            "Grazing-angle / mixed-pixel removal. Orvane's #1 cleanup filter.");

  ASSERT_EQ(lua_quick_api_snippets.size(), 6u);
  EXPECT_EQ(lua_quick_api_snippets[3].key, "scan_loop");
  EXPECT_EQ(lua_quick_api_snippets[3].text,
            "for i = 1, frame.step_count do\n    local distance = frame.distances[i]\n    if "
            "distance ~= 0 then\n"
            "        -- work with distance\n    end\nend\n");
  EXPECT_EQ(lua_quick_api_snippets[0].text,
            "window = { type = \"int\", default = 5, min = 1, max = 64, label = \"Window\" },\n");
  EXPECT_EQ(lua_quick_api_snippets[5].detail, "Copy distances before in-place edits.");
}

TEST(LuaTemplatesTest, EveryTemplateCompilesAndPassesTheChecker) {
  // Row i holds the parameter names of lua_templates[i], so a template that is added or moved
  // needs the same change here. Being sets, the rows ignore the order in which a script declares
  // its parameters.
  const std::vector<std::set<std::string>> params = {
      {},
      {},
      {"window"},
      {"max_mm", "min_mm"},
      {"layer"},
      {"threshold_mm", "window"},
      {"min_neighbors", "radius_pct", "subset_range"},
      {"threshold_mm", "window"},
      {"window"},
      {"n_sigma", "window"},
      {"min_angle_deg", "neighbors"},
      {"sigma_range_mm", "sigma_step"},
      {"poly_order", "window"},
      {"max_gap"}};
  for (std::size_t i = 0; i < lua_templates.size(); ++i) {
    const auto& t = lua_templates[i];
    lua::ScriptRuntime runtime;
    std::string error;
    ASSERT_TRUE(runtime.init(std::string(t.text), {}, sensor(), {}, &error))
        << t.id << ": " << error;
    std::set<std::string> keys;
    for (const auto& [key, value] : runtime.params_schema().items()) keys.insert(key);
    EXPECT_EQ(keys, params[i]) << t.id;
    // The blank script at index 0 sets no name of its own. The others must name themselves after
    // their display name, as in "Savitzky-Golay (Lua)".
    if (i > 0) {
      EXPECT_EQ(runtime.name(), std::string(t.display_name) + " (Lua)");
    }

    std::vector<lua::LocalDeclaration> table;
    lua::scan_local_declarations(table, t.text);
    const auto findings =
        lua::check_script(t.text, table, lua::builtin_api_annotations(), runtime.params_schema());
    // The templates are held to what the editor tells users about their own scripts, so even an
    // unused local in a template fails here, with its line and column.
    for (const auto& f : findings) {
      ADD_FAILURE() << t.id << ":" << f.line << ":" << f.column << ": " << f.message;
    }
  }
}

TEST(LuaTemplatesTest, PassthroughAndThresholdClamp) {
  Distances ramp(kSteps);
  // Runs from 2 to 2162 in steps of 2, so it hits both limits of the clamp exactly.
  for (std::size_t i = 0; i < kSteps; ++i) ramp[i] = static_cast<std::uint16_t>(2 * (i + 1));
  Stage passthrough("passthrough");
  EXPECT_EQ(passthrough.run(ramp), ramp);

  Stage clamp("threshold_clamp", {{"min_mm", 500}, {"max_mm", 1500}});
  auto expected = ramp;
  for (auto& d : expected) {
    // Out-of-range distances become zero and are not pulled to the nearest limit. The limits
    // themselves stay: 500 at index 249 and 1500 at index 749 pass through.
    if (d < 500 || d > 1500) d = 0;
  }
  EXPECT_EQ(clamp.run(ramp), expected);
}

TEST(LuaTemplatesTest, MovingAverageIncludesTheCurrentFrame) {
  Stage stage("moving_average");
  EXPECT_EQ(stage.run(Distances(kSteps, 1000)), Distances(kSteps, 1000));
  // The three frames read 1000, 2000 and 3000, giving means of 1000, (1000 + 2000) / 2 = 1500 and
  // 6000 / 3 = 2000. Sample 9 drops out in the second frame, so its last mean is (1000 + 3000) / 2
  // = 2000. This works only while the default window holds at least three frames.
  Distances second(kSteps, 2000);
  second[9] = 0;
  auto out = stage.run(second);
  EXPECT_EQ(out[0], 1500);
  EXPECT_EQ(out[9], 0);  // no return now stays no return
  out = stage.run(Distances(kSteps, 3000));
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(out[9], 2000);  // the zero sample is left out of the mean
}

TEST(LuaTemplatesTest, TemporalAverageUsesOnlyEarlierFrames) {
  Stage stage("temporal_average");
  EXPECT_EQ(stage.run(Distances(kSteps, 1000)), Distances(kSteps, 1000));
  // With the current frame included, the mean would be 1025; the expected 1000 comes from the
  // first frame alone.
  Distances second(kSteps, 1050);
  second[4] = 1300;
  auto out = stage.run(second);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[4], 1300);  // every past sample is beyond the threshold
  out = stage.run(Distances(kSteps, 1100));
  // The mean of the inputs 1000 and 1050. Had the history kept the filtered outputs, both would be
  // 1000 and so would the result. The default threshold must therefore let a difference of 100
  // through and stop the 300 of sample 4.
  EXPECT_EQ(out[0], 1025);
}

TEST(LuaTemplatesTest, McvLayerFilterKeepsOneLayer) {
  Distances distances(kSteps, 1500);
  std::vector<std::uint16_t> intensities(kSteps);
  // The low two bits carry the layer and the rest the intensity, so the values cycle through 400,
  // 401 and 402. The layer parameter counts from one while the bits count from zero: layer 2 keeps
  // the samples whose bits are 1.
  for (std::size_t i = 0; i < kSteps; ++i)
    intensities[i] = static_cast<std::uint16_t>((100 << 2) | (i % 3));
  Stage stage("mcv_layer_filter", {{"layer", 2}});
  const auto out = stage.run(distances, intensities);
  for (std::size_t i = 0; i < kSteps; ++i) ASSERT_EQ(out[i], i % 3 == 1 ? 1500 : 0) << i;
  EXPECT_EQ(stage.run(distances), distances);  // no intensities, no layer bits
}

TEST(LuaTemplatesTest, NearestNeighborDropsIsolatedPoints) {
  Distances wall(kSteps, 2000);
  // A single point 1200 mm in front of the wall has no close neighbour and is removed. The
  // existing zero at 700 must stay zero and must not cost its neighbours their place.
  wall[499] = 800;
  wall[700] = 0;
  auto expected = wall;
  expected[499] = 0;
  Stage stage("nearest_neighbor");
  EXPECT_EQ(stage.run(wall), expected);
}

TEST(LuaTemplatesTest, StepAverageSmoothsOnlyTightClusters) {
  Distances wall(kSteps, 2000);
  // The default window covers three steps to each side. Around 540 the mean is (2010 + 6 * 2000) /
  // 7 = 2001.4, and it reaches from 537 to 543; 544 no longer sees the bump.
  wall[540] = 2010;
  wall[300] = 3000;
  wall[298] = 2020;
  Stage stage("step_average");
  const auto out = stage.run(wall);
  EXPECT_EQ(out[540], 2001);
  EXPECT_EQ(out[537], 2001);
  EXPECT_EQ(out[543], 2001);
  EXPECT_EQ(out[544], 2000);
  EXPECT_EQ(out[300], 3000);  // its neighbours are all far away
  EXPECT_EQ(out[298], 2020);  // the spike in its window keeps it as it is
  // (2020 + 6 * 2000) / 7 = 2002.9 comes out as 2002, so the mean is cut and not rounded. The
  // window of 295 ends at 298 and just misses the spike at 300.
  EXPECT_EQ(out[295], 2002);
  EXPECT_EQ(out[100], 2000);
}

TEST(LuaTemplatesTest, MedianRejectsSpikesAndFillsSingleDropouts) {
  Distances wall(kSteps, 2000);
  // The five samples around 400 are 1000, 2000, 0, 4000 and 3000. Without the zero, four are left,
  // and the upper of the middle two is 3000.
  wall[398] = 1000;
  wall[399] = 2000;
  wall[400] = 0;
  wall[401] = 4000;
  wall[402] = 3000;
  wall[600] = 9000;
  // With a gap of three, the windows of 800 and 801 hold two returns each, which is not enough to
  // fill them.
  wall[800] = wall[801] = wall[802] = 0;
  Stage stage("median");
  const auto out = stage.run(wall);
  EXPECT_EQ(out[400], 3000);  // the upper middle of four
  EXPECT_EQ(out[600], 2000);
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(out[801], 0);  // too few returns around it
  EXPECT_EQ(out[800], 0);
}

TEST(LuaTemplatesTest, HampelReplacesOutliersAndKeepsEdges) {
  Distances wall(kSteps, 2000);
  // A step between two surfaces is no outlier: the samples on both sides of 500 must come through
  // unchanged, while the lone 5000 at 700 takes the value of its surroundings.
  for (std::size_t i = 500; i < kSteps; ++i) wall[i] = 3000;
  wall[700] = 5000;
  wall[100] = 0;
  auto expected = wall;
  expected[700] = 3000;
  Stage stage("hampel");
  EXPECT_EQ(stage.run(wall), expected);
}

TEST(LuaTemplatesTest, ShadowRemovesPointsAlongTheBeam) {
  Distances wall(kSteps, 2000);
  // The jump of 500 mm happens within a quarter degree, about 9 mm sideways at 2000 mm, so the
  // line from 399 to 400 runs about one degree off the beam. Both of its ends are removed; 398 and
  // 401 stay.
  for (std::size_t i = 400; i < kSteps; ++i) wall[i] = 2500;
  auto expected = wall;
  expected[399] = 0;
  expected[400] = 0;
  Stage stage("shadow");
  EXPECT_EQ(stage.run(wall), expected);
}

TEST(LuaTemplatesTest, BilateralSmoothsNoiseAndKeepsEdges) {
  Distances wall(kSteps, 2000);
  for (std::size_t i = 500; i < kSteps; ++i) wall[i] = 3000;
  // The noise alternates between even and odd steps, so 150 starts at 1990 and 151 at 2010.
  // Smoothing must move both strictly inwards, while samples right beside the 1000 mm edge at 500
  // keep their exact value.
  for (std::size_t i = 100; i < 200; ++i) wall[i] = i % 2 == 0 ? 1990 : 2010;
  Stage stage("bilateral");
  const auto out = stage.run(wall);
  EXPECT_EQ(out[20], 2000);
  EXPECT_EQ(out[499], 2000);
  EXPECT_EQ(out[500], 3000);
  EXPECT_GT(out[150], 1990);
  EXPECT_LT(out[150], 2010);
  EXPECT_GT(out[151], 1990);
  EXPECT_LT(out[151], 2010);
}

TEST(LuaTemplatesTest, SavitzkyGolayKeepsLinesAndSkipsWindowsWithZeros) {
  Distances ramp(kSteps);
  // A polynomial fit reproduces a straight line, so away from the altered samples the output
  // equals the input.
  for (std::size_t i = 0; i < kSteps; ++i) ramp[i] = static_cast<std::uint16_t>(1000 + i);
  auto input = ramp;
  // Lies 900 above the ramp's 1600. The weights 59 / 231 and 54 / 231 are the centre and
  // next-to-centre ones of a nine-point quadratic fit. The results 1829.9 and 1811.4 round to the
  // nearest, unlike the step average.
  input[600] = 2500;
  input[300] = 2500;
  input[302] = 0;
  Stage stage("savitzky_golay");
  const auto out = stage.run(input);
  EXPECT_EQ(out[600], 1830);  // 1600 + 900 * 59 / 231
  EXPECT_EQ(out[601], 1811);  // 1601 + 900 * 54 / 231
  EXPECT_EQ(out[300], 2500);  // its window holds the zero
  EXPECT_EQ(out[302], 0);
  EXPECT_EQ(out[100], 1100);
  EXPECT_EQ(out[1080], 2080);
  // Five samples are fewer than the window, so the frame passes through as it is.
  const Distances shorter = {1000, 5000, 1000, 5000, 1000};
  EXPECT_EQ(stage.run(shorter), shorter);
}

TEST(LuaTemplatesTest, DropoutInterpFillsShortBracketedGaps) {
  Distances d(kSteps, 1000);
  d[0] = d[1] = 0;
  // Three zeros between 1000 at 99 and 2000 at 103 are filled in quarters of the difference, 250
  // each. The four zeros at 200 exceed the default max_gap, and the zeros at both ends of the scan
  // have a return on one side only, so they all stay.
  d[100] = d[101] = d[102] = 0;
  d[103] = 2000;
  d[200] = d[201] = d[202] = d[203] = 0;
  d[1080] = 0;
  auto expected = d;
  expected[100] = 1250;
  expected[101] = 1500;
  expected[102] = 1750;
  Stage stage("dropout_interp");
  EXPECT_EQ(stage.run(d), expected);
}

}  // namespace
}  // namespace kv::editor
