/*
 * Turns mouse and key events into selection changes, moves, handle edits and measurement edits,
 * and draws the handles for them. A press decides which gesture begins and leaves it in the tool's
 * state: a pan, a drag of the selection, a handle drag or a measurement edit. Motion tests these
 * states in a fixed order and writes the running result straight into the components, so the
 * canvas shows it at once. The release turns the net change into one history command, or into none
 * if nothing really moved. Clicks that only change what is selected write to the registry directly
 * and leave no step in the history.
 */
#include "tools/select_tool.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "canvas/canvas_palette.h"
#include "kv/scene/group_commands.h"
#include "kv/scene/scene_provider.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/snapshot_capture.h"
#include "services/editor_component_registry.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

using kv::core::Vec2;
using kv::ecs::Entity;
using kv::ecs::Registry;
namespace sc = kv::scene;

namespace {

// Colours of the sensor's two move arrows at rest; a hovered or dragged arrow takes the palette's
// hover colour instead.
constexpr std::uint32_t kAxisXColour = 0xff3c3cdcU;
constexpr std::uint32_t kAxisYColour = 0xff3cc83cU;
// 15 degrees in radians, the step of a rotation while Shift is held.
constexpr float kRotateSnap = 0.2617994F;

Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
// A positive angle turns from +x towards +y: (1, 0) by 90 degrees gives (0, 1).
Vec2 rotate(Vec2 v, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {c * v.x - s * v.y, s * v.x + c * v.y};
}
// Squared distance, so limits compared with it must be squared too.
float dist2(Vec2 a, Vec2 b) {
  const Vec2 d = sub(a, b);
  return d.x * d.x + d.y * d.y;
}

// Returns a list of its own, empty when the component has no pool yet, so a caller may add or
// remove T while walking it.
template <typename T>
std::vector<Entity> entities_with(const Registry& registry) {
  const auto* pool = registry.find_pool<T>();
  return pool != nullptr ? pool->entities() : std::vector<Entity>{};
}

// The selected entities that pass the pick filter, in selection order.
std::vector<Entity> selected_in_scope(const ToolContext& ctx, bool need_transform) {
  std::vector<Entity> out;
  for (const Entity e : entities_with<sc::Selected>(ctx.registry)) {
    if (need_transform && !ctx.registry.has<sc::Transform2D>(e)) continue;
    if (!passes_pick_filter(ctx.registry, ctx.edit_scope, e)) continue;
    out.push_back(e);
  }
  return out;
}

// Ignores groups on purpose: a double click uses it to single out one member of a group for
// editing.
void select_alone(Registry& registry, Entity e) {
  registry.clear<sc::Selected>();
  registry.emplace<sc::Selected>(e);
}

// A group member counts as selected only when its whole group is. With one of three members
// selected the answer is false for all three, so a plain press on any of them selects the full
// group.
bool selected_by_rule(const Registry& registry, Entity e) {
  if (const auto g = group_of(registry, e)) return group_fully_selected(registry, *g);
  return registry.has<sc::Selected>(e);
}

// Without a primary sensor the angle is 0, and rotating an offset by it changes nothing.
float sensor_rotation(const Registry& registry) {
  const auto pose = find_primary_sensor_pose(registry);
  return pose ? pose->rotation : 0.0F;
}

// The three range tests below rely on the order of the GizmoHandle enumerators. A new handle put
// inside one of these ranges joins that family and takes its drag behaviour and command label.
bool is_resize_handle(GizmoHandle h) {
  return h >= GizmoHandle::corner_top_left && h <= GizmoHandle::edge_left;
}
bool is_rotate_handle(GizmoHandle h) {
  return (h >= GizmoHandle::rotate_top_left && h <= GizmoHandle::rotate_bottom_left) ||
         h == GizmoHandle::sensor_rotate;
}
bool is_sensor_move_handle(GizmoHandle h) {
  return h >= GizmoHandle::sensor_body && h <= GizmoHandle::sensor_axis_y;
}

// The handle that stays fixed while the given one is dragged. Handles that don't resize have no
// opposite and give none.
GizmoHandle opposite_handle(GizmoHandle h) {
  switch (h) {
    case GizmoHandle::corner_top_left:
      return GizmoHandle::corner_bottom_right;
    case GizmoHandle::corner_top_right:
      return GizmoHandle::corner_bottom_left;
    case GizmoHandle::corner_bottom_right:
      return GizmoHandle::corner_top_left;
    case GizmoHandle::corner_bottom_left:
      return GizmoHandle::corner_top_right;
    case GizmoHandle::edge_top:
      return GizmoHandle::edge_bottom;
    case GizmoHandle::edge_right:
      return GizmoHandle::edge_left;
    case GizmoHandle::edge_bottom:
      return GizmoHandle::edge_top;
    case GizmoHandle::edge_left:
      return GizmoHandle::edge_right;
    default:
      return GizmoHandle::none;
  }
}

// Zero counts as positive, so the result can be used as a factor without wiping out a size.
float sign_of(float v) { return v < 0.0F ? -1.0F : 1.0F; }

// Dashes and gaps have the same length and the last dash is cut at the end point: a length of 7
// with a dash of 3 draws 0 to 3 and 6 to 7. The early return avoids a division by zero, and a loop
// that would never advance with a dash of 0.
void add_dashed(LineList& lines, Vec2 a, Vec2 b, float dash, std::uint32_t colour) {
  const Vec2 d = sub(b, a);
  const float len = std::hypot(d.x, d.y);
  if (len <= 0.0F || dash <= 0.0F) return;
  const Vec2 u{d.x / len, d.y / len};
  for (float s = 0.0F; s < len; s += 2.0F * dash) {
    const float e = std::min(s + dash, len);
    lines.add_line({a.x + u.x * s, a.y + u.y * s}, {a.x + u.x * e, a.y + u.y * e}, colour);
  }
}

// The filled form is two triangles that share the diagonal p0 to p2, the other form four border
// lines. `half` is half the side, in world units.
void add_square(LineList& lines, LineList& triangles, Vec2 c, float half, std::uint32_t colour,
                bool filled) {
  const Vec2 p0{c.x - half, c.y - half};
  const Vec2 p1{c.x + half, c.y - half};
  const Vec2 p2{c.x + half, c.y + half};
  const Vec2 p3{c.x - half, c.y + half};
  if (filled) {
    triangles.add_triangle(p0, p1, p2, colour);
    triangles.add_triangle(p0, p2, p3, colour);
    return;
  }
  lines.add_line(p0, p1, colour);
  lines.add_line(p1, p2, colour);
  lines.add_line(p2, p3, colour);
  lines.add_line(p3, p0, colour);
}

// The segment of a shape's world outline nearest to p (the first one on a tie) and its point
// nearest to p, when it lies within 8 pixels: the edge a press at p fell on.
struct EdgeUnderPointer {
  std::size_t index = 0;
  Vec2 point;
};
// Distances are compared squared and only the winner is checked against the limit, which is scaled
// by the pixel size so that the reach on screen is the same at any zoom. A shape without outline
// segments gives nothing.
std::optional<EdgeUnderPointer> edge_under_pointer(const ToolContext& ctx,
                                                   const sc::Transform2D& world,
                                                   const sc::ShapeGeometry& shape, Vec2 p) {
  const auto segments = shape_outline_world(world, shape);
  std::optional<EdgeUnderPointer> best;
  float best_d2 = 0.0F;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Vec2 q = closest_point_on_segment(p, segments[i].first, segments[i].second);
    const float d2 = dist2(p, q);
    // The strict comparison keeps the earlier segment when two are equally near, as at a shared
    // corner.
    if (!best || d2 < best_d2) {
      best = EdgeUnderPointer{i, q};
      best_d2 = d2;
    }
  }
  const float limit = 8.0F * ctx.pixel_size();
  if (!best || std::sqrt(best_d2) > limit) return std::nullopt;
  return best;
}

}  // namespace

