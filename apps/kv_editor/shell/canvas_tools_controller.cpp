/*
 * Routes canvas input among rulers, guides and the active tool, and holds the tool choice and the
 * in-place text edit. An SDL event enters handle_input, which builds a fresh ToolContext and hands
 * both to route_event, where ruler and guide gestures come before the tool. Drags started by
 * begin_drag return as synthetic SDL events on the same path. Tools call back through the context,
 * so set_mode can replace a tool while its handler still runs; tool_call_depth_ and retired_tools_
 * keep the old object alive until it has returned.
 */
#include "shell/canvas_tools_controller.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "canvas/canvas_actions.h"
#include "canvas/canvas_palette.h"
#include "canvas/canvas_rulers.h"
#include "kv/scene/components.h"
#include "kv/scene/scene_commands.h"
#include "platform/editor_window.h"
#include "runtime/editor_runtime.h"
#include "shell/interaction_router.h"
#include "tools/guide_commands.h"
#include "tools/placement_tools.h"
#include "ui/string_text_field.h"
#include "view_models/animation_playback_coordinator.h"
#include "view_models/canvas_edit_animation_hold.h"
#include "view_models/note_text_edit.h"
#include "view_models/sensor_pose.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

namespace {

// The in-place editor's text box is 12 x 4 font sizes.
constexpr float kInlineDefaultFont = 14.0F;
// Screen pixels, turned into world units in route_event so that the reach on screen is the same at
// any zoom.
constexpr float kGuidePickPx = 6.0F;
// The rulers lie outside the canvas rectangle: this many pixels above its top edge and to the left
// of its left edge.
constexpr float kRulerBand = 24.0F;

// Stands in for a release that SDL did not deliver here; release_held_buttons and the drag's
// on_end use it. The casts cut fractions off, so 10.9 becomes 10.
SDL_Event button_up_event(std::uint8_t button, float x, float y) {
  SDL_Event up{};
  up.type = SDL_MOUSEBUTTONUP;
  up.button.button = button;
  up.button.state = SDL_RELEASED;
  up.button.x = static_cast<Sint32>(x);
  up.button.y = static_cast<Sint32>(y);
  return up;
}

}  // namespace

kv::runtime::ModeId CanvasToolsController::workspace() const {
  // Without a running pipeline the mode counts as Simulation, which leaves the scene-editing tools
  // available.
  if (!links_.runtime.pipeline() || !links_.runtime.pipeline_service())
    return kv::runtime::ModeId::Simulation;
  return links_.runtime.pipeline_service()->mode();
}

CanvasToolsController::CanvasToolsController(Links links) : links_(std::move(links)) {}

// The context is a snapshot of borrowed pointers and is rebuilt for each event, draw or release.
// The callbacks capture this controller, so a context must not outlive it.
ToolContext CanvasToolsController::make_context() {
  ToolContext ctx{links_.runtime.registry(), links_.runtime.history()};
  const std::array<float, 2> window = links_.window_size();
  ViewportViewModel* viewport = links_.viewport();
  if (viewport != nullptr) {
    ctx.camera = &viewport->camera;
    const CanvasRect& r = viewport->canvas_rect;
    // A canvas rectangle without a size yet falls back to the window's, which keeps the dimensions
    // usable for projection.
    ctx.viewport_width = r.width > 0.0F ? r.width : window[0];
    ctx.viewport_height = r.height > 0.0F ? r.height : window[1];
    ctx.viewport_x = r.x;
    ctx.viewport_y = r.y;
  } else {
    ctx.camera = links_.fallback_camera();
    ctx.viewport_width = window[0];
    ctx.viewport_height = window[1];
  }
  ctx.view_settings = &links_.runtime.document().grid;
  ctx.guide_snap = &guide_snap_flag_;
  ctx.guides = &guides_;
  ctx.profiles = links_.runtime.profile_library();
  // Copied when the context is built: a press of Space shows up in pan_mode from the next event
  // on.
  ctx.pan_mode = pan_key_held_;
  ctx.edit_scope =
      workspace() == kv::runtime::ModeId::Simulation ? kEditScopeSimulation : kEditScopeLive;
  ctx.steps = viewport;
  if (viewport != nullptr) {
    // While playback is paused, tools work on the frame at the playhead, the one frozen on screen.
    // If there is none, the scan stream's current frame is used instead.
    const CanvasFrame* frozen =
        viewport->frames.paused() ? viewport->frames.frame_at_playhead() : nullptr;
    if (frozen != nullptr && frozen->frame) {
      ctx.frame = frozen->frame.get();
    } else if (links_.runtime.scan_stream()) {
      ctx.frame = links_.runtime.scan_stream()->current();
    }
    if (ctx.frame != nullptr) {
      // Kept in a member because the context stores its address and is returned from this
      // function; a local would leave that pointer dangling.
      context_profile_ = links_.runtime.pipeline() ? links_.runtime.pipeline()->profile()
                                                   : links_.runtime.config().profile;
      ctx.device_profile = &context_profile_;
    }
    ctx.sensor_pose = viewport->primary_sensor_transform();
  } else {
    ctx.sensor_pose = find_primary_sensor_pose(links_.runtime.registry());
  }
  CanvasToolsController* tools = this;
  // One entry point for tools after they change the scene: it holds the animation, marks both the
  // document and the scene provider dirty and refreshes the detection settings. A tool that
  // skipped it would leave these behind the scene.
  ctx.on_scene_changed = [tools] {
    EditorRuntime& runtime = tools->links_.runtime;
    hold_animation_for_canvas_edit(tools->links_.playback());
    if (runtime.document_service()) runtime.document_service()->mark_dirty();
    if (runtime.scene_provider()) runtime.scene_provider()->mark_dirty();
    runtime.refresh_detection_config();
  };
  ctx.on_entity_transformed = [tools](kv::ecs::Entity e) {
    EditorRuntime& runtime = tools->links_.runtime;
    finish_canvas_transform(tools->links_.playback(), tools->links_.animation(), runtime.playback(),
                            runtime.registry(), e);
  };
  ctx.set_tool_mode = [tools](ToolMode mode) { tools->set_mode(mode); };
  ctx.begin_text_edit = [tools](kv::ecs::Entity e, TextEditKind kind) {
    tools->begin_text_edit(e, kind);
  };
  // Canvas actions, context menu and overlays: the select tool's right click asks for the menu.
  ctx.show_readout = [tools](float x, float y, kv::core::Vec2 world) {
    if (CanvasActions* actions = tools->links_.canvas_actions()) actions->request_menu(x, y, world);
  };
  return ctx;
}

