/*
 * Turns mouse and key events on the canvas into new scene entities. The drawing tools collect
 * world points, show them through draw_preview, build a snapshot and pass it to
 * place_entity_snapshot, which runs it through the command history. They request select mode as
 * their last step, because that switch replaces the running tool. Text notes take another path:
 * the entity goes straight into the registry, and finish_text_placement later adopts it into the
 * history or destroys it.
 */
#include "tools/placement_tools.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>

#include "canvas/canvas_label.h"
#include "canvas/canvas_palette.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/scene_provider.h"
#include "kv/scene/selectable_kinds.h"
#include "kv/scene/snapshot_capture.h"

namespace kv::editor {

using kv::core::Vec2;
using kv::ecs::Entity;
namespace sc = kv::scene;

namespace {

constexpr std::uint32_t kDetectionColour = 0xE691D25AU;
constexpr std::uint32_t kRainColour = 0xDCE6AA5AU;
constexpr std::uint32_t kFogColour = 0xD2C6BEBEU;

Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
float len(Vec2 v) { return std::hypot(v.x, v.y); }

bool is_confirm_key(SDL_Keycode key) { return key == SDLK_RETURN || key == SDLK_KP_ENTER; }

// Labels go on the GUI's foreground list, which exists only inside a GUI frame.
void tool_label(const ToolContext& ctx, Vec2 at, const char* text) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  // The frame flag is a field of ImGui's internal context, hence the imgui_internal.h include.
  // Outside a frame only the label is dropped; the callers' preview lines are still added.
  if (g == nullptr || !g->WithinFrameScope) return;
  draw_canvas_label(ctx.camera_or_default(), at, ctx.viewport_x, ctx.viewport_y, ctx.viewport_width,
                    ctx.viewport_height, text, 14.0F, -20.0F);
}

// Shared by annotation shapes, arrows and text notes, so that all of them start with the same
// look.
sc::AnnotationStyle annotation_style() { return sc::AnnotationStyle{0xFFFFD54FU, 2.0F, 14.0F}; }

}  // namespace

// Runs an add command for the snapshot and returns the entity it made. The old selection is
// cleared directly in the registry beforehand, so a Selected tag in the snapshot marks the new
// entity alone.
Entity place_entity_snapshot(ToolContext& ctx, sc::EntitySnapshot snapshot,
                             std::string_view label) {
  ctx.registry.clear<sc::Selected>();
  snapshot.entity = kToolNoEntity;
  auto command = std::make_unique<sc::AddEntityCommand>(std::move(snapshot), std::string(label));
  // Ownership moves to the history on the next line, so this pointer is kept to read the entity
  // afterwards. That relies on the history still holding the command when execute returns.
  auto* raw = command.get();
  ctx.history.execute(std::move(command), ctx.registry);
  return raw->entity();
}

// Assembles the components of one drawn shape according to its role. The shape's points must be
// relative to centre, because the transform carries the position. The new shape is tagged Selected
// here, and place_entity_snapshot clears the earlier selection.
sc::EntitySnapshot make_shape_snapshot(const ToolContext& ctx, ShapeRole role,
                                       std::string_view base_name, Vec2 centre,
                                       sc::ShapeGeometry shape) {
  sc::EntitySnapshot snap(kToolNoEntity);
  snap.set(sc::EntityName{sc::next_entity_name(ctx.registry, base_name)});
  sc::Transform2D transform{centre.x, centre.y, 0.0F, 1.0F, 1.0F};
  snap.set(std::move(shape));
  snap.set(sc::Selected{});
  switch (role) {
    case ShapeRole::obstacle:
      snap.set(sc::Obstacle{});
      snap.set(sc::SurfaceMaterial{});
      snap.set(sc::Renderable{canvas_palette().foreground, 0});
      break;
    case ShapeRole::detection: {
      sc::DetectionArea area;
      area.output_bit = sc::next_free_output_bit(ctx.registry);
      area.frame = sc::DetectionFrame::sensor;
      snap.set(area);
      snap.set(sc::Renderable{kDetectionColour, 0});
      // The area lives in the sensor's frame: keep it where it was drawn on screen.
      const SensorPose2D pose = primary_sensor_pose_or_zero(ctx.registry);
      // Inverse of the sensor pose: subtract its position, then rotate by the negative angle. With
      // the sensor at (1, 2) turned by 90 degrees, a centre at (1, 5) gives d = (0, 3) and a
      // stored position of (3, 0). The stored rotation of -90 degrees cancels the sensor's turn,
      // so the shape keeps its drawn orientation.
      const float c = std::cos(-pose.rotation);
      const float s = std::sin(-pose.rotation);
      const Vec2 d = sub(centre, {pose.x, pose.y});
      transform.x = c * d.x - s * d.y;
      transform.y = s * d.x + c * d.y;
      transform.rotation = -pose.rotation;
      break;
    }
    case ShapeRole::rain:
      snap.set(sc::AtmosphericRegion{sc::AtmosphericKind::rain, 0.01F, 3.0F, 0.5F});
      snap.set(sc::Renderable{kRainColour, 0});
      break;
    case ShapeRole::fog:
      snap.set(sc::AtmosphericRegion{sc::AtmosphericKind::fog, 0.01F, 3.0F, 0.5F});
      snap.set(sc::Renderable{kFogColour, 0});
      break;
    case ShapeRole::annotation:
      snap.set(sc::Annotation{});
      snap.set(annotation_style());
      break;
  }
  // Set only after the switch, because the detection case replaces the position and rotation.
  snap.set(transform);
  sc::mark_selectable(snap);
  return snap;
}

