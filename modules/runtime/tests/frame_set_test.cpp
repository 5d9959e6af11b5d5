#include "kv/replay/frame_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

using kv::replay::FrameSet;

// Every query of `set` against the plain set of its members, at every frame of its universe
// and one past it.
void expect_matches(const FrameSet& set, const std::set<std::uint64_t>& members) {
  const std::vector<std::uint64_t> sorted(members.begin(), members.end());
  ASSERT_EQ(set.size(), sorted.size());
  for (std::uint64_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(set.select(k), sorted[k]) << k;
  std::uint64_t below = 0;
  for (std::uint64_t f = 0; f <= set.universe(); ++f) {
    ASSERT_EQ(set.rank(f), below) << f;
    ASSERT_EQ(set.contains(f), members.count(f) == 1) << f;
    const auto after = members.lower_bound(f);
    ASSERT_EQ(set.next(f),
              after == members.end() ? std::nullopt : std::optional<std::uint64_t>(*after))
        << f;
    ASSERT_EQ(set.previous(f),
              below == 0 ? std::nullopt : std::optional<std::uint64_t>(sorted[below - 1]))
        << f;
    if (members.count(f) == 1) ++below;
  }
}

TEST(FrameSetTest, QueriesAgreeWithThePlainSetBeforeAndAfterSealing) {
  struct Case {
    const char* what;
    std::uint64_t universe;
    double density;
  };
  // Blocks of 512 frames: empty ones between full ones, a universe that is no multiple of 64,
  // one frame, none.
  for (const Case& c :
       {Case{"sparse", 5000, 0.01}, Case{"dense", 3000, 0.9}, Case{"full", 1030, 1.0},
        Case{"half", 4097, 0.5}, Case{"one frame", 1, 1.0}, Case{"no frames", 0, 1.0}}) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 random(42);
    std::bernoulli_distribution pick(c.density);
    FrameSet set(c.universe);
    std::set<std::uint64_t> members;
    for (std::uint64_t f = 0; f < c.universe; ++f) {
      if (!pick(random)) continue;
      set.insert(f);
      members.insert(f);
    }
    set.insert(c.universe);  // past the end: not a member
    expect_matches(set, members);
    set.seal();
    expect_matches(set, members);
  }
}

TEST(FrameSetTest, LongEmptyStretchesAndInsertsAfterSealing) {
  FrameSet set(20000);
  std::set<std::uint64_t> members{3, 19999};
  for (const auto f : members) set.insert(f);
  set.seal();
  expect_matches(set, members);
  set.insert(10000);
  set.insert(10000);  // once only
  members.insert(10000);
  expect_matches(set, members);
  set.seal();
  expect_matches(set, members);
}

TEST(FrameSetTest, MergeKeepsOnlyFramesOfItsOwnUniverse) {
  FrameSet wide(200);
  for (const std::uint64_t f : {5, 64, 70, 129, 130, 199}) wide.insert(f);
  FrameSet narrow(130);
  narrow.insert(6);
  narrow.merge(wide);
  narrow.seal();
  expect_matches(narrow, {5, 6, 64, 70, 129});

  FrameSet empty(10);
  empty.merge(FrameSet(10));
  EXPECT_EQ(empty.held_bytes(), 0u);  // nothing held until a member comes
  expect_matches(empty, {});
}

}  // namespace