// ---- selection helpers -------------------------------------------------------------------

std::optional<std::uint32_t> group_of(const Registry& registry, Entity e) {
  if (!registry.has<sc::Group>(e)) return std::nullopt;
  const std::uint32_t id = registry.get<sc::Group>(e).id;
  // An id of 0 means the entity has the component but belongs to no group.
  if (id == 0) return std::nullopt;
  return id;
}

std::vector<Entity> group_members(const Registry& registry, std::uint32_t id) {
  std::vector<Entity> out;
  const auto* pool = registry.find_pool<sc::Group>();
  if (pool == nullptr) return out;
  // The pool's entities and values run in parallel, so index i names the same entry in both.
  for (std::size_t i = 0; i < pool->entities().size(); ++i) {
    const Entity e = pool->entities()[i];
    if (pool->values()[i].id != id) continue;
    // Members that are neither selectable nor a sensor are left out. Otherwise one member that
    // can't be picked would keep the group from ever counting as fully selected.
    if (registry.has<sc::Selectable>(e) || registry.has<sc::LidarSensor>(e)) out.push_back(e);
  }
  return out;
}

bool group_fully_selected(const Registry& registry, std::uint32_t id) {
  const auto members = group_members(registry, id);
  // all_of is true for an empty range, so a group without members needs its own answer.
  if (members.empty()) return false;
  return std::all_of(members.begin(), members.end(),
                     [&](Entity e) { return registry.has<sc::Selected>(e); });
}

// Toggling a partly selected group completes it; only a fully selected one is deselected. Without
// toggle the group replaces the whole selection.
void select_group(Registry& registry, std::uint32_t id, bool toggle) {
  const auto members = group_members(registry, id);
  if (toggle) {
    // Read once before the loop, because the first removal would already change the answer for the
    // remaining members.
    const bool all = group_fully_selected(registry, id);
    for (const Entity e : members) {
      if (all) {
        registry.remove<sc::Selected>(e);
      } else {
        registry.emplace<sc::Selected>(e);
      }
    }
    return;
  }
  registry.clear<sc::Selected>();
  for (const Entity e : members) registry.emplace<sc::Selected>(e);
}

// Returns whether e is selected afterwards, which can be false after a toggle. Without toggle,
// something already selected leaves the selection as it is, so a larger selection isn't lost by
// pressing one of its parts.
bool select_or_toggle(Registry& registry, Entity e, bool toggle) {
  const auto g = group_of(registry, e);
  if (toggle) {
    if (g) {
      select_group(registry, *g, true);
    } else if (registry.has<sc::Selected>(e)) {
      registry.remove<sc::Selected>(e);
    } else {
      registry.emplace<sc::Selected>(e);
    }
  } else if (!selected_by_rule(registry, e)) {
    if (g) {
      select_group(registry, *g, false);
    } else {
      select_alone(registry, e);
    }
  }
  return registry.has<sc::Selected>(e);
}

// ---- edits of the selection --------------------------------------------------------------

void duplicate_selection(ToolContext& ctx, Vec2 offset) {
  Registry& reg = ctx.registry;
  // The list is taken before the originals are deselected, as it is built from the selection
  // itself. Afterwards only the copies carry Selected, so the next move or nudge acts on them.
  const auto affected = selected_in_scope(ctx, false);
  for (const Entity e : affected) reg.remove<sc::Selected>(e);
  auto composite = std::make_unique<sc::CompositeCommand>("Duplicate selection");
  // One instance serves the whole loop, because none of the copies is in the registry until the
  // composite runs.
  sc::FreshEntityNames names(reg);
  for (const Entity e : affected) {
    sc::EntitySnapshot snap = sc::capture_snapshot(reg, e);
    // The copy must not carry the original's id, so the id is blanked before the add command gets
    // the snapshot.
    snap.entity = kToolNoEntity;
    // Dragging with Alt passes a zero offset: the copies start exactly on their originals and the
    // drag moves them away.
    if ((offset.x != 0.0F || offset.y != 0.0F)) {
      if (const auto* t = snap.get<sc::Transform2D>()) {
        sc::Transform2D moved = *t;
        moved.x += offset.x;
        moved.y += offset.y;
        snap.set(moved);
      }
    }
    // The pointer state belongs to the original, so a copy doesn't start out hovered.
    snap.erase<sc::Hovered>();
    snap.set(sc::Selected{});
    if (const auto* name = snap.get<sc::EntityName>())
      snap.set(sc::EntityName{names.take(name->name + " (copy)")});
    composite->add(std::make_unique<sc::AddEntityCommand>(std::move(snap), "Add obstacle"));
  }
  // With nothing to copy, no empty step reaches the history.
  if (!composite->children.empty()) ctx.history.execute(std::move(composite), reg);
}

void delete_selection(ToolContext& ctx) {
  Registry& reg = ctx.registry;
  auto composite = std::make_unique<sc::CompositeCommand>("Delete selection");
  for (const Entity e : entities_with<sc::Selected>(reg)) {
    // Goes through the whole selection without the pick filter. Entities of an unknown kind, or of
    // a kind marked as not deletable, stay where they are and stay selected.
    const auto* kind = EditorComponentRegistry::kind_of(reg, e);
    if (kind == nullptr || !kind->deletable) continue;
    sc::EntitySnapshot snap = sc::capture_snapshot(reg, e);
    // The snapshot keeps the entity's own id, unlike the one for a copy.
    snap.entity = e;
    composite->add(std::make_unique<sc::RemoveEntityCommand>(std::move(snap), "Remove obstacle"));
  }
  if (!composite->children.empty()) ctx.history.execute(std::move(composite), reg);
}

void nudge_selection(ToolContext& ctx, float dx, float dy, bool large) {
  Registry& reg = ctx.registry;
  // Steps are in world units: 0.1 for a large nudge, 0.01 for a normal one. Each call is one
  // history step for the whole selection.
  const float step = large ? 0.1F : 0.01F;
  const float sensor_rot = sensor_rotation(reg);
  auto composite = std::make_unique<sc::CompositeCommand>("Nudge");
  for (const Entity e : selected_in_scope(ctx, true)) {
    Vec2 d{dx * step, dy * step};
    // Such an area stores its position relative to the sensor, so the world offset is turned back
    // by the sensor's rotation. With the sensor at 90 degrees a nudge right of (0.01, 0) is stored
    // as (0, -0.01), which is still to the right in the world.
    if (is_sensor_frame_area(reg, e)) d = rotate(d, -sensor_rot);
    const sc::Transform2D before = reg.get<sc::Transform2D>(e);
    sc::Transform2D after = before;
    after.x += d.x;
    after.y += d.y;
    composite->add(std::make_unique<sc::ModifyComponentCommand<sc::Transform2D>>(e, before, after,
                                                                                 "Nudge entity"));
  }
  if (!composite->children.empty()) ctx.history.execute(std::move(composite), reg);
}

