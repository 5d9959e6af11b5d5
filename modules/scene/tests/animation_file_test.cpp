/*
 * Checks how animation tracks and editor settings are written to JSON and read back: exact output,
 * a full round trip, defaults, number repairs, type errors and references that no longer resolve.
 * In memory a track is found by entity id and hashed property key, while the file uses the
 * entity's name and the property's key. Tests therefore create their named entities before they
 * read. The fixture owns the store, the property registry and the data that read() fills, and
 * several tests compare the captured warnings word for word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kv/animation/animation_model.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_file.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "log_capture.h"

namespace kv::scene {
namespace {

using animation::Interpolation;
using animation::Keyframe;
using nlohmann::json;

// The defaults match what the reader gives a key that states only t and v, so kf(5, 1) is the
// expected form of {"t": 5, "v": 1}.
Keyframe kf(float t, float v, Interpolation interp = Interpolation::bezier,
            animation::Tangent lt = {}, animation::Tangent rt = {}) {
  return Keyframe{t, v, interp, lt, rt};
}

class AnimationFileTest : public ::testing::Test {
 protected:
  // Reading and writing both look properties up here; an unregistered one is skipped with a
  // warning.
  AnimationFileTest() { register_builtin_properties(props_); }

  // Makes a new entity on every call, even for a name already in use, which the tests on shared
  // names rely on.
  ecs::Entity named(const std::string& name) {
    const auto e = reg_.create();
    reg_.emplace_or_replace(e, EntityName{name});
    reg_.emplace_or_replace(e, Transform2D{});
    return e;
  }

  // A property id is the hash of its key, so tests can address a track without asking the
  // registry.
  static std::uint32_t id(const char* key) { return animation::fnv1a_32(key); }

  // Reads on top of whatever data_ and settings_ already hold, so a test can preset values and see
  // which ones survive.
  void read(const json& value) { read_animation_json(value, reg_, props_, data_, settings_); }

  animation::PropertyRegistry props_;
  ecs::Registry reg_;
  animation::AnimationData data_;
  AnimationSettings settings_;
};

TEST_F(AnimationFileTest, WritesSettingsPanelAndKeysExactly) {
  const auto wall = named("Wall 1");
  // 0.1 has no exact float form. Widened to the double that JSON stores, it becomes the
  // 0.10000000149011612 expected below.
  settings_.fps = 0.1F;
  settings_.mode = animation::ClockSource::sim;
  settings_.group_mode = AnimationGroupMode::by_property;
  settings_.search_query = "wa";
  settings_.muted = {{"Wall 1", "position_x"}};
  settings_.collapsed_obstacles = {"Wall 1"};
  settings_.collapsed_properties = {"rotation"};
  // Creates the "Default" action; without it the at() below would throw.
  data_.ensure_active_action();
  auto& act = data_.actions.at("Default");
  // Covers the three ways tangents are written: a Bezier key with default tangents omits them, one
  // with set tangents writes both, and a linear key omits them even when they are set.
  act.track(wall, id("position_x")) = {
      kf(0, 1, Interpolation::bezier, {}, {}),
      kf(10, 2, Interpolation::bezier, {-1, 0.5F}, {2, 0}),
      kf(20, 3, Interpolation::linear, {-1, 1}, {1, 1}),
  };
  act.track(wall, id("rotation"));  // no keys: not written
  // Unlike a track without keys, an action without tracks is written, with empty entries.
  data_.actions["Empty"] = animation::Action{"Empty", {}};

  const json out = write_animation_json(data_, settings_, reg_, props_);
  const json expected = json::parse(R"({
    "active_action": "Default", "current_frame": 1, "end_frame": 250,
    "fps": 0.10000000149011612, "loop": false, "mode": "sim", "start_frame": 1,
    "panel": {"collapsed_obstacles": ["Wall 1"], "collapsed_properties": ["rotation"],
              "group_mode": "by_property", "hidden": [], "locked": [],
              "muted": [{"entity": "Wall 1", "prop": "position_x"}], "only_selected_filter": false,
              "search_query": "wa", "solo": []},
    "actions": {
      "Default": {"entries": {"Wall 1": {"position_x": {"keys": [
        {"interp": "bezier", "t": 0.0, "v": 1.0},
        {"interp": "bezier", "lt": [-1.0, 0.5], "rt": [2.0, 0.0], "t": 10.0, "v": 2.0},
        {"interp": "linear", "t": 20.0, "v": 3.0}]}}}},
      "Empty": {"entries": {}}}
  })");
  // Compares parsed values, so the order of members in the text does not matter.
  EXPECT_EQ(out, expected) << out.dump(2);
}

TEST_F(AnimationFileTest, TracksThatCannotBeSavedAreReportedNotDroppedQuietly) {
  // The creation order fixes the ids at 0, 1 and 2, which the expected warnings spell out.
  const auto unnamed = reg_.create();
  const auto first = named("Box");
  const auto second = named("Box");
  data_.ensure_active_action();
  auto& act = data_.actions.at("Default");
  act.track(unnamed, id("position_x")).push_back(kf(1, 1));
  act.track(first, id("position_y")).push_back(kf(1, 2));
  act.track(second, id("position_y")).push_back(kf(1, 3));
  // An id that matches no registered property, so there is no key to save the track under.
  act.track(first, 0xDEADBEEFU).push_back(kf(1, 4));

  // Has to exist before the write, or the warnings would be missed.
  testing::LogCapture log;
  const json out = write_animation_json(data_, settings_, reg_, props_);
  // Both boxes would land under the same member name. The lower id keeps it, so the value 2 is
  // saved and 3 is not.
  EXPECT_EQ(
      out["actions"]["Default"]["entries"],
      json::parse(
          R"({"Box": {"position_y": {"keys": [{"interp": "bezier", "t": 1.0, "v": 2.0}]}}})"));
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{
                "animation: entity 0 has no name; its tracks in action 'Default' are not saved",
                "animation: skipping unknown PropertyId 0xdeadbeef on entity 'Box'",
                "animation: entity 2 shares the name 'Box' with entity 1; its tracks in action "
                "'Default' are not saved",
            }));
}

TEST_F(AnimationFileTest, RoundTripKeepsEverythingThatResolves) {
  const auto a = named("A");
  const auto fog = named("Fog");
  reg_.emplace_or_replace(fog, AtmosphericRegion{AtmosphericKind::fog, 0, 0, 0.5F});
  settings_ = AnimationSettings{};
  settings_.loop = true;
  settings_.start_frame = -3;
  settings_.end_frame = 90;
  settings_.current_frame = 7;
  settings_.only_selected_filter = true;
  settings_.solo = {{"A", "visibility"}};
  settings_.hidden = {{"Fog", "fog_density"}};
  settings_.locked = {{"A", "scale_x"}};
  data_.actions["Walk"] = animation::Action{"Walk", {}};
  data_.active = "Walk";
  // The reader forces visibility keys to constant, so any other interpolation here would not
  // survive the round trip.
  data_.actions.at("Walk").track(a, id("visibility")) = {kf(2, 0, Interpolation::constant)};
  data_.actions.at("Walk").track(fog, id("fog_density")) = {
      kf(0, 0.25F, Interpolation::bezier, {-1, 0}, {1, 0.125F}), kf(4, 0.5F)};

  const json out = write_animation_json(data_, settings_, reg_, props_);
  // Fresh targets, so values left over from the setup cannot make the comparison pass.
  animation::AnimationData data_in;
  AnimationSettings settings_in;
  read_animation_json(out, reg_, props_, data_in, settings_in);
  EXPECT_EQ(settings_in, settings_);
  EXPECT_EQ(data_in.active, "Walk");
  // Also shows that no "Default" action is added when the file's active action exists.
  EXPECT_EQ(data_in.actions, data_.actions);
}

TEST_F(AnimationFileTest, MissingOrEmptyValueKeepsSettingsAndMakesTheActiveAction) {
  settings_.fps = 12.0F;
  data_.actions["Old"] = animation::Action{"Old", {}};
  // A default-constructed json is null. The read replaces the actions, so "Old" disappears and an
  // empty "Default" takes its place, while the settings stay.
  read(json());  // absent member
  EXPECT_EQ(data_.actions.size(), 1U);
  EXPECT_EQ(data_.active, "Default");
  EXPECT_EQ(data_.actions.at("Default").name, "Default");
  EXPECT_FLOAT_EQ(settings_.fps, 12.0F);

  read(json::object());
  EXPECT_EQ(data_.actions.size(), 1U);
  EXPECT_EQ(data_.active, "Default");

  // An active action that the file does not define is created empty under the given name.
  read(json{{"active_action", "Ghost"}});
  EXPECT_EQ(data_.active, "Ghost");
  ASSERT_EQ(data_.actions.count("Ghost"), 1U);
  EXPECT_TRUE(data_.actions.at("Ghost").tracks.empty());
}

TEST_F(AnimationFileTest, SettingsConversions) {
  struct Case {
    const char* what;
    const char* member;
    AnimationSettings expected;
  };
  AnimationSettings base;
  // Starting from sim lets the cases tell a switch to wall apart from a mode that was left alone.
  base.mode = animation::ClockSource::sim;
  auto with = [&base](auto change) {
    AnimationSettings s = base;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"capital SIM is wall", R"({"mode": "SIM"})",
       with([](auto& s) { s.mode = animation::ClockSource::wall; })},
      {"numeric mode leaves it", R"({"mode": 1})", base},
      {"fractions truncate toward zero",
       R"({"start_frame": -2.9, "end_frame": 99.9, "current_frame": 3.5})", with([](auto& s) {
         // Truncation and rounding down differ only below zero: -2.9 gives -2, not -3.
         s.start_frame = -2;
         s.end_frame = 99;
         s.current_frame = 3;
       })},
      {"integer fps", R"({"fps": 30})", with([](auto& s) { s.fps = 30.0F; })},
      {"huge frame numbers saturate", R"({"end_frame": 1e12, "start_frame": -1e300})",
       with([](auto& s) {
         s.end_frame = 2147483647;
         // Written as a subtraction because 2147483648 does not fit an int, so the lowest value
         // cannot be a plain negated literal.
         s.start_frame = -2147483647 - 1;
       })},
      {"unknown group mode keeps it", R"({"panel": {"group_mode": "by_colour"}})", base},
  };
  for (const auto& c : cases) {
    // The reader leaves absent members alone, so without this reset one case would leak into the
    // next.
    settings_ = base;
    read(json::parse(c.member));
    // Comparing the whole struct also catches a change to a setting the case does not mention.
    EXPECT_EQ(settings_, c.expected) << c.what;
  }
}

TEST_F(AnimationFileTest, KeyframesReadWithDefaultsAndSorted) {
  const auto a = named("A");
  read(json::parse(R"({"actions": {"Default": {"entries": {"A": {
      "position_x": {"keys": [
          {"t": 9, "v": 1},
          {"t": 3, "v": 2, "interp": "wobbly", "lt": [1, 2, 3], "rt": [4, 5]},
          {"t": 3, "v": 7, "interp": "linear"},
          "not a key"]},
      "visibility": {"keys": [{"t": 1, "v": 0, "interp": "linear"}]}}}}}})"));
  const auto& act = data_.actions.at("Default");
  const auto* x = act.find_track(a, id("position_x"));
  ASSERT_NE(x, nullptr);
  // Four entries give three keys: the string is passed over.
  ASSERT_EQ(x->size(), 3U);
  // Keys are sorted by time, and the two at t = 3 keep their file order, 2 before 7. The unknown
  // "wobbly" falls back to Bezier, and a tangent must have exactly two numbers, so the three in
  // "lt" are ignored while "rt" is taken.
  EXPECT_EQ(x->at(0), (kf(3, 2, Interpolation::bezier, {}, {4, 5})));
  EXPECT_EQ(x->at(1), (kf(3, 7, Interpolation::linear, {}, {})));
  EXPECT_EQ(x->at(2), (kf(9, 1, Interpolation::bezier, {}, {})));
  // The file says linear, but visibility is read as constant whatever it states.
  EXPECT_EQ(act.find_track(a, kVisibilityPropertyId)->at(0).interp, Interpolation::constant);
}

// A number beyond single precision is an infinity as a float, which would be saved as null and
// fail the next load: the rate keeps its value, and a key's number reads as 0.
TEST_F(AnimationFileTest, NumbersBeyondSinglePrecisionAreRepairedWithWarnings) {
  const auto a = named("A");
  settings_.fps = 24.0F;
  testing::LogCapture log;
  read(json::parse(R"({"fps": 1e39, "actions": {"Default": {"entries": {"A": {
      "position_x": {"keys": [{"t": 1e39, "v": -3.5e38, "rt": [2e222, 1]}, {"t": 5, "v": 1}]}}}}}})"));
  EXPECT_EQ(settings_.fps, 24.0F);
  const auto* x = data_.actions.at("Default").find_track(a, id("position_x"));
  ASSERT_NE(x, nullptr);
  // Each number is repaired on its own: only the first half of "rt" is out of range, so its 1
  // stays. The largest float is about 3.4e38, which -3.5e38 just exceeds in size.
  EXPECT_EQ(*x, (std::vector<Keyframe>{kf(0, 0, Interpolation::bezier, {}, {0, 1}), kf(5, 1)}));
  // The messages show the file's own numbers; once converted to float they would all read as
  // infinity.
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                "scene: animation.fps=1e+39 is invalid; using 24 default",
                                "scene: animation.key.t=1e+39 is invalid; using 0 default",
                                "scene: animation.key.v=-3.5e+38 is invalid; using 0 default",
                                "scene: animation.key.rt=2e+222 is invalid; using 0 default"}));
}

// Only a Bezier key keeps its tangents in a file. Taken on any other key, the incoming one would
// still bend the curve from a Bezier key before it, and the animation would change once saved.
TEST_F(AnimationFileTest, KeysOtherThanBezierTakeNoTangents) {
  const auto a = named("A");
  read(json::parse(R"({"actions": {"Default": {"entries": {"A": {
      "position_x": {"keys": [{"t": 0, "v": 0, "rt": [2, 1]},
                              {"t": 10, "v": 1, "interp": "linear", "lt": [-4, 2], "rt": [1, 1]},
                              {"t": 20, "v": 0, "interp": "constant", "lt": [-1, 1]}]},
      "visibility": {"keys": [{"t": 1, "v": 1, "lt": [1, 1], "rt": [2, 2]}]}}}}}})"));
  const auto& act = data_.actions.at("Default");
  EXPECT_EQ(*act.find_track(a, id("position_x")),
            (std::vector<Keyframe>{kf(0, 0, Interpolation::bezier, {}, {2, 1}),
                                   kf(10, 1, Interpolation::linear),
                                   kf(20, 0, Interpolation::constant)}));
  // This key names no interpolation, yet it becomes constant and so loses its tangents as well.
  EXPECT_EQ(act.find_track(a, kVisibilityPropertyId)->at(0), kf(1, 1, Interpolation::constant));
}

// A track without keys is not saved, and playback would still set its property (to 0): reading
// one makes no track, so the animation is the same once saved and opened again.
TEST_F(AnimationFileTest, ATrackWithoutKeysIsNotMade) {
  const auto a = named("A");
  read(json::parse(R"({"actions": {"Default": {"entries": {"A": {
      "position_x": {"keys": []}, "position_y": {"keys": [7, "k"]},
      "rotation": {"keys": [{"t": 2, "v": 1}]}}}}}})"));
  const auto& act = data_.actions.at("Default");
  EXPECT_EQ(act.find_track(a, id("position_x")), nullptr);
  // This list has two entries, but neither is an object, so it counts as having no keys.
  EXPECT_EQ(act.find_track(a, id("position_y")), nullptr);
  ASSERT_NE(act.find_track(a, id("rotation")), nullptr);
  EXPECT_EQ(act.tracks.at(a).size(), 1U);

  read(
      json::parse(R"({"actions": {"Default": {"entries": {"A": {"position_x": {"keys": []}}}}}})"));
  // Not even an empty entry for the entity remains, and the rotation track from the first read is
  // gone too.
  EXPECT_TRUE(data_.actions.at("Default").tracks.empty());
}

TEST_F(AnimationFileTest, WrongTypesThrowTheLibrarysTypeError) {
  // The key cases need a name that resolves, because entries for an unknown entity are skipped
  // with a warning.
  named("A");
  // Not every wrong type belongs here: a numeric mode and a key that is not an object are
  // tolerated, as the tests above show.
  const char* cases[] = {
      R"({"fps": "fast"})",
      R"({"loop": 1})",
      R"({"active_action": 3})",
      R"({"panel": {"search_query": 5}})",
      R"({"panel": {"muted": [{"entity": 5, "prop": "x"}]}})",
      R"({"actions": {"D": {"entries": {"A": {"position_x": {"keys": [{"t": "1"}]}}}}}})",
      R"({"actions": {"D": {"entries": {"A": {"position_x": {"keys": [{"t": 1, "lt": ["a", 1]}]}}}}}})",
  };
  for (const char* c : cases) {
    EXPECT_THROW(read(json::parse(c)), json::type_error) << c;
  }
}

TEST_F(AnimationFileTest, StaleReferencesAreDroppedWithWarnings) {
  named("Kept");
  testing::LogCapture log;
  read(json::parse(R"({
    "panel": {"muted": [{"entity": "Gone", "prop": "position_x"}, {"entity": "Kept", "prop": "nope"},
                        {"entity": "Kept", "prop": "position_x"}, {"entity": "", "prop": "x"}, 4],
              "collapsed_obstacles": ["Kept", "Gone", 3],
              "collapsed_properties": ["rotation", "tilt"]},
    "actions": {"Default": {"entries": {"Old name": {"position_x": {"keys": [{"t": 1, "v": 1}]}},
                                        "Kept": {"wobble": {"keys": []}}}},
                "Broken": 5}
  })"));
  // One of five rows survives. The unknown entity and the unknown property each give a warning,
  // while the empty name and the bare 4 are dropped without one.
  EXPECT_EQ(settings_.muted, (std::vector<AnimationRowRef>{{"Kept", "position_x"}}));
  EXPECT_EQ(settings_.collapsed_obstacles, (std::vector<std::string>{"Kept"}));
  // These names are checked against the registered properties, not the entities, although the
  // warning for "tilt" speaks of an entity reference.
  EXPECT_EQ(settings_.collapsed_properties, (std::vector<std::string>{"rotation"}));
  // An action that is not an object is skipped without a warning.
  EXPECT_EQ(data_.actions.count("Broken"), 0U);
  EXPECT_TRUE(data_.actions.at("Default").tracks.empty());
  // The order is part of the check. "Kept" is reported before "Old name" although the file lists
  // it second, because nlohmann::json keeps object members sorted by key.
  EXPECT_EQ(
      log.warnings(),
      (std::vector<std::string>{
          "animation: stale entity reference 'Gone' in panel 'muted' set; skipping",
          "animation: stale entity reference 'Kept' in panel 'muted' set; skipping",
          "animation: stale entity reference 'Gone' in panel 'collapsed_obstacles' set; skipping",
          "animation: stale entity reference 'tilt' in panel 'collapsed_properties' set; skipping",
          "animation: skipping unknown property 'wobble' on entity 'Kept'",
          "animation: stale entity reference 'Old name' in action 'Default'; skipping",
      }));
}

TEST_F(AnimationFileTest, SharedNameResolvesToTheLowestId) {
  const auto first = named("Twin");
  // A second entity with the same name and a higher id, which must not receive the track.
  named("Twin");
  read(json::parse(
      R"({"actions": {"Default": {"entries": {"Twin": {"position_x": {"keys": [{"t": 1, "v": 1}]}}}}}})"));
  const auto& tracks = data_.actions.at("Default").tracks;
  ASSERT_EQ(tracks.size(), 1U);
  // The writer also keeps the lower id's tracks under a shared name, so saving and loading lead to
  // the same entity.
  EXPECT_EQ(tracks.begin()->first, first);
}

}  // namespace
}  // namespace kv::scene
