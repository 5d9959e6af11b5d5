#pragma once
// The select tool: picks, moves (with snapping), duplicates, pans, edits measurement points,
// resizes, rotates and reshapes through the gizmo, inserts polyline vertices, and answers
// Delete, Ctrl+D, Escape, the arrow keys and G. Each finished edit is one command; live drags
// write the store and fold into that command at release.

#include <cstdint>
#include <optional>
#include <vector>

#include "kv/scene/components.h"
#include "platform/click_count.h"
#include "tools/canvas_hit_testing.h"
#include "tools/tool.h"

namespace kv::editor {

struct DragItem {
  kv::ecs::Entity entity = 0;
  kv::scene::Transform2D transform;
};

struct HandleDrag {
  kv::ecs::Entity entity = 0;
  GizmoHandle handle = GizmoHandle::none;
  kv::scene::Transform2D transform_before;
  std::optional<kv::scene::ShapeGeometry> shape_before;
  kv::core::Vec2 anchor_local;
  kv::core::Vec2 handle_local;
  kv::core::Vec2 anchor_world;
  kv::core::Vec2 start_point;
  float start_angle = 0.0F;
  std::int32_t vertex_index = -1;
  bool active = false;
};

struct MeasurementEdit {
  kv::ecs::Entity entity = 0;
  MeasurementHandle handle = MeasurementHandle::a;
  kv::scene::Measurement before;
  bool moved = false;
};

// Selection helpers over the Selected tag; group-aware.
std::optional<std::uint32_t> group_of(const kv::ecs::Registry& registry, kv::ecs::Entity e);
std::vector<kv::ecs::Entity> group_members(const kv::ecs::Registry& registry, std::uint32_t id);
bool group_fully_selected(const kv::ecs::Registry& registry, std::uint32_t id);
void select_group(kv::ecs::Registry& registry, std::uint32_t id, bool toggle);
bool select_or_toggle(kv::ecs::Registry& registry, kv::ecs::Entity e, bool toggle);

// Edits of the selection, each one command (none when nothing qualifies).
void duplicate_selection(ToolContext& ctx, kv::core::Vec2 offset);
void delete_selection(ToolContext& ctx);
void nudge_selection(ToolContext& ctx, float dx, float dy, bool large);
void group_selection(ToolContext& ctx, bool ungroup);
bool insert_polyline_vertex(ToolContext& ctx, kv::ecs::Entity e, kv::core::Vec2 p);

class SelectTool final : public ITool {
 public:
  ToolMode mode() const override { return ToolMode::select; }
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

  // Whether a gesture is under way (a drag, a pan, a handle or measurement edit).
  bool gesture_active() const {
    return dragging_ || panning_ || handle_drag_.active || measurement_edit_.has_value();
  }
  const std::vector<GuideLine>& guide_lines() const { return guide_lines_; }
  GizmoHandle hovered_handle() const { return hovered_handle_; }

 private:
  // What a left press at p fell on, as a number: a gizmo handle, a measurement's point, an
  // entity with the edge of its outline under p (if any), or 0 for empty canvas.
  static std::uint64_t press_target_(const ToolContext& ctx, kv::core::Vec2 p, GizmoHandle h,
                                     const std::optional<MeasurementHandleHit>& mh,
                                     std::optional<kv::ecs::Entity> picked);
  void capture_drag_items_(const ToolContext& ctx);
  struct DragTarget {
    kv::core::Vec2 point;
    std::vector<GuideLine> lines;
  };
  DragTarget compute_drag_target_(const ToolContext& ctx, kv::core::Vec2 p, bool ctrl,
                                  bool shift) const;
  void apply_drag_offset_(ToolContext& ctx, kv::core::Vec2 from, kv::core::Vec2 to);
  void commit_move_(ToolContext& ctx);
  void commit_measurement_edit_(ToolContext& ctx);
  void begin_handle_drag_(ToolContext& ctx, GizmoHandle h, kv::core::Vec2 p);
  void update_handle_drag_(ToolContext& ctx, kv::core::Vec2 p, bool shift);
  void end_handle_drag_(ToolContext& ctx);
  void draw_gizmo_(const ToolContext& ctx, LineList& lines, LineList& triangles) const;
  void start_pan_(float x, float y);
  void clear_hover_(ToolContext& ctx) const;
  void end_drag_();

  bool dragging_ = false;
  kv::core::Vec2 press_point_;
  kv::core::Vec2 last_point_;
  bool duplicate_on_drag_ = false;
  bool pending_click_ = false;
  kv::ecs::Entity pending_click_entity_ = 0;
  std::vector<DragItem> drag_items_;
  bool panning_ = false;
  bool click_clears_selection_ = false;
  std::optional<std::uint64_t> captured_step_;
  kv::core::Vec2 pan_press_screen_;
  kv::core::Vec2 pan_last_screen_;
  HandleDrag handle_drag_;
  GizmoHandle hovered_handle_ = GizmoHandle::none;
  std::vector<GuideLine> guide_lines_;
  std::optional<MeasurementEdit> measurement_edit_;
  // The left presses this tool took, for their counts of clicks.
  SameTargetClicks left_clicks_;
};

}  // namespace kv::editor
