/*
 * Checks how keys are sampled and edited, how properties of entities are read and written by id,
 * how undoable commands change actions, and how the playback frame moves. A value runs from a
 * component through a property descriptor into a key, and the key lies in a track that an action
 * files under entity and property id. The commands reach one AnimationData through a pointer and
 * keep what their undo needs. Each test builds its own objects, so the tests share no state and
 * need no order among themselves.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_commands.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"

namespace kv::animation {
namespace {

using scene::AtmosphericKind;
using scene::AtmosphericRegion;

// Tangents are offsets from the key, not absolute points: {3, 0} on a key at time 0 puts its
// handle at time 3 with the key's own value. Left empty on both sides, they make a bezier segment
// a straight line.
Keyframe key(float t, float v, Interpolation interp = Interpolation::linear, Tangent lt = {},
             Tangent rt = {}) {
  return Keyframe{t, v, interp, lt, rt};
}

TEST(AnimationSampling, ValuesAcrossInterpolations) {
  const std::vector<Keyframe> linear = {key(0, 0), key(10, 100)};
  // The interpolation of the left key governs the segment, so the second key may stay linear here
  // and the value still holds at 0 up to time 10.
  const std::vector<Keyframe> stepped = {key(0, 0, Interpolation::constant), key(10, 100)};
  const std::vector<Keyframe> straight_curve = {key(0, 0, Interpolation::bezier), key(10, 100)};
  // The handles give control times 0, 3, 7, 10 and control values 0, 0, 100, 100. Time 2.5 is
  // reached at curve parameter 0.259, where the value is 100 * (3 * 0.259^2 - 2 * 0.259^3), about
  // 16.7. By symmetry time 7.5 gives 83.3.
  const std::vector<Keyframe> eased = {key(0, 0, Interpolation::bezier, {}, {3, 0}),
                                       key(10, 100, Interpolation::bezier, {-3, 0}, {})};
  const std::vector<Keyframe> single = {key(5, 7)};
  const std::vector<Keyframe> none;
  struct Case {
    const char* what;
    // Points at the vectors above, so they must stay alive and unmoved while the table is in use.
    const std::vector<Keyframe>* keys;
    float t;
    float expected;
    // Zero where a key's own value (or 0 for no keys) must come back exactly; wider where the
    // result is interpolated.
    float tolerance;
  };
  const Case cases[] = {
      {"no keys", &none, 3.0F, 0.0F, 0.0F},
      {"one key before", &single, -100.0F, 7.0F, 0.0F},
      {"one key after", &single, 100.0F, 7.0F, 0.0F},
      {"linear quarter", &linear, 2.5F, 25.0F, 1e-5F},
      {"before first", &linear, -1.0F, 0.0F, 0.0F},
      {"after last", &linear, 11.0F, 100.0F, 0.0F},
      {"constant holds", &stepped, 9.99F, 0.0F, 0.0F},
      {"constant at next key", &stepped, 10.0F, 100.0F, 0.0F},
      {"bezier without tangents is a line", &straight_curve, 2.5F, 25.0F, 1e-3F},
      {"bezier midpoint", &straight_curve, 5.0F, 50.0F, 1e-3F},
      {"eased start", &eased, 2.5F, 16.7F, 0.15F},
      {"eased midpoint", &eased, 5.0F, 50.0F, 1e-3F},
      {"eased end", &eased, 7.5F, 83.3F, 0.15F},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(sample_keys(*c.keys, c.t), c.expected, c.tolerance) << c.what;
  }
}

// Two keys at time 5 form a jump from 2 to 3. Time 2.5 lies between values 1 and 2 and gives 1.5;
// time 7.5 must start from the second of the pair, between 3 and 4, and gives 3.5.
TEST(AnimationSampling, EqualKeyTimesDoNotDivideByZero) {
  const std::vector<Keyframe> keys = {key(0, 1), key(5, 2), key(5, 3), key(10, 4)};
  EXPECT_FLOAT_EQ(sample_keys(keys, 2.5F), 1.5F);
  EXPECT_FLOAT_EQ(sample_keys(keys, 7.5F), 3.5F);
}

TEST(AnimationKeys, UpsertReplacesOnlyAKeyAtOrJustAfterTheNewTime) {
  std::vector<Keyframe> keys = {key(0, 0), key(10, 100), key(20, 200)};

  // Just before an existing key: that key is replaced, time included.
  EXPECT_EQ(upsert_key(keys, key(10.0F - 0.00005F, 1, Interpolation::constant)), 1U);
  ASSERT_EQ(keys.size(), 3U);
  EXPECT_FLOAT_EQ(keys[1].t, 10.0F - 0.00005F);
  EXPECT_EQ(keys[1].interp, Interpolation::constant);

  // Just after an existing key: a new key after it.
  EXPECT_EQ(upsert_key(keys, key(20.00005F, 2)), 3U);
  ASSERT_EQ(keys.size(), 4U);
  // The key at 20 keeps its value, which shows that the new one was inserted and not merged.
  EXPECT_FLOAT_EQ(keys[2].v, 200.0F);
  EXPECT_FLOAT_EQ(keys[3].v, 2.0F);

  // Between keys, and before all of them.
  EXPECT_EQ(upsert_key(keys, key(5, 50)), 1U);
  EXPECT_EQ(upsert_key(keys, key(-1, -10)), 0U);
  // The times are now -1, 0, 5, 9.99995, 20 and 20.00005: three keys to begin with, one replaced
  // in place and three inserted.
  std::vector<float> times;
  for (const auto& k : keys) times.push_back(k.t);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(keys.size(), 6U);
}

// Tracks refer to a property by its id alone, and the id is the fnv1a_32 hash of the key text.
// Renaming a key or changing the hash would cut existing tracks off from their property, so two
// ids are pinned as literals.
TEST(AnimationProperties, IdsAreTheKeyHashesTheEditorUses) {
  PropertyRegistry props;
  scene::register_builtin_properties(props);
  EXPECT_EQ(scene::kVisibilityPropertyId, 0x7F37F5E5U);
  EXPECT_EQ(scene::kEnabledPropertyId, 0x02F3B39EU);
  ASSERT_NE(props.find("visibility"), nullptr);
  EXPECT_EQ(props.find("visibility")->id, 0x7F37F5E5U);
  EXPECT_EQ(props.find(0x02F3B39EU)->key, "enabled");

  std::vector<std::string> keys;
  for (const auto& d : props.descriptors()) keys.push_back(d.key);
  // Compares the order as well as the content: descriptors() must list the properties in exactly
  // this sequence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"position_x", "position_y", "rotation", "scale_x", "scale_y",
                                      "visibility", "enabled", "rain_drops_per_m2_per_sec",
                                      "rain_drop_area_mm2", "fog_density"}));
  EXPECT_EQ(props.find("rain_drops_per_m2_per_sec")->label, "rain drops/m\u00b2\u00b7s");
  EXPECT_EQ(props.find("unknown"), nullptr);
  EXPECT_EQ(props.find(1234U), nullptr);
}

// The key decides whether a property is known. The second add returns the id already held and
// drops the new descriptor whole, so neither the changed label nor the id 77 can be found
// afterwards.
TEST(AnimationProperties, RegisteringAKnownKeyAgainChangesNothing) {
  PropertyRegistry props;
  scene::register_builtin_properties(props);
  PropertyDescriptor again = scene::make_visibility_desc();
  again.label = "other";
  again.id = 77;
  EXPECT_EQ(props.add(again), 0x7F37F5E5U);
  EXPECT_EQ(props.descriptors().size(), 10U);
  EXPECT_EQ(props.find("visibility")->label, "visibility");
  EXPECT_EQ(props.find(77U), nullptr);
}

// The setters go through the descriptor found by key, and the results are read straight from the
// components, so that a fault shared by a setter and its getter would still show.
TEST(AnimationProperties, SettersClampAndToggle) {
  PropertyRegistry props;
  scene::register_builtin_properties(props);
  ecs::Registry reg;
  const auto rain = reg.create();
  reg.emplace_or_replace(rain, AtmosphericRegion{AtmosphericKind::rain, 1.0F, 3.0F, 0.5F});
  const auto plain = reg.create();

  // Both helpers use the result of find unchecked, so they may only be given registered keys; find
  // returns null for others.
  const auto set = [&](const char* k, ecs::Entity e, float v) { props.find(k)->set(reg, e, v); };
  const auto get = [&](const char* k, ecs::Entity e) { return props.find(k)->get(reg, e); };

  set("rain_drops_per_m2_per_sec", rain, 6000.0F);
  EXPECT_FLOAT_EQ(reg.get<AtmosphericRegion>(rain).drops_per_m2_per_sec, 5000.0F);
  set("rain_drop_area_mm2", rain, 0.0F);
  EXPECT_FLOAT_EQ(reg.get<AtmosphericRegion>(rain).drop_section_area_mm2, 0.1F);
  set("rain_drop_area_mm2", rain, std::numeric_limits<float>::quiet_NaN());
  // NaN compares false with both limits, so limiting the value to a range does not replace it.
  EXPECT_TRUE(std::isnan(reg.get<AtmosphericRegion>(rain).drop_section_area_mm2));

  // Having the component is not enough: the region is rain, and fog density applies to fog only.
  // The other entity has no transform, so position does not apply to it.
  EXPECT_FALSE(props.find("fog_density")->applies_to(reg, rain));
  EXPECT_FALSE(props.find("position_x")->applies_to(reg, plain));

  set("enabled", plain, 0.5F);
  // A value counts as on only above 0.5, so 0.5 itself is off and 0.51 is on. The enabled state is
  // kept as the absence of the Disabled tag, which is why setting it to off adds a component.
  EXPECT_TRUE(reg.has<scene::Disabled>(plain));
  EXPECT_FLOAT_EQ(get("enabled", plain), 0.0F);
  set("enabled", plain, 0.51F);
  EXPECT_FALSE(reg.has<scene::Disabled>(plain));

  // An entity without a Visible component reads as visible. The first write creates the component.
  EXPECT_FLOAT_EQ(get("visibility", plain), 1.0F);
  set("visibility", plain, 0.2F);
  ASSERT_TRUE(reg.has<scene::Visible>(plain));
  EXPECT_FALSE(reg.get<scene::Visible>(plain).visible);
  EXPECT_FLOAT_EQ(get("visibility", plain), 0.0F);

  // Setters that need a component are guarded by applies_to; called anyway they throw.
  EXPECT_THROW(set("position_x", plain, 1.0F), std::out_of_range);

  // The on/off states belong to live entities only: a deleted id must not gain them again.
  const auto gone = reg.create();
  EXPECT_TRUE(props.find("visibility")->applies_to(reg, gone));
  reg.destroy(gone);
  EXPECT_FALSE(props.find("visibility")->applies_to(reg, gone));
  EXPECT_FALSE(props.find("enabled")->applies_to(reg, gone));
}

// The float passed to insert_key is the time of the key; its value is read from the entity through
// the property's getter.
TEST(AnimationKeys, InsertKeyUsesTheCurrentValueAndTheDescriptorsRules) {
  PropertyRegistry props;
  scene::register_builtin_properties(props);
  ecs::Registry reg;
  const auto e = reg.create();
  reg.emplace_or_replace(e, scene::Transform2D{1.5F, -2.0F, 0.25F, 2.0F, 3.0F});
  reg.emplace_or_replace(e, AtmosphericRegion{AtmosphericKind::rain, 1.0F, 3.0F, 0.5F});
  const KeyContext ctx{&reg, &props};
  Action action{"A", {}};

  insert_key(ctx, action, e, scene::kVisibilityPropertyId, 4.0F, Interpolation::bezier);
  // Bezier was asked for, but the descriptor forces constant: an on/off property has no values in
  // between to ease through.
  ASSERT_NE(action.find_track(e, scene::kVisibilityPropertyId), nullptr);
  EXPECT_EQ(action.find_track(e, scene::kVisibilityPropertyId)->at(0).interp,
            Interpolation::constant);

  // The region is rain, so the property does not apply, and no track may appear, not even an empty
  // one. The unknown id 42 is passed over in the same way.
  insert_key(ctx, action, e, fnv1a_32("fog_density"), 4.0F, Interpolation::linear);
  EXPECT_EQ(action.find_track(e, fnv1a_32("fog_density")), nullptr);
  insert_key(ctx, action, e, 42U, 4.0F, Interpolation::linear);
  EXPECT_EQ(action.find_track(e, 42U), nullptr);

  insert_component_keys(ctx, action, e, "transform", 7.0F);
  const std::pair<const char*, float> expected[] = {{"position_x", 1.5F},
                                                    {"position_y", -2.0F},
                                                    {"rotation", 0.25F},
                                                    {"scale_x", 2.0F},
                                                    {"scale_y", 3.0F}};
  for (const auto& [k, v] : expected) {
    const auto* keys = action.find_track(e, fnv1a_32(k));
    ASSERT_NE(keys, nullptr) << k;
    ASSERT_EQ(keys->size(), 1U) << k;
    // Compares whole keys, so this also shows that component keys are bezier by default and carry
    // empty tangents.
    EXPECT_EQ(keys->at(0), key(7.0F, v, Interpolation::bezier)) << k;
  }
  // Tracks stay sorted by property id.
  const auto& tracks = action.tracks.at(e);
  // The entity has six tracks by now, visibility and the five of the transform. The strict
  // comparison also rules out two tracks for one property.
  for (std::size_t i = 1; i < tracks.size(); ++i)
    EXPECT_LT(tracks[i - 1].property_id, tracks[i].property_id);
}

TEST(AnimationData, EnsureActiveActionAndRename) {
  AnimationData data;
  // An empty active name makes ensure_active_action both choose the name and create the action.
  data.active.clear();
  data.ensure_active_action();
  EXPECT_EQ(data.active, "Default");
  ASSERT_NE(data.active_action(), nullptr);
  EXPECT_EQ(data.active_action()->name, "Default");

  data.actions["Walk"] = Action{"Walk", {}};
  rename_action(data, "Default", "Walk");  // target taken
  EXPECT_EQ(data.active, "Default");
  EXPECT_EQ(data.actions.size(), 2U);

  // The map key, the action's own name and the active name have to change together, or
  // active_action would look up a name that is gone.
  rename_action(data, "Default", "Intro");
  EXPECT_EQ(data.active, "Intro");
  ASSERT_EQ(data.actions.count("Intro"), 1U);
  EXPECT_EQ(data.actions.at("Intro").name, "Intro");
  EXPECT_EQ(data.actions.count("Default"), 0U);
}

TEST(AnimationCommands, DeletingTheActiveActionPicksAnotherAndUndoRestoresIt) {
  ecs::Registry reg;
  AnimationData data;
  data.ensure_active_action();
  // Entity 3 and property 9 are mere numbers: actions hold ids and do not need the entity to exist
  // in the registry.
  data.actions["Default"].track(3, 9).push_back(key(1, 2));
  data.actions["Walk"] = Action{"Walk", {}};
  data.actions["Run"] = Action{"Run", {}};

  scene::DeleteActionCommand del(&data, "Default");
  EXPECT_EQ(del.label(), "Delete action Default");
  del.execute(reg);
  EXPECT_EQ(data.actions.count("Default"), 0U);
  EXPECT_EQ(data.active, "Run");  // the smallest remaining name, whatever the map's order

  del.undo(reg);
  EXPECT_EQ(data.active, "Default");
  ASSERT_NE(data.actions.at("Default").find_track(3, 9), nullptr);
}

// An action that a command keeps aside (deleted, or added and undone) puts its tracks back on
// the entity's current id, when the entity came back under a new one meanwhile.
TEST(AnimationCommands, AnActionKeptAsideFollowsAnEntityThatCameBack) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<scene::ICommand>(AnimationData&)> make;
    // Set aside by an undo and brought back by a redo, or the other way round.
    bool aside_by_undo;
  };
  const std::vector<Case> cases = {
      {"deleted, then undone",
       [](AnimationData& d) { return std::make_unique<scene::DeleteActionCommand>(&d, "Walk"); },
       false},
      {"added and undone, then redone",
       [](AnimationData& d) { return std::make_unique<scene::AddActionCommand>(&d, "Walk"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecs::Registry reg;
    AnimationData data;
    data.ensure_active_action();
    const auto command = c.make(data);
    // An add command must create the action itself, while a delete command needs one that is
    // already there.
    if (c.aside_by_undo) {
      command->execute(reg);
    } else {
      data.actions["Walk"] = Action{"Walk", {}};
    }
    // The tracks are added after the action exists, so they can only survive if the command keeps
    // the action it removes.
    data.actions.at("Walk").track(1, 5).push_back(key(0, 1));
    data.actions.at("Walk").track(2, 5).push_back(key(0, 2));
    if (c.aside_by_undo) {
      command->undo(reg);
    } else {
      command->execute(reg);
    }
    ASSERT_EQ(data.actions.count("Walk"), 0U);
    // Walk is in the command's hands alone at this point, so the new id has to be applied to the
    // held copy; the data has nothing to update.
    command->rebind_entity(1, 8);
    if (c.aside_by_undo) {
      command->execute(reg);
    } else {
      command->undo(reg);
    }
    const Action& walk = data.actions.at("Walk");
    EXPECT_EQ(walk.find_track(1, 5), nullptr);
    ASSERT_NE(walk.find_track(8, 5), nullptr);
    EXPECT_EQ(walk.find_track(8, 5)->front().v, 1.0F);
    ASSERT_NE(walk.find_track(2, 5), nullptr);  // another entity's tracks stay where they were
    EXPECT_EQ(walk.find_track(2, 5)->front().v, 2.0F);
  }
}

TEST(AnimationCommands, DeletingTheLastActionFallsBackToDefaultName) {
  ecs::Registry reg;
  AnimationData data;
  data.actions["Only"] = Action{"Only", {}};
  data.active = "Only";
  scene::DeleteActionCommand del(&data, "Only");
  del.execute(reg);
  EXPECT_TRUE(data.actions.empty());
  // The name is set although the map is empty, so active may name an action that does not exist
  // until ensure_active_action creates it.
  EXPECT_EQ(data.active, "Default");
}

TEST(AnimationCommands, AddRenameSwitchAndMutateRoundTrip) {
  ecs::Registry reg;
  AnimationData data;
  data.ensure_active_action();

  scene::AddActionCommand add(&data, "Walk");
  EXPECT_EQ(add.label(), "Add action Walk");
  add.execute(reg);
  // Added behind the command's back: a redo that created a fresh empty action would lose this key.
  data.actions.at("Walk").track(1, 5).push_back(key(0, 1));
  add.undo(reg);
  EXPECT_EQ(data.actions.count("Walk"), 0U);
  add.execute(reg);  // redo brings back what undo took, keys included
  ASSERT_NE(data.actions.at("Walk").find_track(1, 5), nullptr);

  scene::RenameActionCommand rename(&data, "Walk", "Stroll");
  EXPECT_EQ(rename.label(), "Rename action Walk \u2192 Stroll");
  rename.execute(reg);
  EXPECT_EQ(data.actions.count("Stroll"), 1U);
  rename.undo(reg);
  EXPECT_EQ(data.actions.at("Walk").name, "Walk");

  // The switch does not check its target. It only sets the name, and undo sets the first name
  // again.
  scene::SwitchActiveActionCommand sw(&data, "Default", "Missing");
  EXPECT_EQ(sw.label(), "Switch action \u2192 Missing");
  sw.execute(reg);
  EXPECT_EQ(data.active, "Missing");
  sw.undo(reg);
  EXPECT_EQ(data.active, "Default");

  // The command gets whole track maps from before and after the edit and puts one or the other in
  // place.
  TrackMap before = data.actions.at("Walk").tracks;
  TrackMap after = before;
  // Entity 1 has one track, so index 0 is the one for property 5.
  after[1][0].keys.push_back(key(5, 6));
  scene::MutateActionCommand mutate(&data, "Walk", before, after, "Move key");
  EXPECT_EQ(mutate.label(), "Move key");
  mutate.execute(reg);
  EXPECT_EQ(data.actions.at("Walk").find_track(1, 5)->size(), 2U);
  // An entity re-created under a new id takes its tracks along.
  mutate.rebind_entity(1, 8);
  mutate.undo(reg);
  EXPECT_EQ(data.actions.at("Walk").find_track(1, 5), nullptr);
  EXPECT_EQ(data.actions.at("Walk").find_track(8, 5)->size(), 1U);

  // Neither a missing action nor a null data pointer is an error: the commands then do nothing,
  // and no action is created.
  scene::MutateActionCommand on_missing(&data, "Nope", before, after, "x");
  on_missing.execute(reg);
  EXPECT_EQ(data.actions.count("Nope"), 0U);
  scene::AddActionCommand detached(nullptr, "X");
  detached.execute(reg);
  detached.undo(reg);
}

// A new controller stands at frame 0, before its default range of 1 to 250. Later moves are held
// inside the range.
TEST(PlaybackController, ClampingRangeAndRate) {
  PlaybackController pc;
  EXPECT_FLOAT_EQ(pc.current_frame(), 0.0F);
  EXPECT_FLOAT_EQ(pc.fps(), 40.0F);
  pc.set_current_frame(300.0F);
  EXPECT_FLOAT_EQ(pc.current_frame(), 250.0F);
  pc.step(-1000);
  EXPECT_FLOAT_EQ(pc.current_frame(), 1.0F);

  // An end before the start is raised to the start, giving a range of one frame, and the current
  // frame 1 is pulled into it.
  pc.set_range(50, 10);
  EXPECT_EQ(pc.start_frame(), 50);
  EXPECT_EQ(pc.end_frame(), 50);
  EXPECT_FLOAT_EQ(pc.current_frame(), 50.0F);

  // Rates that are not finite and positive are ignored, so the previous rate stays.
  for (const float bad : {0.0F, -5.0F, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    pc.set_fps(bad);
    EXPECT_FLOAT_EQ(pc.fps(), 40.0F) << bad;
  }
  pc.set_fps(25.0F);
  EXPECT_FLOAT_EQ(pc.fps(), 25.0F);
}

TEST(PlaybackController, AdvanceWrapsOrStops) {
  struct Case {
    const char* what;
    std::int32_t start, end;
    bool loop;
    float from, delta;
    float expected;
    bool still_playing;
  };
  // Looping wraps by the span, end minus start: 10 + 3 is 13, less a span of 10 gives 3; 10 + 23
  // is 33, less three spans gives 3 as well. A one-frame range has span 0 and must be handled
  // apart from this.
  const Case cases[] = {
      {"loop wraps", 1, 11, true, 10.0F, 3.0F, 3.0F, true},
      {"loop wraps several spans", 1, 11, true, 10.0F, 23.0F, 3.0F, true},
      {"no loop stops at end", 1, 11, false, 10.0F, 3.0F, 11.0F, false},
      {"one-frame range with loop", 5, 5, true, 5.0F, 2.0F, 5.0F, true},
      {"backwards stops at start, keeps playing", 1, 11, false, 3.0F, -10.0F, 1.0F, true},
      {"inside the range", 1, 11, false, 3.0F, 0.5F, 3.5F, true},
  };
  for (const auto& c : cases) {
    PlaybackController pc;
    pc.set_range(c.start, c.end);
    pc.set_loop(c.loop);
    pc.set_current_frame(c.from);
    pc.set_playing(true);
    {
      // advance runs with the controller's mutex already held by the caller. The block ends the
      // lock before the checks use the controller again.
      std::lock_guard<std::mutex> lock(pc.mutex());
      pc.advance(c.delta);
    }
    EXPECT_FLOAT_EQ(pc.current_frame(), c.expected) << c.what;
    EXPECT_EQ(pc.is_playing(), c.still_playing) << c.what;
  }
}

// The jumps look at the keys of all tracks together: from 10 the next is 12 on entity 2, then 30
// on entity 1. Without a key ahead inside the range they go to the end of the range.
TEST(PlaybackController, JumpsBetweenKeys) {
  Action action{"A", {}};
  action.track(1, 1) = {key(5, 0), key(30, 0)};
  action.track(2, 7) = {key(12, 0), key(400, 0)};
  PlaybackController pc;
  pc.set_current_frame(10.0F);
  pc.jump_to_next_key(action);
  EXPECT_FLOAT_EQ(pc.current_frame(), 12.0F);
  pc.jump_to_next_key(action);
  EXPECT_FLOAT_EQ(pc.current_frame(), 30.0F);
  pc.jump_to_next_key(action);  // the next key lies beyond the range
  EXPECT_FLOAT_EQ(pc.current_frame(), 250.0F);
  pc.jump_to_previous_key(action);
  EXPECT_FLOAT_EQ(pc.current_frame(), 30.0F);

  Action close{"B", {}};
  close.track(1, 1) = {key(20.00005F, 0)};
  pc.set_current_frame(20.0F);
  pc.jump_to_next_key(close);  // within the key tolerance: not "after"
  EXPECT_FLOAT_EQ(pc.current_frame(), 250.0F);

  // Without any keys the jump back goes to the start of the range.
  const Action empty{"C", {}};
  pc.jump_to_previous_key(empty);
  EXPECT_FLOAT_EQ(pc.current_frame(), 1.0F);
  pc.rewind();
  EXPECT_FLOAT_EQ(pc.current_frame(), 1.0F);
}

}  // namespace
}  // namespace kv::animation
