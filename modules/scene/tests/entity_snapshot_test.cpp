/*
 * Checks a snapshot of one entity that holds at most one blob per component type. Copies share
 * blobs, and set puts a new blob in place of the old one, so a copy taken earlier keeps its value.
 */
#include <gtest/gtest.h>

#include "kv/scene/components.h"
#include "kv/scene/entity_snapshot.h"

namespace kv::scene {
namespace {

TEST(EntitySnapshot, SetReplacesTheValueOfTheSameType) {
  EntitySnapshot s(7);
  EXPECT_EQ(s.entity, 7U);
  s.set(Transform2D{1, 2, 0, 1, 1});
  s.set(Transform2D{3, 4, 0, 1, 1});
  EXPECT_EQ(s.blobs.size(), 1U);
  ASSERT_NE(s.get<Transform2D>(), nullptr);
  EXPECT_EQ(s.get<Transform2D>()->x, 3.0F);
}

TEST(EntitySnapshot, CopiesShareBlobsButLaterSetsDoNotLeak) {
  EntitySnapshot original(1);
  original.set(EntityName{"wall"});
  const EntitySnapshot copy = original;
  // Compares the pointers, not the contents: copying the snapshot must not clone the component.
  EXPECT_EQ(copy.blobs.begin()->second, original.blobs.begin()->second);
  original.set(EntityName{"door"});
  EXPECT_EQ(copy.get<EntityName>()->name, "wall");
  EXPECT_EQ(original.get<EntityName>()->name, "door");
}

TEST(EntitySnapshot, LookupOfAnUnsetTypeGivesNothingAndTagsArePresence) {
  EntitySnapshot s(0);
  EXPECT_EQ(s.get<Renderable>(), nullptr);
  EXPECT_FALSE(s.has<Hidden>());
  s.set(Hidden{});
  EXPECT_TRUE(s.has<Hidden>());
  EXPECT_FALSE(s.has<Selected>());
  // An empty slot counts as nothing held.
  s.blobs[std::type_index(typeid(Selected))] = nullptr;
  EXPECT_FALSE(s.has<Selected>());
  s.erase<Hidden>();
  EXPECT_FALSE(s.has<Hidden>());
}

}  // namespace
}  // namespace kv::scene
