/*
 * Exercises the keyframe timeline's view model against a real document and judges row building,
 * saved panel state, clipboard work, key edits and action edits by their visible effects. The
 * fixture gives the document an active action, and the tests write keyframe vectors straight into
 * its tracks before they call the view model. They then compare the tracks, the selection, the
 * return value and the undo label. A key is addressed by entity, property id and index into that
 * track's vector, so a test that replaces a track also has to set a selection that fits the new
 * indices.
 */
#include "view_models/animation_panel_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene_models_fixture.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using animation::Interpolation;
using animation::Keyframe;

// The first three ids are hashes of property key strings. The panel state test finds "position_x"
// again in the written settings, so a changed spelling here would address another channel.
const std::uint32_t kPosX = animation::fnv1a_32("position_x");
const std::uint32_t kPosY = animation::fnv1a_32("position_y");
const std::uint32_t kRotation = animation::fnv1a_32("rotation");
const std::uint32_t kVisibility = scene::kVisibilityPropertyId;

// Both tangents stay at zero unless a test sets them, and the default of bezier means that a test
// about interpolation has to name the kind it wants.
Keyframe key(float t, float v = 0.0F, Interpolation interp = Interpolation::bezier) {
  return Keyframe{t, v, interp, {}, {}};
}

// A missing track and an empty one both give an empty list. Where the difference matters, as when
// a channel is deleted, the test has to look at the track map itself.
std::vector<float> times(const std::vector<Keyframe>* keys) {
  std::vector<float> out;
  if (keys != nullptr) {
    for (const Keyframe& k : *keys) out.push_back(k.t);
  }
  return out;
}

// Holds one document and the view model built on its service, playhead and properties. doc_ is
// declared before vm_, so it is constructed first and destroyed last, and the view model does not
// outlive what it was built from.
class AnimationPanelTest : public ::testing::Test {
 protected:
  AnimationPanelTest() {
    // action() dereferences the active action without a check, so one has to exist before a test
    // touches a track.
    doc_.document.animation.ensure_active_action();
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
  }

  animation::Action& action() { return *doc_.document.animation.active_action(); }
  // Gives a pointer to the live track, or null when the entity has no such channel. Tests fetch it
  // again after each edit instead of holding on to it, because an edit can replace or remove the
  // vector.
  std::vector<Keyframe>* keys(ecs::Entity e, std::uint32_t property) {
    return action().find_track(e, property);
  }
  // Replaces the whole track, creating it when absent. This writes to the action directly and
  // leaves no undo step, so the setup of a test does not count as an edit.
  void put(ecs::Entity e, std::uint32_t property, std::vector<Keyframe> ks) {
    action().track(e, property) = std::move(ks);
  }
  void undo_then_redo_restore(const animation::TrackMap& before, const animation::TrackMap& after) {
    // A single undo has to bring back the whole track map. An edit that was split into two steps
    // would leave part of its change behind here.
    doc_.service->undo();
    EXPECT_EQ(action().tracks, before);
    doc_.service->redo();
    EXPECT_EQ(action().tracks, after);
  }

  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
};

TEST_F(AnimationPanelTest, WithoutAnActiveActionThereAreNoRowsAndNoEdits) {
  // No action has this name, so there is no active one. From here on the test must not call
  // action() or the helpers that go through it.
  doc_.document.animation.active = "Gone";
  const ecs::Entity wall = doc_.add("Wall");
  // With a key selected, copy_selected_keys() cannot return false merely because the selection is
  // empty.
  vm_->selected_keys.insert({wall, kPosX, 0});
  vm_->rebuild_rows();
  EXPECT_TRUE(vm_->rows.empty());
  EXPECT_FALSE(vm_->copy_selected_keys());
  EXPECT_FALSE(vm_->insert_keyframe(wall, kPosX));
  EXPECT_FALSE(vm_->cut_keys_at_frame());
  EXPECT_FALSE(doc_.service->can_undo());
  EXPECT_FALSE(doc_.service->is_dirty());
}