void group_selection(ToolContext& ctx, bool ungroup) {
  Registry& reg = ctx.registry;
  auto members = selected_in_scope(ctx, false);
  if (ungroup) {
    ctx.history.execute(std::make_unique<sc::GroupDissolveCommand>(std::move(members)), reg);
    return;
  }
  // A group needs at least two members; with fewer nothing is recorded.
  if (members.size() < 2) return;
  const std::uint32_t id = sc::next_group_id(reg);
  ctx.history.execute(std::make_unique<sc::GroupCreateCommand>(std::move(members), id, ""), reg);
}

bool insert_polyline_vertex(ToolContext& ctx, Entity e, Vec2 p) {
  Registry& reg = ctx.registry;
  if (e == kToolNoEntity || !reg.has<sc::Transform2D>(e) || !reg.has<sc::ShapeGeometry>(e)) {
    return false;
  }
  const auto& shape = reg.get<sc::ShapeGeometry>(e);
  // Only polylines take new vertices. For other shapes the false result lets the caller treat the
  // press as an ordinary one.
  const auto* poly = std::get_if<sc::PolylineShape>(&shape.geometry);
  if (poly == nullptr) return false;
  const auto world = shape_world_transform(reg, e, reg.get<sc::Transform2D>(e));
  const auto edge = edge_under_pointer(ctx, world, shape, p);
  if (!edge) return false;
  const auto local = world_to_local(edge->point, world);
  if (!local) return false;
  const std::size_t i = edge->index;
  // Segment i is taken to run from vertex i to vertex i + 1, so a segment without such a pair is
  // refused.
  if (i + 1 >= poly->vertices.size()) return false;
  // The limits are squared: a point within 0.0001 local units of either end of the edge would only
  // double that vertex.
  if (dist2(*local, poly->vertices[i]) < 1e-8F || dist2(*local, poly->vertices[i + 1]) < 1e-8F) {
    return false;
  }
  sc::ShapeGeometry after = shape;
  auto& verts = std::get<sc::PolylineShape>(after.geometry).vertices;
  // The new vertex goes between the ends of the edge that was hit. With vertices A, B, C and a hit
  // on the second edge (i = 1) the list becomes A, B, new, C.
  verts.insert(verts.begin() + static_cast<std::ptrdiff_t>(i + 1), *local);
  ctx.history.execute(std::make_unique<sc::ModifyComponentCommand<sc::ShapeGeometry>>(
                          e, shape, std::move(after), "Insert polyline vertex"),
                      reg);
  ctx.scene_changed();
  return true;
}

// ---- the tool ----------------------------------------------------------------------------

void SelectTool::start_pan_(float x, float y) {
  // The press position is kept for the whole gesture, to tell a click from a pan at the release.
  // The last position moves on with each motion event.
  panning_ = true;
  pan_press_screen_ = {x, y};
  pan_last_screen_ = {x, y};
}

void SelectTool::clear_hover_(ToolContext& ctx) const {
  // Hovering has two places, the Hovered component on entities and the hovered scan step, and both
  // must go when a gesture takes over the pointer.
  ctx.registry.clear<sc::Hovered>();
  if (ctx.steps != nullptr) ctx.steps->hovered_step.reset();
}

void SelectTool::end_drag_() {
  // Doesn't touch duplicate_on_drag_; the next press that starts a drag sets it again.
  dragging_ = false;
  drag_items_.clear();
  guide_lines_.clear();
  pending_click_ = false;
}

void SelectTool::capture_drag_items_(const ToolContext& ctx) {
  drag_items_.clear();
  // Stores each transform as it is at the start. The drag computes every position from these, and
  // the commit uses them as the state before the move.
  for (const Entity e : selected_in_scope(ctx, true)) {
    drag_items_.push_back({e, ctx.registry.get<sc::Transform2D>(e)});
  }
}

// Gives each thing a press can hit a number of its own, so that two presses can be compared for a
// double click. The order is that of on_mouse_down: gizmo handle, measurement handle, entity. 0
// stands for empty space.
std::uint64_t SelectTool::press_target_(const ToolContext& ctx, Vec2 p, GizmoHandle h,
                                        const std::optional<MeasurementHandleHit>& mh,
                                        std::optional<Entity> picked) {
  // Kind in the top byte, a part of the thing in the next three, the entity below.
  const auto target = [](std::uint64_t kind, std::uint64_t part, Entity e) {
    // The second press on edge index 2 of entity 7 gives kind 3, part 3, entity 7, that is
    // 0x0300000300000007. The entity id has to fit in the low 32 bits, or it would run into the
    // part.
    return kind << 56U | (part & 0xFFFFFFU) << 32U | static_cast<std::uint64_t>(e);
  };
  if (h != GizmoHandle::none) {
    return target(1, static_cast<std::uint64_t>(h),
                  single_selected_entity(ctx).value_or(kToolNoEntity));
  }
  if (mh) return target(2, static_cast<std::uint64_t>(mh->handle), mh->entity);
  if (!picked) return 0;
  const Registry& reg = ctx.registry;
  std::uint64_t edge = 0;
  if (reg.has<sc::Transform2D>(*picked) && reg.has<sc::ShapeGeometry>(*picked)) {
    const auto& shape = reg.get<sc::ShapeGeometry>(*picked);
    const auto world = shape_world_transform(reg, *picked, reg.get<sc::Transform2D>(*picked));
    // Stored one higher than the index, so that 0 is left for a press on the entity away from its
    // edges.
    if (const auto under = edge_under_pointer(ctx, world, shape, p)) edge = under->index + 1;
  }
  return target(3, edge, *picked);
}

void SelectTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  pending_click_ = false;
  const float x = static_cast<float>(event.x);
  const float y = static_cast<float>(event.y);
  const Vec2 p = ctx.screen_to_world(x, y, false);
  Registry& reg = ctx.registry;
  if (event.button == SDL_BUTTON_MIDDLE) {
    start_pan_(x, y);
    return;
  }
  if (event.button == SDL_BUTTON_RIGHT) {
    // A right press on something already selected keeps the selection, so a selection of several
    // entities survives it.
    if (const auto e = pick_entity(p, ctx); e && !selected_by_rule(reg, *e)) {
      select_or_toggle(reg, *e, false);
    }
    if (ctx.show_readout) ctx.show_readout(x, y, p);
    return;
  }
  if (event.button != SDL_BUTTON_LEFT) return;
  if (ctx.pan_mode) {
    // A press spent on panning must not count as the first half of a later double click.
    left_clicks_.reset();
    start_pan_(x, y);
    return;
  }
  const bool shift = shift_held();
  const bool ctrl = ctrl_held();
  const bool alt = alt_held();
  const GizmoHandle h = hit_test_handle(p, ctx);
  // Measurement handles are looked for only where no gizmo handle is, so at most one of h and mh
  // is set.
  const auto mh = h == GizmoHandle::none ? pick_measurement_handle(p, ctx) : std::nullopt;
  const std::optional<Entity> picked = pick_entity(p, ctx);
  // Two presses on different things are two clicks, however quick and near: a double click on
  // a path's edge right after a click on a wall beside it must not reshape the path.
  if (left_clicks_.count(event.clicks, press_target_(ctx, p, h, mh, picked)) == 2) {
    // Tested before the picked entity: the polyline lies under its own vertex handle, and the
    // double click could otherwise add a vertex right beside the existing one.
    if (h == GizmoHandle::polyline_vertex) {
      begin_handle_drag_(ctx, h, p);
      return;
    }
    if (picked) {
      if (reg.has<sc::TextLabel>(*picked)) {
        select_alone(reg, *picked);
        if (ctx.begin_text_edit) ctx.begin_text_edit(*picked, TextEditKind::existing);
        return;
      }
      // If no vertex can be inserted, the double click goes on below as a normal press. After an
      // insertion the press is used up and starts no drag.
      if (insert_polyline_vertex(ctx, *picked, p)) {
        select_alone(reg, *picked);
        return;
      }
    }
  }
  // Handles come before entities, so a handle can be grabbed even where it overlaps another shape.
  if (h != GizmoHandle::none) {
    begin_handle_drag_(ctx, h, p);
    return;
  }
  if (mh) {
    // Keeps the measurement as it was at the press for the history command. The last field,
    // `moved`, starts false, so a click without motion records nothing.
    measurement_edit_ =
        MeasurementEdit{mh->entity, mh->handle, reg.get<sc::Measurement>(mh->entity), false};
    return;
  }
  if (!picked) {
    captured_step_.reset();
    // The step is remembered now because the first pan motion clears the hovered step. It becomes
    // the selected step only if the release still counts as a click.
    if (!shift && !ctrl && ctx.steps != nullptr && ctx.steps->hovered_step &&
        ctx.view_settings != nullptr && ctx.view_settings->step_select_on_click) {
      captured_step_ = ctx.steps->hovered_step;
    }
    // Clearing waits for the release, since the same press may turn out to be a pan. With Shift or
    // Ctrl held the selection is kept in either case.
    click_clears_selection_ = !shift && !ctrl;
    start_pan_(x, y);
    return;
  }
  const Entity e = *picked;
  if (shift || ctrl) {
    select_or_toggle(reg, e, true);
  } else if (selected_by_rule(reg, e)) {
    // A press on something already selected may begin a move of the whole selection or be a click
    // that deselects it. The choice waits until the pointer moves or the button comes up.
    pending_click_entity_ = e;
    pending_click_ = true;
  } else {
    select_or_toggle(reg, e, false);
  }
  // False when Shift or Ctrl has just deselected the entity; then there is nothing to drag.
  if (reg.has<sc::Selected>(e)) {
    dragging_ = true;
    // Alt only marks the drag here. The copies are made at the first motion, so an Alt click
    // without motion adds nothing.
    duplicate_on_drag_ = alt;
    press_point_ = p;
    last_point_ = p;
    capture_drag_items_(ctx);
  }
}

void SelectTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  const float x = static_cast<float>(event.x);
  const float y = static_cast<float>(event.y);
  const Vec2 p = ctx.screen_to_world(x, y, false);
  Registry& reg = ctx.registry;
  // The order of the gesture tests matters: each active gesture returns before the hover code at
  // the end, so nothing is highlighted by accident in the middle of an edit.
  if (measurement_edit_) {
    if (reg.has<sc::Measurement>(measurement_edit_->entity)) {
      const Vec2 q = snap_screen_point(ctx, x, y, guide_lines_);
      auto& m = reg.get<sc::Measurement>(measurement_edit_->entity);
      if (measurement_edit_->handle == MeasurementHandle::a) {
        m.a = q;
      } else if (measurement_edit_->handle == MeasurementHandle::b) {
        m.b = q;
      } else {
        // Dragging the vertex carries the whole measurement along. If it goes from (1, 1) to (3,
        // 2), both ends move by (2, 1) and the measured lengths and angle stay the same.
        const Vec2 d = sub(q, m.vertex);
        m.a = add(m.a, d);
        m.b = add(m.b, d);
        m.vertex = q;
      }
      measurement_edit_->moved = true;
      ctx.scene_changed();
    }
    return;
  }
  // Updated during handle drags and pans as well, since the gizmo reads it whenever it is drawn.
  hovered_handle_ = hit_test_handle(p, ctx);
  if (handle_drag_.active) {
    clear_hover_(ctx);
    update_handle_drag_(ctx, p, shift_held());
    return;
  }
  if (panning_) {
    clear_hover_(ctx);
    if (ctx.viewport_height > 0.0F && ctx.camera != nullptr) {
      // World units per pixel. The two signs below differ because screen y grows downwards and
      // world y upwards.
      const float k = ctx.pixel_size();
      ctx.camera->pan_x -= (x - pan_last_screen_.x) * k;
      ctx.camera->pan_y += (y - pan_last_screen_.y) * k;
    }
    pan_last_screen_ = {x, y};
    return;
  }
  if (dragging_) {
    // Any motion, however small, settles that this press isn't the click that deselects.
    pending_click_ = false;
    clear_hover_(ctx);
    if (duplicate_on_drag_) {
      // The copies come out selected and the originals deselected, so capturing the drag items
      // again makes the copies follow the pointer while the originals stay. The copying is a
      // history step of its own, before that of the move.
      duplicate_selection(ctx, {0.0F, 0.0F});
      // Cleared at once, or every further motion event would add another set of copies.
      duplicate_on_drag_ = false;
      capture_drag_items_(ctx);
    }
    DragTarget r = compute_drag_target_(ctx, p, ctrl_held(), shift_held());
    guide_lines_ = std::move(r.lines);
    // The offset always runs from the press point to the current target, never from one motion
    // event to the next.
    apply_drag_offset_(ctx, press_point_, r.point);
    last_point_ = r.point;
    return;
  }
  if (const auto e = pick_entity(p, ctx)) {
    // The component is rewritten only when the pointer reaches a different entity, not at each
    // motion over the same one.
    if (!reg.has<sc::Hovered>(*e)) {
      reg.clear<sc::Hovered>();
      reg.emplace<sc::Hovered>(*e);
    }
    // An entity under the pointer wins over a scan step, so the two are never hovered together.
    if (ctx.steps != nullptr) ctx.steps->hovered_step.reset();
    return;
  }
  reg.clear<sc::Hovered>();
  if (ctx.steps == nullptr) return;
  std::optional<std::uint64_t> step;
  // A step can be picked only with a device geometry, a scan frame and a sensor pose. If one is
  // absent, `step` stays empty and clears the old hover below.
  if (ctx.device_profile != nullptr && ctx.frame != nullptr && ctx.sensor_pose) {
    const CanvasCamera& cam = ctx.camera_or_default();
    StepPickQuery q;
    q.geometry = &ctx.device_profile->geometry;
    q.scan = &ctx.frame->result;
    q.sensor_x = ctx.sensor_pose->x;
    q.sensor_y = ctx.sensor_pose->y;
    q.sensor_angle = ctx.sensor_pose->rotation;
    // The query wants the pointer relative to the viewport's corner, not to the window.
    q.pointer_x = x - ctx.viewport_x;
    q.pointer_y = y - ctx.viewport_y;
    q.viewport_width = ctx.viewport_width;
    q.viewport_height = ctx.viewport_height;
    q.zoom = cam.zoom;
    q.pan_x = cam.pan_x;
    q.pan_y = cam.pan_y;
    step = pick_scan_step(q);
  }
  if (ctx.steps->hovered_step != step) ctx.steps->hovered_step = step;
}

