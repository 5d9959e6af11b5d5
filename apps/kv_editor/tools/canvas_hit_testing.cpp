/*
 * Finds what lies at a canvas point, be it an entity, a gizmo handle, a measurement point or a
 * scan step, and snaps points to bounds, guides and the grid. Most tests run in world units, with
 * pixel tolerances scaled by ctx.pixel_size(); text labels and scan echoes are compared in
 * viewport pixels. Picking, handle tests and selection bounds place shapes through
 * shape_world_transform, so an area in the sensor frame is tested where the primary sensor puts
 * it. The handle test depends on exactly one eligible entity being selected. The registry is only
 * read here.
 */
#include "tools/canvas_hit_testing.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "kv/scene/detection_zone.h"
#include "kv/scene/entity_visibility.h"
#include "kv/scene/scene_provider.h"
#include "canvas/canvas_palette.h"

namespace kv::editor {

using kv::core::Vec2;
using kv::ecs::Entity;
using kv::ecs::Registry;
namespace sc = kv::scene;

namespace {

// Squared distances are enough for comparisons and save the square root; the limit compared with
// them must be squared too.
float dist2(Vec2 a, Vec2 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}
float dist(Vec2 a, Vec2 b) { return std::sqrt(dist2(a, b)); }

// Gives one shared empty list when no pool exists for T, so callers can loop without a null check.
// The result is a reference and not a snapshot.
template <typename T>
const std::vector<Entity>& pool_entities(const Registry& registry) {
  static const std::vector<Entity> kEmpty;
  const auto* pool = registry.find_pool<T>();
  return pool != nullptr ? pool->entities() : kEmpty;
}

// The text box of a label, in pixels, measured with the GUI's current font.
Vec2 label_box_size(const std::string& text, float size) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  // With no GUI context, font or text to measure, the box is estimated from the size alone: size
  // 14 gives 56 x 14.
  if (g == nullptr || g->Font == nullptr || text.empty()) return {4.0F * size, size};
  // FLT_MAX and a wrap width of 0 turn off clipping and wrapping, so only line breaks in the text
  // start a new line.
  const ImVec2 s =
      g->Font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  return {s.x, s.y};
}

// A radius around the shape's origin that holds its whole outline, before scaling.
float local_outline_radius(const sc::ShapeGeometry& shape) {
  // The corners are the farthest points: a 6 x 8 rectangle gives hypot(3, 4) = 5.
  if (const auto* r = std::get_if<sc::RectangleShape>(&shape.geometry)) {
    return std::hypot(r->width / 2.0F, r->height / 2.0F);
  }
  if (const auto* e = std::get_if<sc::EllipseShape>(&shape.geometry)) {
    return std::max(std::fabs(e->semi_major), std::fabs(e->semi_minor));
  }
  if (const auto* l = std::get_if<sc::LineShape>(&shape.geometry)) {
    return std::max(std::hypot(l->a.x, l->a.y), std::hypot(l->b.x, l->b.y));
  }
  float r = 0.0F;
  // std::get throws if the variant holds something else, so a new kind of shape needs its own
  // branch above. A polyline without vertices gives 0.
  for (const Vec2 v : std::get<sc::PolylineShape>(shape.geometry).vertices) {
    r = std::max(r, std::hypot(v.x, v.y));
  }
  return r;
}

}  // namespace

Vec2 world_to_viewport_px(Vec2 p, float width, float height, float zoom, float pan_x, float pan_y) {
  // Written as a negated comparison so that NaN sizes are turned away as well.
  if (!(width > 0.0F) || !(height > 0.0F)) return {0.0F, 0.0F};
  // At zoom 1 the view reaches 6 world units above and below the pan point, and the aspect ratio
  // sets the horizontal reach. With 800 x 400 px and no pan, (0, 0) maps to (400, 200) and (12, 6)
  // to (800, 0), since pixel y grows downwards. Zoom must not be 0.
  const float half = 6.0F / zoom;
  return {((p.x - pan_x) / ((width / height) * half) + 1.0F) * 0.5F * width,
          (1.0F - (p.y - pan_y) / half) * 0.5F * height};
}

// Sensors pass under each filter, annotations under any but 0. Other shapes pass under 1, and
// under 2 only if they are detection areas. The annotation test comes before the shape test, so an
// annotation that has a shape still passes under 2.
bool passes_pick_filter(const Registry& registry, std::int32_t filter, Entity e) {
  if (registry.has<sc::LidarSensor>(e)) return true;
  const bool annotation = registry.has<sc::Annotation>(e);
  if (annotation) return filter != 0;
  if (registry.has<sc::ShapeGeometry>(e)) {
    if (filter == 1) return true;
    if (filter == 2) return registry.has<sc::DetectionArea>(e);
  }
  return false;
}