// Switches tools in a fixed order: close the text edit, clear the hover marks, end the old
// gesture, then swap. The first two come before the early return, so choosing the tool already
// active still commits an open note.
void CanvasToolsController::set_mode(ToolMode mode) {
  commit_text_edit();
  // Rain and fog regions exist only in Simulation; elsewhere the request becomes select. This is
  // settled before last_tool_ is written, so the refused mode is not remembered.
  if (workspace() != kv::runtime::ModeId::Simulation &&
      (mode == ToolMode::rain_region || mode == ToolMode::fog_region)) {
    mode = ToolMode::select;
  }
  links_.runtime.registry().clear<kv::scene::Hovered>();
  if (active_tool_ && active_tool_->mode() == mode) return;
  last_tool_[static_cast<std::size_t>(tool_category(mode))] = mode;
  // A select gesture in progress would leave its live changes outside the history: end it as
  // its button's release would.
  if (active_tool_ && active_tool_->mode() == ToolMode::select) release_held_buttons();
  // The new tool carries on no gesture of the old one.
  end_gesture_hold_();
  // The old tool is moved out, not destroyed, since the call may have come from one of its own
  // handlers. With a depth of 0 no handler is running and the retired list is emptied at once.
  auto previous = std::move(active_tool_);
  active_tool_ = make_tool(mode);
  // A tool may ask for the switch from inside its own handler: it is destroyed once the
  // handler has returned.
  if (previous) retired_tools_.push_back(std::move(previous));
  if (tool_call_depth_ == 0) retired_tools_.clear();
  // The cursor link may be empty, and SDL can set a cursor only once its video part is up, so a
  // run without a window skips this.
  if (WindowCursors* cursors = links_.cursors ? links_.cursors() : nullptr;
      cursors != nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    SDL_SetCursor(mode == ToolMode::select ? cursors->arrow() : cursors->crosshair());
  }
}

// Ends a gesture by sending the active tool a release for every canvas button still held, at the
// last known pointer position. It must run while the old tool is still active, which is why
// set_mode calls it before the swap.
void CanvasToolsController::release_held_buttons() {
  if (!active_tool_) return;
  const auto& pressed = links_.arbiter.pressed_on_canvas();
  for (std::size_t i = 0; i < pressed.size(); ++i) {
    if (!pressed[i]) continue;
    // SDL numbers buttons from 1, the pressed list from 0: index 0 is the left button, 1.
    const SDL_Event up =
        button_up_event(static_cast<std::uint8_t>(i + 1), last_pointer_.x, last_pointer_.y);
    auto ctx = make_context();
    // The raised depth keeps the tool alive if its release handler asks for another mode. A tool
    // retired that way waits for a later clearing at depth 0.
    ++tool_call_depth_;
    active_tool_->on_mouse_up(up.button, ctx);
    --tool_call_depth_;
  }
}

