#pragma once

#include <optional>

#include "kv/ecs/entity.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

// The sensor the editor serves on its port: of the entities with both a Transform2D and a
// LidarSensor, the one with the lowest id. Ids only grow and the project file keeps its entities
// in id order, so an edit that neither adds nor removes a sensor, and a save and an Open, leave
// the same sensor primary (a pool's dense order would not: removing any component moves the
// pool's last entry into the freed slot). None without such an entity.
std::optional<ecs::Entity> find_primary_sensor(const ecs::Registry& registry);

}  // namespace kv::scene
