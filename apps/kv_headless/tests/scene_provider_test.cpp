/*
 * Checks that a scene provider rejects a null scene and hands out the very object it was given,
 * and that the default room has fixed geometry and materials. The last test covers the choice
 * between that room and walls parsed from scenario text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kv/headless/default_room.h"
#include "kv/headless/scenario.h"
#include "kv/simulation/static_scene_provider.h"

namespace kv::headless {
namespace {

TEST(StaticSceneProvider, RefusesANullScene) {
  try {
    kv::simulation::StaticSceneProvider provider(nullptr);
    // Reached only if construction succeeded; an exception of another type escapes the catch and
    // also fails the test.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "StaticSceneProvider: scene must not be null");
  }
}

TEST(StaticSceneProvider, HandsOutTheSceneItOwns) {
  auto scene = make_default_room_scene();
  // Taken before the move, which leaves the local pointer empty; comparing addresses proves the
  // provider passes on the same object on repeated calls, not a copy.
  auto* raw = scene.get();
  kv::simulation::StaticSceneProvider provider(std::move(scene));
  EXPECT_EQ(&provider.scene(), raw);
  EXPECT_EQ(&provider.scene(), raw);
}

TEST(DefaultRoom, IsATenMetreSquareOfOneMaterial) {
  const auto scene = make_default_room_scene();
  const auto view = scene->view();
  EXPECT_NE(view.embree(), nullptr);
  EXPECT_TRUE(view.regions().empty());
  // Stops the test here on a wrong count, so the loop never indexes past the segments.
  ASSERT_EQ(view.segments().size(), 4U);
  // The first corner is repeated at the end so that corners[i + 1] also works for the last wall: i
  // = 3 runs from (-5, 5) back to (-5, -5).
  const kv::core::Vec2 corners[5] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}, {-5, -5}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& s = view.segments()[i];
    EXPECT_EQ(s.a, corners[i]);
    EXPECT_EQ(s.b, corners[i + 1]);
    EXPECT_EQ(s.reflectivity, 0.8F);
    EXPECT_EQ(s.roughness, 0.5F);
    EXPECT_EQ(s.absorption, 0.2F);
    EXPECT_EQ(s.transmittance, 0.0F);
    EXPECT_EQ(s.scatter_mode, kv::simulation::Scene::kScatterDiffuse);
    EXPECT_EQ(s.retro_gain, 0.0F);
    EXPECT_EQ(s.retro_cutoff_deg, 45.0F);
  }
}

TEST(MakeSceneProvider, ServesTheScenarioWallsOrTheRoom) {
  auto room = make_scene_provider(nullptr);
  EXPECT_EQ(room->scene().view().segments().size(), 4U);

  auto scenario = parse_scenario_text(
      R"({"sensor": {"profile": "msr1a"},
          "scene": {"walls": [{"a": [1, 2], "b": [3, 4]}, {"a": [-1, 0], "b": [0, -1]}]}})",
      {});
  // Must pass before the result is dereferenced below.
  ASSERT_TRUE(scenario.ok()) << scenario.error().message;
  auto provider = make_scene_provider(&*scenario);
  const auto view = provider->scene().view();
  ASSERT_EQ(view.segments().size(), 2U);
  EXPECT_EQ(view.segments()[0].a, (kv::core::Vec2{1, 2}));
  EXPECT_EQ(view.segments()[0].b, (kv::core::Vec2{3, 4}));
  EXPECT_EQ(view.segments()[1].a, (kv::core::Vec2{-1, 0}));
  EXPECT_EQ(view.segments()[1].b, (kv::core::Vec2{0, -1}));
}

}  // namespace
}  // namespace kv::headless
