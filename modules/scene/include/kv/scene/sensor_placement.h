#pragma once
// Pushes a sensor's housing off the obstacle outlines it straddles, so that a loaded scene never
// starts with a scanner inside a wall. An obstacle is its outline as the ray cast sees it, so a
// sensor inside a rectangle or an ellipse stands in a room and is left where it is.

#include "kv/core/vec2.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

// At most this many pushes; a sensor wedged between obstacles stays where the last one left it.
inline constexpr int kMaxSensorPushes = 8;

// The sensor's corrected position. The housing is a box of body_depth_mm along the heading and
// body_width_mm across it, centred on `position`; each push moves it out of the deepest overlap
// plus 0.1 mm. The sensor entity's own shape is not an obstacle to it.
core::Vec2 resolve_sensor_overlap(const ecs::Registry& registry, ecs::Entity sensor,
                                  core::Vec2 position, float rotation, float body_width_mm,
                                  float body_depth_mm);

}  // namespace kv::scene