void SelectTool::on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  Registry& reg = ctx.registry;
  if (event.button == SDL_BUTTON_MIDDLE) {
    panning_ = false;
    return;
  }
  if (event.button != SDL_BUTTON_LEFT) return;
  // The gestures are tested in an order that lets each release end just one of them; the handle
  // drag records its change before the shared drag state is cleared.
  if (handle_drag_.active) {
    end_handle_drag_(ctx);
    end_drag_();
    return;
  }
  if (measurement_edit_) {
    if (measurement_edit_->moved) commit_measurement_edit_(ctx);
    measurement_edit_.reset();
    guide_lines_.clear();
    return;
  }
  if (panning_) {
    const Vec2 at{static_cast<float>(event.x), static_cast<float>(event.y)};
    // A release within 4 pixels of the press is a click (16 is 4 squared): an offset of (3, 2)
    // gives 13 and counts, (4, 1) gives 17 and was a pan. A click on empty space also replaces the
    // selected step with the remembered one, which may be none.
    if (click_clears_selection_ && dist2(at, pan_press_screen_) <= 16.0F) {
      reg.clear<sc::Selected>();
      if (ctx.steps != nullptr) ctx.steps->selected_step = captured_step_;
    }
    panning_ = false;
    click_clears_selection_ = false;
    captured_step_.reset();
    return;
  }
  if (!dragging_) return;
  // A target at least 1e-5 away from the press on either axis makes this a move. It is the snapped
  // target that counts, not the raw pointer.
  if (std::fabs(last_point_.x - press_point_.x) >= 1e-5F ||
      std::fabs(last_point_.y - press_point_.y) >= 1e-5F) {
    commit_move_(ctx);
    duplicate_on_drag_ = false;
    end_drag_();
    return;
  }
  // Press and release without motion on a selected entity take it, or its whole group, out of the
  // selection: a click on one of three selected entities leaves the other two.
  if (pending_click_) {
    if (const auto g = group_of(reg, pending_click_entity_)) {
      for (const Entity m : group_members(reg, *g)) reg.remove<sc::Selected>(m);
    } else {
      reg.remove<sc::Selected>(pending_click_entity_);
    }
  }
  duplicate_on_drag_ = false;
  end_drag_();
}

void SelectTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) {
  // D needs Ctrl, while G works only without it: G groups and Shift+G dissolves. Shift with an
  // arrow key makes the large nudge. Down is negative, as world y grows upwards.
  const SDL_Keycode key = event.keysym.sym;
  const bool shift = shift_in(event.keysym.mod);
  const bool ctrl = ctrl_in(event.keysym.mod);
  switch (key) {
    case SDLK_DELETE:
    case SDLK_BACKSPACE:
      delete_selection(ctx);
      return;
    case SDLK_d:
      if (ctrl) duplicate_selection(ctx, {0.5F, 0.5F});
      return;
    case SDLK_ESCAPE:
      ctx.registry.clear<sc::Selected>();
      return;
    case SDLK_RIGHT:
      nudge_selection(ctx, 1.0F, 0.0F, shift);
      return;
    case SDLK_LEFT:
      nudge_selection(ctx, -1.0F, 0.0F, shift);
      return;
    case SDLK_DOWN:
      nudge_selection(ctx, 0.0F, -1.0F, shift);
      return;
    case SDLK_UP:
      nudge_selection(ctx, 0.0F, 1.0F, shift);
      return;
    case SDLK_g:
      if (!ctrl) group_selection(ctx, shift);
      return;
    default:
      return;
  }
}

// Returns a corrected pointer position, not a position for an entity. The caller subtracts the
// press point from it and moves every dragged item by that one offset.
SelectTool::DragTarget SelectTool::compute_drag_target_(const ToolContext& ctx, Vec2 p, bool ctrl,
                                                        bool shift) const {
  const float step = compute_grid_spacing(ctx.camera_or_default(), ctx.viewport_height).minor;
  if (ctx.guide_snap != nullptr && !drag_items_.empty()) {
    // The first dragged item stands for the whole selection: its stored start plus the pointer's
    // offset is what gets snapped.
    const Vec2 origin{drag_items_.front().transform.x, drag_items_.front().transform.y};
    const Vec2 r0 = add(origin, sub(p, press_point_));
    // The dragged entities must not act as snap targets, or the selection would stick to itself.
    std::vector<Entity> excluded;
    excluded.reserve(drag_items_.size());
    for (const DragItem& item : drag_items_) excluded.push_back(item.entity);
    SmartSnapInput in;
    in.point = r0;
    in.excluded = &excluded;
    in.vertical_guides = ctx.guides != nullptr ? &ctx.guides->vertical : nullptr;
    in.horizontal_guides = ctx.guides != nullptr ? &ctx.guides->horizontal : nullptr;
    in.pixel_size = ctx.pixel_size();
    in.guide_colour = canvas_palette().guide;
    in.snap_colour = canvas_palette().gizmo;
    in.disabled = ctrl;
    in.constrained = shift;
    // The lock compares the dragged origin with where it was at the press, so the pointer's
    // offset alone decides the axis wherever on the shape the press was made.
    in.anchor = origin;
    in.options = {step, ctx.snap_enabled(), true, true, 8.0F};
    SnapResult r = smart_snap(ctx.registry, in);
    // Adds the snap correction to the pointer. With the origin at x = 2.3, the press at 2.5 and
    // the pointer at 3.1, r0 is 2.9. If that snaps to 3.0 the result is 3.2, an offset of 0.7, and
    // the first item lands on 3.0.
    return {add(p, sub(r.point, r0)), std::move(r.lines)};
  }
  Vec2 target = p;
  // Without a guide snap the pointer itself is rounded to the minor grid step. Shift has no effect
  // on this path, and Ctrl turns the rounding off.
  if (ctx.snap_enabled() && !ctrl && step > 0.0F) {
    target = {round_to_step(p.x, step), round_to_step(p.y, step)};
  }
  return {target, {}};
}

void SelectTool::apply_drag_offset_(ToolContext& ctx, Vec2 from, Vec2 to) {
  Registry& reg = ctx.registry;
  const Vec2 d = sub(to, from);
  const float sensor_rot = sensor_rotation(reg);
  for (const DragItem& item : drag_items_) {
    if (!reg.has<sc::Transform2D>(item.entity)) continue;
    // Areas that store their position in the sensor's frame need the offset turned into that
    // frame; all other items take it as it is.
    const Vec2 dd = is_sensor_frame_area(reg, item.entity) ? rotate(d, -sensor_rot) : d;
    auto& t = reg.get<sc::Transform2D>(item.entity);
    // Built on the captured start instead of the current value, so repeated motion events don't
    // add up and going back to the press point restores the position exactly.
    t.x = item.transform.x + dd.x;
    t.y = item.transform.y + dd.y;
  }
  ctx.scene_changed();
}

void SelectTool::commit_move_(ToolContext& ctx) {
  Registry& reg = ctx.registry;
  auto composite = std::make_unique<sc::CompositeCommand>("Move selection");
  std::vector<Entity> moved;
  for (const DragItem& item : drag_items_) {
    if (!reg.has<sc::Transform2D>(item.entity)) continue;
    auto& t = reg.get<sc::Transform2D>(item.entity);
    const sc::Transform2D after = t;
    // The drag has already written the final position. It is noted in `after` and the start is put
    // back, so that the command makes the whole change itself from the state it records as
    // `before`.
    t = item.transform;
    composite->add(std::make_unique<sc::ModifyComponentCommand<sc::Transform2D>>(
        item.entity, item.transform, after, "Move entity"));
    moved.push_back(item.entity);
  }
  if (composite->children.empty()) return;
  // All items move in one step, so a single undo takes back the whole drag. The per-entity notice
  // comes after it, when the new transforms are in place.
  ctx.history.execute(std::move(composite), reg);
  for (const Entity e : moved) ctx.entity_transformed(e);
}