TEST_F(AnimationPanelTest, RowsFollowGroupingSearchSelectionAndHiddenChannels) {
  const ecs::Entity wall = doc_.add("Outer wall");
  const ecs::Entity door = doc_.add("Door");
  // This entity gets a key as well, yet none of the expected lists has a row for it: an obstacle
  // with an empty name is left out in both grouping modes.
  const ecs::Entity unnamed = doc_.add("");
  put(wall, kPosX, {key(1)});
  put(wall, kRotation, {key(1, 0, Interpolation::linear)});
  put(door, kPosX, {key(1, 0, Interpolation::constant)});
  put(unnamed, kPosX, {key(1)});
  doc_.registry.emplace<scene::Selected>(door);

  struct Case {
    const char* what;
    TimelineGroupMode mode;
    std::string search;
    bool only_selected;
    std::vector<std::string> labels;
  };
  // The search ignores case and matches either a property label or an entity name. "ROTAT" keeps
  // just the wall's rotation channel, while "WALL" matches the name and so keeps both of its
  // channels. The summary row comes first whatever the filter.
  const Case cases[] = {
      {"by obstacle",
       TimelineGroupMode::by_obstacle,
       "",
       false,
       {"Summary", "Outer wall", "rotation", "position x", "Door", "position x"}},
      {"property label",
       TimelineGroupMode::by_obstacle,
       "ROTAT",
       false,
       {"Summary", "Outer wall", "rotation"}},
      {"entity name",
       TimelineGroupMode::by_obstacle,
       "WALL",
       false,
       {"Summary", "Outer wall", "rotation", "position x"}},
      {"only selected",
       TimelineGroupMode::by_obstacle,
       "",
       true,
       {"Summary", "Door", "position x"}},
      {"by property",
       TimelineGroupMode::by_property,
       "",
       false,
       {"Summary", "position x", "Outer wall", "Door", "rotation", "Outer wall"}},
  };
  // The mode, the search and the filter are plain fields. The test calls rebuild_rows() after
  // setting them, and only then reads the rows.
  for (const Case& c : cases) {
    vm_->group_mode = c.mode;
    vm_->search = c.search;
    vm_->only_selected = c.only_selected;
    vm_->rebuild_rows();
    std::vector<std::string> labels;
    for (const TimelineRow& row : vm_->rows) labels.push_back(row.label);
    EXPECT_EQ(labels, c.labels) << c.what;
  }

  vm_->group_mode = TimelineGroupMode::by_obstacle;
  vm_->search.clear();
  vm_->only_selected = false;
  vm_->state.hidden.insert(timeline_channel_key(wall, kPosX));
  vm_->state.hidden.insert(timeline_channel_key(wall, kRotation));
  vm_->rebuild_rows();
  // Hiding both channels of the wall removes their rows but not the wall's own: summary, wall,
  // door and the door's channel make 4. The wall's row still lists its 2 children, so the hidden
  // channels can be reached from it.
  ASSERT_EQ(vm_->rows.size(), 4U);
  EXPECT_EQ(vm_->rows[1].kind, TimelineRowKind::obstacle);
  EXPECT_EQ(vm_->rows[1].children.size(), 2U);
  EXPECT_EQ(vm_->rows[2].label, "Door");
  EXPECT_TRUE(vm_->rows[2].selected);
  // The door's only key is constant, and its channel row takes its colour from that.
  EXPECT_EQ(vm_->rows[3].key_color, Interpolation::constant);

  // With nothing selected the filter leaves no obstacle at all, but the summary row stays.
  vm_->only_selected = true;
  doc_.registry.remove<scene::Selected>(door);
  vm_->rebuild_rows();
  ASSERT_EQ(vm_->rows.size(), 1U);
  EXPECT_EQ(vm_->rows[0].kind, TimelineRowKind::summary);
}

