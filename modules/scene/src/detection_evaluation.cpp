/*
 * Turns a range scan into world points and finds, for each detection zone, the longest unbroken
 * run of points that trigger it. The points must stay in scan order, because a run is counted over
 * neighbouring elements. Rectangles and ellipses are tested in the zone's own frame, while lines
 * compare the measured range with the distance at which the beam crosses them.
 */
#include "kv/simulation/detection_evaluation.h"

#include <algorithm>
#include <cmath>

namespace kv::simulation {
namespace {

using scene::DetectionZone;
using scene::DetectionZoneKind;

// A scale of 0 collapses the zone onto a line; the coordinate becomes 0 instead of infinite.
float unscale(float value, float scale) { return scale == 0.0F ? 0.0F : value / scale; }

struct Local {
  float u = 0.0F;
  float v = 0.0F;
};

// Undoes the zone's placement in reverse order: translation, rotation, then scale. With the zone
// at (2, 0), turned 90 degrees and unscaled, the point (2, 3) becomes (3, 0).
Local to_zone(const DetectionZone& zone, const ScanPoint& p) {
  const auto& t = zone.transform;
  const float c = std::cos(-t.rotation);
  const float s = std::sin(-t.rotation);
  const float dx = p.x - t.x;
  const float dy = p.y - t.y;
  return {unscale(dx * c - dy * s, t.scale_x), unscale(dy * c + dx * s, t.scale_y)};
}

// A collapsed zone (a scale of 0) has no inside: without this, every return on the line through
// it would count, and an output would fire for an unbounded band.
bool collapsed(const DetectionZone& zone) {
  return zone.transform.scale_x == 0.0F || zone.transform.scale_y == 0.0F;
}

bool in_rectangle(const DetectionZone& zone, const ScanPoint& p) {
  if (!p.hit || collapsed(zone)) return false;
  const Local l = to_zone(zone, p);
  return std::fabs(l.u) <= zone.width / 2.0F && std::fabs(l.v) <= zone.height / 2.0F;
}

bool in_ellipse(const DetectionZone& zone, const ScanPoint& p) {
  // Writing the axis tests as !(x > 0) also rejects NaN, and it keeps the divisions below from
  // dividing by zero.
  if (!p.hit || collapsed(zone) || !(zone.semi_major > 0.0F) || !(zone.semi_minor > 0.0F))
    return false;
  const Local l = to_zone(zone, p);
  const float a = l.u / zone.semi_major;
  const float b = l.v / zone.semi_minor;
  return a * a + b * b <= 1.0F;
}

core::Vec2 line_point(const DetectionZone& zone, core::Vec2 q) {
  const auto& t = zone.transform;
  const float x = t.scale_x * q.x;
  const float y = t.scale_y * q.y;
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  return {x * c - y * s + t.x, x * s + y * c + t.y};
}

// Solves sensor + t * beam = a + s * (b - a). For a sensor at the origin, a beam along x and a
// line from (2, -1) to (2, 1), den is -2, t is 2 and s is 0.5. A range of 3 then counts only with
// greater set, a range of 1 only without it, and a range of exactly 2 never.
bool across_line(const DetectionZone& zone, core::Vec2 sensor, core::Vec2 a, core::Vec2 b,
                 const ScanPoint& p) {
  if (!p.hit || !(p.range_m > 0.0F)) return false;
  const float ux = std::cos(p.angle);
  const float uy = std::sin(p.angle);
  const float qx = b.x - a.x;
  const float qy = b.y - a.y;
  const float den = qx * uy - qy * ux;
  // A beam parallel to the line, or a line of no length, has no single crossing.
  if (std::fabs(den) < 1e-9F) return false;
  const float wx = a.x - sensor.x;
  const float wy = a.y - sensor.y;
  const float t = (wy * qx - wx * qy) / den;
  const float s = (wy * ux - wx * uy) / den;
  // t must lie ahead of the sensor and s between the two ends, which are included.
  if (!(t > 0.0F) || s < 0.0F || s > 1.0F) return false;
  return zone.greater ? p.range_m > t : p.range_m < t;
}

}  // namespace

std::vector<ScanPoint> scan_to_points(std::span<const std::uint16_t> distances_mm,
                                      core::Vec2 sensor, float heading,
                                      std::span<const float> step_angles) {
  const std::size_t n = std::min(distances_mm.size(), step_angles.size());
  std::vector<ScanPoint> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    ScanPoint& p = points[i];
    p.angle = heading + step_angles[i];
    p.range_m = static_cast<float>(distances_mm[i]) * 0.001F;
    // A distance of 0 marks a beam without a return. It keeps its place in the list, at the
    // sensor's position, so that it breaks a run.
    p.hit = distances_mm[i] != 0;
    p.x = p.hit ? sensor.x + std::cos(p.angle) * p.range_m : sensor.x;
    p.y = p.hit ? sensor.y + std::sin(p.angle) * p.range_m : sensor.y;
  }
  return points;
}

std::vector<AreaHitCount> count_area_hits(std::span<const DetectionZone> zones, core::Vec2 sensor,
                                          std::span<const ScanPoint> points) {
  std::vector<AreaHitCount> out;
  out.reserve(zones.size());
  for (const DetectionZone& zone : zones) {
    // Skipped zones get no row, so match results to zones by id and not by index.
    if (zone.output_bit >= 18) continue;
    AreaHitCount count{zone.id,          zone.output_bit,  0, zone.min_step_count,
                       zone.on_delay_ms, zone.off_delay_ms};
    const auto kind = static_cast<DetectionZoneKind>(zone.kind);
    const core::Vec2 a = line_point(zone, zone.a);
    const core::Vec2 b = line_point(zone, zone.b);
    const bool known = kind == DetectionZoneKind::line || kind == DetectionZoneKind::rectangle ||
                       kind == DetectionZoneKind::ellipse;
    std::int32_t current = 0;
    for (const ScanPoint& p : points) {
      // A zone of unknown kind still gets its row, with a run of 0.
      if (!known) break;
      bool inside = false;
      if (kind == DetectionZoneKind::rectangle) inside = in_rectangle(zone, p);
      if (kind == DetectionZoneKind::ellipse) inside = in_ellipse(zone, p);
      if (kind == DetectionZoneKind::line) inside = across_line(zone, sensor, a, b, p);
      // Hits of yes, yes, no, yes, yes, yes give a run of 3. The run does not wrap from the last
      // point to the first, and min_step_count is passed on without being compared.
      current = inside ? current + 1 : 0;
      count.run = std::max(count.run, current);
    }
    out.push_back(count);
  }
  return out;
}

}  // namespace kv::simulation