// ---- line -------------------------------------------------------------------------------

ToolMode LineTool::mode() const {
  return role_ == ShapeRole::detection ? ToolMode::detection_line : ToolMode::obstacle_line;
}

// With shift held, the angle constraint works from the last placed point. Before the first point
// there is no origin for an angle, so the position is taken as it is.
void LineTool::update_cursor_(const ToolContext& ctx, float x, float y) {
  if (shift_held()) {
    const Vec2 p = ctx.screen_to_world(x, y, false);
    cursor_ = points_.empty() ? p : snap_to_45_degrees(points_.back(), p);
  } else {
    cursor_ = ctx.screen_to_world(x, y, true);
  }
}

// A left press only starts the gesture and moves the cursor; the point itself is added on release.
// A right press ends the line with the points placed so far, and the cursor position is not added.
void LineTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button == SDL_BUTTON_RIGHT) {
    finish_(ctx);
  } else if (event.button == SDL_BUTTON_LEFT) {
    active_ = true;
    update_cursor_(ctx, static_cast<float>(event.x), static_cast<float>(event.y));
  }
}

void LineTool::on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  // Escape pressed while the button is down clears active_, so the release that follows adds no
  // point.
  if (event.button != SDL_BUTTON_LEFT || !active_) return;
  update_cursor_(ctx, static_cast<float>(event.x), static_cast<float>(event.y));
  if (!points_.empty()) {
    const Vec2 d = sub(cursor_, points_.back());
    // The limit is on the squared distance, so 1e-4 means 0.01 world units. A second click on the
    // same spot, as in a double click, therefore adds no duplicate vertex.
    if (d.x * d.x + d.y * d.y < 1e-4F) return;
  }
  points_.push_back(cursor_);
}

void LineTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  update_cursor_(ctx, static_cast<float>(event.x), static_cast<float>(event.y));
}

void LineTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) {
  if (is_confirm_key(event.keysym.sym)) {
    finish_(ctx);
  } else if (event.keysym.sym == SDLK_ESCAPE) {
    active_ = false;
    points_.clear();
  }
}