// The first call for a group brings back the tool last used in it; a repeated call, with a tool of
// that group already active, steps to the next one.
void CanvasToolsController::activate_group(ToolCategory group) {
  const auto g = static_cast<int>(group);
  // Guards the last_tool_ index below against a value cast from outside the enum.
  if (g < 0 || g > 5) return;
  const auto ws = workspace();
  // Proxy mode allows the selection group alone; obstacles and atmosphere further need Simulation.
  // A refused group leaves the active tool as it is.
  if (ws == kv::runtime::ModeId::Proxy && group != ToolCategory::selection) return;
  if ((group == ToolCategory::obstacles || group == ToolCategory::atmosphere) &&
      ws != kv::runtime::ModeId::Simulation) {
    return;
  }
  const auto tools = tools_in_category(group);
  ToolMode chosen = last_tool_[static_cast<std::size_t>(g)];
  if (active_tool_ && tool_category(active_tool_->mode()) == group && tools.size() > 1) {
    for (std::size_t i = 0; i < tools.size(); ++i) {
      // Wraps at the end: with three tools and the last one active, (2 + 1) % 3 gives 0, the
      // first.
      if (tools[i] == active_tool_->mode()) chosen = tools[(i + 1) % tools.size()];
    }
  }
  set_mode(chosen);
}

// Rebuilds the Selected marks from nothing, then gives the selection service the same list, so
// that scene and service agree.
void CanvasToolsController::select_all() {
  links_.runtime.registry().clear<kv::scene::Selected>();
  std::vector<std::uint64_t> list;
  const bool simulation = workspace() == kv::runtime::ModeId::Simulation;
  if (const auto* pool = links_.runtime.registry().find_pool<kv::scene::Selectable>()) {
    const auto entities = pool->entities();
    for (const kv::ecs::Entity e : entities) {
      // Outside Simulation only lidar sensors and detection areas can be selected; other
      // selectable entities are left unmarked.
      if (!simulation && !links_.runtime.registry().has<kv::scene::LidarSensor>(e) &&
          !links_.runtime.registry().has<kv::scene::DetectionArea>(e)) {
        continue;
      }
      links_.runtime.registry().emplace<kv::scene::Selected>(e);
      list.push_back(e);
    }
  }
  if (links_.runtime.selection() && links_.runtime.selection()->selection() != list)
    links_.runtime.selection()->set_selection(std::move(list));
}

// Carries the scene's Selected marks over to the selection service, the direction needed after a
// tool has changed the marks itself.
void CanvasToolsController::sync_selection_from_scene() {
  SelectionServiceImpl* selection = links_.runtime.selection();
  if (selection == nullptr) return;
  std::vector<std::uint64_t> ids;
  if (const auto* pool = links_.runtime.registry().find_pool<kv::scene::Selected>()) {
    ids.reserve(pool->entities().size());
    for (const auto entity : pool->entities()) ids.push_back(static_cast<std::uint64_t>(entity));
  }
  // Pool order depends on how the marks were added. Sorting gives one order per set of entities,
  // so the same selection made in another order does not look like a change.
  std::sort(ids.begin(), ids.end());
  if (ids == selection->selection()) return;
  // Replaces and emits only when the contents differ.
  selection->set_selection(std::move(ids));
}

// Clears what would otherwise wait for input that now goes to another window.
void CanvasToolsController::on_focus_lost() {
  // The tool never sees the releases of buttons let go elsewhere: a select gesture ends here as
  // a release would end it.
  if (active_tool_ && active_tool_->mode() == ToolMode::select) release_held_buttons();
  end_gesture_hold_();
  // The release of Space may never arrive here; left set, the flag would keep the canvas in pan
  // mode after the focus returns.
  pan_key_held_ = false;
}

void CanvasToolsController::end_gesture_hold_() {
  // The playback link may be unset, in which case null is passed in place of the coordinator.
  end_canvas_edit_hold(links_.playback ? links_.playback() : nullptr, links_.runtime.playback());
}

// ---- in-place text editor ----------------------------------------------------------------

void CanvasToolsController::begin_text_edit(kv::ecs::Entity e, TextEditKind kind) {
  // Entities without a text label are ignored, since the edit copies the label's content as its
  // starting text.
  if (e == kToolNoEntity || !links_.runtime.registry().has<kv::scene::TextLabel>(e)) return;
  // There is one edit at a time: an open one is committed before its state is overwritten, or its
  // typed text would be lost.
  if (inline_edit_.entity != kToolNoEntity) commit_text_edit();
  inline_edit_.entity = e;
  inline_edit_.text = links_.runtime.registry().get<kv::scene::TextLabel>(e).content;
  // The starting text is kept apart from the edited one; commit_text_edit passes both on, as the
  // old and new sides of the history command.
  inline_edit_.before = inline_edit_.text;
  inline_edit_.kind = kind;
  // No box has been drawn yet, so its place is unknown; text_edit_blocks_click blocks every click
  // until draw_text_editor fills it in.
  inline_edit_.rect_valid = false;
  inline_edit_.focus_pending = true;
}

