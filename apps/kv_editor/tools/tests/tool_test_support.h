/*
 * Drives canvas tools without a window: world points become synthetic SDL events, which go
 * straight to an ITool along with a context that points into one ToolScene. The context's
 * callbacks write to that scene's counter and lists, so a test reads there what the tool asked of
 * the shell. The pixel helpers restate the viewport and camera by hand, so they match the
 * context's own mapping only while the camera is not panned or zoomed.
 */
#pragma once
// A scene, its history and a tool context over an 800 x 600 viewport at the window's origin
// with the camera at zoom 1 on the origin: 50 pixels a metre, world (0, 0) at pixel (400, 300).

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "kv/animation/animation_model.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "tools/tool.h"

namespace kv::editor::testing {

struct ToolScene {
  kv::ecs::Registry registry;
  kv::scene::CommandHistory history;
  kv::scene::ProjectDocument document;
  kv::animation::PropertyRegistry properties;
  CanvasCamera camera;
  GuideLists guides;
  // Only the address of this flag reaches a tool, so its value does not matter; with_guide_snap
  // decides whether the address is handed over.
  bool guide_flag = false;
  bool with_guide_snap = true;
  bool pan_mode = false;
  std::int32_t edit_scope = kEditScopeSimulation;
  std::vector<ToolMode> mode_requests;
  std::vector<std::pair<kv::ecs::Entity, TextEditKind>> text_edits;
  std::vector<kv::ecs::Entity> transformed;
  int scene_changes = 0;

  // Grid snapping is off so that positions come back unrounded. SDL keeps the modifier state for
  // the whole process, so it is cleared here and again in the destructor; otherwise a Shift set by
  // one test would still be held in the next.
  ToolScene() {
    document.grid.snap = false;
    SDL_SetModState(KMOD_NONE);
  }
  ~ToolScene() { SDL_SetModState(KMOD_NONE); }

  // The pointers and callbacks refer to this scene, so the context must not outlive it. Plain
  // values such as pan_mode and edit_scope are copied: a change to them shows only in a context
  // made afterwards.
  ToolContext context() {
    ToolContext ctx{registry, history};
    ctx.camera = &camera;
    ctx.view_settings = &document.grid;
    ctx.viewport_width = 800.0F;
    ctx.viewport_height = 600.0F;
    ctx.guide_snap = with_guide_snap ? &guide_flag : nullptr;
    ctx.guides = &guides;
    ctx.pan_mode = pan_mode;
    ctx.edit_scope = edit_scope;
    ctx.on_scene_changed = [this] { ++scene_changes; };
    ctx.on_entity_transformed = [this](kv::ecs::Entity e) { transformed.push_back(e); };
    ctx.set_tool_mode = [this](ToolMode m) { mode_requests.push_back(m); };
    ctx.begin_text_edit = [this](kv::ecs::Entity e, TextEditKind kind) {
      text_edits.emplace_back(e, kind);
    };
    return ctx;
  }

  std::string bytes() { return kv::scene::write_project_json(registry, document, properties); }

  // Writes straight to the registry and not through a command, so the history gets no step for the
  // shape.
  kv::ecs::Entity add_rect(float x, float y, float w, float h, bool obstacle = true) {
    const auto e = registry.create();
    registry.emplace_or_replace(e, kv::scene::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
    registry.emplace_or_replace(e, kv::scene::ShapeGeometry::rectangle(w, h));
    registry.emplace_or_replace(e, kv::scene::EntityName{"Box"});
    registry.emplace<kv::scene::Selectable>(e);
    if (obstacle) registry.emplace<kv::scene::Obstacle>(e);
    return e;
  }

  kv::ecs::Entity add_sensor(float x, float y, float rotation = 0.0F) {
    const auto e = registry.create();
    registry.emplace_or_replace(e, kv::scene::Transform2D{x, y, rotation, 1.0F, 1.0F});
    registry.emplace_or_replace(e, kv::scene::LidarSensor{});
    registry.emplace<kv::scene::Selectable>(e);
    return e;
  }
};

// Window pixel of a world point in the scene above.
inline float px_x(float world_x) { return 400.0F + 50.0F * world_x; }
// Pixel y grows downwards while world y grows upwards, hence the minus: world y 2 is pixel 200.
inline float px_y(float world_y) { return 300.0F - 50.0F * world_y; }

inline SDL_MouseButtonEvent button_at(float wx, float wy, std::uint8_t button = SDL_BUTTON_LEFT,
                                      std::uint8_t clicks = 1) {
  SDL_MouseButtonEvent e{};
  e.button = button;
  e.clicks = clicks;
  // The cast drops the fraction, so an event can land up to a pixel, or 0.02 m, off the point
  // asked for: world x 1.23 is 461.5, sent as 461, which maps back to 1.22.
  e.x = static_cast<Sint32>(px_x(wx));
  e.y = static_cast<Sint32>(px_y(wy));
  return e;
}

inline SDL_MouseMotionEvent motion_at(float wx, float wy) {
  SDL_MouseMotionEvent e{};
  e.x = static_cast<Sint32>(px_x(wx));
  e.y = static_cast<Sint32>(px_y(wy));
  return e;
}

// A key down with the modifiers that were down with it.
inline SDL_KeyboardEvent key(SDL_Keycode sym, SDL_Keymod mods = KMOD_NONE) {
  SDL_KeyboardEvent e{};
  e.keysym.sym = sym;
  // The modifiers travel in the event alone; SDL_GetModState does not change, so shift_held and
  // its like do not see them.
  e.keysym.mod = static_cast<Uint16>(mods);
  return e;
}

// Press, move through the points, release at the last one.
inline void drag(ITool& tool, ToolScene& scene, std::vector<kv::core::Vec2> path,
                 std::uint8_t button = SDL_BUTTON_LEFT) {
  // The path needs at least one point, since front and back are read unchecked. Three points give
  // a press, two moves and a release.
  auto ctx = scene.context();
  tool.on_mouse_down(button_at(path.front().x, path.front().y, button), ctx);
  for (std::size_t i = 1; i < path.size(); ++i) {
    auto c = scene.context();
    tool.on_mouse_move(motion_at(path[i].x, path[i].y), c);
  }
  auto up = scene.context();
  tool.on_mouse_up(button_at(path.back().x, path.back().y, button), up);
}

// A path of one point skips the move loop, so the tool sees a press and a release with no motion
// between them.
inline void click(ITool& tool, ToolScene& scene, float wx, float wy,
                  std::uint8_t button = SDL_BUTTON_LEFT) {
  drag(tool, scene, {{wx, wy}}, button);
}

inline void press_key(ITool& tool, ToolScene& scene, SDL_Keycode sym, SDL_Keymod mods = KMOD_NONE) {
  auto ctx = scene.context();
  tool.on_key_down(key(sym, mods), ctx);
}

}  // namespace kv::editor::testing