// Places the collected points as one entity and returns to select mode. Fewer than two points make
// no segment: they are discarded, nothing is placed and the tool stays in its mode.
void LineTool::finish_(ToolContext& ctx) {
  if (points_.size() < 2) {
    active_ = false;
    points_.clear();
    return;
  }
  Vec2 lo = points_.front();
  Vec2 hi = points_.front();
  for (const Vec2 p : points_) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  // The centre of the bounding box becomes the entity's position and the points are stored
  // relative to it. Points (0, 0), (4, 0) and (4, 2) give the centre (2, 1) and the vertices (-2,
  // -1), (2, -1) and (2, 1).
  const Vec2 c{(lo.x + hi.x) / 2.0F, (lo.y + hi.y) / 2.0F};
  const bool detection = role_ == ShapeRole::detection;
  sc::ShapeGeometry shape;
  std::string_view base;
  std::string_view label;
  // Exactly two points become a line shape; three or more become a polyline.
  if (points_.size() == 2) {
    shape = sc::ShapeGeometry::line(sub(points_[0], c), sub(points_[1], c));
    base = detection ? "Detection Line" : "Line";
    label = detection ? "Place detection line" : "Place line";
  } else {
    std::vector<Vec2> vertices;
    vertices.reserve(points_.size());
    for (const Vec2 p : points_) vertices.push_back(sub(p, c));
    shape = sc::ShapeGeometry::polyline(std::move(vertices));
    base = detection ? "Detection Polyline" : "Polyline";
    label = detection ? "Place detection line" : "Place polyline";
  }
  place_entity_snapshot(ctx, make_shape_snapshot(ctx, role_, base, c, std::move(shape)), label);
  active_ = false;
  points_.clear();
  ctx.request_tool_mode(ToolMode::select);
}

void LineTool::draw_preview(const ToolContext& ctx, LineList& lines, LineList& /*triangles*/) {
  if (!active_ || points_.empty()) return;
  const std::uint32_t colour = canvas_palette().tool_preview;
  for (std::size_t i = 0; i + 1 < points_.size(); ++i)
    lines.add_line(points_[i], points_[i + 1], colour);
  // The segment still being aimed runs from the last placed point to the cursor, and the label
  // gives the length of that segment alone, not of the whole polyline.
  lines.add_line(points_.back(), cursor_, colour);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f m",
                static_cast<double>(len(sub(cursor_, points_.back()))));
  tool_label(ctx, cursor_, text);
}

// ---- rectangle --------------------------------------------------------------------------

ToolMode RectTool::mode() const {
  // The same role value also picks the name, label and components at placement, so a new role
  // needs a case in each of those switches. Roles without a case here report the obstacle mode.
  switch (role_) {
    case ShapeRole::detection:
      return ToolMode::detection_rect;
    case ShapeRole::rain:
      return ToolMode::rain_region;
    case ShapeRole::fog:
      return ToolMode::fog_region;
    case ShapeRole::annotation:
      return ToolMode::annotation_rect;
    default:
      return ToolMode::obstacle_rect;
  }
}

void RectTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT) return;
  anchor_ = ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  corner_ = anchor_;
  active_ = true;
}

void RectTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  if (!active_) return;
  const Vec2 p =
      ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  if (shift_held()) {
    const Vec2 d = sub(p, anchor_);
    // The longer side sets both sides, and copysign keeps the corner in the quadrant the pointer
    // is in. From an anchor at (0, 0), a pointer at (3, -1) gives the corner (3, -3).
    const float m = std::max(std::fabs(d.x), std::fabs(d.y));
    corner_ = {anchor_.x + std::copysign(m, d.x), anchor_.y + std::copysign(m, d.y)};
  } else {
    corner_ = p;
  }
}

void RectTool::on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT || !active_) return;
  active_ = false;
  corner_ = ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  const float w = std::fabs(corner_.x - anchor_.x);
  const float h = std::fabs(corner_.y - anchor_.y);
  // Too small on either side counts as a click, not a drag: nothing is placed, and the tool stays
  // in its mode for another try.
  if (w < 0.01F || h < 0.01F) return;
  const Vec2 c{(anchor_.x + corner_.x) / 2.0F, (anchor_.y + corner_.y) / 2.0F};
  std::string_view base = "Rectangle";
  std::string_view label = "Place rectangle";
  switch (role_) {
    case ShapeRole::detection:
      base = "Detection Rectangle";
      label = "Place detection area";
      break;
    case ShapeRole::rain:
      base = "Rain Region";
      label = "Place rain region";
      break;
    case ShapeRole::fog:
      base = "Fog Region";
      label = "Place fog region";
      break;
    case ShapeRole::annotation:
      base = "Annotation";
      label = "Place annotation rectangle";
      break;
    default:
      break;
  }
  place_entity_snapshot(
      ctx, make_shape_snapshot(ctx, role_, base, c, sc::ShapeGeometry::rectangle(w, h)), label);
  ctx.request_tool_mode(ToolMode::select);
}

void RectTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& /*ctx*/) {
  if (event.keysym.sym == SDLK_ESCAPE) active_ = false;
}