// Does nothing without an open edit, so callers such as set_mode and the save hook call it
// unconditionally.
void CanvasToolsController::commit_text_edit() {
  if (inline_edit_.entity == kToolNoEntity) return;
  const kv::ecs::Entity e = inline_edit_.entity;
  const TextEditKind kind = inline_edit_.kind;
  std::string text = std::move(inline_edit_.text);
  std::string before = std::move(inline_edit_.before);
  // The state is emptied before any scene change below, so a nested call finds no edit and returns
  // instead of committing twice. The texts were moved out first for the same reason.
  inline_edit_ = InlineTextEdit{};
  kv::ecs::Registry& registry = links_.runtime.registry();
  // A note being placed is finished by the placement code, which gets the history too; an edit of
  // an existing note becomes a command here.
  if (kind == TextEditKind::placing) {
    finish_text_placement(registry, links_.runtime.history(), e, std::move(text));
    return;
  }
  // Through the history, which marks the document modified: an undo takes the typed text back
  // as it does the inspector's, and an undo of an emptied note's removal brings it back whole.
  links_.runtime.history().execute(
      note_text_edit(registry, e, std::move(before), std::move(text), "Edit annotation text"),
      registry);
}

// Runs once per GUI frame while an edit is open. It draws the box at the note, records its
// rectangle for click tests and decides whether the edit ends; the commit itself waits until the
// window is closed.
void CanvasToolsController::draw_text_editor() {
  if (inline_edit_.entity == kToolNoEntity || ImGui::GetCurrentContext() == nullptr) return;
  const kv::ecs::Entity e = inline_edit_.entity;
  if (!links_.runtime.registry().has<kv::scene::TextLabel>(e)) {
    // Deleted meanwhile: nothing is written, and a new note without its label is not kept.
    commit_text_edit();
    return;
  }
  const float size = links_.runtime.registry().has<kv::scene::AnnotationStyle>(e)
                         ? links_.runtime.registry().get<kv::scene::AnnotationStyle>(e).font_pt
                         : kInlineDefaultFont;
  auto ctx = make_context();
  kv::core::Vec2 at{ctx.viewport_x, ctx.viewport_y};
  // Camera coordinates are relative to the canvas, GUI windows to the screen, so the canvas origin
  // is added. A note without a transform gets its box at the canvas corner.
  if (links_.runtime.registry().has<kv::scene::Transform2D>(e) && ctx.camera != nullptr) {
    const auto& t = links_.runtime.registry().get<kv::scene::Transform2D>(e);
    const auto s = ctx.camera->world_to_screen({t.x, t.y}, ctx.viewport_width, ctx.viewport_height);
    at = {at.x + s.x, at.y + s.y};
  }
  // Remembered because the flag is cleared below. The click that opened the editor can still count
  // as a click in this first frame and would close the box at once.
  const bool focus_was_pending = inline_edit_.focus_pending;
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y), ImGuiCond_Always, ImVec2(0.0F, 0.0F));
  if (focus_was_pending) ImGui::SetNextWindowFocus();
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
  bool commit = false;
  bool switch_to_select = false;
  if (ImGui::Begin("##InlineTextEditor", nullptr, flags)) {
    if (inline_edit_.focus_pending) {
      ImGui::SetKeyboardFocusHere();
      inline_edit_.focus_pending = false;
    }
    // The whole text is edited, however long: the field grows its buffer as it needs.
    ui::string_text_area("##content", inline_edit_.text, ImVec2(12.0F * size, 4.0F * size),
                         ImGuiInputTextFlags_AllowTabInput);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    // Read back after the field is laid out, since the window sizes itself to its content.
    inline_edit_.rect = {pos.x, pos.y, wsize.x, wsize.y};
    inline_edit_.rect_valid = true;
    // Escape keeps the typed text: it commits and leaves the tool as it is. A left click outside
    // the box commits as well and goes back to select.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
      commit = true;
    } else if (!focus_was_pending && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
               !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
      commit = true;
      switch_to_select = true;
    }
  }
  // Dear ImGui wants End after Begin even when Begin returned false, so this stands outside the
  // block.
  ImGui::End();
  if (switch_to_select) {
    set_mode(ToolMode::select);  // commits first
  } else if (commit) {
    commit_text_edit();
  }
}

// True when a click falls outside the open box. The edges count as inside: for a box at x 100 with
// width 168, x = 268 passes and 269 is blocked.
bool CanvasToolsController::text_edit_blocks_click(float x, float y) const {
  if (inline_edit_.entity == kToolNoEntity) return false;
  if (!inline_edit_.rect_valid) return true;
  const auto& r = inline_edit_.rect;
  return !(x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height);
}

