#include "kv/scene/primary_sensor.h"

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::scene {
namespace {

ecs::Entity placed(ecs::Registry& registry, float x, bool sensor) {
  const auto e = registry.create();
  registry.emplace_or_replace(e, Transform2D{x, 0.0F, 0.0F, 1.0F, 1.0F});
  if (sensor) registry.emplace_or_replace(e, LidarSensor{});
  return e;
}

TEST(PrimarySensor, IsThePlacedSensorWithTheLowestIdWhateverThePoolsOrder) {
  ecs::Registry registry;
  EXPECT_EQ(find_primary_sensor(registry), std::nullopt);

  // A sensor without a place is no sensor of the scene.
  const auto unplaced = registry.create();
  registry.emplace_or_replace(unplaced, LidarSensor{});
  EXPECT_EQ(find_primary_sensor(registry), std::nullopt);

  const auto wall = placed(registry, 5.0F, false);
  const auto first = placed(registry, 1.0F, true);
  const auto second = placed(registry, 2.0F, true);
  EXPECT_EQ(find_primary_sensor(registry), first);

  // Both pools move their last entry into a freed slot: the second sensor leads each of them.
  registry.destroy(wall);
  registry.destroy(unplaced);
  ASSERT_EQ(registry.find_pool<Transform2D>()->entities().front(), second);
  ASSERT_EQ(registry.find_pool<LidarSensor>()->entities().front(), second);
  EXPECT_EQ(find_primary_sensor(registry), first);

  registry.destroy(first);
  EXPECT_EQ(find_primary_sensor(registry), second);
}

}  // namespace
}  // namespace kv::scene
