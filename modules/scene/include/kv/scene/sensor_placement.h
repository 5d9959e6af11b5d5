#pragma once
// Pushes a sensor's housing off the obstacle outlines it straddles, so that a loaded scene never
// starts with a scanner inside a wall. An obstacle is its outline as the ray cast sees it, so a
// sensor inside a rectangle or an ellipse stands in a room and is left where it is, and a shape
// the ray cast leaves out (Disabled, its Visible off, beyond the scene's bounds) pushes nothing.

#include "kv/core/vec2.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

// At most this many pushes. A sensor they do not free (wedged between obstacles) is not moved.
inline constexpr int kMaxSensorPushes = 8;

// The sensor's corrected position. The housing is a box of body_depth_mm along the heading and
// body_width_mm across it, centred on `position`; each push moves it out of the deepest overlap
// plus 0.1 mm. The result is either free of every obstacle or, when the pushes do not get it
// free, `position` itself (logged as a warning); so correcting the result again changes nothing.
// The sensor entity's own shape is not an obstacle to it.
core::Vec2 resolve_sensor_overlap(const ecs::Registry& registry, ecs::Entity sensor,
                                  core::Vec2 position, float rotation, float body_width_mm,
                                  float body_depth_mm);

}  // namespace kv::scene
