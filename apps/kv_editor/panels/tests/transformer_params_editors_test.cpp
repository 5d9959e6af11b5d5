/*
 * Checks how a stage's JSON parameters are read, repaired and edited. The reader tests parse small
 * literals and expect either the converted number or the caller's default. The fixture tests go
 * through the GUI: use() stores a spec and builds the draw callback, type_into() finds a field and
 * types into it, and the test then inspects the spec that the editor changed in place. use() has
 * to come first, because the callback is empty until then.
 */
#include "panels/transformer_params_editors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "panels/tests/panel_gui_driver.h"
#include "view_models/transformer_chain_state.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using nlohmann::json;
using testing::PanelGuiDriver;

TEST(ChainParamReaders, IntegersOutsideTheIntRangeGiveTheDefault) {
  struct Case {
    const char* params;
    int expected;
  };
  // Fractions are cut toward zero, so -7.9 gives -7, and 2147483647.5 still fits because its whole
  // part does. 4294967301 is 2^32 + 5: a plain narrowing to 32 bits would give a believable 5, so
  // the range has to be tested before the cast. A boolean does not count as a number, and params
  // that are an array instead of an object also give the default.
  const Case cases[] = {
      {R"({"v": 7})", 7},
      {R"({"v": -7})", -7},
      {R"({"v": 7.9})", 7},
      {R"({"v": -7.9})", -7},
      {R"({"v": 2147483647})", 2147483647},
      {R"({"v": -2147483648})", std::numeric_limits<int>::min()},
      {R"({"v": 2147483647.5})", 2147483647},
      {R"({"v": 4294967301})", 42},
      {R"({"v": 2147483648})", 42},
      {R"({"v": -2147483649})", 42},
      {R"({"v": 18446744073709551615})", 42},
      {R"({"v": 1e30})", 42},
      {R"({"v": -1e30})", 42},
      {R"({"v": "5"})", 42},
      {R"({"v": true})", 42},
      {R"({"v": null})", 42},
      {R"({"w": 5})", 42},
      {R"([5])", 42},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_int_or(json::parse(c.params), "v", 42), c.expected) << c.params;
  }
}

TEST(ChainParamReaders, FloatsBeyondTheFloatRangeGiveTheDefault) {
  struct Case {
    const char* params;
    float expected;
  };
  // The largest float is about 3.4028e38, so 3.4e38 converts while 1e39, an ordinary double, falls
  // back to 1.5. Integers are accepted as floats.
  const Case cases[] = {
      {R"({"v": 0.25})", 0.25F},     {R"({"v": 3})", 3.0F},     {R"({"v": -3})", -3.0F},
      {R"({"v": 3.4e38})", 3.4e38F}, {R"({"v": 1e39})", 1.5F},  {R"({"v": -1e39})", 1.5F},
      {R"({"v": 1e300})", 1.5F},     {R"({"v": "0.5"})", 1.5F}, {R"({})", 1.5F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_float_or(json::parse(c.params), "v", 1.5F), c.expected) << c.params;
  }
}

TEST(ChainParamReaders, SixteenBitReadsKeepToTheirRange) {
  struct Case {
    const char* params;
    int expected;
  };
  // Here the range applies to the value before its fraction is cut: 65535.9 and -0.5 give the
  // default, although truncation would bring them to 65535 and 0. The int reader differs, as it
  // accepts 2147483647.5.
  const Case cases[] = {
      {R"({"v": 0})", 0},
      {R"({"v": 65535})", 65535},
      {R"({"v": 65535.9})", 50},
      {R"({"v": 12.7})", 12},
      {R"({"v": 65536})", 50},
      {R"({"v": 70000})", 50},
      {R"({"v": -1})", 50},
      {R"({"v": -0.5})", 50},
      {R"({"v": 1e30})", 50},
      {R"({"v": "7"})", 50},
      {R"({})", 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_u16_or(json::parse(c.params), "v", 50), c.expected) << c.params;
  }
}

