#pragma once
// The tools that place new entities: lines and polylines, rectangles, ellipses (each for a
// role: obstacle, detection area, rain or fog region, annotation), measurements, arrows and
// texts. Each placement is one command; the new entity comes selected. A text's placement is
// recorded when its first text has been typed.

#include <string>
#include <string_view>
#include <vector>

#include "kv/scene/entity_snapshot.h"
#include "tools/canvas_hit_testing.h"
#include "tools/tool.h"

namespace kv::editor {

// Clears the selection (outside the history), runs the add command and returns the new id.
kv::ecs::Entity place_entity_snapshot(ToolContext& ctx, kv::scene::EntitySnapshot snapshot,
                                      std::string_view label);
// The snapshot of a drawn shape for a role, centred at `centre` in the world.
kv::scene::EntitySnapshot make_shape_snapshot(const ToolContext& ctx, ShapeRole role,
                                              std::string_view base_name, kv::core::Vec2 centre,
                                              kv::scene::ShapeGeometry shape);

class LineTool final : public ITool {
 public:
  explicit LineTool(ShapeRole role) : role_(role) {}
  ToolMode mode() const override;
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

  const std::vector<kv::core::Vec2>& points() const { return points_; }

 private:
  void update_cursor_(const ToolContext& ctx, float x, float y);
  void finish_(ToolContext& ctx);

  ShapeRole role_;
  bool active_ = false;
  std::vector<kv::core::Vec2> points_;
  kv::core::Vec2 cursor_;
};

class RectTool final : public ITool {
 public:
  explicit RectTool(ShapeRole role) : role_(role) {}
  ToolMode mode() const override;
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

  kv::core::Vec2 corner() const { return corner_; }

 private:
  ShapeRole role_;
  bool active_ = false;
  kv::core::Vec2 anchor_;
  kv::core::Vec2 corner_;
};

class EllipseTool final : public ITool {
 public:
  explicit EllipseTool(ShapeRole role) : role_(role) {}
  ToolMode mode() const override;
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

 private:
  // Centre and semi-axes of the ellipse the gesture describes.
  void geometry_(kv::core::Vec2& centre, float& a, float& b) const;

  ShapeRole role_;
  bool active_ = false;
  kv::core::Vec2 anchor_;
  kv::core::Vec2 corner_;
  bool square_ = false;
};

class MeasurementTool final : public ITool {
 public:
  ToolMode mode() const override { return ToolMode::measurement; }
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& /*event*/, ToolContext& /*ctx*/) override {}
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

  int stage() const { return stage_; }

 private:
  void commit_(ToolContext& ctx, kv::core::Vec2 b);
  // The finish without a second point: the previewed distance, or nothing closer than 1 mm.
  void finish_stage_one_(ToolContext& ctx);
  void reset_();

  int stage_ = 0;
  kv::core::Vec2 first_;
  kv::core::Vec2 vertex_;
  kv::core::Vec2 cursor_;
  std::vector<GuideLine> guide_lines_;
};

class ArrowTool final : public ITool {
 public:
  ToolMode mode() const override { return ToolMode::annotation_arrow; }
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) override;
  void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) override;
  void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) override;

 private:
  bool active_ = false;
  kv::core::Vec2 start_;
  kv::core::Vec2 end_;
};

// A left click puts a note down, outside the history, and opens the in-place editor on it
// (TextEditKind::placing); the shell ends the placement with finish_text_placement.
class TextTool final : public ITool {
 public:
  ToolMode mode() const override { return ToolMode::annotation_text; }
  void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) override;
  void on_mouse_up(const SDL_MouseButtonEvent& /*event*/, ToolContext& /*ctx*/) override {}
  void on_mouse_move(const SDL_MouseMotionEvent& /*event*/, ToolContext& /*ctx*/) override {}
  void on_key_down(const SDL_KeyboardEvent& /*event*/, ToolContext& /*ctx*/) override {}
  void draw_preview(const ToolContext& /*ctx*/, LineList& /*lines*/,
                    LineList& /*triangles*/) override {}
};

// Ends the placement of a note the text tool put down: with a text, the note takes it and is
// recorded, under its id, as the one step "Place annotation text"; with an empty text the note
// is taken away and nothing is recorded. Returns the placed note, or kToolNoEntity.
kv::ecs::Entity finish_text_placement(kv::ecs::Registry& registry,
                                      kv::scene::CommandHistory& history, kv::ecs::Entity note,
                                      std::string text);

// The arrow head's triangle for an arrow from start to end; none under 1e-6 m.
bool arrow_head(kv::core::Vec2 start, kv::core::Vec2 end, kv::core::Vec2 out[3]);

}  // namespace kv::editor
