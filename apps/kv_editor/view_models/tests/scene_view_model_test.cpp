/*
 * Drives the scene outliner's view model against a real document and checks its rows, search,
 * labels, selection, grouping, renaming and duplication. Tests build entities in the registry,
 * call the view model or the free function `rename_entity`, then read back components, cached rows
 * and the undo label. Selection lives in two places, the Selected tags in the registry and the
 * selection service, and the click test compares both. A last test without the fixture covers how
 * an entity's pose and icon are resolved from its components.
 */
#include "view_models/scene_view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/scene/group_commands.h"
#include "scene_models_fixture.h"
#include "services/tests/fake_services.h"
#include "view_models/component_kind_hooks.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

class SceneViewModelTest : public ::testing::Test {
 protected:
  // `vm_` is built from the document service, the selection and the pipeline, so it has to stay
  // declared below them.
  SceneViewModelTest() : vm_(*doc_.service, selection_, pipeline_) {}

  // Adds the Selectable tag that `doc_.add` leaves out. Group id 0 stands for no group, and a
  // group starts with an empty name, so its row shows "Group" and the id.
  ecs::Entity add(const std::string& name, std::uint32_t group = 0) {
    const ecs::Entity e = doc_.add(name);
    doc_.registry.emplace<scene::Selectable>(e);
    if (group != 0) doc_.registry.emplace_or_replace(e, scene::Group{group, "", false});
    return e;
  }
  // The group's name is stored in the Group component of every member, so it is written to each of
  // them; changing one alone would leave the members disagreeing.
  void name_group(std::uint32_t group, const std::string& name) {
    for (const ecs::Entity e : doc_.registry.entities()) {
      if (doc_.registry.has<scene::Group>(e) && doc_.registry.get<scene::Group>(e).id == group) {
        doc_.registry.get<scene::Group>(e).name = name;
      }
    }
  }
  std::vector<std::string> names(const std::vector<SceneRow>& rows) {
    std::vector<std::string> out;
    for (const SceneRow& row : rows) out.push_back(row.name);
    return out;
  }
  // Reads the Selected tags from the registry rather than asking the selection service, so a test
  // can check the two against each other. Sorting makes the result independent of the registry's
  // iteration order.
  std::vector<std::uint64_t> selected() {
    std::vector<std::uint64_t> out;
    for (const ecs::Entity e : doc_.registry.entities()) {
      if (doc_.registry.has<scene::Selected>(e)) out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::SceneModelsDocument doc_;
  SelectionServiceImpl selection_;
  testing::FakePipeline pipeline_;
  SceneViewModel vm_;
};

// Group rows come first with their members below them, then the ungrouped entities. Replay and
// Gateway drop the obstacle and the atmospheric region; since Box is the sole member of group 1,
// the group's header goes with it. Proxy keeps just the sensor.
TEST_F(SceneViewModelTest, RowsFollowTheWorkspace) {
  const ecs::Entity sensor = doc_.add("Sensor");
  doc_.registry.emplace<scene::LidarSensor>(sensor);
  doc_.registry.emplace<scene::Obstacle>(add("Box", 1));
  doc_.registry.emplace<scene::AtmosphericRegion>(add("Rain"));
  doc_.registry.emplace<scene::DetectionArea>(add("Zone"));
  doc_.registry.emplace<scene::Annotation>(add("Note"));

  struct Case {
    ModeId mode;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {ModeId::Simulation, {"Group 1", "Box", "Sensor", "Rain", "Zone", "Note"}},
      {ModeId::Replay, {"Sensor", "Zone", "Note"}},
      {ModeId::Gateway, {"Sensor", "Zone", "Note"}},
      {ModeId::Proxy, {"Sensor"}},
  };
  for (const Case& c : cases) {
    // Nothing but the mode changes between cases and the test does not set `rows_dirty`, so the
    // switch alone has to bring new rows.
    pipeline_.switch_to(c.mode);
    EXPECT_EQ(names(vm_.rows()), c.names) << static_cast<int>(c.mode);
  }
}

TEST_F(SceneViewModelTest, FoldedGroupsAndSearch) {
  add("Outer wall");
  const ecs::Entity a = add("Pillar", 4);
  add("Beam", 4);
  name_group(4, "Walls");
  add("Door", 7);

  // The fold set is written directly, without a method that could invalidate the rows, so the test
  // marks them dirty itself.
  vm_.collapsed_groups.insert(4);
  vm_.rows_dirty = true;
  const auto& rows = vm_.rows();
  // The folded group shows its header alone, the unnamed group 7 falls back to "Group 7", and
  // "Outer wall" comes last although it was created first, because it has no group.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Walls", "Group 7", "Door", "Outer wall"}));
  EXPECT_TRUE(rows[0].collapsed);
  // The count covers the two members hidden by the fold.
  EXPECT_EQ(rows[0].member_count, 2U);

  struct Case {
    std::string search;
    std::vector<std::string> names;
  };
  // Matching ignores case and looks inside names: "WALL" finds both the group "Walls" and the
  // entity "Outer wall". "pill" matches a member but not its group, so the header appears with
  // that member alone and Beam stays out.
  const Case cases[] = {
      {"WALL", {"Walls", "Pillar", "Beam", "Outer wall"}},  // the group brings all members
      {"pill", {"Walls", "Pillar"}},                        // a folded group opens for a match
      {"door", {"Group 7", "Door"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    const auto found = vm_.filtered_rows(c.search);
    EXPECT_EQ(names(found), c.names) << c.search;
    if (!found.empty() && found[0].kind == SceneRowKind::group) {
      EXPECT_FALSE(found[0].collapsed) << c.search;
    }
  }
  (void)a;
}

TEST_F(SceneViewModelTest, LabelsCarryTheKindGlyphAndAreCutOnACodePoint) {
  const ecs::Entity sensor = doc_.add("Sensor");
  doc_.registry.emplace<scene::LidarSensor>(sensor);
  const ecs::Entity odd = doc_.add("Odd");
  // A shape kind of 9 is expected to get the same glyph as `bare`, which has no component that
  // names a kind.
  doc_.registry.emplace_or_replace(odd, scene::ShapeGeometry{static_cast<scene::ShapeKind>(9), {}});
  const ecs::Entity bare = doc_.registry.create();
  // With a Selected tag and no name, the entity still gets a row, labelled with its id.
  doc_.registry.emplace<scene::Selected>(bare);

  const auto& rows = vm_.rows();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].label, "\uE51E  Sensor");
  EXPECT_EQ(rows[1].label, "\uE155  Odd");
  EXPECT_EQ(rows[2].label, "\uE155  Entity " + std::to_string(bare));

  // Glyph, spaces and 185 bytes of ASCII fill 190 bytes; the next character straddles 191.
  const std::string name = std::string(185, 'x') + "\u20AC\u00E9";
  // The private-use glyph takes 3 bytes in UTF-8 and the spaces 2, so 185 letters reach 190. The
  // euro sign needs 3 more and would end at 193, so it is left out whole, and the text after it is
  // not used to fill the gap.
  EXPECT_EQ(scene_row_label("\uE51E", name), "\uE51E  " + std::string(185, 'x'));
  // Here the text reaches 189 bytes; the 2-byte é ends exactly at 191 and stays, while the euro
  // sign after it is dropped.
  EXPECT_EQ(scene_row_label("\uE51E", std::string(184, 'x') + "\u00E9\u20AC"),
            "\uE51E  " + std::string(184, 'x') + "\u00E9");
  EXPECT_EQ(scene_row_label("\uE51E", "short"), "\uE51E  short");
}

TEST_F(SceneViewModelTest, ClicksSelectEntitiesGroupsAndRanges) {
  const ecs::Entity g1 = add("A", 3);
  const ecs::Entity g2 = add("B", 3);
  const ecs::Entity free1 = add("C");
  const ecs::Entity free2 = add("D");

  // A click on one member selects its whole group, so B comes along with A.
  vm_.select_entity(g1, false);
  EXPECT_EQ(selected(), (std::vector<std::uint64_t>{g1, g2}));
  EXPECT_EQ(selection_.selection(), (std::vector<std::uint64_t>{g1, g2}));
  vm_.select_entity(g1, true);  // the whole group was selected: it goes as a whole
  EXPECT_TRUE(selected().empty());
  EXPECT_TRUE(selection_.selection().empty());

  // Rows: Group 3, A, B, C, D. From D up to the group row selects everything between.
  vm_.select_entity(free2, false);
  // A group row is identified by its kind and group id; no entity is set in the key.
  SceneRowKey group_row;
  group_row.kind = SceneRowKind::group;
  group_row.group_id = 3;
  vm_.select_range(group_row, false, "");
  EXPECT_EQ(selected(), (std::vector<std::uint64_t>{g1, g2, free1, free2}));
  // The range ran from D, the anchor left by the plain click, and afterwards the anchor sits on
  // the group row that ended it.
  ASSERT_TRUE(vm_.anchor.has_value());
  EXPECT_EQ(vm_.anchor->kind, SceneRowKind::group);

  // A plain selection change refreshes the cached flags.
  vm_.rows();
  doc_.registry.remove<scene::Selected>(free1);
  vm_.publish_selection();
  // Row 3 is C, after the header, A and B. The header in row 0 stays selected because both of its
  // members still are.
  EXPECT_FALSE(vm_.rows()[3].selected);
  EXPECT_TRUE(vm_.rows()[0].selected);
}

TEST_F(SceneViewModelTest, OutlinerEditsAreUndoableSteps) {
  const ecs::Entity a = add("A", 4);
  const ecs::Entity b = add("B", 4);
  const ecs::Entity c = add("C");
  add("D", 9);

  // Each case names the undo label its edit must leave. Edits that change nothing must push no
  // command, or the user would have undo steps without visible effect.
  struct Case {
    const char* label;  // empty: nothing is pushed
    std::function<void()> edit;
  };
  // Group 77 has no members, so it is no valid target, while group 9 exists through D. Moving
  // group 4 onto itself and renaming b to the name it already has are no-ops too.
  const Case cases[] = {
      {"Hide group", [&] { vm_.toggle_group_visibility(4); }},
      {"Rename group", [&] { vm_.rename_group(4, "Shelves"); }},
      {"", [&] { vm_.rename_group(4, "Group 4"); }},  // already its display name
      {"Move to group", [&] { vm_.move_entity_to_group(c, 4); }},
      {"", [&] { vm_.move_entity_to_group(c, 77); }},
      {"Ungroup entity", [&] { vm_.move_entity_to_group(a, std::nullopt); }},
      {"Move group", [&] { vm_.move_group(4, 9); }},
      {"", [&] { vm_.move_group(4, 4); }},
      {"Ungroup", [&] { vm_.move_group(4, std::nullopt); }},
      {"Rename entity", [&] { rename_entity(*doc_.service, b, "Bee"); }},
      {"", [&] { rename_entity(*doc_.service, b, "B"); }},
  };
  for (const Case& cs : cases) {
    // Every case starts from the same state: a and b in the unnamed group 4, c ungrouped, b named
    // "B". Clearing the history makes the label empty unless this case's edit pushes a command.
    doc_.history.clear();
    doc_.registry.get<scene::EntityName>(b).name = "B";
    for (const ecs::Entity e : {a, b}) {
      doc_.registry.emplace_or_replace(e, scene::Group{4, "", false});
    }
    doc_.registry.remove<scene::Group>(c);
    // The optional records "no group" as a state of its own, so the check after undo also notices
    // a Group component left behind on c.
    std::vector<std::pair<ecs::Entity, std::optional<scene::Group>>> before;
    for (const ecs::Entity e : {a, b, c}) {
      before.emplace_back(e, doc_.registry.has<scene::Group>(e)
                                 ? std::optional(doc_.registry.get<scene::Group>(e))
                                 : std::nullopt);
    }
    cs.edit();
    EXPECT_EQ(doc_.undo_label(), cs.label) << cs.label;
    // Nothing was pushed in these cases, so there is no step to undo.
    if (*cs.label == '\0') continue;
    doc_.service->undo();
    for (const auto& [e, group] : before) {
      const auto now = doc_.registry.has<scene::Group>(e)
                           ? std::optional(doc_.registry.get<scene::Group>(e))
                           : std::nullopt;
      EXPECT_EQ(now, group) << cs.label;
    }
    EXPECT_EQ(doc_.registry.get<scene::EntityName>(b).name, "B") << cs.label;
  }
}

TEST_F(SceneViewModelTest, RenameGivesAnUnnamedEntityANameThatUndoTakesBack) {
  const ecs::Entity bare = doc_.registry.create();
  rename_entity(*doc_.service, bare, "Crate");
  EXPECT_EQ(doc_.undo_label(), "Rename entity");
  ASSERT_TRUE(doc_.registry.has<scene::EntityName>(bare));
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(bare).name, "Crate");
  doc_.service->undo();
  // Undo has to remove the component the rename added; leaving it with an empty name would not
  // restore the earlier state.
  EXPECT_FALSE(doc_.registry.has<scene::EntityName>(bare));
  doc_.service->redo();
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(bare).name, "Crate");
}