bool is_entity_visible(const Registry& registry, Entity e) { return sc::is_drawn(registry, e); }

SensorPose2D primary_sensor_pose_or_zero(const Registry& registry) {
  return find_primary_sensor_pose(registry).value_or(SensorPose2D{});
}

bool is_sensor_frame_area(const Registry& registry, Entity e) {
  return registry.has<sc::DetectionArea>(e) &&
         registry.get<sc::DetectionArea>(e).frame == sc::DetectionFrame::sensor;
}

// Only detection areas in the sensor frame are moved by the sensor pose; other entities get their
// transform back unchanged. Without a primary sensor the default pose is used.
sc::Transform2D shape_world_transform(const Registry& registry, Entity e,
                                      const sc::Transform2D& transform) {
  if (!is_sensor_frame_area(registry, e)) return transform;
  const SensorPose2D pose = primary_sensor_pose_or_zero(registry);
  return sc::resolve_transform(transform, true, sc::SensorPose{pose.x, pose.y, pose.rotation});
}

// Projects p onto the line and clamps the result to the segment. For a (0, 0), b (4, 0) and p (6,
// 3), t is 24 / 16 = 1.5, clamped to 1, which gives b.
Vec2 closest_point_on_segment(Vec2 p, Vec2 a, Vec2 b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float len2 = dx * dx + dy * dy;
  // A segment this short is treated as a point, which avoids dividing by almost zero. The limit
  // applies to the squared length.
  if (len2 < 1e-12F) return a;
  const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0F, 1.0F);
  return {a.x + t * dx, a.y + t * dy};
}

// Undoes local_to_world in reverse order: translation, rotation, then scale. With t at (1, 0), a
// quarter turn and scale 2, the point (1, 4) becomes (2, 0). A scale near 0 cannot be undone and
// gives no value.
std::optional<Vec2> world_to_local(Vec2 p, const sc::Transform2D& t) {
  if (std::fabs(t.scale_x) < 1e-12F || std::fabs(t.scale_y) < 1e-12F) return std::nullopt;
  const float c = std::cos(-t.rotation);
  const float s = std::sin(-t.rotation);
  const float dx = p.x - t.x;
  const float dy = p.y - t.y;
  return Vec2{(c * dx - s * dy) / t.scale_x, (c * dy + s * dx) / t.scale_y};
}

Vec2 world_to_local_safe(Vec2 p, const sc::Transform2D& t) {
  sc::Transform2D safe = t;
  // This limit is larger than the 1e-12 in world_to_local, so the call below has a value to
  // dereference. An axis that is scaled flat is treated as unscaled.
  if (std::fabs(safe.scale_x) < 1e-9F) safe.scale_x = 1.0F;
  if (std::fabs(safe.scale_y) < 1e-9F) safe.scale_y = 1.0F;
  return *world_to_local(p, safe);
}

// Scale comes first, then rotation, then translation; world_to_local must mirror any change to
// this order.
Vec2 local_to_world(Vec2 local, const sc::Transform2D& t) {
  const float sx = local.x * t.scale_x;
  const float sy = local.y * t.scale_y;
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  return {t.x + sx * c - sy * s, t.y + sx * s + sy * c};
}

std::vector<std::pair<Vec2, Vec2>> shape_outline_world(const sc::Transform2D& t,
                                                       const sc::ShapeGeometry& shape) {
  std::vector<std::pair<Vec2, Vec2>> out;
  for (const auto& seg : sc::shape_world_segments(t, shape, nullptr))
    out.emplace_back(seg.a, seg.b);
  return out;
}