// ---- registration and boot ------------------------------------------------------------------

void CanvasToolsController::attach_to_document() {
  if (links_.runtime.document_service()) {
    // The guides belong to the project: loaded with it, written back before each save.
    document_connections_[0] =
        links_.runtime.document_service()->document_replaced().connect([this] {
          guides_.vertical = links_.runtime.document().vertical_guides;
          guides_.horizontal = links_.runtime.document().horizontal_guides;
          gesture_.reset();
          // The note being edited went with the old scene, and the new one numbers its
          // entities from 0 again: the edit must not go on over one of them.
          inline_edit_ = InlineTextEdit{};
        });
    document_connections_[1] = links_.runtime.document_service()->before_save().connect([this] {
      // The file holds what the person sees: the text in the box, never a note still waiting
      // for its first text.
      commit_text_edit();
      // The lists edited on the canvas are this controller's own copies; without writing them
      // back, guides changed since loading would be missing from the file.
      links_.runtime.document().vertical_guides = guides_.vertical;
      links_.runtime.document().horizontal_guides = guides_.horizontal;
    });
  }
}

// Starts on the select tool, then restores the remembered tool of four groups without activating
// any. fill_prefs writes the same four back.
void CanvasToolsController::load(const EditorPrefs& prefs) {
  set_mode(ToolMode::select);
  const auto remember = [this](ToolCategory category, ToolMode mode) {
    // A stored mode from the wrong group is dropped. Without this test, "measurement" saved as the
    // last obstacle tool would make the obstacle group open the measurement tool.
    if (tool_category(mode) == category) last_tool_[static_cast<std::size_t>(category)] = mode;
  };
  remember(ToolCategory::obstacles, prefs.tools_last_obstacle);
  remember(ToolCategory::detections, prefs.tools_last_detection);
  remember(ToolCategory::atmosphere, prefs.tools_last_atmosphere);
  remember(ToolCategory::annotations, prefs.tools_last_annotation);
}

void CanvasToolsController::fill_prefs(EditorPrefs& p) const {
  p.tools_last_obstacle = last_tool_[static_cast<std::size_t>(ToolCategory::obstacles)];
  p.tools_last_detection = last_tool_[static_cast<std::size_t>(ToolCategory::detections)];
  p.tools_last_atmosphere = last_tool_[static_cast<std::size_t>(ToolCategory::atmosphere)];
  p.tools_last_annotation = last_tool_[static_cast<std::size_t>(ToolCategory::annotations)];
}

void CanvasToolsController::draw_tool_preview(LineList& lines, LineList& triangles) {
  if (!active_tool_ || !links_.runtime.pipeline()) return;
  const auto ctx = make_context();
  active_tool_->draw_preview(ctx, lines, triangles);
}

// Draws the tool's preview, then the guides and finally the guide being pulled from a ruler, all
// in world coordinates.
void CanvasToolsController::draw_overlay(LineList& lines, LineList& triangles) {
  draw_tool_preview(lines, triangles);
  const ViewportViewModel* viewport = links_.viewport();
  if (viewport == nullptr) return;
  const CanvasRect& r = viewport->canvas_rect;
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones, before the camera conversion uses it.
  if (!(r.width > 0.0F) || !(r.height > 0.0F)) return;
  const CanvasCamera& camera = viewport->camera;
  // The two canvas corners in world units bound the guide lines, so they span the visible area at
  // any pan and zoom.
  const kv::core::Vec2 top_left = camera.screen_to_world({0.0F, 0.0F}, r.width, r.height);
  const kv::core::Vec2 bottom_right =
      camera.screen_to_world({r.width, r.height}, r.width, r.height);
  const PackedColor color = canvas_palette().guide;
  const auto across = [&](float y) { lines.add_line({top_left.x, y}, {bottom_right.x, y}, color); };
  const auto down = [&](float x) { lines.add_line({x, top_left.y}, {x, bottom_right.y}, color); };
  for (const float y : guides_.horizontal) across(y);
  for (const float x : guides_.vertical) down(x);
  if (gesture_.ruler_spawn.state == RulerSpawnState::none || ImGui::GetCurrentContext() == nullptr)
    return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The pending guide shows only while the pointer is over the canvas; on the ruler itself nothing
  // is drawn, just as a release there adds nothing.
  const bool over =
      mouse.x >= r.x && mouse.x < r.x + r.width && mouse.y >= r.y && mouse.y < r.y + r.height;
  if (!over) return;
  // The top ruler spawns a horizontal guide, the left one a vertical guide.
  if (gesture_.ruler_spawn.state == RulerSpawnState::from_top_ruler) {
    across(gesture_.ruler_spawn.y);
  } else {
    down(gesture_.ruler_spawn.x);
  }
}

