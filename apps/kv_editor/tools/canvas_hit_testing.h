#pragma once
// Geometric questions about the scene under the pointer (entity, measurement handle, gizmo
// handle, scan step) and the snapping of dragged points to the grid, to other shapes' boxes and
// to the ruler guides. Nothing here changes the scene.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <kv/core/vec2.h>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "tools/tool_context.h"

namespace kv::editor {

// A measurement's three points, numbered as the select tool's drag knows them.
enum class MeasurementHandle : std::int32_t { a = 0, vertex = 1, b = 2 };

struct MeasurementHandleHit {
  kv::ecs::Entity entity = 0;
  MeasurementHandle handle = MeasurementHandle::a;

  friend bool operator==(const MeasurementHandleHit&, const MeasurementHandleHit&) = default;
};

// The transform gizmo's handles; the codes are the gizmo's own. Corners, edges and rotation
// zones each run in the same corner order.
enum class GizmoHandle : std::int32_t {
  none = 0,
  corner_top_left = 1,
  corner_top_right = 2,
  corner_bottom_right = 3,
  corner_bottom_left = 4,
  edge_top = 5,
  edge_right = 6,
  edge_bottom = 7,
  edge_left = 8,
  rotate_top_left = 9,
  rotate_top_right = 10,
  rotate_bottom_right = 11,
  rotate_bottom_left = 12,
  line_start = 13,
  line_end = 14,
  polyline_vertex = 15,
  sensor_rotate = 16,
  sensor_body = 17,
  sensor_axis_x = 18,
  sensor_axis_y = 19,
};

// The four corners, and the corners followed by the four edges, in code order.
inline constexpr std::array<GizmoHandle, 4> kGizmoCorners = {
    GizmoHandle::corner_top_left, GizmoHandle::corner_top_right, GizmoHandle::corner_bottom_right,
    GizmoHandle::corner_bottom_left};
inline constexpr std::array<GizmoHandle, 8> kGizmoBoxHandles = {GizmoHandle::corner_top_left,
                                                                GizmoHandle::corner_top_right,
                                                                GizmoHandle::corner_bottom_right,
                                                                GizmoHandle::corner_bottom_left,
                                                                GizmoHandle::edge_top,
                                                                GizmoHandle::edge_right,
                                                                GizmoHandle::edge_bottom,
                                                                GizmoHandle::edge_left};
// The rotation zone around corner `i` of `kGizmoCorners`.
constexpr GizmoHandle gizmo_rotate_zone(std::size_t i) {
  return static_cast<GizmoHandle>(static_cast<std::int32_t>(GizmoHandle::rotate_top_left) +
                                  static_cast<std::int32_t>(i));
}

struct LocalBounds {
  float min_x = 0.0F;
  float min_y = 0.0F;
  float max_x = 0.0F;
  float max_y = 0.0F;
};

struct WorldBox {
  float min_x = 0.0F;
  float min_y = 0.0F;
  float max_x = 0.0F;
  float max_y = 0.0F;

  friend bool operator==(const WorldBox&, const WorldBox&) = default;
};

struct GuideLine {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  std::uint32_t colour = 0;