// Lines and empty polylines keep the default bounds. hit_test_handle deals with lines and
// polylines before it asks for bounds, so it relies on these values for rectangles and ellipses
// only.
LocalBounds shape_local_bounds(const sc::ShapeGeometry& shape) {
  LocalBounds b;
  if (const auto* r = std::get_if<sc::RectangleShape>(&shape.geometry)) {
    b = {-r->width / 2.0F, -r->height / 2.0F, r->width / 2.0F, r->height / 2.0F};
  } else if (const auto* e = std::get_if<sc::EllipseShape>(&shape.geometry)) {
    b = {-e->semi_major, -e->semi_minor, e->semi_major, e->semi_minor};
  } else if (const auto* pl = std::get_if<sc::PolylineShape>(&shape.geometry)) {
    if (!pl->vertices.empty()) {
      // Starting from the first vertex keeps the origin out of the bounds when the polyline lies
      // away from it.
      b = {pl->vertices[0].x, pl->vertices[0].y, pl->vertices[0].x, pl->vertices[0].y};
      for (const Vec2 v : pl->vertices) {
        b.min_x = std::min(b.min_x, v.x);
        b.min_y = std::min(b.min_y, v.y);
        b.max_x = std::max(b.max_x, v.x);
        b.max_y = std::max(b.max_y, v.y);
      }
    }
  }
  return b;
}

// Local y points up, so the top handles use max_y. A code that is not a box handle gives the
// centre.
Vec2 handle_local_position(GizmoHandle code, const LocalBounds& b) {
  const float mx = (b.min_x + b.max_x) / 2.0F;
  const float my = (b.min_y + b.max_y) / 2.0F;
  switch (code) {
    case GizmoHandle::corner_top_left:
      return {b.min_x, b.max_y};
    case GizmoHandle::corner_top_right:
      return {b.max_x, b.max_y};
    case GizmoHandle::corner_bottom_right:
      return {b.max_x, b.min_y};
    case GizmoHandle::corner_bottom_left:
      return {b.min_x, b.min_y};
    case GizmoHandle::edge_top:
      return {mx, b.max_y};
    case GizmoHandle::edge_right:
      return {b.max_x, my};
    case GizmoHandle::edge_bottom:
      return {mx, b.min_y};
    case GizmoHandle::edge_left:
      return {b.min_x, my};
    default:
      return {mx, my};
  }
}