// ---- canvas input ---------------------------------------------------------------------------

void CanvasToolsController::handle_input(const SDL_Event& event) {
  // The depth count brackets the whole routing, so a tool that switches modes in its handler is
  // retired, not destroyed, until the outermost call has finished.
  ToolContext ctx = make_context();
  ++tool_call_depth_;
  route_event(event, ctx);
  --tool_call_depth_;
  if (tool_call_depth_ == 0) retired_tools_.clear();
  // The animation is held for one gesture, which ends when the last canvas button is let go,
  // whatever the gesture did (a reshaped line, nothing at all).
  if (event.type == SDL_MOUSEBUTTONUP && !links_.arbiter.any_pressed()) end_gesture_hold_();
}

// Tells the controller that a press was taken by something other than the tool, so the next press
// of that button starts a new run of clicks. Buttons without an index are ignored.
void CanvasToolsController::press_went_elsewhere(std::uint8_t button) {
  const int index = pointer_button_index(button);
  if (index >= 0) tool_took_last_press_[static_cast<std::size_t>(index)] = false;
}

// True from a press to its release for a ruler pull, a guide move or any button pressed on the
// canvas.
bool CanvasToolsController::gesture_held() const {
  return gesture_.ruler_spawn.state != RulerSpawnState::none ||
         gesture_.guide_drag.state != GuideDragState::none || links_.arbiter.any_pressed();
}

