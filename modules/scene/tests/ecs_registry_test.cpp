/*
 * Checks how the registry numbers entities, keeps one dense pool per component type and lets views
 * walk those pools. The tests build their own Registry or ComponentPool, so no state passes
 * between them. Several expectations pin the exact dense order, because a removal moves the last
 * element into the freed slot and a view follows the order of its first type. Pool counts are
 * pinned as well: asking about an unused type must leave no pool behind, while building a view
 * over it creates one.
 */
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/ecs/view.h"

namespace kv::ecs {
namespace {

struct Position {
  int x = 0;
};
struct Label {
  std::string text;
};
struct Marker {};

// The store's exact message for a missing component, whatever the standard library says.
void expect_missing(const std::function<void()>& lookup) {
  try {
    lookup();
    // FAIL() returns from the function it stands in, which must therefore return void. The calling
    // test carries on after a failure here.
    FAIL() << "expected std::out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
  }
}

std::vector<Entity> visit(View<Position, Label>& view) {
  std::vector<Entity> seen;
  for (const Entity e : view) seen.push_back(e);
  return seen;
}

TEST(EcsRegistry, LookupsOfAnUnusedTypeCreateNoPool) {
  Registry r;
  const Entity e = r.create();
  EXPECT_FALSE(r.has<Position>(e));
  r.remove<Position>(e);
  r.clear<Position>();
  EXPECT_EQ(r.pool_count(), 0U);
  expect_missing([&] { r.get<Position>(e); });
  // The const overload of get is checked separately, since it has to throw the same error without
  // creating the pool.
  const Registry& cr = r;
  expect_missing([&] { cr.get<Position>(e); });
  EXPECT_EQ(r.pool_count(), 0U);

  r.emplace_or_replace(e, Position{1});
  // The Position pool exists by now, so these lookups fail one step later: the pool is found but
  // holds no entry for e + 1.
  expect_missing([&] { r.get<Position>(e + 1); });
  expect_missing([&] { r.pool<Position>().get(e + 1); });
}

TEST(EcsRegistry, IdsGrowAndAreNeverReusedUntilReset) {
  Registry r;
  const Entity a = r.create();
  const Entity b = r.create();
  r.destroy(a);
  // Id 0 is free again, yet c gets 2, so an old copy of a cannot come to name a newer entity.
  const Entity c = r.create();
  EXPECT_EQ(a, 0U);
  EXPECT_EQ(b, 1U);
  EXPECT_EQ(c, 2U);
  EXPECT_FALSE(r.alive(a));
  EXPECT_TRUE(r.alive(c));
  auto live = r.entities();
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<Entity>{1, 2}));

  r.destroy(a);  // not live any more: no effect
  r.destroy(77);
  EXPECT_EQ(r.entities().size(), 2U);
}

TEST(EcsRegistry, DestroyRemovesFromEveryPoolButKeepsPools) {
  Registry r;
  const Entity e = r.create();
  r.emplace_or_replace(e, Position{3});
  r.emplace_or_replace(e, Label{"x"});
  r.emplace<Marker>(e);
  r.destroy(e);
  EXPECT_FALSE(r.has<Position>(e));
  EXPECT_FALSE(r.has<Label>(e));
  EXPECT_FALSE(r.has<Marker>(e));
  EXPECT_EQ(r.pool_count(), 3U);
}

TEST(EcsRegistry, ResetStartsOver) {
  Registry r;
  const Entity e = r.create();
  r.create();
  r.emplace_or_replace(e, Position{3});
  r.reset();
  EXPECT_EQ(r.pool_count(), 0U);
  EXPECT_TRUE(r.entities().empty());
  const Entity fresh = r.create();
  // The new entity has the same id as the destroyed e, so the next check would find the old
  // Position if any pool had survived.
  EXPECT_EQ(fresh, 0U);
  EXPECT_FALSE(r.has<Position>(fresh));
}