void RectTool::draw_preview(const ToolContext& ctx, LineList& lines, LineList& /*triangles*/) {
  if (!active_) return;
  const std::uint32_t colour = canvas_palette().tool_preview;
  const Vec2 a = anchor_;
  const Vec2 b{corner_.x, anchor_.y};
  const Vec2 c = corner_;
  const Vec2 d{anchor_.x, corner_.y};
  lines.add_line(a, b, colour);
  lines.add_line(b, c, colour);
  lines.add_line(c, d, colour);
  lines.add_line(d, a, colour);
  char text[96];
  std::snprintf(text, sizeof text, "%.2f \xC3\x97 %.2f m",
                static_cast<double>(std::fabs(corner_.x - anchor_.x)),
                static_cast<double>(std::fabs(corner_.y - anchor_.y)));
  tool_label(ctx, corner_, text);
}

// ---- ellipse ----------------------------------------------------------------------------

ToolMode EllipseTool::mode() const {
  if (role_ == ShapeRole::detection) return ToolMode::detection_ellipse;
  if (role_ == ShapeRole::annotation) return ToolMode::annotation_ellipse;
  return ToolMode::obstacle_ellipse;
}

void EllipseTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT) return;
  anchor_ = ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  corner_ = anchor_;
  active_ = true;
  square_ = shift_held();
}

void EllipseTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  if (!active_) return;
  corner_ = ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  // Shift is sampled on press and on motion only, so pressing or releasing it takes effect with
  // the next mouse move.
  square_ = shift_held();
}

// Derives centre and semi-axes from the dragged box, for the preview and the placement alike, so
// both show the same ellipse. An anchor at (1, 1) and a corner at (5, 3) give a = 2, b = 1 and the
// centre (3, 2). With square_ set, the longer side counts twice: a = b = 2 and the centre (3, 3).
void EllipseTool::geometry_(Vec2& centre, float& a, float& b) const {
  Vec2 d = sub(corner_, anchor_);
  if (square_) {
    const float m = std::max(std::fabs(d.x), std::fabs(d.y));
    d = {std::copysign(m, d.x), std::copysign(m, d.y)};
  }
  a = std::fabs(d.x) / 2.0F;
  b = std::fabs(d.y) / 2.0F;
  centre = {anchor_.x + d.x / 2.0F, anchor_.y + d.y / 2.0F};
}

void EllipseTool::on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT || !active_) return;
  active_ = false;
  Vec2 c;
  float a = 0.0F;
  float b = 0.0F;
  // Works from the corner and shift state of the last press or move, so the release places what
  // was last previewed.
  geometry_(c, a, b);
  // These are semi-axes, so each side of the dragged box must reach 0.02 for the ellipse to be
  // placed.
  if (a < 0.01F || b < 0.01F) return;
  std::string_view base = "Ellipse";
  std::string_view label = "Place ellipse";
  if (role_ == ShapeRole::detection) {
    base = "Detection Ellipse";
    label = "Place detection ellipse";
  } else if (role_ == ShapeRole::annotation) {
    base = "Annotation Ellipse";
    label = "Place annotation ellipse";
  }
  place_entity_snapshot(
      ctx, make_shape_snapshot(ctx, role_, base, c, sc::ShapeGeometry::ellipse(a, b, 32)), label);
  ctx.request_tool_mode(ToolMode::select);
}

void EllipseTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& /*ctx*/) {
  if (event.keysym.sym == SDLK_ESCAPE) active_ = false;
}

void EllipseTool::draw_preview(const ToolContext& ctx, LineList& lines, LineList& /*triangles*/) {
  if (!active_) return;
  Vec2 c;
  float a = 0.0F;
  float b = 0.0F;
  geometry_(c, a, b);
  if (a < 1e-4F || b < 1e-4F) return;
  const std::uint32_t colour = canvas_palette().tool_preview;
  const float two_pi = 2.0F * std::numbers::pi_v<float>;
  // Draws 32 chords, the same count that placement passes to the ellipse shape. The label below
  // shows full widths, hence the doubled semi-axes.
  for (int k = 0; k < 32; ++k) {
    const float t0 = two_pi * static_cast<float>(k) / 32.0F;
    const float t1 = two_pi * static_cast<float>(k + 1) / 32.0F;
    lines.add_line({c.x + a * std::cos(t0), c.y + b * std::sin(t0)},
                   {c.x + a * std::cos(t1), c.y + b * std::sin(t1)}, colour);
  }
  char text[96];
  std::snprintf(text, sizeof text, "%.2f \xC3\x97 %.2f m", static_cast<double>(2.0F * a),
                static_cast<double>(2.0F * b));
  tool_label(ctx, {c.x + a, c.y}, text);
}