// Picks one receiver for each event. A ruler or guide gesture in progress takes motion and release
// before the tool sees them, and a press is offered to rulers and guides first.
void CanvasToolsController::route_event(const SDL_Event& event, ToolContext& ctx) {
  const CanvasCamera& camera = ctx.camera_or_default();
  const ViewportViewModel* viewport = links_.viewport();
  const float left = viewport != nullptr ? viewport->canvas_rect.x : 0.0F;
  const float top = viewport != nullptr ? viewport->canvas_rect.y : 0.0F;
  const float width = viewport != nullptr ? viewport->canvas_rect.width : 0.0F;
  const float height = viewport != nullptr ? viewport->canvas_rect.height : 0.0F;
  // Half the visible height in world units. At zoom 1 on an 800 x 600 canvas it is 6, so the view
  // reaches 6 up and down and 8 left and right of the pan point.
  const float k = 6.0F / camera.zoom;
  const auto world_of = [&](float x, float y) -> kv::core::Vec2 {
    // Without a canvas size the formula below would divide by zero; the view's centre is returned
    // instead.
    if (!(width > 0.0F) || !(height > 0.0F)) return {camera.pan_x, camera.pan_y};
    return {(width / height) * k * ((x - left) / width * 2.0F - 1.0F) + camera.pan_x,
            (1.0F - (y - top) / height * 2.0F) * k + camera.pan_y};
  };
  const auto in_top_ruler = [&](float x, float y) {
    return left <= x && x <= left + width && top - kRulerBand <= y && y <= top;
  };
  const auto in_left_ruler = [&](float x, float y) {
    return left - kRulerBand <= x && x <= left && top <= y && y <= top + height;
  };
  // The pick distance in world units: for a height of 600, 6 * 12 / 600 = 0.12 at zoom 1 and 0.06
  // at zoom 2, which is 6 pixels in both cases.
  const float tolerance = height > 0.0F ? kGuidePickPx * (2.0F * k / height) : kGuidePickPx;
  struct Near {
    GuideDragState axis = GuideDragState::none;
    std::size_t index = 0;
  };
  const auto near_guide = [&](kv::core::Vec2 w) {
    // Vertical guides are tried first and so win where two guides cross.
    if (const auto i = find_nearest_guide(guides_.vertical, w.x, tolerance)) {
      return Near{GuideDragState::vertical_guide, *i};
    }
    if (const auto i = find_nearest_guide(guides_.horizontal, w.y, tolerance)) {
      return Near{GuideDragState::horizontal_guide, *i};
    }
    return Near{};
  };
  // This raw pointer stays valid if the handler switches tools, because handle_input has raised
  // the depth and the old tool is only retired.
  ITool* tool = active_tool_.get();

  switch (event.type) {
    case SDL_KEYDOWN: {
      // Keys belong to the text box while a note is edited; otherwise typing a space would start
      // panning and letters could fire shortcuts.
      if (inline_edit_.entity != kToolNoEntity) return;
      const SDL_Keycode key = event.key.keysym.sym;
      // The event's own modifiers: Ctrl+Space is a shortcut, not the pan key.
      const std::uint16_t mods = event.key.keysym.mod;
      if (key == SDLK_SPACE && (mods & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT)) == 0) {
        pan_key_held_ = true;
        return;
      }
      // Shortcuts come before the tool: a key that ran an action ends here. What is left must
      // still pass the gate.
      if (links_.shortcut_key && links_.shortcut_key(event)) return;
      if (!gate_.lets_tool_key_through(static_cast<std::uint32_t>(key))) return;
      if (tool != nullptr) tool->on_key_down(event.key, ctx);
      return;
    }
    case SDL_KEYUP:
      // Unlike the press, the release is taken with any modifiers and during a text edit, so the
      // pan key cannot stick.
      if (event.key.keysym.sym == SDLK_SPACE) pan_key_held_ = false;
      return;
    case SDL_MOUSEMOTION: {
      const float x = static_cast<float>(event.motion.x);
      const float y = static_cast<float>(event.motion.y);
      last_pointer_ = {x, y};
      const auto w = world_of(x, y);
      if (gesture_.ruler_spawn.state != RulerSpawnState::none) {
        gesture_.ruler_spawn.x = w.x;
        gesture_.ruler_spawn.y = w.y;
        return;
      }
      if (gesture_.guide_drag.state != GuideDragState::none) {
        auto& list = gesture_.guide_drag.state == GuideDragState::vertical_guide
                         ? guides_.vertical
                         : guides_.horizontal;
        // The guide follows the pointer directly in the list, without the history; the release
        // turns the whole move into one command.
        if (gesture_.guide_drag.index < list.size()) {
          list[gesture_.guide_drag.index] =
              gesture_.guide_drag.state == GuideDragState::vertical_guide ? w.x : w.y;
        } else {
          gesture_.guide_drag = GuideDrag{};  // the lists changed under the move
        }
        return;
      }
      if (tool != nullptr) tool->on_mouse_move(event.motion, ctx);
      return;
    }
    case SDL_MOUSEBUTTONDOWN: {
      const float x = static_cast<float>(event.button.x);
      const float y = static_cast<float>(event.button.y);
      last_pointer_ = {x, y};
      const auto w = world_of(x, y);
      const int index = pointer_button_index(event.button.button);
      const bool tool_took_last =
          index >= 0 && tool_took_last_press_[static_cast<std::size_t>(index)];
      // Set again below when the tool takes this one.
      press_went_elsewhere(event.button.button);
      if (event.button.button == SDL_BUTTON_LEFT) {
        // The top ruler is tested first, so the canvas corner point, which lies in both bands,
        // starts a horizontal guide.
        if (in_top_ruler(x, y)) {
          gesture_.ruler_spawn = {RulerSpawnState::from_top_ruler, w.x, w.y};
          begin_drag("shell.ruler.spawn.h", x, y);
          return;
        }
        if (in_left_ruler(x, y)) {
          gesture_.ruler_spawn = {RulerSpawnState::from_left_ruler, w.x, w.y};
          begin_drag("shell.ruler.spawn.v", x, y);
          return;
        }
        const Near n = near_guide(w);
        if (n.axis != GuideDragState::none) {
          const bool vertical = n.axis == GuideDragState::vertical_guide;
          const auto& list = vertical ? guides_.vertical : guides_.horizontal;
          // The starting value is stored because the move overwrites the list entry; the release
          // compares against it and a cancel puts it back.
          gesture_.guide_drag = {n.axis, n.index, list[n.index]};
          begin_drag(vertical ? "shell.guide.move.v" : "shell.guide.move.h", x, y);
          return;
        }
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        // A right click on a guide removes it through the history, and the tool does not see the
        // press.
        const Near n = near_guide(w);
        if (n.axis != GuideDragState::none) {
          const bool axis = n.axis == GuideDragState::horizontal_guide;
          const float value = axis ? guides_.horizontal[n.index] : guides_.vertical[n.index];
          links_.runtime.history().execute(
              std::make_unique<RemoveGuideCommand>(&guides_, axis, n.index, value),
              links_.runtime.registry());
          return;
        }
      }
      if (tool == nullptr) return;
      // A copy, so that the click count can be changed without touching the caller's event.
      SDL_MouseButtonEvent press = event.button;
      // A run of clicks goes on for the tool only from a press it took itself: after one on a
      // ruler, a guide or the GUI, however quick and near, this press starts a run.
      if (!tool_took_last && press.clicks > 1) press.clicks = 1;
      if (index >= 0) tool_took_last_press_[static_cast<std::size_t>(index)] = true;
      tool->on_mouse_down(press, ctx);
      return;
    }
    case SDL_MOUSEBUTTONUP: {
      const float x = static_cast<float>(event.button.x);
      const float y = static_cast<float>(event.button.y);
      last_pointer_ = {x, y};
      const auto w = world_of(x, y);
      if (gesture_.ruler_spawn.state != RulerSpawnState::none) {
        const RulerSpawnState state = gesture_.ruler_spawn.state;
        // The gesture is cleared before the command runs, with its state saved above, so anything
        // triggered by the command finds no pull in progress.
        gesture_.ruler_spawn = RulerSpawn{};
        // The pointer must have left the ruler for the canvas side; letting go on the ruler or its
        // edge drops the new guide.
        if (state == RulerSpawnState::from_top_ruler && y > top) {
          links_.runtime.history().execute(std::make_unique<AddGuideCommand>(&guides_, true, w.y),
                                           links_.runtime.registry());
        } else if (state == RulerSpawnState::from_left_ruler && x > left) {
          links_.runtime.history().execute(std::make_unique<AddGuideCommand>(&guides_, false, w.x),
                                           links_.runtime.registry());
        }
        return;
      }
      if (gesture_.guide_drag.state != GuideDragState::none) {
        const GuideDrag drag = gesture_.guide_drag;
        gesture_.guide_drag = GuideDrag{};
        const bool axis = drag.state == GuideDragState::horizontal_guide;
        const auto& list = axis ? guides_.horizontal : guides_.vertical;
        // A list changed under the move (undo, redo, load) ends it without a command.
        if (drag.index >= list.size()) return;
        // Dropping a guide on a ruler removes it, and the command gets its value from before the
        // drag, not the position under the ruler.
        if (in_top_ruler(x, y) || in_left_ruler(x, y)) {
          links_.runtime.history().execute(
              std::make_unique<RemoveGuideCommand>(&guides_, axis, drag.index, drag.start_value),
              links_.runtime.registry());
        } else if (std::fabs(list[drag.index] - drag.start_value) > 1e-4F) {
          // The list already holds the new value, so the command gets both ends, for example 2.0
          // and 2.5. A change of at most 0.0001 records nothing, which keeps a plain click on a
          // guide out of the history.
          links_.runtime.history().execute(
              std::make_unique<MoveGuideCommand>(&guides_, axis, drag.index, drag.start_value,
                                                 list[drag.index]),
              links_.runtime.registry());
        }
        return;
      }
      if (tool != nullptr) tool->on_mouse_up(event.button, ctx);
      return;
    }
    case SDL_MOUSEWHEEL: {
      if (ctx.camera == nullptr) return;
      // The zoom factor is exponential: one step up gives about 1.105 and one down about 0.905,
      // whose product is 1, so opposite steps cancel. The pointer is made relative to the canvas
      // because the zoom is taken about that point.
      const float steps = event.wheel.preciseY;
      ctx.camera->zoom_about(static_cast<float>(event.wheel.mouseX) - left,
                             static_cast<float>(event.wheel.mouseY) - top, std::exp(0.1F * steps),
                             width, height);
      return;
    }
    default:
      return;
  }
}