TEST(EcsComponentPool, RemoveSwapsTheLastIntoTheHole) {
  struct Case {
    const char* name;
    Entity removed;
    // Dense order expected after the removal. From 0 1 2 3, removing 1 puts 3 into its slot and
    // gives 0 3 2; removing 3, the last, moves nothing.
    std::vector<Entity> order_after;
  };
  const std::vector<Case> cases = {
      {"middle", 1, {0, 3, 2}},
      {"first", 0, {3, 1, 2}},
      {"last", 3, {0, 1, 2}},
      {"absent", 9, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentPool<Label> pool;
    for (Entity e : {0U, 1U, 2U, 3U}) pool.emplace_or_replace(e, Label{"v" + std::to_string(e)});
    pool.remove(c.removed);
    EXPECT_EQ(pool.entities(), c.order_after);
    EXPECT_EQ(pool.values().size(), c.order_after.size());
    EXPECT_FALSE(pool.contains(c.removed) && c.removed != 9);
    for (const Entity e : c.order_after) {
      // Values must move together with their ids. If a removal left the moved entity's index
      // stale, its lookup would give another entity's text.
      EXPECT_EQ(pool.get(e).text, "v" + std::to_string(e));
    }
  }
}

TEST(EcsComponentPool, RemovingTheOnlyElementEmptiesThePool) {
  ComponentPool<Position> pool;
  pool.emplace_or_replace(5, Position{1});
  pool.remove(5);
  EXPECT_EQ(pool.size(), 0U);
  EXPECT_FALSE(pool.contains(5));
  pool.emplace_or_replace(5, Position{2});
  EXPECT_EQ(pool.get(5).x, 2);
}

TEST(EcsComponentPool, EmplaceKeepsAnExistingValueAndReplaceOverwritesInPlace) {
  Registry r;
  const Entity a = r.create();
  const Entity b = r.create();
  r.emplace<Marker>(a);
  r.emplace<Marker>(a);
  EXPECT_EQ(r.pool<Marker>().size(), 1U);

  r.emplace_or_replace(a, Position{1});
  r.emplace_or_replace(b, Position{2});
  EXPECT_EQ(r.emplace<Position>(a).x, 1);
  r.emplace_or_replace(a, Position{10});
  // Overwriting a keeps its slot; removing and adding it again would have given b, a.
  EXPECT_EQ(r.pool<Position>().entities(), (std::vector<Entity>{a, b}));
  EXPECT_EQ(r.get<Position>(a).x, 10);
  EXPECT_EQ(r.get<Position>(b).x, 2);
}

TEST(EcsComponentPool, ClearDropsEveryValueButKeepsThePool) {
  Registry r;
  const Entity a = r.create();
  const Entity b = r.create();
  r.emplace<Marker>(a);
  r.emplace<Marker>(b);
  r.clear<Marker>();
  EXPECT_FALSE(r.has<Marker>(a));
  EXPECT_FALSE(r.has<Marker>(b));
  EXPECT_EQ(r.pool_count(), 1U);
  r.emplace<Marker>(b);
  EXPECT_TRUE(r.has<Marker>(b));
}

TEST(EcsView, OverAnUnusedTypeYieldsNothingAndCreatesThePool) {
  Registry r;
  r.emplace_or_replace(r.create(), Label{"a"});
  View<Position, Label> view(r);
  EXPECT_TRUE(visit(view).empty());
  EXPECT_EQ(r.pool_count(), 2U);
}

TEST(EcsView, VisitsTheFirstPoolsOrderAndSkipsEntitiesMissingAType) {
  Registry r;
  std::vector<Entity> e;
  for (int i = 0; i < 6; ++i) e.push_back(r.create());
  // Label order differs from Position order: the view must follow Position's dense order.
  for (const int i : {4, 1, 0, 5, 2}) r.emplace_or_replace(e[i], Position{i});
  for (const int i : {0, 2, 3, 4}) r.emplace_or_replace(e[i], Label{std::to_string(i)});
  View<Position, Label> view(r);
  // Position order is 4 1 0 5 2. Entities 1 and 5 have no Label, which leaves 4 0 2.
  EXPECT_EQ(visit(view), (std::vector<Entity>{e[4], e[0], e[2]}));
  for (const Entity x : view) {
    EXPECT_EQ(view.get<Label>(x).text, std::to_string(view.get<Position>(x).x));
  }
}

TEST(EcsView, EndIsFixedWhenBuiltAndAShrinkingPoolEndsTheLoop) {
  Registry r;
  std::vector<Entity> e;
  for (int i = 0; i < 4; ++i) {
    e.push_back(r.create());
    r.emplace_or_replace(e.back(), Position{i});
  }
  View<Position> view(r);
  std::vector<Entity> seen;
  Entity added = 0;
  for (const Entity x : view) {
    seen.push_back(x);
    if (seen.size() == 1) {
      // Pool [0 1 2 3] -> [0 1 2 3 4] -> removals swap the last in -> [0 4].
      added = r.create();
      r.emplace_or_replace(added, Position{99});
      // The removals give [0 1 2 4], [0 1 4] and [0 4]. The loop then reads slot 1, the added
      // entity, and stops at slot 2, past the shrunken pool.
      r.destroy(e[3]);
      r.destroy(e[2]);
      r.destroy(e[1]);
    }
  }
  EXPECT_EQ(seen, (std::vector<Entity>{e[0], added}));
}

}  // namespace
}  // namespace kv::ecs