// ---- measurement ------------------------------------------------------------------------

void MeasurementTool::reset_() {
  stage_ = 0;
  first_ = {};
  vertex_ = {};
  guide_lines_.clear();
}

// Places a measurement from the two stored points and b. It gets no transform, since its points
// are world coordinates already. b is passed by value, so callers may hand in cursor_ while the
// tool's state is reset.
void MeasurementTool::commit_(ToolContext& ctx, Vec2 b) {
  sc::EntitySnapshot snap(kToolNoEntity);
  snap.set(sc::EntityName{sc::next_entity_name(ctx.registry, "Measurement")});
  snap.set(sc::Measurement{first_, vertex_, b, "", ""});
  sc::mark_selectable(snap);
  snap.set(sc::Selected{});
  // Reset before the switch: the switch replaces this tool.
  reset_();
  place_entity_snapshot(ctx, std::move(snap), "Place measurement");
  ctx.request_tool_mode(ToolMode::select);
}

void MeasurementTool::finish_stage_one_(ToolContext& ctx) {
  // The distance being previewed is what the user asked for; too short a one places nothing.
  if (len(sub(cursor_, first_)) < 0.001F) return;
  // A plain distance is stored with the vertex and the second end on the same point, so the second
  // leg has zero length.
  vertex_ = cursor_;
  commit_(ctx, cursor_);
}

void MeasurementTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  // Runs for every button and stage, so the guide lines are refreshed even when the click places
  // nothing.
  const Vec2 p = snap_screen_point(ctx, static_cast<float>(event.x), static_cast<float>(event.y),
                                   guide_lines_);
  if (event.button == SDL_BUTTON_LEFT) {
    if (stage_ == 0) {
      first_ = vertex_ = cursor_ = p;
      stage_ = 1;
    } else if (stage_ == 1) {
      // A second click on the first point is ignored and the stage stays at 1, because a leg
      // without length would give the angle no direction.
      if (len(sub(p, first_)) >= 0.001F) {
        vertex_ = cursor_ = p;
        stage_ = 2;
      }
    } else {
      commit_(ctx, p);
    }
    return;
  }
  if (event.button == SDL_BUTTON_MIDDLE || event.button == SDL_BUTTON_RIGHT) {
    if (stage_ == 2) {
      // Ends at the cursor of the last move, which is the point being previewed, and not at the
      // freshly snapped p.
      commit_(ctx, cursor_);
    } else if (stage_ == 1) {
      finish_stage_one_(ctx);
    }
  }
}

void MeasurementTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  cursor_ = snap_screen_point(ctx, static_cast<float>(event.x), static_cast<float>(event.y),
                              guide_lines_);
}

void MeasurementTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) {
  if (is_confirm_key(event.keysym.sym)) {
    if (stage_ == 2) {
      commit_(ctx, cursor_);
    } else if (stage_ == 1) {
      finish_stage_one_(ctx);
    }
  } else if (event.keysym.sym == SDLK_ESCAPE) {
    reset_();
  }
}