TEST_F(AnimationPanelTest, PanelStateTravelsThroughAWrittenProjectFile) {
  kv::test::TempDir dir;
  const ecs::Entity wall = doc_.add("Wall");
  const ecs::Entity door = doc_.add("Door");
  put(wall, kPosX, {key(1)});
  put(door, kPosY, {key(1)});
  vm_->state.muted.insert(timeline_channel_key(wall, kPosX));
  vm_->state.muted.insert(timeline_channel_key(door, kPosY));
  vm_->state.locked.insert(timeline_channel_key(wall, 12345));  // a property nobody knows
  // The wall has no position_y track. The entry must survive the round trip all the same, because
  // it is the entity's name and a known property that make it writable, not the presence of keys.
  vm_->state.solo.insert(timeline_channel_key(wall, kPosY));
  vm_->state.collapsed_obstacles.insert(wall);
  vm_->state.collapsed_properties.insert(kRotation);
  vm_->search = "wa";
  vm_->only_selected = true;
  vm_->group_mode = TimelineGroupMode::by_property;
  doc_.playhead.set_fps(25.0F);
  doc_.playhead.set_range(5, 80);
  doc_.playhead.set_loop(true);
  doc_.registry.remove<scene::EntityName>(door);  // its muted channel cannot be written

  // Panel state is copied into the document's settings here, ahead of the save that writes them
  // out. The copy must not mark the document dirty, since muting or collapsing a row is not an
  // edit of the project.
  vm_->commit_to_document();
  EXPECT_FALSE(doc_.service->is_dirty());
  const auto& written = doc_.document.animation_settings;
  EXPECT_EQ(written.muted, (std::vector<scene::AnimationRowRef>{{"Wall", "position_x"}}));
  EXPECT_TRUE(written.locked.empty());

  const auto path = dir.path() / "panel.lmx";
  ASSERT_TRUE(doc_.service->save_as(path).ok);
  // The row state, the search and the frame rate are changed after the save, so the values checked
  // below have to come from the file and not from what the view model still held.
  vm_->state.clear();
  vm_->search.clear();
  doc_.playhead.set_fps(40.0F);
  ASSERT_TRUE(doc_.service->new_document().ok);
  ASSERT_TRUE(doc_.service->open(path).ok);
  vm_->reload_from_document();

  // Channel keys contain the entity handle, and a reopened project need not hand out the same one,
  // so the wall is found again by name. The lambda returns an optional because ASSERT macros
  // cannot be used in a function that returns a value.
  const std::optional<ecs::Entity> found = [&]() -> std::optional<ecs::Entity> {
    for (const ecs::Entity e : doc_.registry.entities()) {
      if (doc_.registry.has<scene::EntityName>(e) &&
          doc_.registry.get<scene::EntityName>(e).name == "Wall") {
        return e;
      }
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(found.has_value());
  const ecs::Entity reopened = *found;
  EXPECT_EQ(vm_->state.muted,
            (std::unordered_set<std::uint64_t>{timeline_channel_key(reopened, kPosX)}));
  EXPECT_EQ(vm_->state.solo,
            (std::unordered_set<std::uint64_t>{timeline_channel_key(reopened, kPosY)}));
  EXPECT_TRUE(vm_->state.is_obstacle_collapsed(reopened));
  EXPECT_TRUE(vm_->state.is_property_collapsed(kRotation));
  EXPECT_EQ(vm_->search, "wa");
  EXPECT_TRUE(vm_->only_selected);
  EXPECT_EQ(vm_->group_mode, TimelineGroupMode::by_property);
  EXPECT_EQ(doc_.playhead.fps(), 25.0F);
  EXPECT_EQ(doc_.playhead.start_frame(), 5);
  EXPECT_EQ(doc_.playhead.end_frame(), 80);
  EXPECT_TRUE(doc_.playhead.loop());

  // Names and keys that no longer resolve are skipped without a word.
  doc_.document.animation_settings.hidden = {{"Nobody", "position_x"}, {"Wall", "no_such_key"}};
  vm_->reload_from_document();
  EXPECT_TRUE(vm_->state.hidden.empty());
}

TEST_F(AnimationPanelTest, CollapsingCallsBackOnlyOnAChange) {
  std::vector<bool> calls;
  vm_->on_collapsed_changed = [&](bool c) { calls.push_back(c); };
  // The panel starts expanded, so this first call changes nothing. Of the four calls only the
  // second and the fourth alter the state, which gives the two recorded values.
  vm_->set_collapsed(false);
  vm_->set_collapsed(true);
  vm_->set_collapsed(true);
  vm_->set_collapsed(false);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(AnimationPanelTest, KeysAtAFrameSkipLockedChannelsAndFarKeys) {
  const ecs::Entity wall = doc_.add("Wall");
  // A key counts as being on a frame within a small tolerance: 0.00005 away from frame 10 is
  // accepted and 0.01 away is not. Exact comparison would lose the first key.
  put(wall, kPosX, {key(10.00005F), key(10.01F)});
  put(wall, kPosY, {key(10)});
  vm_->state.locked.insert(timeline_channel_key(wall, kPosY));
  const auto found = vm_->keys_at_frame(10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].property_id, kPosX);
  EXPECT_EQ(found[0].index, 0U);
  EXPECT_EQ(vm_->count_keys_at_frame(10), 1U);
}

TEST_F(AnimationPanelTest, CopyAndPasteKeepSpacingAndSelectThePastedKeys) {
  const ecs::Entity wall = doc_.add("Wall");
  put(wall, kPosX, {key(12, 1), key(20, 2), key(40, 9), key(48, 9)});
  // Times on the clipboard are relative to the earliest copied key: 12 becomes 0 and 20 becomes 8.
  vm_->selected_keys = {{wall, kPosX, 0}, {wall, kPosX, 1}};
  ASSERT_TRUE(vm_->copy_selected_keys());
  ASSERT_EQ(vm_->clipboard.size(), 2U);
  EXPECT_EQ(vm_->clipboard[0].relative_time, 0.0F);
  EXPECT_EQ(vm_->clipboard[1].relative_time, 8.0F);

  // Pasting at 40 puts the keys at 40 + 0 and 40 + 8, exactly on the two existing keys of value 9.
  // These are replaced rather than doubled, so the track still has 4 keys, and the selection moves
  // to indices 2 and 3.
  doc_.playhead.set_current_frame(40);
  const animation::TrackMap before = action().tracks;
  ASSERT_TRUE(vm_->paste_keys());
  EXPECT_EQ(doc_.undo_label(), "Paste keyframes");
  EXPECT_EQ(times(keys(wall, kPosX)), (std::vector<float>{12, 20, 40, 48}));
  EXPECT_EQ((*keys(wall, kPosX))[2].v, 1.0F);
  EXPECT_EQ((*keys(wall, kPosX))[3].v, 2.0F);
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall, kPosX, 2}, {wall, kPosX, 3}}));
  undo_then_redo_restore(before, action().tracks);
}