void SelectTool::commit_measurement_edit_(ToolContext& ctx) {
  Registry& reg = ctx.registry;
  const Entity e = measurement_edit_->entity;
  if (!reg.has<sc::Measurement>(e)) return;
  // The component already holds the final value here, since the motion events wrote it. The value
  // from the press travels with the command as the one to go back to.
  const sc::Measurement after = reg.get<sc::Measurement>(e);
  ctx.history.execute(std::make_unique<sc::ModifyComponentCommand<sc::Measurement>>(
                          e, measurement_edit_->before, after, "Edit measurement"),
                      reg);
  ctx.entity_transformed(e);
}

void SelectTool::begin_handle_drag_(ToolContext& ctx, GizmoHandle h, Vec2 p) {
  const auto target = single_selected_entity(ctx);
  if (!target) return;
  const Registry& reg = ctx.registry;
  // Filled in locally and stored only at the end, so an early return leaves no half-prepared drag
  // active. The single selected entity must have a transform, which is read without a test.
  HandleDrag d;
  d.entity = *target;
  d.handle = h;
  d.transform_before = reg.get<sc::Transform2D>(d.entity);
  if (reg.has<sc::ShapeGeometry>(d.entity)) d.shape_before = reg.get<sc::ShapeGeometry>(d.entity);
  d.vertex_index = -1;
  const auto world = shape_world_transform(reg, d.entity, d.transform_before);
  const bool is_line = d.shape_before && d.shape_before->kind == sc::ShapeKind::line;
  if (is_line) {
    // The end points are all a line needs.
  } else if (is_rotate_handle(h)) {
    // The pivot is the entity's world position, and the pointer's angle around it at the press is
    // the zero of the turn.
    d.start_point = {world.x, world.y};
    d.start_angle = std::atan2(p.y - world.y, p.x - world.x);
  } else if (h == GizmoHandle::polyline_vertex) {
    const auto* poly =
        d.shape_before ? std::get_if<sc::PolylineShape>(&d.shape_before->geometry) : nullptr;
    if (poly == nullptr) return;
    const float limit = 8.0F * ctx.pixel_size();
    float best = 0.0F;
    for (std::size_t i = 0; i < poly->vertices.size(); ++i) {
      const float dd = std::sqrt(dist2(p, local_to_world(poly->vertices[i], world)));
      // Takes the nearest vertex within 8 pixels. On a tie the later one wins, so of two vertices
      // on the same spot the one further along the line is grabbed.
      if (dd <= limit && (d.vertex_index < 0 || dd <= best)) {
        d.vertex_index = static_cast<std::int32_t>(i);
        best = dd;
      }
    }
    // No vertex within reach, so no drag starts.
    if (d.vertex_index < 0) return;
  } else if (is_sensor_move_handle(h)) {
    d.start_point = p;
  } else if (is_resize_handle(h) && d.shape_before) {
    const LocalBounds b = shape_local_bounds(*d.shape_before);
    // The opposite handle is the anchor. Its world position is noted now and the update keeps it
    // in place while the scale changes.
    d.handle_local = handle_local_position(h, b);
    d.anchor_local = handle_local_position(opposite_handle(h), b);
    d.anchor_world = local_to_world(d.anchor_local, world);
  }
  d.active = true;
  handle_drag_ = std::move(d);
}

void SelectTool::update_handle_drag_(ToolContext& ctx, Vec2 p, bool shift) {
  HandleDrag& d = handle_drag_;
  Registry& reg = ctx.registry;
  if (!d.active || !reg.has<sc::Transform2D>(d.entity)) return;
  // The start transform is the base for every update; working from the current one would compound
  // the change with each event.
  const auto w0 = shape_world_transform(reg, d.entity, d.transform_before);
  const GizmoHandle h = d.handle;
  auto& t = reg.get<sc::Transform2D>(d.entity);
  if ((h == GizmoHandle::line_start || h == GizmoHandle::line_end) && d.shape_before &&
      d.shape_before->kind == sc::ShapeKind::line) {
    if (!reg.has<sc::ShapeGeometry>(d.entity)) return;
    // Line ends and polyline vertices change the shape and leave the transform alone, so w0 stays
    // valid for bringing the pointer into local coordinates.
    auto* line = std::get_if<sc::LineShape>(&reg.get<sc::ShapeGeometry>(d.entity).geometry);
    if (line == nullptr) return;
    (h == GizmoHandle::line_start ? line->a : line->b) = world_to_local_safe(p, w0);
  } else if (h == GizmoHandle::polyline_vertex) {
    if (d.vertex_index < 0 || !reg.has<sc::ShapeGeometry>(d.entity)) return;
    auto* poly = std::get_if<sc::PolylineShape>(&reg.get<sc::ShapeGeometry>(d.entity).geometry);
    if (poly == nullptr) return;
    const auto i = static_cast<std::size_t>(d.vertex_index);
    if (i >= poly->vertices.size()) return;
    poly->vertices[i] = world_to_local_safe(p, w0);
  } else if (is_sensor_move_handle(h)) {
    Vec2 delta = sub(p, d.start_point);
    if (is_sensor_frame_area(reg, d.entity)) delta = rotate(delta, -sensor_rotation(reg));
    // An axis handle blocks the other axis: sensor_axis_y ignores the x offset and sensor_axis_x
    // the y offset. The body handle lets both through.
    t.x = d.transform_before.x + (h == GizmoHandle::sensor_axis_y ? 0.0F : delta.x);
    t.y = d.transform_before.y + (h == GizmoHandle::sensor_axis_x ? 0.0F : delta.y);
  } else if (is_rotate_handle(h)) {
    float theta = std::atan2(p.y - d.start_point.y, p.x - d.start_point.x) - d.start_angle;
    // Snaps the amount of the turn, not the resulting angle: an entity at 10 degrees turned by
    // about 20 ends at 25, not at a multiple of 15.
    if (shift) theta = std::round(theta / kRotateSnap) * kRotateSnap;
    t.rotation = d.transform_before.rotation + theta;
  } else if (is_resize_handle(h)) {
    // The pointer as seen from the fixed anchor, turned into the shape's own axes, so that x and y
    // can be scaled separately on a rotated shape.
    const Vec2 l = rotate(sub(p, d.anchor_world), -w0.rotation);
    float sx = d.transform_before.scale_x;
    float sy = d.transform_before.scale_y;
    // Within the resize handles the corners come first in the enumeration. A corner changes both
    // scales, an edge only the one across it.
    const bool corner = h <= GizmoHandle::corner_bottom_left;
    if (corner || h == GizmoHandle::edge_right || h == GizmoHandle::edge_left) {
      // Scale is the wanted extent over the local one. For a box from -1 to 1 dragged at its right
      // edge the span is 2; a pointer 3 to the right of the anchor gives 1.5. A pointer past the
      // anchor gives a negative scale, which mirrors the shape.
      const float span = d.handle_local.x - d.anchor_local.x;
      // A shape without extent on this axis keeps its old scale, as there is nothing to divide by.
      if (std::fabs(span) > 1e-9F) sx = l.x / span;
    }
    if (corner || h == GizmoHandle::edge_top || h == GizmoHandle::edge_bottom) {
      const float span = d.handle_local.y - d.anchor_local.y;
      if (std::fabs(span) > 1e-9F) sy = l.y / span;
    }
    if (corner && shift) {
      // The larger scale sets the size of both and each axis keeps its own sign: 2 and -0.5 become
      // 2 and -2. If the smaller one is exactly 0, its sign comes from the scale at the press.
      if (std::fabs(sx) > std::fabs(sy)) {
        sy = std::fabs(sx) * sign_of(sy != 0.0F ? sy : d.transform_before.scale_y);
      } else {
        sx = std::fabs(sy) * sign_of(sx != 0.0F ? sx : d.transform_before.scale_x);
      }
    }
    Vec2 anchor = d.anchor_world;
    // The transform of such an area is stored relative to the sensor, so the anchor goes into that
    // frame before the new position is derived from it.
    if (is_sensor_frame_area(reg, d.entity)) {
      const SensorPose2D pose = primary_sensor_pose_or_zero(reg);
      anchor = rotate(sub(anchor, {pose.x, pose.y}), -pose.rotation);
    }
    // Where the anchor lies relative to the entity's position with the new scale. Taking this from
    // the anchor's place gives the position that keeps the anchor still; for the box above, the
    // new centre is 1.5 to the right of the left edge.
    const Vec2 offset =
        rotate({sx * d.anchor_local.x, sy * d.anchor_local.y}, d.transform_before.rotation);
    t.scale_x = sx;
    t.scale_y = sy;
    t.x = anchor.x - offset.x;
    t.y = anchor.y - offset.y;
  } else {
    return;
  }
  ctx.scene_changed();
}