// Registers a ruler or guide drag with the interaction router. The caller sets gesture_ first,
// since the events fed back through handle_input find the drag there. The callbacks capture this
// controller, which must outlive the interaction.
void CanvasToolsController::begin_drag(const char* id, float x, float y) {
  InteractionRequest request;
  request.id = id;
  request.slot = 0;
  request.start_x = x;
  request.start_y = y;
  request.cursor = ImGuiMouseCursor_ResizeAll;
  request.capture_mouse = true;
  request.drag_threshold = 4.0F;
  request.renew_each_frame = false;
  // Updates are turned into SDL motion events, so a captured drag and ordinary mouse input share
  // the code in route_event.
  request.on_update = [this](InteractionUpdate& u) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = static_cast<Sint32>(u.x);
    motion.motion.y = static_cast<Sint32>(u.y);
    motion.motion.xrel = static_cast<Sint32>(u.dx);
    motion.motion.yrel = static_cast<Sint32>(u.dy);
    handle_input(motion);
  };
  request.on_end = [this](const InteractionEnd& end) {
    handle_input(button_up_event(SDL_BUTTON_LEFT, end.x, end.y));
  };
  // A cancel adds no command: a pending new guide is forgotten, and a moved one returns to its
  // starting value.
  request.on_cancel = [this] {
    if (gesture_.ruler_spawn.state != RulerSpawnState::none) {
      gesture_.ruler_spawn = RulerSpawn{};
      return;
    }
    if (gesture_.guide_drag.state != GuideDragState::none) {
      auto& list = gesture_.guide_drag.state == GuideDragState::vertical_guide ? guides_.vertical
                                                                               : guides_.horizontal;
      // The list may have become shorter during the drag, so the index is checked before the old
      // value is written back.
      if (gesture_.guide_drag.index < list.size())
        list[gesture_.guide_drag.index] = gesture_.guide_drag.start_value;
      gesture_.guide_drag = GuideDrag{};
    }
  };
  // A refusal leaves the gesture to the ordinary motion and release events.
  (void)links_.router.begin(std::move(request));
}

}  // namespace kv::editor
