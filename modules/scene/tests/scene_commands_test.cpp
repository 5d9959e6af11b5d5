/*
 * Runs edit commands through a CommandHistory on an ECS registry and checks the registry after
 * execute, undo and redo. Entities are mostly put into the registry directly, so that just the
 * commands under test leave undo steps. The recurring theme is identity: an entity that is
 * destroyed and re-created gets a new id, so commands still in the history have to be rebound to
 * it before they run again. Further tests cover commands that throw and must leave no history
 * entry, the tag flags, and the group commands with their id and name helpers.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"
#include "kv/scene/components.h"
#include "kv/scene/group_commands.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/snapshot_capture.h"

namespace kv::scene {
namespace {

Transform2D at(float x) { return {x, 0, 0, 1, 1}; }

// A scene with a document history, driven the way the editor drives it.
class SceneCommandsTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move, because the unique_ptr is empty afterwards. The
  // history owns the command, so the result is valid only as long as the history keeps it. Tests
  // use it to ask the command for its current entity id after undo and redo.
  template <typename C, typename... Args>
  C* run(Args&&... args) {
    auto command = std::make_unique<C>(std::forward<Args>(args)...);
    C* raw = command.get();
    history.execute(std::move(command), registry);
    return raw;
  }

  // Writes straight to the registry, so the wall itself has no undo step and the first undo in a
  // test belongs to the first command that was run.
  ecs::Entity wall(float x) {
    const auto e = registry.create();
    registry.emplace_or_replace(e, at(x));
    registry.emplace_or_replace(e, ShapeGeometry::line({0, 0}, {1, 0}));
    registry.emplace<Obstacle>(e);
    return e;
  }

  // The one live entity whose transform has this x.
  std::optional<ecs::Entity> find_at(float x) {
    std::optional<ecs::Entity> found;
    for (const auto e : registry.entities()) {
      // The has check comes first because not every entity has a transform. Exact float comparison
      // works here since the tests place entities at small whole numbers, which floats hold
      // exactly.
      if (registry.has<Transform2D>(e) && registry.get<Transform2D>(e).x == x) {
        EXPECT_FALSE(found) << "two entities at " << x;
        found = e;
      }
    }
    return found;
  }

  ecs::Registry registry;
  CommandHistory history;
};

TEST_F(SceneCommandsTest, CaptureAndRestoreMakeTheEntityEqualToTheSnapshot) {
  const auto source = wall(1);
  registry.emplace<Selected>(source);
  registry.emplace_or_replace(source, Visible{false});
  const EntitySnapshot snap = capture_snapshot(registry, source);
  EXPECT_TRUE(snap.has<Selected>());
  EXPECT_FALSE(snap.has<Visible>());  // animated state is not part of an entity's saved state

  const auto target = registry.create();
  // The target starts with a component the snapshot lacks. Restoring has to remove it, not just
  // add what was saved, while Visible stays because it lies outside the saved state.
  registry.emplace_or_replace(target, Renderable{});
  registry.emplace_or_replace(target, Visible{true});
  // The snapshot names the entity it is restored to, so changing that field on a copy applies the
  // state of one entity to another.
  EntitySnapshot onto = snap;
  onto.entity = target;
  restore_snapshot(registry, onto);
  EXPECT_TRUE(registry.has<Selected>(target));
  EXPECT_TRUE(registry.has<Obstacle>(target));
  EXPECT_EQ(registry.get<Transform2D>(target), at(1));
  EXPECT_FALSE(registry.has<Renderable>(target));
  EXPECT_TRUE(registry.has<Visible>(target));

  // A snapshot with no components strips the saved kinds from the entity.
  EntitySnapshot bare(target);
  restore_snapshot(registry, bare);
  EXPECT_FALSE(registry.has<Transform2D>(target));
  EXPECT_FALSE(registry.has<Selected>(target));
}

TEST_F(SceneCommandsTest, AddedEntityComesBackOnRedoUnderANewIdWithItsLatestValues) {
  // The id given here is not relied on: the test asks the command for the entity it really
  // created.
  EntitySnapshot snap(999);
  snap.set(at(1));
  snap.set(EntityName{"crate"});
  auto* add = run<AddEntityCommand>(std::move(snap), "Place rectangle");
  const auto first = add->entity();
  EXPECT_TRUE(registry.alive(first));
  EXPECT_EQ(registry.get<EntityName>(first).name, "crate");

  // This edit bypasses the history. Undo therefore has to save the entity as it is just before
  // destroying it; replaying the original snapshot on redo would give x = 1 instead of 5.
  registry.get<Transform2D>(first).x = 5;  // an edit made after execute
  history.undo(registry);
  EXPECT_FALSE(registry.alive(first));
  EXPECT_FALSE(registry.has<EntityName>(first));
  history.redo(registry);
  const auto second = add->entity();
  EXPECT_NE(second, first);
  EXPECT_EQ(registry.get<Transform2D>(second), at(5));
  EXPECT_EQ(history.undo_label(), "Place rectangle");
}

TEST_F(SceneCommandsTest, RemovedEntityComesBackWithTagAndGroupUnderANewId) {
  const auto e = wall(1);
  registry.emplace<Hidden>(e);
  registry.emplace_or_replace(e, Group{3, "Walls", false});
  // The snapshot passed in holds only the id. Tag, group and obstacle still come back, so the
  // command has to capture the components itself before it destroys the entity.
  auto* remove = run<RemoveEntityCommand>(EntitySnapshot(e), "Delete selection");
  EXPECT_FALSE(registry.alive(e));
  EXPECT_FALSE(registry.has<Group>(e));
  history.undo(registry);
  const auto back = remove->entity();
  EXPECT_NE(back, e);
  EXPECT_TRUE(registry.has<Hidden>(back));
  EXPECT_TRUE(registry.has<Obstacle>(back));
  EXPECT_EQ(registry.get<Group>(back), (Group{3, "Walls", false}));
}

TEST_F(SceneCommandsTest, EditsInTheHistoryFollowAnEntityThatCameBack) {
  const auto e = wall(1);
  // Three edits are recorded against the first id before the removal, so undoing them later works
  // only if each one is rebound to the id the wall comes back with.
  run<ModifyComponentCommand<Transform2D>>(e, at(1), at(2), "Modify transform");
  run<SetHiddenCommand>(e, false, true, "Hide entity");
  run<GroupCreateCommand>(std::vector<ecs::Entity>{e}, 4U, "");
  run<RemoveEntityCommand>(EntitySnapshot(e), "Delete selection");
  std::vector<EntityRebind> announced;
  // Set after the four commands have run, so the list holds just the rebinds caused by undo and
  // redo.
  history.on_rebind = [&](ecs::Entity from, ecs::Entity to) { announced.push_back({from, to}); };

  history.undo(registry);  // the wall comes back under a new id
  const auto back = *find_at(2);
  EXPECT_NE(back, e);
  // A single announcement is expected, from the old id to the new one, however many commands in
  // the history refer to the entity.
  EXPECT_EQ(announced, (std::vector<EntityRebind>{{e, back}}));
  history.undo(registry);  // group
  EXPECT_FALSE(registry.has<Group>(back));
  history.undo(registry);  // hide
  EXPECT_FALSE(registry.has<Hidden>(back));
  history.undo(registry);  // transform
  EXPECT_EQ(registry.get<Transform2D>(back), at(1));
  EXPECT_FALSE(registry.has<Hidden>(e));  // nothing was written to the dead id
  EXPECT_FALSE(registry.has<Group>(e));

  // Replays transform, hide, group and removal on the second id; the removal comes last, so that
  // id is dead afterwards.
  for (int i = 0; i < 4; ++i) history.redo(registry);
  EXPECT_FALSE(registry.alive(back));
  EXPECT_FALSE(history.can_redo());
  // The wall now returns under yet another id. It is found at x = 2 with tag and group, because
  // the redone edits were in place when it was removed again.
  history.undo(registry);
  const auto again = *find_at(2);
  EXPECT_TRUE(registry.has<Hidden>(again));
  EXPECT_EQ(registry.get<Group>(again).id, 4U);
}

TEST_F(SceneCommandsTest, RedoableEditsFollowAnAddedEntityThatCameBack) {
  EntitySnapshot snap(0);
  snap.set(at(1));
  auto* add = run<AddEntityCommand>(std::move(snap), "Place line");
  const auto first = add->entity();
  run<ModifyComponentCommand<Transform2D>>(first, at(1), at(3), "Modify transform");
  // The first undo moves x back from 3 to 1 and the second destroys the entity. The move is then
  // waiting for redo and still has to learn the new id.
  history.undo(registry);
  history.undo(registry);
  history.redo(registry);
  history.redo(registry);  // would throw on the dead first id
  EXPECT_NE(add->entity(), first);
  EXPECT_EQ(registry.get<Transform2D>(add->entity()), at(3));
}

// An entity put down outside the history is recorded as it stands, under its own id; from
// then on it undoes and redoes as a placed one, and the edits after it follow it back.
TEST_F(SceneCommandsTest, AnAdoptedEntityStaysUnderItsIdAndUndoesAsAPlacedOne) {
  const auto note = registry.create();
  registry.emplace_or_replace(note, at(1));
  registry.emplace_or_replace(note, TextLabel{"Hello"});
  registry.emplace<Selected>(note);
  // Taken before the adoption, as the reference for what the entity must have when it returns.
  const EntitySnapshot placed = capture_snapshot(registry, note);
  history.execute(AddEntityCommand::adopting(note, "Place annotation text"), registry);
  // Adopting creates no second entity: the note is still the only live one and keeps its id.
  EXPECT_EQ(registry.entities(), std::vector<ecs::Entity>{note});
  EXPECT_EQ(history.undo_label(), "Place annotation text");
  run<ModifyComponentCommand<Transform2D>>(note, at(1), at(2), "Modify transform");

  history.undo(registry);
  EXPECT_EQ(registry.get<Transform2D>(note), at(1));
  history.undo(registry);
  EXPECT_TRUE(registry.entities().empty());
  history.redo(registry);
  const auto back = *find_at(1);
  EXPECT_NE(back, note);
  const EntitySnapshot again = capture_snapshot(registry, back);
  // Equal blob counts show that no component kind was lost or added on the way through undo and
  // redo.
  EXPECT_EQ(again.blobs.size(), placed.blobs.size());
  EXPECT_EQ(*again.get<TextLabel>(), TextLabel{"Hello"});
  EXPECT_TRUE(again.has<Selected>());
  history.redo(registry);  // would throw on the first id
  EXPECT_EQ(registry.get<Transform2D>(back), at(2));

  // Nothing to record: the history is left as it was.
  const auto gone = registry.create();
  registry.destroy(gone);
  EXPECT_THROW(history.execute(AddEntityCommand::adopting(gone, "Place annotation text"), registry),
               std::invalid_argument);
  // The two entries are the adoption and the move; the command that threw was not recorded.
  EXPECT_EQ(history.undo_depth(), 2U);
  EXPECT_EQ(history.undo_label(), "Modify transform");
}

TEST_F(SceneCommandsTest, CompositeRunsInOrderUndoesInReverseAndRebindsBetweenChildren) {
  const auto e = wall(1);
  auto composite = std::make_unique<CompositeCommand>("Move and delete");
  // Both children are built with the first id. Undo runs the removal first, which re-creates the
  // entity at x = 2 under a new id, and the move must be rebound before it can set x back to 1.
  composite->add(std::make_unique<ModifyComponentCommand<Transform2D>>(e, at(1), at(2), "m"));
  composite->add(std::make_unique<RemoveEntityCommand>(EntitySnapshot(e), "r"));
  history.execute(std::move(composite), registry);
  EXPECT_FALSE(registry.alive(e));

  history.undo(registry);  // re-create, then undo the move on the new id
  const auto back = *find_at(1);
  EXPECT_NE(back, e);
  history.redo(registry);
  EXPECT_FALSE(registry.alive(back));
  EXPECT_EQ(history.undo_label(), "Move and delete");

  // A composite without children is still recorded as a step and can be undone.
  auto empty = std::make_unique<CompositeCommand>("Nothing");
  history.execute(std::move(empty), registry);
  history.undo(registry);
  EXPECT_EQ(history.redo_label(), "Nothing");
}

TEST_F(SceneCommandsTest, FailingCompositeTakesBackItsFirstChildren) {
  const auto e = wall(1);
  // This entity has no EntityName, so the second child throws after the first has already set x to
  // 9. The composite has to undo that first child before the exception leaves it.
  const auto bare = registry.create();
  auto composite = std::make_unique<CompositeCommand>("Rename both");
  composite->add(std::make_unique<ModifyComponentCommand<Transform2D>>(e, at(1), at(9), "m"));
  composite->add(std::make_unique<ModifyComponentCommand<EntityName>>(bare, EntityName{},
                                                                      EntityName{"x"}, "n"));
  EXPECT_THROW(history.execute(std::move(composite), registry), std::out_of_range);
  EXPECT_EQ(registry.get<Transform2D>(e), at(1));
  EXPECT_FALSE(history.can_undo());
}

TEST_F(SceneCommandsTest, ModifyOfAMissingComponentThrowsTheStoresMessage) {
  const auto e = registry.create();
  // A try block is used because the message is checked as well as the type. FAIL is reached only
  // if nothing was thrown.
  try {
    run<ModifyComponentCommand<Renderable>>(e, Renderable{}, Renderable{0xFF0000FFU, 1}, "Restack");
    FAIL();
  } catch (const std::out_of_range& err) {
    EXPECT_STREQ(err.what(), "invalid unordered_map<K, T> key");
  }
  EXPECT_FALSE(history.can_undo());
}

TEST_F(SceneCommandsTest, ModifyReplacesTheWholeComponent) {
  const auto e = registry.create();
  registry.emplace_or_replace(e, ShapeGeometry::rectangle(1, 1));
  // Going from a rectangle to a polyline changes the kind of shape along with its data, so
  // equality holds only if nothing of the old value remains.
  const ShapeGeometry poly = ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}});
  run<ModifyComponentCommand<ShapeGeometry>>(e, ShapeGeometry::rectangle(1, 1), poly, "Edit shape");
  EXPECT_EQ(registry.get<ShapeGeometry>(e), poly);
  history.undo(registry);
  EXPECT_EQ(registry.get<ShapeGeometry>(e), ShapeGeometry::rectangle(1, 1));
}

TEST_F(SceneCommandsTest, TagCommandsSetTheFlagOnExecuteAndUndo) {
  struct Case {
    bool initially;
    bool before;
    bool after;
  };
  // The last two cases have equal before and after values: setting a tag that is present, or
  // clearing one that is absent, must work and change nothing.
  const Case cases[] = {
      {false, false, true}, {true, true, false}, {true, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.initially << c.before << c.after);
    const auto e = registry.create();
    if (c.initially) registry.emplace<Disabled>(e);
    run<SetDisabledCommand>(e, c.before, c.after, "Disable entity");
    EXPECT_EQ(registry.has<Disabled>(e), c.after);
    history.undo(registry);
    EXPECT_EQ(registry.has<Disabled>(e), c.before);
  }
}

TEST_F(SceneCommandsTest, GroupHelpers) {
  EXPECT_EQ(next_group_id(registry), 1U);
  const auto a = registry.create();
  const auto b = registry.create();
  // With ids 2 and 9 in use the result is 10: one above the largest, not the free 1.
  registry.emplace_or_replace(a, Group{2, "", false});
  registry.emplace_or_replace(b, Group{9, "", false});
  EXPECT_EQ(next_group_id(registry), 10U);
  registry.emplace_or_replace(b, Group{4294967295U, "", false});
  // One more than the largest would wrap to 0, which is no group.
  EXPECT_EQ(next_group_id(registry), 1U);
  // Ids 1, 2 and 4294967295 are now taken, so the search from the bottom gives 3.
  registry.emplace_or_replace(registry.create(), Group{1, "", false});
  EXPECT_EQ(next_group_id(registry), 3U);

  EXPECT_EQ(group_display_name(Group{12, "", false}), "Group 12");
  EXPECT_EQ(group_display_name(Group{12, "Shelves", false}), "Shelves");
}

TEST_F(SceneCommandsTest, GroupCreateNamesAnUnnamedGroupAndUndoRestoresEarlierGroups) {
  const auto a = registry.create();
  const auto b = registry.create();
  // The earlier group differs in id, name and flag, so undo has to restore the whole component and
  // not just the id.
  registry.emplace_or_replace(a, Group{2, "Old", true});
  auto* create = run<GroupCreateCommand>(std::vector<ecs::Entity>{a, b}, 7U, "");
  EXPECT_EQ(create->label(), "Group");
  EXPECT_EQ(create->name(), "Group 7");
  EXPECT_EQ(registry.get<Group>(a), (Group{7, "Group 7", false}));
  EXPECT_EQ(registry.get<Group>(b), (Group{7, "Group 7", false}));
  history.undo(registry);
  EXPECT_EQ(registry.get<Group>(a), (Group{2, "Old", true}));
  EXPECT_FALSE(registry.has<Group>(b));
}

TEST_F(SceneCommandsTest, UngroupUndoLeavesAMemberThatHadNoGroupWithout) {
  const auto a = registry.create();
  const auto b = registry.create();
  registry.emplace_or_replace(a, Group{5, "Five", false});
  // Only one of the two members has a group. The command must remember for each member whether
  // there was one, or undo would put the second into group 5.
  auto* dissolve = run<GroupDissolveCommand>(std::vector<ecs::Entity>{a, b});
  EXPECT_EQ(dissolve->label(), "Ungroup");
  EXPECT_FALSE(registry.has<Group>(a));
  history.undo(registry);
  EXPECT_EQ(registry.get<Group>(a), (Group{5, "Five", false}));
  EXPECT_FALSE(registry.has<Group>(b));
}

TEST_F(SceneCommandsTest, GroupSetMovesMembersAndAnEmptyTargetOnUngroupedMembersChangesNothing) {
  const auto a = registry.create();
  const auto b = registry.create();
  // An empty target means removal from the group. Neither member has one, so both execute and undo
  // must leave them without.
  run<GroupSetCommand>(std::vector<ecs::Entity>{a, b}, std::nullopt, "Remove from group");
  EXPECT_FALSE(registry.has<Group>(a));
  history.undo(registry);
  EXPECT_FALSE(registry.has<Group>(a));
  EXPECT_FALSE(registry.has<Group>(b));

  registry.emplace_or_replace(a, Group{1, "One", false});
  // The members come from different states, group 1 and no group, and undo must return each to its
  // own.
  run<GroupSetCommand>(std::vector<ecs::Entity>{a, b}, Group{2, "Two", true}, "Move to group");
  EXPECT_EQ(registry.get<Group>(a).id, 2U);
  EXPECT_EQ(registry.get<Group>(b).id, 2U);
  history.undo(registry);
  EXPECT_EQ(registry.get<Group>(a), (Group{1, "One", false}));
  EXPECT_FALSE(registry.has<Group>(b));
}

}  // namespace
}  // namespace kv::scene
