/*
 * Turns window pixels into world metres, rounds points to the grid or to 45-degree directions, and
 * sorts tool modes into the categories of the strip. At zoom 1 the view spans 12 m of world height
 * however many pixels it has, and its width follows from the aspect ratio. pixel_size and
 * screen_to_world both build on that 6 m half height, so a change to one needs the same change in
 * the other.
 */
#include "tools/tool_context.h"

#include <array>
#include <cmath>
#include <numbers>

#include "tools/tool.h"

namespace kv::editor {

using kv::core::Vec2;

namespace {
// Lives as long as the program, so camera_or_default can return a reference to it.
const CanvasCamera kDefaultCamera{};
}  // namespace

// The step must not be zero, as it divides; screen_to_world checks this before calling. With step
// 0.25, 0.37 becomes 0.25.
float round_to_step(float value, float step) { return std::round(value / step) * step; }

const CanvasCamera& ToolContext::camera_or_default() const {
  return camera != nullptr ? *camera : kDefaultCamera;
}

float ToolContext::pixel_size() const {
  // Written as a negation so that a NaN height also takes this way out.
  if (!(viewport_height > 0.0F)) return 1.0F;
  return (6.0F / camera_or_default().zoom) * 2.0F / viewport_height;
}

Vec2 ToolContext::screen_to_world(float x, float y, bool snap) const {
  const CanvasCamera& cam = camera_or_default();
  const float w = viewport_width;
  const float h = viewport_height;
  Vec2 p{cam.pan_x, cam.pan_y};
  if (w > 0.0F && h > 0.0F) {
    const float half = 6.0F / cam.zoom;
    // In an 800 x 600 viewport at zoom 1 without pan, pixel x 600 gives 4/3 * 6 * 0.5 = 4 m, and
    // pixel y 150 gives 0.5 * 6 = 3 m.
    p.x = (w / h) * half * (2.0F * (x - viewport_x) / w - 1.0F) + cam.pan_x;
    p.y = (1.0F - 2.0F * (y - viewport_y) / h) * half + cam.pan_y;
  }
  // Rounding comes after the pan is added, so snapped points are multiples of the step from the
  // world origin and do not shift with the view.
  if (snap && snap_enabled()) {
    const float s = compute_grid_spacing(cam, h).minor;
    if (s > 0.0F) {
      p.x = round_to_step(p.x, s);
      p.y = round_to_step(p.y, s);
    }
  }
  return p;
}

Vec2 snap_to_45_degrees(Vec2 anchor, Vec2 point) {
  const float dx = point.x - anchor.x;
  const float dy = point.y - anchor.y;
  const float r = std::hypot(dx, dy);
  if (r < 1e-6F) return point;
  constexpr float quarter = std::numbers::pi_v<float> / 4.0F;
  // The point is rotated, not projected: around the origin, (3, 1) lies at about 18 degrees,
  // rounds to 0 and becomes about (3.16, 0).
  const float theta = std::round(std::atan2(dy, dx) / quarter) * quarter;
  return {anchor.x + r * std::cos(theta), anchor.y + r * std::sin(theta)};
}

ToolCategory tool_category(ToolMode mode) {
  switch (mode) {
    case ToolMode::obstacle_line:
    case ToolMode::obstacle_rect:
    case ToolMode::obstacle_ellipse:
      return ToolCategory::obstacles;
    case ToolMode::detection_line:
    case ToolMode::detection_rect:
    case ToolMode::detection_ellipse:
      return ToolCategory::detections;
    case ToolMode::measurement:
      return ToolCategory::measurements;
    case ToolMode::rain_region:
    case ToolMode::fog_region:
      return ToolCategory::atmosphere;
    case ToolMode::annotation_rect:
    case ToolMode::annotation_arrow:
    case ToolMode::annotation_text:
    case ToolMode::annotation_ellipse:
      return ToolCategory::annotations;
    default:
      return ToolCategory::selection;
  }
}

// The spans view static arrays, so they stay valid after the return. These lists and the switch in
// tool_category are kept by hand and must agree on each mode.
std::span<const ToolMode> tools_in_category(ToolCategory category) {
  static constexpr std::array<ToolMode, 1> kSelection{ToolMode::select};
  static constexpr std::array<ToolMode, 3> kObstacles{
      ToolMode::obstacle_line, ToolMode::obstacle_rect, ToolMode::obstacle_ellipse};
  static constexpr std::array<ToolMode, 3> kDetections{
      ToolMode::detection_line, ToolMode::detection_rect, ToolMode::detection_ellipse};
  static constexpr std::array<ToolMode, 1> kMeasurements{ToolMode::measurement};
  static constexpr std::array<ToolMode, 2> kAtmosphere{ToolMode::rain_region, ToolMode::fog_region};
  static constexpr std::array<ToolMode, 4> kAnnotations{
      ToolMode::annotation_rect, ToolMode::annotation_arrow, ToolMode::annotation_text,
      ToolMode::annotation_ellipse};
  switch (category) {
    case ToolCategory::selection:
      return kSelection;
    case ToolCategory::obstacles:
      return kObstacles;
    case ToolCategory::detections:
      return kDetections;
    case ToolCategory::measurements:
      return kMeasurements;
    case ToolCategory::atmosphere:
      return kAtmosphere;
    case ToolCategory::annotations:
      return kAnnotations;
  }
  return {};
}

}  // namespace kv::editor