TEST_F(AnimationPanelTest, KeyEditsAreOneUndoStepEach) {
  const ecs::Entity wall = doc_.add("Wall", {1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  struct Case {
    const char* label;
    std::vector<Keyframe> start;
    KeyframeSelection selection;
    std::function<bool(AnimationPanelViewModel&)> edit;
    std::vector<float> times_after;  // empty: the channel is gone
  };
  // The "Move keyframe" case sends the key at 10 to 20, where another key already sits, so one key
  // remains. The cut case relies on the playhead being at frame 1: it takes the key there and
  // leaves the one at 3.
  const Case cases[] = {
      {"Delete keyframes",
       {key(1), key(2), key(3)},
       {{wall, kPosX, 0}, {wall, kPosX, 2}},
       [](auto& vm) { return vm.delete_selected_keys(); },
       {2}},
      {"Delete keyframes",
       {key(1), key(2)},
       {{wall, kPosX, 0}, {wall, kPosX, 1}},
       [](auto& vm) { return vm.delete_selected_keys(); },
       {}},
      {"Move keyframe",
       {key(10, 5), key(20, 7)},
       {},
       [&](auto& vm) { return vm.move_key(wall, kPosX, 0, 20, 5); },
       {20}},
      {"Move keyframes",
       {key(10), key(20)},
       {{wall, kPosX, 0}, {wall, kPosX, 1}},
       [&](auto& vm) {
         return vm.move_keys({{{wall, kPosX, 0}, 15.0F}, {{wall, kPosX, 1}, 25.0F}});
       },
       {15, 25}},
      {"Delete channel",
       {key(1)},
       {},
       [&](auto& vm) { return vm.delete_channel("Delete channel", wall, kPosX); },
       {}},
      {"Cut keyframes at frame",
       {key(1), key(3)},
       {},
       [](auto& vm) { return vm.cut_keys_at_frame(); },
       {3}},
  };
  for (const Case& c : cases) {
    // Each case starts with a single channel on a single entity. Deleting its last key therefore
    // also has to remove the entity from the track map, which the count below checks.
    action().tracks.clear();
    put(wall, kPosX, c.start);
    doc_.playhead.set_current_frame(1);
    vm_->selected_keys = c.selection;
    // The copy is taken after the setup and before the edit, so it is exactly the state that one
    // undo has to return to.
    const animation::TrackMap before = action().tracks;
    ASSERT_TRUE(c.edit(*vm_)) << c.label;
    EXPECT_EQ(doc_.undo_label(), c.label);
    if (c.times_after.empty()) {
      // The entity's last channel went, so its entry went with it.
      EXPECT_EQ(action().tracks.count(wall), 0U) << c.label;
    } else {
      EXPECT_EQ(times(keys(wall, kPosX)), c.times_after) << c.label;
    }
    undo_then_redo_restore(before, action().tracks);
  }
}

TEST_F(AnimationPanelTest, MovedKeysStaySelectedAndAMovedKeyReplacesTheOneItLandsOn) {
  const ecs::Entity wall = doc_.add("Wall");
  put(wall, kPosX, {key(10, 1), key(20, 2)});
  vm_->selected_keys = {{wall, kPosX, 0}, {wall, kPosX, 1}};
  ASSERT_TRUE(vm_->move_keys({{{wall, kPosX, 0}, 15.0F}, {{wall, kPosX, 1}, 25.0F}}));
  // Moving 10 to 15 and 20 to 25 keeps the order of the keys, so the same indices still name the
  // same keys.
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall, kPosX, 0}, {wall, kPosX, 1}}));

  put(wall, kPosX, {key(10, 1), key(20, 2)});
  vm_->selected_keys = {{wall, kPosX, 0}};
  // The key of value 1 lands on the key of value 2 at 20. The moved key wins, and as the only one
  // left it is selected at index 0.
  ASSERT_TRUE(vm_->move_keys({{{wall, kPosX, 0}, 20.0F}}));
  ASSERT_EQ(keys(wall, kPosX)->size(), 1U);
  EXPECT_EQ((*keys(wall, kPosX))[0].v, 1.0F);
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall, kPosX, 0}}));
}

