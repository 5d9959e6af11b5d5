/*
 * Flattens an entity's shape into DetectionZone records, placed in the world and appended to the
 * context's output list. A line, rectangle or ellipse gives one record, and a polyline gives one
 * line record per segment.
 */
#include "kv/scene/detection_zone.h"

#include <cmath>

namespace kv::scene {

// Rotates by the sensor's angle, then shifts by its position; scale is carried over unchanged.
// With the sensor at (1, 2) facing 90 degrees, a local (3, 0) lands at (1, 5).
Transform2D resolve_transform(const Transform2D& transform, bool sensor_frame,
                              const SensorPose& pose) {
  if (!sensor_frame) return transform;
  const float c = std::cos(pose.angle);
  const float s = std::sin(pose.angle);
  Transform2D out = transform;
  out.x = c * transform.x - s * transform.y + pose.x;
  out.y = s * transform.x + c * transform.y + pose.y;
  out.rotation = pose.angle + transform.rotation;
  return out;
}

void collect_detection_zone(const DetectionZoneContext& context, ecs::Entity entity,
                            const Transform2D& transform, const ShapeGeometry& shape,
                            const DetectionArea& area) {
  if (context.out == nullptr) return;
  if (context.registry != nullptr) {
    const ecs::Registry& r = *context.registry;
    // Hidden and a hidden Group are not consulted, unlike in is_drawn, so such an entity still
    // yields zones.
    if ((r.has<Visible>(entity) && !r.get<Visible>(entity).visible) || r.has<Disabled>(entity))
      return;
  }
  DetectionZone zone;
  // The factor leaves the low 16 bits free for a segment number: entity 3 gets 196608, and its
  // second polyline segment 196609.
  zone.id = static_cast<std::uint64_t>(entity) * 65536U;
  zone.output_bit = area.output_bit;
  zone.greater = area.comparison == DetectionComparison::greater;
  zone.min_step_count = area.min_step_count;
  zone.on_delay_ms = area.on_delay_ms;
  zone.off_delay_ms = area.off_delay_ms;
  zone.transform =
      resolve_transform(transform, area.frame == DetectionFrame::sensor, context.sensor);
  // The kind must agree with the alternative held in geometry, since std::get throws on a
  // mismatch.
  switch (shape.kind) {
    case ShapeKind::line: {
      const auto& line = std::get<LineShape>(shape.geometry);
      zone.kind = static_cast<std::uint8_t>(DetectionZoneKind::line);
      zone.a = line.a;
      zone.b = line.b;
      context.out->push_back(zone);
      break;
    }
    case ShapeKind::rectangle: {
      const auto& rect = std::get<RectangleShape>(shape.geometry);
      zone.kind = static_cast<std::uint8_t>(DetectionZoneKind::rectangle);
      zone.width = rect.width;
      zone.height = rect.height;
      context.out->push_back(zone);
      break;
    }
    case ShapeKind::ellipse: {
      const auto& el = std::get<EllipseShape>(shape.geometry);
      zone.kind = static_cast<std::uint8_t>(DetectionZoneKind::ellipse);
      zone.semi_major = el.semi_major;
      zone.semi_minor = el.semi_minor;
      context.out->push_back(zone);
      break;
    }
    case ShapeKind::polyline: {
      const auto& v = std::get<PolylineShape>(shape.geometry).vertices;
      zone.kind = static_cast<std::uint8_t>(DetectionZoneKind::line);
      // Fewer than two vertices yield nothing, and the last vertex is not joined to the first.
      for (std::size_t i = 1; i < v.size(); ++i) {
        DetectionZone segment = zone;
        segment.id = zone.id + (i - 1);
        segment.a = v[i - 1];
        segment.b = v[i];
        context.out->push_back(segment);
      }
      break;
    }
  }
}

}  // namespace kv::scene