// A file binds animation tracks by name: a name another live entity holds is refused whole,
// with the reason for the user; a name only a deleted entity held is free.
TEST_F(SceneViewModelTest, RenameToANameAnotherEntityHoldsIsRefused) {
  struct Case {
    const char* start;  // nullptr: the entity has no name
    std::string wanted;
    bool refused;
    std::size_t commands;
  };
  // The comparison is case-sensitive, so "crate" may stand beside "Crate". Keeping one's own name
  // succeeds without a command, even when another entity shares it. An empty name is accepted as a
  // normal change and pushes one command.
  const Case cases[] = {
      {"Box", "Crate", true, 0},    {nullptr, "Crate", true, 0}, {"Box", "Gone", false, 1},
      {"Box", "crate", false, 1},   {"Box", "Box", false, 0},    {"Box", "", false, 1},
      {"Crate", "Crate", false, 0},
  };
  for (const Case& c : cases) {
    test::SceneModelsDocument doc;
    doc.add("Crate");
    // The entity is destroyed as soon as it is named, so "Gone" belongs to no live entity by the
    // time of the rename.
    doc.registry.destroy(doc.add("Gone"));
    // "Crate" as the start: two of one name, as a stored file may hold.
    const ecs::Entity e = doc.add(c.start != nullptr ? c.start : "");
    const RenameResult result = rename_entity(*doc.service, e, c.wanted);
    const std::string trace =
        std::string(c.start != nullptr ? c.start : "(none)") + " -> " + c.wanted;
    EXPECT_EQ(result.ok, !c.refused) << trace;
    EXPECT_EQ(doc.history.undo_depth(), c.commands) << trace;
    if (c.refused) {
      EXPECT_EQ(result.reason,
                "Another entity is already named \"" + c.wanted + "\"; the name was not changed");
      // A refused rename must not leave a name component on an entity that had none.
      EXPECT_EQ(doc.registry.has<scene::EntityName>(e), c.start != nullptr) << trace;
      if (c.start != nullptr) {
        EXPECT_EQ(doc.registry.get<scene::EntityName>(e).name, c.start);
      }
    } else {
      EXPECT_EQ(doc.registry.get<scene::EntityName>(e).name, c.wanted) << trace;
    }
  }

  // The refusal reaches the status bar's notice as a warning; a rename that went through
  // shows nothing.
  ToastBusImpl toasts;
  // A default RenameResult counts as success, so no toast may appear.
  tell_refused_rename(&toasts, RenameResult{});
  EXPECT_FALSE(toasts.current().has_value());
  tell_refused_rename(&toasts, RenameResult{false, "why"});
  ASSERT_TRUE(toasts.current().has_value());
  EXPECT_EQ(toasts.current()->text, "why");
  EXPECT_EQ(toasts.current()->level, ToastLevel::warning);
  // The toast bus is optional: with a null pointer the call must return without showing anything.
  tell_refused_rename(nullptr, RenameResult{false, "why"});
}