TEST_F(AnimationPanelTest, CyclingSkipsDiscreteAndLockedChannels) {
  const ecs::Entity wall = doc_.add("Wall");
  put(wall, kPosX,
      {key(1, 0, Interpolation::constant), key(2, 0, Interpolation::linear),
       key(3, 0, Interpolation::bezier)});
  put(wall, kVisibility, {key(1, 1, Interpolation::constant)});
  put(wall, kPosY, {key(1, 0, Interpolation::bezier)});
  vm_->state.locked.insert(timeline_channel_key(wall, kPosY));
  // The last entry points past the end of a track with 3 keys. Such a stale index has to be
  // ignored and must not stop the other keys from being cycled.
  vm_->selected_keys = {{wall, kPosX, 0},       {wall, kPosX, 1}, {wall, kPosX, 2},
                        {wall, kVisibility, 0}, {wall, kPosY, 0}, {wall, kPosX, 7}};
  // The cycle runs bezier, linear, constant and back to bezier, each key stepping from its own
  // kind. The visibility key stays constant because that channel is discrete, and the position y
  // key stays bezier because its channel is locked.
  ASSERT_TRUE(vm_->cycle_selected_interpolation("Cycle interpolation"));
  EXPECT_EQ(doc_.undo_label(), "Cycle interpolation");
  EXPECT_EQ((*keys(wall, kPosX))[0].interp, Interpolation::bezier);
  EXPECT_EQ((*keys(wall, kPosX))[1].interp, Interpolation::constant);
  EXPECT_EQ((*keys(wall, kPosX))[2].interp, Interpolation::linear);
  EXPECT_EQ((*keys(wall, kVisibility))[0].interp, Interpolation::constant);
  EXPECT_EQ((*keys(wall, kPosY))[0].interp, Interpolation::bezier);
}