  friend bool operator==(const GuideLine&, const GuideLine&) = default;
};

struct SnapOptions {
  float grid_step = 0.0F;
  bool snap_to_grid = false;
  bool snap_to_bounds = false;
  bool snap_to_guides = false;
  float tolerance_px = 8.0F;
};

struct SnapResult {
  kv::core::Vec2 point;
  std::vector<GuideLine> lines;
  bool snapped_x = false;
  bool snapped_y = false;
};

struct StepPickQuery {
  const kv::devices::DeviceProfile::Geometry* geometry = nullptr;
  const kv::devices::ScanResult* scan = nullptr;
  float sensor_x = 0.0F;
  float sensor_y = 0.0F;
  float sensor_angle = 0.0F;
  float pointer_x = 0.0F;  // viewport pixels from its top-left corner
  float pointer_y = 0.0F;
  float viewport_width = 0.0F;
  float viewport_height = 0.0F;
  float zoom = 1.0F;
  float pan_x = 0.0F;
  float pan_y = 0.0F;
  float hit_radius_px = 10.0F;
  float dead_zone_px = 16.0F;
};

bool passes_pick_filter(const kv::ecs::Registry& registry, std::int32_t filter, kv::ecs::Entity e);
// Visible component absent or true, no Hidden tag, not in a hidden group.
bool is_entity_visible(const kv::ecs::Registry& registry, kv::ecs::Entity e);
// (0, 0, 0) when the scene has no sensor.
SensorPose2D primary_sensor_pose_or_zero(const kv::ecs::Registry& registry);
// The transform as drawn: a detection area in the sensor frame composed with the sensor's pose.
kv::scene::Transform2D shape_world_transform(const kv::ecs::Registry& registry, kv::ecs::Entity e,
                                             const kv::scene::Transform2D& transform);
bool is_sensor_frame_area(const kv::ecs::Registry& registry, kv::ecs::Entity e);

std::optional<kv::ecs::Entity> pick_entity(kv::core::Vec2 p, const ToolContext& ctx);
std::optional<MeasurementHandleHit> pick_measurement_handle(kv::core::Vec2 p,
                                                            const ToolContext& ctx);
std::optional<std::uint64_t> pick_scan_step(const StepPickQuery& query);
std::optional<kv::ecs::Entity> single_selected_entity(const ToolContext& ctx);
std::optional<WorldBox> selection_bounds(const ToolContext& ctx);
GizmoHandle hit_test_handle(kv::core::Vec2 p, const ToolContext& ctx);

LocalBounds shape_local_bounds(const kv::scene::ShapeGeometry& shape);
kv::core::Vec2 handle_local_position(GizmoHandle code, const LocalBounds& bounds);
kv::core::Vec2 closest_point_on_segment(kv::core::Vec2 p, kv::core::Vec2 a, kv::core::Vec2 b);
std::optional<kv::core::Vec2> world_to_local(kv::core::Vec2 p, const kv::scene::Transform2D& t);
kv::core::Vec2 world_to_local_safe(kv::core::Vec2 p, const kv::scene::Transform2D& t);
kv::core::Vec2 local_to_world(kv::core::Vec2 local, const kv::scene::Transform2D& t);
// The world outline's end points (scale, rotation, translation), segment by segment.
std::vector<std::pair<kv::core::Vec2, kv::core::Vec2>> shape_outline_world(
    const kv::scene::Transform2D& t, const kv::scene::ShapeGeometry& shape);

std::vector<WorldBox> collect_snap_bounds(const kv::ecs::Registry& registry,
                                          const std::vector<kv::ecs::Entity>& excluded);

struct SmartSnapInput {
  kv::core::Vec2 point;
  const std::vector<kv::ecs::Entity>* excluded = nullptr;
  const std::vector<float>* vertical_guides = nullptr;
  const std::vector<float>* horizontal_guides = nullptr;
  float pixel_size = 1.0F;
  std::uint32_t guide_colour = 0;
  std::uint32_t snap_colour = 0;
  bool disabled = false;
  bool constrained = false;
  kv::core::Vec2 anchor;
  SnapOptions options;
};
SnapResult smart_snap(const kv::ecs::Registry& registry, const SmartSnapInput& input);

// The snapped world position of a pointer at window pixels (x, y); `lines` gets the feedback.
kv::core::Vec2 snap_screen_point(const ToolContext& ctx, float x, float y,
                                 std::vector<GuideLine>& lines);

// A viewport pixel position of a world point (origin not added); (0, 0) for an empty viewport.
kv::core::Vec2 world_to_viewport_px(kv::core::Vec2 p, float width, float height, float zoom,
                                    float pan_x, float pan_y);

}  // namespace kv::editor