TEST_F(SceneViewModelTest, GroupingNeedsTwoSelectableEntities) {
  const ecs::Entity a = add("A");
  const ecs::Entity b = add("B");
  doc_.registry.emplace<scene::Selected>(a);
  // One selected entity is not enough, so no command may be pushed.
  vm_.group_selection();
  EXPECT_FALSE(doc_.service->can_undo());
  doc_.registry.emplace<scene::Selected>(b);
  vm_.group_selection();
  EXPECT_EQ(doc_.undo_label(), "Group");
  // No group existed before, so the new one gets id 1 and its default display name.
  EXPECT_EQ(names(vm_.rows()), (std::vector<std::string>{"Group 1", "A", "B"}));
}

TEST_F(SceneViewModelTest, DuplicatesTakeTheNextFreeNumberAndComeSelected) {
  struct Case {
    std::vector<std::string> present;
    std::string copied;
    std::string expected;
  };
  // A trailing number after a space is dropped and the lowest free one from 1 is used: "Wall 3"
  // gives the base "Wall", 1 and 3 are taken, so the copy is "Wall 2". In "Gate 2b" the ending is
  // not a pure number, so the whole name is the base.
  const Case cases[] = {
      {{"Wall 1", "Wall 3"}, "Wall 3", "Wall 2"},
      {{"Wall"}, "Wall", "Wall 1"},
      {{"Gate 2b"}, "Gate 2b", "Gate 2b 1"},
  };
  for (const Case& c : cases) {
    // Entities of the previous case would occupy names; "Wall 1" from the first case would push
    // the second case's copy to another number.
    for (const ecs::Entity e : doc_.registry.entities()) doc_.registry.destroy(e);
    ecs::Entity source = 0;
    for (const std::string& name : c.present) {
      const ecs::Entity e = doc_.add(name, {1.0F, 2.0F, 0.3F, 2.0F, 1.0F});
      // All originals are selected beforehand, so finding a single selected entity afterwards
      // shows that the copy replaced the selection.
      doc_.registry.emplace<scene::Selected>(e);
      if (name == c.copied) source = e;
    }
    vm_.duplicate_entity(source);
    EXPECT_EQ(doc_.undo_label(), "Duplicate entity");
    const auto now = selected();
    ASSERT_EQ(now.size(), 1U) << c.copied;
    const auto copy = static_cast<ecs::Entity>(now[0]);
    EXPECT_EQ(doc_.registry.get<scene::EntityName>(copy).name, c.expected);
    // The copy is shifted by 0.5 on both axes, from (1, 2) to (1.5, 2.5), so it does not cover its
    // source; the other transform values carry over.
    EXPECT_EQ(doc_.registry.get<scene::Transform2D>(copy),
              (scene::Transform2D{1.5F, 2.5F, 0.3F, 2.0F, 1.0F}));
  }
}