TEST_F(AnimationPanelTest, AKeyCycledOffBezierDrawsTheCurveItWillHaveOnceSavedAndReopened) {
  const ecs::Entity wall = doc_.add("Wall");
  Keyframe first = key(0, 0);
  first.rt = {3.0F, 0.0F};
  // The key to be cycled carries tangents on both sides. If its incoming one stayed in memory
  // after the change to linear, it would go on bending the Bezier segment that ends at this key.
  Keyframe second = key(10, 100);
  second.lt = {-3.0F, 0.0F};
  second.rt = {2.0F, 5.0F};
  put(wall, kPosX, {first, second, key(20, 50)});
  const animation::TrackMap before = action().tracks;
  vm_->selected_keys = {{wall, kPosX, 1}};
  ASSERT_TRUE(vm_->cycle_selected_interpolation("Cycle interpolation"));
  ASSERT_EQ((*keys(wall, kPosX))[1].interp, Interpolation::linear);
  // At 2.5 the control points are (0, 0), (3, 0), (10, 100) and (10, 100). Solving 9u + 12u² -
  // 11u³ = 2.5 gives u of about 0.224, and 100(3u² - 2u³) is then about 12.85.
  const std::vector<float> shown = {animation::sample_keys(*keys(wall, kPosX), 2.5F),
                                    animation::sample_keys(*keys(wall, kPosX), 15.0F)};
  // The curve from the Bezier key before leaves flat and meets the linear key straight (with
  // the incoming tangent kept it would read about 16.7).
  EXPECT_NEAR(shown[0], 12.85F, 0.01F);
  // 15 lies halfway along the straight segment from 100 at frame 10 to 50 at frame 20.
  EXPECT_FLOAT_EQ(shown[1], 75.0F);
  undo_then_redo_restore(before, action().tracks);

  kv::test::TempDir dir;
  const auto path = dir.path() / "cycled.lmx";
  ASSERT_TRUE(doc_.service->save_as(path).ok);
  ASSERT_TRUE(doc_.service->new_document().ok);
  ASSERT_TRUE(doc_.service->open(path).ok);
  // The entity handle from before the save is not reused. Only one position x track was written,
  // so scanning the entities for it is enough.
  const std::vector<Keyframe>* reopened = nullptr;
  for (const ecs::Entity e : doc_.registry.entities()) {
    if (keys(e, kPosX) != nullptr) reopened = keys(e, kPosX);
  }
  ASSERT_NE(reopened, nullptr);
  // The samples are compared exactly, without a tolerance: what is drawn before saving must not
  // differ at all from what is drawn after reopening.
  EXPECT_EQ(shown, (std::vector<float>{animation::sample_keys(*reopened, 2.5F),
                                       animation::sample_keys(*reopened, 15.0F)}));
}

TEST_F(AnimationPanelTest, CuttingLeavesLockedKeysAndKeepsTheSelectionOnTheSameKeys) {
  const ecs::Entity wall = doc_.add("Wall");
  put(wall, kPosX, {key(5, 1), key(10, 2), key(15, 3)});
  put(wall, kPosY, {key(10, 4)});
  vm_->state.locked.insert(timeline_channel_key(wall, kPosY));
  vm_->selected_keys = {{wall, kPosX, 2}, {wall, kPosX, 1}, {wall, kPosY, 0}};
  doc_.playhead.set_current_frame(10);
  // The playhead decides what is cut, not the selection: the key at 15 is selected and survives,
  // and the locked key at 10 is neither removed nor copied.
  ASSERT_TRUE(vm_->cut_keys_at_frame());
  ASSERT_EQ(vm_->clipboard.size(), 1U);
  EXPECT_EQ(vm_->clipboard[0].key.v, 2.0F);
  EXPECT_EQ(times(keys(wall, kPosY)), (std::vector<float>{10}));
  EXPECT_EQ(times(keys(wall, kPosX)), (std::vector<float>{5, 15}));
  // The key at 15 moved from index 2 to 1; the cut one is gone; the locked one stays.
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall, kPosX, 1}, {wall, kPosY, 0}}));
}