void MeasurementTool::draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) {
  const CanvasPalette& pal = canvas_palette();
  if (stage_ > 0) {
    const float k = ctx.pixel_size();
    const std::uint32_t ca = pal.measurement;
    const std::uint32_t cb = pal.measurement_preview;
    // Sizes are multiplied by the world size of a pixel, so the markers keep their screen size at
    // any zoom. This one is a square 5 pixels wide around the first point.
    const float h = 2.5F * k;
    const Vec2 f = first_;
    lines.add_line({f.x - h, f.y - h}, {f.x + h, f.y - h}, ca);
    lines.add_line({f.x + h, f.y - h}, {f.x + h, f.y + h}, ca);
    lines.add_line({f.x + h, f.y + h}, {f.x - h, f.y + h}, ca);
    lines.add_line({f.x - h, f.y + h}, {f.x - h, f.y - h}, ca);
    const auto mid = [](Vec2 a, Vec2 b) { return Vec2{(a.x + b.x) / 2.0F, (a.y + b.y) / 2.0F}; };
    if (stage_ == 1) {
      lines.add_line(first_, cursor_, cb);
      tool_label(ctx, mid(first_, cursor_), format_distance(len(sub(cursor_, first_)), "").c_str());
    } else {
      lines.add_line(first_, vertex_, ca);
      const Vec2 leg = sub(cursor_, vertex_);
      // Cuts the open leg into 24 equal parts and draws every second one, which gives 12 dashes.
      // The first covers 0 to 1/24 of the leg, the last 22/24 to 23/24.
      for (int i = 0; i < 12; ++i) {
        const float t0 = static_cast<float>(2 * i) / 24.0F;
        const float t1 = static_cast<float>(2 * i + 1) / 24.0F;
        lines.add_line({vertex_.x + leg.x * t0, vertex_.y + leg.y * t0},
                       {vertex_.x + leg.x * t1, vertex_.y + leg.y * t1}, cb);
      }
      triangles.append_disc(vertex_, 6.0F * k, ca, 12);
      const float a0 = std::atan2(first_.y - vertex_.y, first_.x - vertex_.x);
      const float pi = std::numbers::pi_v<float>;
      // Signed turn from the first leg to the second, folded into the range above -pi up to pi, so
      // the arc takes the short way round. Legs at 170 and -170 degrees differ by -340, which
      // becomes 20.
      float w = std::atan2(leg.y, leg.x) - a0;
      w = std::fmod(w, 2.0F * pi);
      if (w <= -pi) w += 2.0F * pi;
      if (w > pi) w -= 2.0F * pi;
      // Legs that point the same way leave no arc to draw; the angle label below is still shown.
      if (std::fabs(w) > 1e-5F) {
        const float r = 28.0F * k;
        for (int i = 0; i < 24; ++i) {
          const float t0 = a0 + w * static_cast<float>(i) / 24.0F;
          const float t1 = a0 + w * static_cast<float>(i + 1) / 24.0F;
          lines.add_line({vertex_.x + r * std::cos(t0), vertex_.y + r * std::sin(t0)},
                         {vertex_.x + r * std::cos(t1), vertex_.y + r * std::sin(t1)}, ca);
        }
      }
      tool_label(ctx, mid(first_, vertex_), format_distance(len(sub(vertex_, first_)), "").c_str());
      tool_label(ctx, mid(vertex_, cursor_), format_distance(len(leg), "").c_str());
      char text[48];
      std::snprintf(text, sizeof text, "%.1f\xC2\xB0",
                    static_cast<double>(std::fabs(w) * 180.0F / pi));
      tool_label(ctx, vertex_, text);
    }
  }
  // Outside the stage check, so snapping feedback already shows while the user looks for the first
  // point.
  for (const GuideLine& g : guide_lines_) lines.add_line({g.x0, g.y0}, {g.x1, g.y1}, g.colour);
}

// ---- arrow ------------------------------------------------------------------------------

bool arrow_head(Vec2 start, Vec2 end, Vec2 out[3]) {
  const Vec2 d = sub(end, start);
  const float r = len(d);
  // Too short a shaft has no direction to divide by; out is left unwritten, so callers must check
  // the result.
  if (r < 1e-6F) return false;
  // A quarter of the shaft, capped at 0.1 world units: a shaft of 0.2 gets a head of 0.05, and
  // from 0.4 upwards the head stays at 0.1.
  const float l = std::min(0.25F * r, 0.1F);
  const Vec2 u{d.x / r, d.y / r};
  const Vec2 base{end.x - u.x * l, end.y - u.y * l};
  const Vec2 side{-u.y * 0.45F * l, u.x * 0.45F * l};
  out[0] = end;
  out[1] = {base.x + side.x, base.y + side.y};
  out[2] = {base.x - side.x, base.y - side.y};
  return true;
}

void ArrowTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT) return;
  start_ = ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  end_ = start_;
  active_ = true;
}