TEST(ComponentKindHooks, PoseAndIconFollowThePriorityOrder) {
  ecs::Registry registry;
  const ecs::Entity measure = registry.create();
  registry.emplace_or_replace(measure, scene::Transform2D{7.0F, 7.0F, 1.0F, 1.0F, 1.0F});
  scene::Measurement m;
  m.vertex = {2.0F, 3.0F};
  registry.emplace_or_replace(measure, m);
  // The measurement's vertex wins over the transform: the pose is (2, 3) with angle 0, not (7, 7)
  // with angle 1.
  EXPECT_EQ(resolve_entity_pose(registry, measure), (SelectionPose{2.0F, 3.0F, 0.0F}));
  EXPECT_STREQ(entity_icon_glyph(registry, measure), "\uEA49");

  const ecs::Entity only_tag = registry.create();
  registry.emplace<scene::Selected>(only_tag);
  EXPECT_FALSE(resolve_entity_pose(registry, only_tag).has_value());
  EXPECT_STREQ(entity_icon_glyph(registry, only_tag), kFallbackEntityGlyph);

  const ecs::Entity rain = registry.create();
  registry.emplace_or_replace(rain, scene::AtmosphericRegion{scene::AtmosphericKind::rain});
  EXPECT_STREQ(entity_icon_glyph(registry, rain), "\uE1B8");

  const auto resolver = make_pose_resolver(registry);
  // The id needs 40 bits and belongs to no entity made here; the resolver must answer with no pose
  // instead of another entity's.
  EXPECT_FALSE(resolver(0xFFFFFFFFFFULL).has_value());
  EXPECT_EQ(resolver(measure), (SelectionPose{2.0F, 3.0F, 0.0F}));
}

}  // namespace
}  // namespace kv::editor