void SelectTool::end_handle_drag_(ToolContext& ctx) {
  // Works on a copy and marks the drag as over first, so each early return below still ends it.
  const HandleDrag d = handle_drag_;
  handle_drag_.active = false;
  Registry& reg = ctx.registry;
  const auto far_apart = [](Vec2 a, Vec2 b) {
    return std::fabs(a.x - b.x) >= 1e-6F || std::fabs(a.y - b.y) >= 1e-6F;
  };
  if ((d.handle == GizmoHandle::line_start || d.handle == GizmoHandle::line_end) &&
      d.shape_before && d.shape_before->kind == sc::ShapeKind::line) {
    if (!reg.has<sc::ShapeGeometry>(d.entity)) return;
    auto& shape = reg.get<sc::ShapeGeometry>(d.entity);
    const auto* now = std::get_if<sc::LineShape>(&shape.geometry);
    const auto& was = std::get<sc::LineShape>(d.shape_before->geometry);
    if (now == nullptr || (!far_apart(now->a, was.a) && !far_apart(now->b, was.b))) return;
    // The edited shape is copied out and the one from the press put back, so that the command
    // makes the change. `now` points into the component and must not be used after the assignment.
    const sc::ShapeGeometry after = shape;
    shape = *d.shape_before;
    ctx.history.execute(std::make_unique<sc::ModifyComponentCommand<sc::ShapeGeometry>>(
                            d.entity, *d.shape_before, after, "Reshape line"),
                        reg);
    return;
  }
  if (d.handle == GizmoHandle::polyline_vertex) {
    if (d.vertex_index < 0 || !d.shape_before || !reg.has<sc::ShapeGeometry>(d.entity)) return;
    auto& shape = reg.get<sc::ShapeGeometry>(d.entity);
    const auto* now = std::get_if<sc::PolylineShape>(&shape.geometry);
    const auto* was = std::get_if<sc::PolylineShape>(&d.shape_before->geometry);
    const auto i = static_cast<std::size_t>(d.vertex_index);
    // Only the dragged vertex is compared, as the drag changes no other. The index is checked in
    // both lists because it comes from the press.
    if (now == nullptr || was == nullptr || i >= now->vertices.size() ||
        i >= was->vertices.size() || !far_apart(now->vertices[i], was->vertices[i])) {
      return;
    }
    const sc::ShapeGeometry after = shape;
    shape = *d.shape_before;
    ctx.history.execute(std::make_unique<sc::ModifyComponentCommand<sc::ShapeGeometry>>(
                            d.entity, *d.shape_before, after, "Reshape polyline"),
                        reg);
    return;
  }
  if (!reg.has<sc::Transform2D>(d.entity)) return;
  auto& t = reg.get<sc::Transform2D>(d.entity);
  const auto& b = d.transform_before;
  // Each part of the transform is compared with a tolerance of 1e-6, so a handle that was only
  // clicked leaves no step.
  const bool changed = std::fabs(t.x - b.x) >= 1e-6F || std::fabs(t.y - b.y) >= 1e-6F ||
                       std::fabs(t.rotation - b.rotation) >= 1e-6F ||
                       std::fabs(t.scale_x - b.scale_x) >= 1e-6F ||
                       std::fabs(t.scale_y - b.scale_y) >= 1e-6F;
  if (!changed) return;
  const sc::Transform2D after = t;
  // Back to the start value before the command runs, as in commit_move_.
  t = b;
  const char* label = is_rotate_handle(d.handle)        ? "Rotate entity"
                      : is_sensor_move_handle(d.handle) ? "Move sensor"
                                                        : "Resize entity";
  ctx.history.execute(
      std::make_unique<sc::ModifyComponentCommand<sc::Transform2D>>(d.entity, b, after, label),
      reg);
  ctx.entity_transformed(d.entity);
}