// Tries the kinds in a fixed order and returns at the first kind with a hit: sensors,
// measurements, text labels, filled shapes, outlines. A sensor therefore wins over a measurement
// that is closer to p. Within a kind the comparison is strict, so on a tie the entity met first in
// the pool stays.
std::optional<Entity> pick_entity(Vec2 p, const ToolContext& ctx) {
  const Registry& reg = ctx.registry;
  // One pixel in world units; a limit such as 8.0F * k keeps its size on screen when the zoom
  // changes.
  const float k = ctx.pixel_size();

  // Sensors: a fixed world radius, whatever the zoom.
  {
    std::optional<Entity> best;
    float best_d = 0.0F;
    for (const Entity e : pool_entities<sc::LidarSensor>(reg)) {
      if (!reg.has<sc::Transform2D>(e) || !reg.has<sc::Selectable>(e)) continue;
      if (!is_entity_visible(reg, e)) continue;
      const auto& t = reg.get<sc::Transform2D>(e);
      const float d = dist(p, {t.x, t.y});
      if (d < 0.15F && (!best || d < best_d)) {
        best = e;
        best_d = d;
      }
    }
    if (best) return best;
  }

  // Measurements.
  {
    std::optional<Entity> best;
    float best_d = 0.0F;
    for (const Entity e : pool_entities<sc::Measurement>(reg)) {
      if (!reg.has<sc::Selectable>(e) || !is_entity_visible(reg, e)) continue;
      const auto& m = reg.get<sc::Measurement>(e);
      std::optional<float> d;
      const float dv = dist(p, m.vertex);
      if (dv < 6.0F * k) d = dv;
      const float d1 = dist(p, closest_point_on_segment(p, m.a, m.vertex));
      if (d1 < 8.0F * k) d = std::min(d.value_or(d1), d1);
      // When b equals the vertex there is no second arm to test.
      if (!(m.b == m.vertex)) {
        const float d2 = dist(p, closest_point_on_segment(p, m.vertex, m.b));
        if (d2 < 8.0F * k) d = std::min(d.value_or(d2), d2);
      }
      if (d && (!best || *d < best_d)) {
        best = e;
        best_d = *d;
      }
    }
    if (best) return best;
  }

  // Scope 0 leaves only sensors and measurements to pick, in line with passes_pick_filter, which
  // turns down annotations and shapes for 0.
  if (ctx.edit_scope == 0) return std::nullopt;

  // Text labels, measured with the GUI's font.
  if (ImGui::GetCurrentContext() != nullptr) {
    const CanvasCamera& cam = ctx.camera_or_default();
    const Vec2 pp = world_to_viewport_px(p, ctx.viewport_width, ctx.viewport_height, cam.zoom,
                                         cam.pan_x, cam.pan_y);
    std::optional<Entity> best;
    float best_area = 0.0F;
    for (const Entity e : pool_entities<sc::TextLabel>(reg)) {
      if (!reg.has<sc::Annotation>(e) || !reg.has<sc::Transform2D>(e) ||
          !reg.has<sc::Selectable>(e) || !is_entity_visible(reg, e)) {
        continue;
      }
      // Labels without a style are measured at size 14.
      const float size =
          reg.has<sc::AnnotationStyle>(e) ? reg.get<sc::AnnotationStyle>(e).font_pt : 14.0F;
      const Vec2 box = label_box_size(reg.get<sc::TextLabel>(e).content, size);
      const auto& t = reg.get<sc::Transform2D>(e);
      // The label's position is the top-left corner of its box. The box is in pixels and does not
      // scale with the zoom, which is why the test is made in viewport pixels.
      const Vec2 tl = world_to_viewport_px({t.x, t.y}, ctx.viewport_width, ctx.viewport_height,
                                           cam.zoom, cam.pan_x, cam.pan_y);
      if (pp.x >= tl.x && pp.x <= tl.x + box.x && pp.y >= tl.y && pp.y <= tl.y + box.y) {
        const float area = box.x * box.y;
        // The smaller box wins, so a short label lying on a long one can still be picked.
        if (!best || area < best_area) {
          best = e;
          best_area = area;
        }
      }
    }
    if (best) return best;
  }

  const auto eligible = [&](Entity e) {
    return reg.has<sc::Transform2D>(e) && reg.has<sc::Selectable>(e) &&
           passes_pick_filter(reg, ctx.edit_scope, e) && is_entity_visible(reg, e);
  };

  // Filled shapes: the smallest scaled area wins.
  {
    std::optional<Entity> best;
    float best_area = 0.0F;
    for (const Entity e : pool_entities<sc::ShapeGeometry>(reg)) {
      if (!eligible(e)) continue;
      const auto& shape = reg.get<sc::ShapeGeometry>(e);
      const auto world = shape_world_transform(reg, e, reg.get<sc::Transform2D>(e));
      const auto local = world_to_local(p, world);
      // A shape scaled flat has no inside to hit, but the outline pass below can still find it.
      if (!local) continue;
      std::optional<float> area;
      // In local space the shape is centred and unrotated, so half the width and height suffice.
      // Lines and polylines match neither branch and are left to the outline pass.
      if (const auto* r = std::get_if<sc::RectangleShape>(&shape.geometry)) {
        if (std::fabs(local->x) <= r->width / 2.0F && std::fabs(local->y) <= r->height / 2.0F) {
          area = r->width * r->height;
        }
      } else if (const auto* el = std::get_if<sc::EllipseShape>(&shape.geometry)) {
        if (el->semi_major > 0.0F && el->semi_minor > 0.0F) {
          // Dividing by the half axes turns the ellipse into a unit circle, so the zero or
          // negative axes excluded above would break the test.
          const float u = local->x / el->semi_major;
          const float v = local->y / el->semi_minor;
          if (u * u + v * v <= 1.0F) {
            area = std::numbers::pi_v<float> * el->semi_major * el->semi_minor;
          }
        }
      }
      if (!area) continue;
      // The absolute value keeps mirrored shapes comparable: a 2 x 3 rectangle with scales 2 and
      // -1 counts as 12, not -12.
      const float scaled = *area * std::fabs(world.scale_x * world.scale_y);
      if (!best || scaled < best_area) {
        best = e;
        best_area = scaled;
      }
    }
    if (best) return best;
  }

  // Outlines.
  {
    std::optional<Entity> best;
    float best_d = 0.0F;
    const float limit = 8.0F * k;
    for (const Entity e : pool_entities<sc::ShapeGeometry>(reg)) {
      if (!eligible(e)) continue;
      const auto world = shape_world_transform(reg, e, reg.get<sc::Transform2D>(e));
      const auto& shape = reg.get<sc::ShapeGeometry>(e);
      // Every outline point lies within this distance of the origin: far shapes are skipped
      // without building their outline.
      const float reach = local_outline_radius(shape) *
                          std::max(std::fabs(world.scale_x), std::fabs(world.scale_y));
      // Rotation leaves the distance to the origin unchanged and the larger scale can only
      // overstate the reach, so no hit is lost. A shape with reach 2 whose origin is 3 away is
      // skipped if the limit is 1 or less.
      if (dist(p, {world.x, world.y}) - reach >= limit) continue;
      for (const auto& [a, b] : shape_outline_world(world, shape)) {
        const float d = dist(p, closest_point_on_segment(p, a, b));
        if (d < limit && (!best || d < best_d)) {
          best = e;
          best_d = d;
        }
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

// Returns the closest point within 8 px among the visible selected measurements. The best distance
// is shared between them, so a nearer handle of another measurement wins.
std::optional<MeasurementHandleHit> pick_measurement_handle(Vec2 p, const ToolContext& ctx) {
  const Registry& reg = ctx.registry;
  const float limit = 8.0F * ctx.pixel_size();
  std::optional<MeasurementHandleHit> best;
  float best_d = 0.0F;
  for (const Entity e : pool_entities<sc::Measurement>(reg)) {
    if (!reg.has<sc::Selected>(e) || !is_entity_visible(reg, e)) continue;
    const auto& m = reg.get<sc::Measurement>(e);
    const auto consider = [&](Vec2 q, MeasurementHandle handle) {
      const float d = dist(p, q);
      if (d < limit && (!best || d < best_d)) {
        best = MeasurementHandleHit{e, handle};
        best_d = d;
      }
    };
    consider(m.a, MeasurementHandle::a);
    consider(m.vertex, MeasurementHandle::vertex);
    // A b that lies on the vertex is not offered, so a hit there is reported as the vertex.
    if (!(m.b == m.vertex)) consider(m.b, MeasurementHandle::b);
  }
  return best;
}

// Works in two stages: the echo nearest to the pointer within the hit radius, and failing that the
// beam that points towards it. Both return an index counted from first_step, not the step number
// itself.
std::optional<std::uint64_t> pick_scan_step(const StepPickQuery& q) {
  if (q.geometry == nullptr || q.scan == nullptr || q.scan->distances.empty()) return std::nullopt;
  if (!(q.viewport_width > 0.0F) || !(q.viewport_height > 0.0F)) return std::nullopt;
  const float zoom = q.zoom > 0.0F ? q.zoom : 1.0F;
  const auto to_px = [&](Vec2 w) {
    return world_to_viewport_px(w, q.viewport_width, q.viewport_height, zoom, q.pan_x, q.pan_y);
  };
  const Vec2 pointer{q.pointer_x, q.pointer_y};
  // Starts at the squared hit radius, so an echo outside it can never be accepted. The test uses
  // <=, so an echo exactly on the radius counts and the later of two equal ones wins.
  float best = q.hit_radius_px * q.hit_radius_px;
  std::optional<std::uint64_t> found;
  const auto& scan = *q.scan;
  const auto& g = *q.geometry;
  const std::size_t n = scan.distances.size();
  // Echo records are used only when there is one for each distance; otherwise indexing them by i
  // would not be valid.
  const bool records = scan.echoes.size() == n;
  const double res_rad = static_cast<double>(g.angular_resolution_deg) * std::numbers::pi / 180.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto test = [&](Vec2 w) {
      const float d2 = dist2(to_px(w), pointer);
      if (d2 <= best) {
        best = d2;
        found = i;
      }
    };
    if (records) {
      const auto& rec = scan.echoes[i];
      for (std::size_t k = 0; k < rec.distance.size(); ++k) {
        // A distance of 0 is treated as no echo. The stored positions go to to_px unchanged, so
        // they must already be world coordinates, unlike the plain distances below.
        if (rec.distance[k] == 0) continue;
        test({rec.position[k].first, rec.position[k].second});
      }
    } else if (scan.distances[i] != 0) {
      // front_step is the beam along the sensor's own heading. With first_step 0, front_step 540
      // and 0.25 degrees per step, i = 900 gives 360 * 0.25 = 90 degrees, to which the sensor
      // angle is added.
      const double theta =
          (static_cast<double>(g.first_step) + static_cast<double>(i) - g.front_step) * res_rad +
          q.sensor_angle;
      // Distances are in thousandths of a world unit: 2500 becomes 2.5.
      const float m = static_cast<float>(scan.distances[i]) / 1000.0F;
      test({q.sensor_x + m * static_cast<float>(std::cos(theta)),
            q.sensor_y + m * static_cast<float>(std::sin(theta))});
    }
  }
  if (found) return found;

  // Off every echo: the beam that points at the pointer, outside the sensor's dead zone.
  const Vec2 sensor_px = to_px({q.sensor_x, q.sensor_y});
  // So close to the sensor, a tiny pointer movement would swing the angle across many beams.
  if (dist2(sensor_px, pointer) < q.dead_zone_px * q.dead_zone_px) return std::nullopt;
  // The resolution has to be positive because the angle is divided by it below.
  if (g.last_step < g.first_step || !(g.angular_resolution_deg > 0.0F)) return std::nullopt;
  const float half = 6.0F / zoom;
  // The inverse of world_to_viewport_px, with the same 6 / zoom half height; a change to one needs
  // the same change in the other.
  const double wx =
      (q.viewport_width / q.viewport_height) * half * (2.0 * q.pointer_x / q.viewport_width - 1.0) +
      q.pan_x;
  const double wy = (1.0 - 2.0 * q.pointer_y / q.viewport_height) * half + q.pan_y;
  double angle = std::atan2(wy - q.sensor_y, wx - q.sensor_x) - q.sensor_angle;
  // A sensor facing near +-pi would otherwise miss the beams across the seam.
  angle = std::remainder(angle, 2.0 * std::numbers::pi);
  // std::remainder can return -pi as well as pi; this leaves one value for that direction.
  if (angle <= -std::numbers::pi) angle += 2.0 * std::numbers::pi;
  // Reverses the step formula above and rounds to the nearest beam: 90 degrees at 0.25 per step
  // with front_step 540 gives step 900.
  const double v = std::round(angle / res_rad + g.front_step);
  // The range is checked while v is still a double, since converting a negative value to an
  // unsigned type would be undefined.
  if (v < g.first_step || v > g.last_step) return std::nullopt;
  return static_cast<std::uint64_t>(v - g.first_step);
}

// Gives no value for an empty selection and also for more than one match. Selected entities that
// fail the filter are not counted: under scope 2, a detection area selected together with a plain
// shape is still the single one.
std::optional<Entity> single_selected_entity(const ToolContext& ctx) {
  const Registry& reg = ctx.registry;
  std::optional<Entity> found;
  for (const Entity e : pool_entities<sc::Selected>(reg)) {
    if (!reg.has<sc::Transform2D>(e) || !passes_pick_filter(reg, ctx.edit_scope, e)) continue;
    if (found) return std::nullopt;
    found = e;
  }
  return found;
}

// Shapes add their outline points, and sensors a square of 0.15 to each side of their position.
// Other selected entities add nothing, so the result can be empty although something is selected.
std::optional<WorldBox> selection_bounds(const ToolContext& ctx) {
  const Registry& reg = ctx.registry;
  std::optional<WorldBox> box;
  const auto widen = [&](Vec2 v) {
    if (!box) {
      box = WorldBox{v.x, v.y, v.x, v.y};
      return;
    }
    box->min_x = std::min(box->min_x, v.x);
    box->min_y = std::min(box->min_y, v.y);
    box->max_x = std::max(box->max_x, v.x);
    box->max_y = std::max(box->max_y, v.y);
  };
  for (const Entity e : pool_entities<sc::Selected>(reg)) {
    if (!reg.has<sc::Transform2D>(e) || !passes_pick_filter(reg, ctx.edit_scope, e)) continue;
    const auto& t = reg.get<sc::Transform2D>(e);
    if (reg.has<sc::ShapeGeometry>(e)) {
      const auto world = shape_world_transform(reg, e, t);
      for (const auto& [a, b] : shape_outline_world(world, reg.get<sc::ShapeGeometry>(e))) {
        widen(a);
        widen(b);
      }
    } else if (reg.has<sc::LidarSensor>(e)) {
      widen({t.x - 0.15F, t.y - 0.15F});
      widen({t.x + 0.15F, t.y + 0.15F});
    }
  }
  return box;
}

// Earlier tests take priority where zones overlap. Lines and polylines offer only their points,
// while rectangles and ellipses have box handles with rotate zones outside the corners.
GizmoHandle hit_test_handle(Vec2 p, const ToolContext& ctx) {
  const auto target = single_selected_entity(ctx);
  if (!target) return GizmoHandle::none;
  const Registry& reg = ctx.registry;
  const Entity e = *target;
  const float k = ctx.pixel_size();
  const auto& t = reg.get<sc::Transform2D>(e);
  if (reg.has<sc::LidarSensor>(e)) {
    const Vec2 d{p.x - t.x, p.y - t.y};
    const float d2 = d.x * d.x + d.y * d.y;
    // 0.0225 is 0.15 squared, the same radius pick_entity uses for sensors.
    if (d2 <= 0.0225F) return GizmoHandle::sensor_body;
    // The ring lies 22 px outside the body and the axis arrows reach 24 px further. With k = 0.01,
    // r is 0.37: a point 0.3 away rotates, while one at x = 0.5, y = 0 takes the x axis.
    const float r = 22.0F * k + 0.15F;
    if (r <= d.x && d.x <= r + 24.0F * k && std::fabs(d.y) <= 8.0F * k)
      return GizmoHandle::sensor_axis_x;
    if (r <= d.y && d.y <= r + 24.0F * k && std::fabs(d.x) <= 8.0F * k)
      return GizmoHandle::sensor_axis_y;
    if (d2 <= r * r) return GizmoHandle::sensor_rotate;
    return GizmoHandle::none;
  }
  if (!reg.has<sc::ShapeGeometry>(e)) return GizmoHandle::none;
  const auto& shape = reg.get<sc::ShapeGeometry>(e);
  const auto world = shape_world_transform(reg, e, t);
  const float near = 8.0F * k;
  if (const auto* line = std::get_if<sc::LineShape>(&shape.geometry)) {
    if (dist(p, local_to_world(line->a, world)) <= near) return GizmoHandle::line_start;
    if (dist(p, local_to_world(line->b, world)) <= near) return GizmoHandle::line_end;
    return GizmoHandle::none;
  }
  if (const auto* pl = std::get_if<sc::PolylineShape>(&shape.geometry)) {
    // The result says that a vertex was hit, but not which one.
    for (const Vec2 v : pl->vertices) {
      if (dist(p, local_to_world(v, world)) <= near) return GizmoHandle::polyline_vertex;
    }
    return GizmoHandle::none;
  }
  const LocalBounds b = shape_local_bounds(shape);
  for (const GizmoHandle h : kGizmoBoxHandles) {
    if (dist(p, local_to_world(handle_local_position(h, b), world)) <= near) return h;
  }
  // Inside the box there is no rotate zone, although a corner may be within 22 px. This comes
  // after the handle test, so the inner half of each handle still works.
  const Vec2 local = world_to_local_safe(p, world);
  if (local.x >= b.min_x && local.x <= b.max_x && local.y >= b.min_y && local.y <= b.max_y) {
    return GizmoHandle::none;
  }
  // The first corner in range is returned, not the nearest, so on a very small shape the order of
  // kGizmoCorners decides.
  for (std::size_t i = 0; i < kGizmoCorners.size(); ++i) {
    const Vec2 corner = local_to_world(handle_local_position(kGizmoCorners[i], b), world);
    if (dist(p, corner) <= 22.0F * k) return gizmo_rotate_zone(i);
  }
  return GizmoHandle::none;
}

std::vector<WorldBox> collect_snap_bounds(const Registry& registry,
                                          const std::vector<Entity>& excluded) {
  std::vector<WorldBox> boxes;
  boxes.reserve(16);
  for (const Entity e : pool_entities<sc::ShapeGeometry>(registry)) {
    if (!registry.has<sc::Transform2D>(e)) continue;
    // A shape that is being moved has to be listed here, or it would snap to its own edges.
    if (std::find(excluded.begin(), excluded.end(), e) != excluded.end()) continue;
    const auto& t = registry.get<sc::Transform2D>(e);
    const auto& shape = registry.get<sc::ShapeGeometry>(e);
    std::optional<WorldBox> box;
    for (const auto& seg : sc::shape_world_segments(t, shape, nullptr)) {
      for (const Vec2 v : {seg.a, seg.b}) {
        if (!box) {
          box = WorldBox{v.x, v.y, v.x, v.y};
        } else {
          box->min_x = std::min(box->min_x, v.x);
          box->min_y = std::min(box->min_y, v.y);
          box->max_x = std::max(box->max_x, v.x);
          box->max_y = std::max(box->max_y, v.y);
        }
      }
    }
    if (box) boxes.push_back(*box);
  }
  return boxes;
}

// Applies the axis constraint first, then gathers candidate values and searches x and y
// separately, so one axis can snap while the other stays free.
SnapResult smart_snap(const Registry& registry, const SmartSnapInput& in) {
  Vec2 p = in.point;
  SnapResult result;
  if (in.constrained) {
    // Keeps the axis with the larger movement: from anchor (0, 0), the point (3, 1) becomes (3,
    // 0). Equal movement keeps y, so (2, 2) becomes (0, 2).
    if (std::fabs(p.x - in.anchor.x) > std::fabs(p.y - in.anchor.y)) {
      p.y = in.anchor.y;
    } else {
      p.x = in.anchor.x;
    }
  }
  result.point = p;
  // Disabling turns off the snapping but not the constraint, which is already in result.point.
  if (in.disabled) return result;

  std::vector<float> xs;
  std::vector<float> ys;
  if (in.options.snap_to_bounds) {
    static const std::vector<Entity> kNone;
    for (const WorldBox& b :
         collect_snap_bounds(registry, in.excluded != nullptr ? *in.excluded : kNone)) {
      // Each box offers both edges and its centre: 2 to 6 gives 2, 4 and 6.
      xs.insert(xs.end(), {b.min_x, (b.min_x + b.max_x) / 2.0F, b.max_x});
      ys.insert(ys.end(), {b.min_y, (b.min_y + b.max_y) / 2.0F, b.max_y});
    }
  }
  if (in.options.snap_to_grid && in.options.grid_step > 0.0F) {
    // The grid adds only the multiple closest to the constrained point, which then competes with
    // the bounds by distance.
    xs.push_back(round_to_step(p.x, in.options.grid_step));
    ys.push_back(round_to_step(p.y, in.options.grid_step));
  }
  const float tol = in.options.tolerance_px * in.pixel_size;

  struct Best {
    float value;
    float distance = std::numeric_limits<float>::max();
    bool from_guide = false;
  };
  const auto search = [&](float v, const std::vector<float>& candidates,
                          const std::vector<float>* guides) {
    Best best{v};
    for (const float c : candidates) {
      const float d = std::fabs(c - v);
      // With a tolerance of 0.5 and v = 4.2, the candidates 4 and 4.5 are 0.2 and 0.3 away, so 4
      // is taken.
      if (d < tol && d < best.distance) {
        best.value = c;
        best.distance = d;
      }
    }
    if (in.options.snap_to_guides && guides != nullptr) {
      for (const float c : *guides) {
        const float d = std::fabs(c - v);
        // A guide must be strictly closer than the best candidate so far, so on a tie the bounds
        // or grid win and the line keeps the snap colour.
        if (d < tol && d < best.distance) {
          best.value = c;
          best.distance = d;
          best.from_guide = true;
        }
      }
    }
    return best;
  };
  const Best bx = search(p.x, xs, in.vertical_guides);
  const Best by = search(p.y, ys, in.horizontal_guides);
  // A point already exactly on a candidate does not move, so it gets neither the snapped flag nor
  // a line.
  if (bx.value != p.x && bx.distance < tol) {
    p.x = bx.value;
    result.snapped_x = true;
    result.lines.push_back(
        {p.x, p.y - 1000.0F, p.x, p.y + 1000.0F, bx.from_guide ? in.guide_colour : in.snap_colour});
  }
  if (by.value != p.y && by.distance < tol) {
    p.y = by.value;
    result.snapped_y = true;
    result.lines.push_back(
        {p.x - 1000.0F, p.y, p.x + 1000.0F, p.y, by.from_guide ? in.guide_colour : in.snap_colour});
  }
  result.point = p;
  return result;
}

Vec2 snap_screen_point(const ToolContext& ctx, float x, float y, std::vector<GuideLine>& lines) {
  // Cleared before the early return below, so lines from an earlier call do not linger.
  lines.clear();
  // Taken without snapping, because smart_snap weighs the grid against bounds and guides itself; a
  // point already on the grid would hide how near the others are.
  const Vec2 raw = ctx.screen_to_world(x, y, false);
  if (ctx.guide_snap == nullptr) return ctx.screen_to_world(x, y, true);
  SmartSnapInput in;
  in.point = raw;
  in.vertical_guides = ctx.guides != nullptr ? &ctx.guides->vertical : nullptr;
  in.horizontal_guides = ctx.guides != nullptr ? &ctx.guides->horizontal : nullptr;
  in.pixel_size = ctx.pixel_size();
  in.guide_colour = canvas_palette().guide;
  in.snap_colour = canvas_palette().gizmo;
  in.anchor = raw;
  // The grid step is computed from the current camera, and the 8 px tolerance becomes a world
  // distance through in.pixel_size.
  in.options = {compute_grid_spacing(ctx.camera_or_default(), ctx.viewport_height).minor,
                ctx.snap_enabled(), true, true, 8.0F};
  SnapResult r = smart_snap(ctx.registry, in);
  lines = std::move(r.lines);
  return r.point;
}

}  // namespace kv::editor
