#pragma once
// Detection areas as evaluable zones: one zone per line, rectangle or ellipse area, one line
// zone per segment of a polyline area.

#include <cstdint>
#include <vector>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/sensor_pose.h"

namespace kv::scene {

enum class DetectionZoneKind : std::uint8_t { line = 0, rectangle = 1, ellipse = 2 };

struct DetectionZone {
  std::uint64_t id = 0;  // entity * 65536, plus the segment index for polyline zones
  std::uint8_t output_bit = 0;
  bool greater = false;   // line zones: count returns beyond the line instead of before it
  std::uint8_t kind = 0;  // a DetectionZoneKind
  std::uint16_t min_step_count = 0;
  std::uint16_t on_delay_ms = 0;
  std::uint16_t off_delay_ms = 0;
  Transform2D transform;  // resolved to the world
  float width = 0.0F;     // rectangle zones
  float height = 0.0F;
  float semi_major = 0.0F;  // ellipse zones
  float semi_minor = 0.0F;
  core::Vec2 a;  // line zones, shape coordinates
  core::Vec2 b;
};

// A transform given in the sensor's frame, in the world; unchanged without the flag.
Transform2D resolve_transform(const Transform2D& transform, bool sensor_frame,
                              const SensorPose& pose);

struct DetectionZoneContext {
  const ecs::Registry* registry = nullptr;
  SensorPose sensor;
  std::vector<DetectionZone>* out = nullptr;
};

// Appends the entity's zones; hidden (Visible false) and disabled entities give none.
void collect_detection_zone(const DetectionZoneContext& context, ecs::Entity entity,
                            const Transform2D& transform, const ShapeGeometry& shape,
                            const DetectionArea& area);

}  // namespace kv::scene