TEST(ChainParamReaders, EnsureParamsObjectRepairsWhatItMust) {
  struct Case {
    const char* spec;
    const char* repaired;
  };
  // A spec that is not an object is replaced whole, and a type that is not a string or params that
  // are not an object are reset on their own. The last case is well formed and must come through
  // with its other keys and values intact.
  const Case cases[] = {
      {R"(null)", R"({"type": "", "params": {}})"},
      {R"("median")", R"({"type": "", "params": {}})"},
      {R"({"type": 3, "params": [1]})", R"({"type": "", "params": {}})"},
      {R"({"type": "median"})", R"({"type": "median", "params": {}})"},
      {R"({"type": "median", "enabled": false, "params": {"window": 7}})",
       R"({"type": "median", "enabled": false, "params": {"window": 7}})"},
  };
  for (const Case& c : cases) {
    json spec = json::parse(c.spec);
    json& params = ensure_params_object(spec);
    EXPECT_EQ(spec, json::parse(c.repaired)) << c.spec;
    // The returned reference must be the params inside the spec itself; with a copy, edits made
    // through it would be lost.
    EXPECT_EQ(&params, &spec["params"]) << c.spec;
  }
}

// The editor of one spec drawn alone in the panel window, fields typed into as a user does.
class ChainParamEditorTest : public ::testing::Test {
 protected:
  ChainParamEditorTest() {
    gui_.frame([] {});
  }
  void use(json spec) {
    spec_ = std::move(spec);
    // The callback reads spec_ anew on each frame, so an edit made in one frame is what the next
    // one draws. The GUI driver and the drag and range contexts live on across use() calls within
    // a test.
    body_ = [this] {
      ImGui::PushItemWidth(220.0F);
      (void)draw_transformer_params(lua_rows_, drags_, range_edit_, spec_, 0);
      ImGui::PopItemWidth();
    };
  }
  void type_into(const char* label, const std::string& text) {
    gui_.frame(body_);
    // The ID is hashed straight from the panel's own ID, so this finds only fields drawn outside
    // any further ID scope. The search runs down the column at x = 30, which lies within the 220
    // pixel wide fields.
    const ImVec2 at = gui_.find_item(ImHashStr(label, 0, PanelGuiDriver::panel()->ID), 30.0F, 0.0F,
                                     700.0F, body_);
    // A negative x means the field was not found. The assertion leaves only this helper, so the
    // calling test goes on to its own checks.
    ASSERT_GE(at.x, 0.0F) << label;
    gui_.retype(at, text, body_);
    gui_.tap_key(GuiKey::Enter, body_);
  }

  PanelGuiDriver gui_;
  LuaRowContext lua_rows_;
  ValueDragContext drags_;
  RangeEditBase range_edit_;
  json spec_;
  std::function<void()> body_;
};