void ArrowTool::on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) {
  if (!active_) return;
  const float x = static_cast<float>(event.x);
  const float y = static_cast<float>(event.y);
  // Shift constrains the shaft to an angle from the start point; otherwise the end is the position
  // looked up with the flag set to true.
  end_ = shift_held() ? snap_to_45_degrees(start_, ctx.screen_to_world(x, y, false))
                      : ctx.screen_to_world(x, y, true);
}

void ArrowTool::on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  if (event.button != SDL_BUTTON_LEFT || !active_) return;
  active_ = false;
  // Uses end_ as the last move left it, without looking at the release position, so an angle held
  // with shift survives. Shafts shorter than 0.01 place nothing.
  if (len(sub(end_, start_)) < 0.01F) return;
  const Vec2 mid{(start_.x + end_.x) / 2.0F, (start_.y + end_.y) / 2.0F};
  sc::EntitySnapshot snap(kToolNoEntity);
  snap.set(sc::EntityName{sc::next_entity_name(ctx.registry, "Arrow")});
  snap.set(sc::Transform2D{mid.x, mid.y, 0.0F, 1.0F, 1.0F});
  // The ends are stored relative to the midpoint, start first and then end, the order in which the
  // preview puts its head on the second point. From (0, 0) to (4, 2) the line runs from (-2, -1)
  // to (2, 1) around (2, 1).
  snap.set(sc::ShapeGeometry::line(sub(start_, mid), sub(end_, mid)));
  snap.set(sc::Annotation{});
  snap.set(annotation_style());
  sc::mark_selectable(snap);
  snap.set(sc::Selected{});
  place_entity_snapshot(ctx, std::move(snap), "Place annotation arrow");
  ctx.request_tool_mode(ToolMode::select);
}

void ArrowTool::on_key_down(const SDL_KeyboardEvent& event, ToolContext& /*ctx*/) {
  if (event.keysym.sym == SDLK_ESCAPE) active_ = false;
}

void ArrowTool::draw_preview(const ToolContext& /*ctx*/, LineList& lines, LineList& triangles) {
  if (!active_) return;
  const std::uint32_t colour = canvas_palette().tool_preview;
  lines.add_line(start_, end_, colour);
  Vec2 head[3];
  if (arrow_head(start_, end_, head)) triangles.add_triangle(head[0], head[1], head[2], colour);
}

// ---- text -------------------------------------------------------------------------------

void TextTool::on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) {
  // Without the in-place editor no text can be typed, and a note without one is nothing.
  if (event.button != SDL_BUTTON_LEFT || !ctx.begin_text_edit) return;
  const Vec2 p =
      ctx.screen_to_world(static_cast<float>(event.x), static_cast<float>(event.y), true);
  sc::EntitySnapshot snap(kToolNoEntity);
  snap.set(sc::EntityName{sc::next_entity_name(ctx.registry, "Text")});
  snap.set(sc::Transform2D{p.x, p.y, 0.0F, 1.0F, 1.0F});
  snap.set(sc::TextLabel{});
  snap.set(sc::Annotation{});
  snap.set(annotation_style());
  sc::mark_selectable(snap);
  snap.set(sc::Selected{});
  // Put down outside the history: the note and its first text become one step when the edit
  // ends, so no undo or redo can bring back a note without a text.
  ctx.registry.clear<sc::Selected>();
  // The snapshot needs the id of a live entity before it is restored, because no add command
  // creates one here.
  snap.entity = ctx.registry.create();
  sc::restore_snapshot(ctx.registry, snap);
  ctx.begin_text_edit(snap.entity, TextEditKind::placing);
}

// Ends the edit that TextTool began. Returns the note once it is in the history, or kToolNoEntity
// if it is already gone or is discarded here.
Entity finish_text_placement(kv::ecs::Registry& registry, kv::scene::CommandHistory& history,
                             Entity note, std::string text) {
  if (!registry.alive(note)) return kToolNoEntity;
  if (text.empty() || !registry.has<sc::TextLabel>(note)) {
    // Destroyed directly, without a command: the note never entered the history, so there is no
    // step to undo.
    registry.destroy(note);
    return kToolNoEntity;
  }
  // The text goes in before the command adopts the note, so the entity is complete when it becomes
  // an undoable step.
  registry.get<sc::TextLabel>(note).content = std::move(text);
  history.execute(sc::AddEntityCommand::adopting(note, "Place annotation text"), registry);
  return note;
}

}  // namespace kv::editor