void SelectTool::draw_gizmo_(const ToolContext& ctx, LineList& lines, LineList& triangles) const {
  const Registry& reg = ctx.registry;
  const CanvasPalette& pal = canvas_palette();
  const float k = ctx.pixel_size();
  // Several selected entities get only a dashed box, 2 pixels outside their joint bounds, and no
  // handles.
  if (selected_in_scope(ctx, false).size() > 1) {
    if (const auto box = selection_bounds(ctx)) {
      const float g = 2.0F * k;
      const Vec2 a{box->min_x - g, box->min_y - g};
      const Vec2 b{box->max_x + g, box->min_y - g};
      const Vec2 c{box->max_x + g, box->max_y + g};
      const Vec2 d{box->min_x - g, box->max_y + g};
      add_dashed(lines, a, b, 6.0F * k, pal.accent);
      add_dashed(lines, b, c, 6.0F * k, pal.accent);
      add_dashed(lines, c, d, 6.0F * k, pal.accent);
      add_dashed(lines, d, a, 6.0F * k, pal.accent);
    }
    return;
  }
  const auto target = single_selected_entity(ctx);
  if (!target) return;
  const Entity e = *target;
  const auto& t = reg.get<sc::Transform2D>(e);
  // The dragged handle stays highlighted even when the pointer runs off it. All vertices of a
  // polyline share one code, so they light up together.
  const GizmoHandle active = handle_drag_.active ? handle_drag_.handle : GizmoHandle::none;
  const auto handle_square = [&](Vec2 at, GizmoHandle code) {
    add_square(lines, triangles, at, 4.0F * k, pal.selection,
               code == hovered_handle_ || code == active);
  };
  if (reg.has<sc::LidarSensor>(e)) {
    const Vec2 c{t.x, t.y};
    constexpr int n = 32;
    const float two_pi = 2.0F * std::numbers::pi_v<float>;
    // The body circle has a fixed radius of 0.15 world units, while the ring around it keeps a gap
    // of 8 pixels at any zoom.
    const float ring = 8.0F * k + 0.15F;
    for (int i = 0; i < n; ++i) {
      const float a0 = two_pi * static_cast<float>(i) / n;
      const float a1 = two_pi * static_cast<float>(i + 1) / n;
      lines.add_line(add(c, rotate({0.15F, 0.0F}, a0)), add(c, rotate({0.15F, 0.0F}, a1)),
                     pal.foreground);
      // Drawing every second segment makes the ring dashed, 16 dashes from 32 segments.
      if (i % 2 == 0) {
        lines.add_line(add(c, rotate({ring, 0.0F}, a0)), add(c, rotate({ring, 0.0F}, a1)),
                       pal.selection);
      }
    }
    // Sits on the ring in the direction the sensor faces, so it goes round with the rotation.
    handle_square(add(c, rotate({ring, 0.0F}, t.rotation)), GizmoHandle::sensor_rotate);
    // The arrows start 22 pixels outside the body circle and are 24 pixels long. They follow the
    // world axes, not the sensor's heading, just as the axis drags do.
    const float r0 = 22.0F * k + 0.15F;
    const float r1 = r0 + 24.0F * k;
    const float head = 6.0F * k;
    const auto arrow = [&](Vec2 dir, GizmoHandle code, std::uint32_t colour) {
      const std::uint32_t c2 = (code == hovered_handle_ || code == active) ? pal.hover : colour;
      const Vec2 tip = add(c, {dir.x * r1, dir.y * r1});
      lines.add_line(add(c, {dir.x * r0, dir.y * r0}), tip, c2);
      const Vec2 back{tip.x - dir.x * head, tip.y - dir.y * head};
      const Vec2 side{-dir.y * 0.6F * head, dir.x * 0.6F * head};
      lines.add_line(tip, add(back, side), c2);
      lines.add_line(tip, sub(back, side), c2);
    };
    arrow({1.0F, 0.0F}, GizmoHandle::sensor_axis_x, kAxisXColour);
    arrow({0.0F, 1.0F}, GizmoHandle::sensor_axis_y, kAxisYColour);
    return;
  }
  if (!reg.has<sc::ShapeGeometry>(e)) return;
  const auto& shape = reg.get<sc::ShapeGeometry>(e);
  const auto world = shape_world_transform(reg, e, t);
  if (const auto* line = std::get_if<sc::LineShape>(&shape.geometry)) {
    const Vec2 a = local_to_world(line->a, world);
    const Vec2 b = local_to_world(line->b, world);
    lines.add_line(a, b, pal.foreground);
    handle_square(a, GizmoHandle::line_start);
    handle_square(b, GizmoHandle::line_end);
    return;
  }
  if (const auto* poly = std::get_if<sc::PolylineShape>(&shape.geometry)) {
    // Written as i + 1 < size so that an empty list doesn't wrap around. The last vertex isn't
    // joined to the first.
    for (std::size_t i = 0; i + 1 < poly->vertices.size(); ++i) {
      lines.add_line(local_to_world(poly->vertices[i], world),
                     local_to_world(poly->vertices[i + 1], world), pal.foreground);
    }
    for (const Vec2 v : poly->vertices)
      handle_square(local_to_world(v, world), GizmoHandle::polyline_vertex);
    return;
  }
  // All other shapes get a box built from their local bounds. Its corners go through the world
  // transform, so it turns and mirrors with the shape.
  const LocalBounds b = shape_local_bounds(shape);
  std::array<Vec2, 4> corners{};
  for (int i = 0; i < 4; ++i) {
    corners[static_cast<std::size_t>(i)] =
        local_to_world(handle_local_position(kGizmoCorners[static_cast<std::size_t>(i)], b), world);
  }
  for (std::size_t i = 0; i < 4; ++i)
    lines.add_line(corners[i], corners[(i + 1) % 4], pal.foreground);
  // The dashed frame: each corner pushed two pixels outwards along the world axes.
  const Vec2 centre = local_to_world(handle_local_position(GizmoHandle::none, b), world);
  std::array<Vec2, 4> pushed{};
  for (std::size_t i = 0; i < 4; ++i) {
    pushed[i] = {corners[i].x + (corners[i].x >= centre.x ? 2.0F : -2.0F) * k,
                 corners[i].y + (corners[i].y >= centre.y ? 2.0F : -2.0F) * k};
  }
  for (std::size_t i = 0; i < 4; ++i)
    add_dashed(lines, pushed[i], pushed[(i + 1) % 4], 6.0F * k, pal.accent);
  // Rotation arcs around the corners.
  constexpr std::array<float, 4> kArcStart{90.0F, 0.0F, -90.0F, 180.0F};
  // A negative scale puts a corner on the other side of the box, so its arc is mirrored with it.
  // The arc from 0 to 90 degrees then covers 90 to 180 and still points outwards.
  const float fx = world.scale_x < 0.0F ? -1.0F : 1.0F;
  const float fy = world.scale_y < 0.0F ? -1.0F : 1.0F;
  for (std::size_t i = 0; i < 4; ++i) {
    const GizmoHandle code = gizmo_rotate_zone(i);
    const auto arc_point = [&](float deg) {
      const float a = deg * std::numbers::pi_v<float> / 180.0F;
      // The arc is rotated with the shape but not scaled, which keeps its radius at 14 pixels.
      const Vec2 local{fx * std::cos(a) * 14.0F * k, fy * std::sin(a) * 14.0F * k};
      return add(corners[i], rotate(local, world.rotation));
    };
    // Six pieces of 15 degrees make the quarter circle from the corner's start angle.
    for (int s = 0; s < 6; ++s) {
      lines.add_line(arc_point(kArcStart[i] + 15.0F * static_cast<float>(s)),
                     arc_point(kArcStart[i] + 15.0F * static_cast<float>(s + 1)), pal.selection);
    }
    // A rotation handle has no square at rest; one appears in the middle of the arc while it is
    // hovered or dragged.
    if (code == hovered_handle_ || code == active) {
      add_square(lines, triangles, arc_point(kArcStart[i] + 45.0F), 4.0F * k, pal.selection, true);
    }
  }
  for (const GizmoHandle h : kGizmoBoxHandles) {
    handle_square(local_to_world(handle_local_position(h, b), world), h);
  }
}

void SelectTool::draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) {
  draw_gizmo_(ctx, lines, triangles);
  const Registry& reg = ctx.registry;
  const float half = 5.0F * ctx.pixel_size();
  const std::uint32_t colour = canvas_palette().selection;
  for (const Entity e : entities_with<sc::Measurement>(reg)) {
    // Measurements get their own squares here, each selected and visible one, however many are
    // selected.
    if (!reg.has<sc::Selected>(e) || !is_entity_visible(reg, e)) continue;
    const auto& m = reg.get<sc::Measurement>(e);
    add_square(lines, triangles, m.a, half, colour, true);
    add_square(lines, triangles, m.vertex, half, colour, true);
    // When b lies on the vertex, the square already drawn there serves for both.
    if (!(m.b == m.vertex)) add_square(lines, triangles, m.b, half, colour, true);
  }
  // Guide lines come from the latest snap and stay until the gesture's end clears them.
  for (const GuideLine& g : guide_lines_) lines.add_line({g.x0, g.y0}, {g.x1, g.y1}, g.colour);
}

}  // namespace kv::editor