TEST_F(ChainParamEditorTest, TypedValuesAreStoredByEachFieldsRule) {
  struct Case {
    const char* type;
    const char* label;
    const char* typed;
    const char* key;
    const char* stored;  // JSON
  };
  // Even window lengths move up to the next odd one for median, hampel and savitzky_golay (4
  // becomes 5), and results are held to each field's limits (a median window of 30 ends at 21).
  const Case cases[] = {
      {"average", "Window", "0", "window", "1"},
      {"average", "Threshold mm", "70000", "threshold_mm", "65535"},
      {"median", "Window", "4", "window", "5"},
      {"median", "Window", "30", "window", "21"},
      {"median", "Window", "0", "window", "1"},
      {"median", "Window", "1", "window", "1"},
      {"hampel", "Window", "20", "window", "21"},
      {"hampel", "Window", "2", "window", "3"},
      {"hampel", "N Std", "12", "n_sigma", "10.0"},
      {"step_average", "Window", "0", "window", "1"},
      {"step_average", "Threshold mm", "-5", "threshold_mm", "0"},
      {"nearest_neighbor", "Min neighbors", "0", "min_neighbors", "1"},
      {"nearest_neighbor", "Radius", "250", "radius_pct", "100.0"},
      {"nearest_neighbor", "Subset range", "-3", "subset_range", "1"},
      {"shadow", "Min angle", "95", "min_angle_deg", "89.0"},
      {"shadow", "Neighbors", "9", "neighbors", "4"},
      {"bilateral", "Std (steps)", "20", "sigma_step", "15.0"},
      {"bilateral", "Std (mm)", "2", "sigma_range_mm", "5.0"},
      {"savitzky_golay", "Window", "4", "window", "5"},
      {"savitzky_golay", "Window", "40", "window", "31"},
      {"savitzky_golay", "Poly order", "9", "poly_order", "4"},
      {"dropout_interp", "Max gap", "25", "max_gap", "20"},
      {"dropout_interp", "Max gap", "0", "max_gap", "1"},
  };
  for (const Case& c : cases) {
    // Params start empty, so the stored key can only come from the edit.
    use(json{{"type", c.type}, {"params", json::object()}});
    type_into(c.label, c.typed);
    const json expected = json::parse(c.stored);
    // Indexing a non-const object adds a null for a missing key, so a field that wrote nothing
    // shows up as a mismatch below.
    const json& stored = spec_["params"][c.key];
    EXPECT_EQ(stored, expected) << c.type << " " << c.label << " " << c.typed;
    // JSON equality treats 10 and 10.0 as equal, so the number's kind needs its own check.
    EXPECT_EQ(stored.is_number_float(), expected.is_number_float())
        << c.type << " " << c.label << " " << c.typed;
  }
}

TEST_F(ChainParamEditorTest, ClampRangeKeepsMinimumAndMaximumInOrder) {
  struct Case {
    const char* label;
    const char* typed;
    int min_before;
    int max_before;
    int min_after;
    int max_after;
  };
  // The edited bound wins and pushes the other along: a minimum of 5000 raises a maximum of 1000
  // to 5000. The 16-bit limit applies as well, so 70000 leaves both at 65535.
  const Case cases[] = {
      {"Min mm", "5000", 0, 1000, 5000, 5000},
      {"Max mm", "100", 300, 65535, 100, 100},
      // The digits typed on the way to 1000 do not drag the minimum down with them.
      {"Max mm", "1000", 300, 65535, 300, 1000},
      {"Min mm", "70000", 0, 1000, 65535, 65535},
  };
  for (const Case& c : cases) {
    use(json{{"type", "clamp_range"},
             {"params", {{"min_mm", c.min_before}, {"max_mm", c.max_before}}}});
    type_into(c.label, c.typed);
    EXPECT_EQ(spec_["params"]["min_mm"], c.min_after) << c.label << " " << c.typed;
    EXPECT_EQ(spec_["params"]["max_mm"], c.max_after) << c.label << " " << c.typed;
  }
}

TEST_F(ChainParamEditorTest, NothingIsWrittenUntilAFieldIsEdited) {
  // Both values are ones the editor would not store itself: typing 40 as this window gives 31, and
  // 1e30 is beyond int. Drawing them must still not rewrite the project's data.
  const json original =
      json::parse(R"({"type": "savitzky_golay", "params": {"window": 100, "poly_order": 1e30}})");
  use(original);
  for (int n = 0; n < 3; ++n) gui_.frame(body_);
  EXPECT_EQ(spec_, original);
}

TEST_F(ChainParamEditorTest, UnknownTypesHaveNoEditorAndMalformedSpecsAreRepaired) {
  use(json{{"type", "no_such_stage"}, {"params", {{"x", 1}}}});
  EXPECT_NE(gui_.frame_text(body_).find("No parameter editor is available for this type."),
            std::string::npos);
  // Unlike odd values inside a valid spec, a spec that is not an object is repaired by drawing
  // alone, with no edit.
  use(json("not a stage"));
  gui_.frame(body_);
  EXPECT_EQ(spec_, json::parse(R"({"type": "", "params": {}})"));
}

}  // namespace
}  // namespace kv::editor
