#pragma once
// The canvas tools as one object: the tool context and the tool switch, the tool groups and
// select-all, the in-place text editor, the rulers' guide spawns and the guides' drags. The
// shell owns it and hands it the canvas's events; everything it reaches outside itself comes
// through Links, read at each call, since the shell makes its window and view models later.

#include <SDL.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/line_list.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/runtime/mode_id.h"
#include "services/signal.h"
#include "settings/editor_prefs.h"
#include "shell/editor_event_loop.h"
#include "tools/tool.h"
#include "tools/tool_context.h"
#include "ui/command_gate.h"
#include "view_models/canvas_camera.h"

namespace kv::editor {

class AnimationPanelViewModel;
class AnimationPlaybackCoordinator;
class CanvasActions;
class EditorRuntime;
class InteractionRouter;
class ViewportViewModel;
class WindowCursors;

class CanvasToolsController {
 public:
  struct Links {
    EditorRuntime& runtime;
    InteractionRouter& router;
    InputArbiter& arbiter;
    // The canvas's view model; null until the services exist.
    std::function<ViewportViewModel*()> viewport;
    // The camera the tools use while there is no viewport model; null before it is placed.
    std::function<CanvasCamera*()> fallback_camera;
    // The window's pixel size; 0 x 0 without a window.
    std::function<std::array<float, 2>()> window_size;
    // The window's pointer shapes; null without a window.
    std::function<WindowCursors*()> cursors;
    std::function<AnimationPlaybackCoordinator*()> playback;
    // The animation panel's model, which auto-keys a transformed entity; null before it exists.
    std::function<AnimationPanelViewModel*()> animation;
    std::function<CanvasActions*()> canvas_actions;
    // A key down the canvas received: true when an action took it.
    std::function<bool(const SDL_Event&)> shortcut_key;
  };

  struct InlineTextEdit {
    kv::ecs::Entity entity = kToolNoEntity;
    std::string text;
    // The label's content when the edit began: what an undo of the edit gives back.
    std::string before;
    TextEditKind kind = TextEditKind::existing;
    CanvasViewportRect rect;
    bool rect_valid = false;
    bool focus_pending = false;
  };
  // The top ruler spawns a horizontal guide, the left one a vertical guide.
  enum class RulerSpawnState : int { none = 0, from_top_ruler = 1, from_left_ruler = 2 };
  struct RulerSpawn {
    RulerSpawnState state = RulerSpawnState::none;
    float x = 0.0F;
    float y = 0.0F;
  };
  enum class GuideDragState : int { none = 0, vertical_guide = 1, horizontal_guide = 2 };
  struct GuideDrag {
    GuideDragState state = GuideDragState::none;
    std::size_t index = 0;
    float start_value = 0.0F;
  };

  explicit CanvasToolsController(Links links);
  CanvasToolsController(const CanvasToolsController&) = delete;
  CanvasToolsController& operator=(const CanvasToolsController&) = delete;

  // "Registering panels": the guides follow the project, loaded with it and written back
  // before each save; a save takes the text being typed in place, a new document ends the edit.
  void attach_to_document();
  // "Loading workspace": the select tool and the remembered tool of each group.
  void load(const EditorPrefs& prefs);
  void fill_prefs(EditorPrefs& prefs) const;

  ToolContext make_context();
  void set_mode(ToolMode mode);
  // The group's remembered tool, or its next tool when the group is already active.
  void activate_group(ToolCategory group);
  void select_all();
  // The scene's Selected entities, ascending, become the selection when they differ.
  void sync_selection_from_scene();

  // One event the arbitration gave to the canvas: shortcuts, rulers and guides, the wheel,
  // then the active tool.
  void handle_input(const SDL_Event& event);
  // A press of this SDL button went elsewhere (the GUI, or nowhere): the tool's next press of
  // it starts a run of clicks.
  void press_went_elsewhere(std::uint8_t button);
  // A mouse button holds a canvas gesture: a tool's press, a ruler spawn, a guide move.
  bool gesture_held() const;
  // Closed while a gesture is held: what the shortcuts, the menu, the palette and the tool's
  // keys run passes it.
  const CommandGate& command_gate() const { return gate_; }
  // The window lost the focus: a select gesture ends as its release would, the pan key is up.
  void on_focus_lost();
  // A made-up release of every canvas button still held, at the last pointer position.
  void release_held_buttons();

  void begin_text_edit(kv::ecs::Entity e, TextEditKind kind = TextEditKind::existing);
  // The in-place text editor's window, once per GUI frame while an edit is open.
  void draw_text_editor();
  // Ends the open edit with the text typed: an existing note's change is a step of its own, a
  // new note and its first text are one (an empty one leaves no note and no step).
  void commit_text_edit();
  // True for a left press at (x, y) that ends an open in-place edit instead of reaching the
  // canvas.
  bool text_edit_blocks_click(float x, float y) const;

  // What the canvas draws over the scene: the tool's preview, the ruler guides across the
  // canvas and, while a ruler drag spawns one, the new guide under the pointer.
  void draw_overlay(LineList& lines, LineList& triangles);

  ITool* active_tool() const { return active_tool_.get(); }
  // The active tool's mode; select without one.
  ToolMode mode() const { return active_tool_ ? active_tool_->mode() : ToolMode::select; }
  ToolMode last_tool(ToolCategory category) const {
    return last_tool_[static_cast<std::size_t>(category)];
  }
  const std::array<ToolMode, kToolCategoryCount>& last_tools() const { return last_tool_; }
  const InlineTextEdit& inline_edit() const { return inline_edit_; }
  GuideLists& guides() { return guides_; }
  bool pan_key_held() const { return pan_key_held_; }
  const RulerSpawn& ruler_spawn() const { return gesture_.ruler_spawn; }

 private:
  // A ruler or guide drag under way; ends with its release, a cancel or a new document.
  struct Gesture {
    RulerSpawn ruler_spawn;
    GuideDrag guide_drag;
    void reset() { *this = Gesture{}; }
  };

  kv::runtime::ModeId workspace() const;
  void route_event(const SDL_Event& event, ToolContext& ctx);
  // A canvas gesture is over: the animation it held is applied again from the next move of
  // the playhead.
  void end_gesture_hold_();
  void begin_drag(const char* id, float x, float y);
  void draw_tool_preview(LineList& lines, LineList& triangles);

  Links links_;
  std::unique_ptr<ITool> active_tool_;
  // Replaced tools wait here until the tool call that replaced them has returned.
  std::vector<std::unique_ptr<ITool>> retired_tools_;
  int tool_call_depth_ = 0;
  std::array<ToolMode, kToolCategoryCount> last_tool_{
      ToolMode::select,      ToolMode::obstacle_rect, ToolMode::detection_rect,
      ToolMode::measurement, ToolMode::rain_region,   ToolMode::annotation_rect};
  InlineTextEdit inline_edit_;
  bool guide_snap_flag_ = false;  // only its address is handed to the tools
  GuideLists guides_;
  bool pan_key_held_ = false;
  Gesture gesture_;
  CommandGate gate_{[this] { return gesture_held(); }};
  kv::core::Vec2 last_pointer_;
  // Per button (1 to 5): whether the last press went to the active tool.
  std::array<bool, 5> tool_took_last_press_{};
  // The profile a tool context points at, copied from the pipeline when asked.
  kv::devices::DeviceProfile context_profile_;
  std::array<Connection, 2> document_connections_;
};

}  // namespace kv::editor