TEST_F(AnimationPanelTest, EditsThatChangeNothingPushNothing) {
  const ecs::Entity wall = doc_.add("Wall", {3.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  doc_.playhead.set_current_frame(10);
  ASSERT_TRUE(vm_->insert_keyframe(wall, kPosX));
  EXPECT_EQ(doc_.undo_label(), "Insert keyframe");
  // The one real edit has been made, and the depth noted here must still hold at the end of the
  // test.
  const std::size_t depth = doc_.history.undo_depth();
  EXPECT_FALSE(vm_->insert_keyframe(wall, kPosX));  // same value, same interpolation
  // The track has a single key, so index 3 does not exist. This refusal and the next one are
  // checked before the channel is locked, so the lock cannot be their cause.
  EXPECT_FALSE(vm_->move_key(wall, kPosX, 3, 1, 1));
  EXPECT_FALSE(vm_->delete_channel("Delete channel", wall, kRotation));
  vm_->state.locked.insert(timeline_channel_key(wall, kPosX));
  EXPECT_FALSE(vm_->move_key(wall, kPosX, 0, 20, 1));
  // The key goes to 30 and back to 10 within the drag. The commit compares the tracks with the
  // baseline, finds no difference and pushes nothing, but it still has to end the drag.
  vm_->begin_action_drag();
  (*keys(wall, kPosX))[0].t = 30;
  (*keys(wall, kPosX))[0].t = 10;
  EXPECT_FALSE(vm_->commit_action_drag("Drag keys"));
  EXPECT_FALSE(vm_->drag_active);
  EXPECT_EQ(doc_.history.undo_depth(), depth);
}

TEST_F(AnimationPanelTest, ADragIsOneStepFromTheLatestBaseline) {
  const ecs::Entity wall = doc_.add("Wall");
  put(wall, kPosX, {key(10)});
  vm_->begin_action_drag();
  (*keys(wall, kPosX))[0].t = 12;
  vm_->begin_action_drag();  // the later state becomes the baseline
  // The key is at 12 here. Undoing the drag must return to 12, not to the 10 of the first
  // begin_action_drag(), and the stops at 14 and 16 belong to the same step.
  const animation::TrackMap baseline = action().tracks;
  (*keys(wall, kPosX))[0].t = 14;
  (*keys(wall, kPosX))[0].t = 16;
  ASSERT_TRUE(vm_->commit_action_drag("Move handle"));
  EXPECT_EQ(doc_.undo_label(), "Move handle");
  undo_then_redo_restore(baseline, action().tracks);
}

TEST_F(AnimationPanelTest, ABodyThatThrowsLeavesTheActionAsItWas) {
  const ecs::Entity good = doc_.add("Good");
  const ecs::Entity bad = doc_.add("Bad");
  animation::PropertyDescriptor fragile;
  fragile.key = "fragile";
  fragile.label = "Fragile";
  fragile.group = "transform";
  fragile.applies_to = [](const ecs::Registry&, ecs::Entity) { return true; };
  // The getter succeeds for one selected entity and throws for the other, so the insertion can
  // fail with a key already made for the first.
  fragile.get = [bad](const ecs::Registry&, ecs::Entity e) -> float {
    if (e == bad) throw std::out_of_range("missing component");
    return 1.0F;
  };
  doc_.properties.add(fragile);
  doc_.registry.emplace<scene::Selected>(good);
  doc_.registry.emplace<scene::Selected>(bad);
  const animation::TrackMap before = action().tracks;
  // The exception must not reach the caller. The edit reports false, and the entity whose value
  // could be read keeps no key either, so there is nothing to undo.
  EXPECT_FALSE(vm_->insert_keys_for_selection("Insert keyframe", doc_.registry, 1, false));
  EXPECT_EQ(action().tracks, before);
  EXPECT_FALSE(doc_.service->can_undo());
}

TEST_F(AnimationPanelTest, ActionEditsGuardDefaultAndListTheActiveActionFirst) {
  ASSERT_TRUE(vm_->add_action("Walk"));
  EXPECT_EQ(doc_.undo_label(), "Add action Walk");
  ASSERT_TRUE(vm_->add_action("Approach"));
  EXPECT_FALSE(vm_->add_action("Walk"));
  EXPECT_FALSE(vm_->add_action(""));
  // Adding an action does not make it active, so "Default" still leads. The others follow
  // alphabetically, not in the order they were added.
  EXPECT_EQ(vm_->action_names(), (std::vector<std::string>{"Default", "Approach", "Walk"}));

  // "Default" can be neither renamed nor deleted. A rename is also refused when the new name is
  // taken or empty, just as adding is.
  EXPECT_FALSE(vm_->rename_action("Default", "Other"));
  EXPECT_FALSE(vm_->rename_action("Walk", "Approach"));
  EXPECT_FALSE(vm_->rename_action("Walk", ""));
  EXPECT_FALSE(vm_->delete_action("Default"));

  ASSERT_TRUE(vm_->switch_action("Walk"));
  EXPECT_EQ(doc_.undo_label(), "Switch action \u2192 Walk");
  EXPECT_FALSE(vm_->switch_action("Walk"));
  EXPECT_EQ(vm_->action_names(), (std::vector<std::string>{"Walk", "Approach", "Default"}));
  ASSERT_TRUE(vm_->rename_action("Walk", "Run"));
  EXPECT_EQ(doc_.undo_label(), "Rename action Walk \u2192 Run");
  EXPECT_EQ(doc_.document.animation.active, "Run");
  // Deleting the active action makes "Default" active. One undo has to bring back both the action
  // and its place as the active one.
  ASSERT_TRUE(vm_->delete_action("Run"));
  EXPECT_EQ(doc_.undo_label(), "Delete action Run");
  EXPECT_EQ(doc_.document.animation.active, "Default");
  doc_.service->undo();
  EXPECT_EQ(doc_.document.animation.active, "Run");
  EXPECT_EQ(vm_->action_names().front(), "Run");
}

}  // namespace
}  // namespace kv::editor
