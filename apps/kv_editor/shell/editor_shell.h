#pragma once
// The editor's window over its runtime: owns the EditorRuntime (threads, pipeline, server,
// services, coordinators; runtime/editor_runtime.h) and adds the window, the GUI context, the
// frame and the panels. run() opens the window, runs the boot stages, then the event loop until
// a close request (once unsaved changes were answered for), SIGINT or SIGTERM, and saves the
// settings; the destructor runs the runtime's teardown, into which the shell's panels and view
// models hook, and closes the window last.
//
// What the shell holds lives in feature objects, each declared in its own header:
//   ServiceViews           service_views.h       the views built over the runtime's services
//   PanelViewModels        panel_view_models.h   the view models the panels read
//   CanvasToolsController  canvas_tools_controller.h   the canvas tools, fed the canvas's events
//   EditorFrameState       editor_frame.h        what the frame keeps between frames
//   EditorGraphics         editor_graphics.h     the window, the renderer and the GUI back end
//
// Files, by boot stage and feature:
//   editor_shell.cpp                  construction, the runtime's hooks and sinks, the stages
//   editor_shell_workspace.cpp        "Loading workspace…", the system settings, the range
//   editor_shell_registration.cpp     "Registering panels…": view models, actions, panels
//   editor_shell_loop.cpp             the window, the event loop and its tick
//   editor_shell_frame.cpp            one frame: chrome, layout, modals, palette, pills
//   editor_shell_frame_canvas.cpp     the canvas at the end of the frame
//   editor_shell_chrome.cpp           toolbar, left strip, tool strip, menu bar wiring
//   editor_shell_left_pane.cpp        the left pane's views
//   editor_shell_status.cpp           status bar, contextual pane, splash, performance HUD
//   editor_shell_scan_views.cpp       the right pane's scan views and step statistics
//   editor_shell_replay_panels.cpp    replay, proxy and timing panes, animation playback
//   editor_shell_scene_editing.cpp    outliner and inspector
//   editor_shell_canvas_overlays.cpp  canvas actions and keying
//   editor_shell_settings_panels.cpp, editor_shell_simulation_panel.cpp,
//   editor_shell_transformers.cpp, editor_shell_connection_panels.cpp   one pane each
//   editor_shell_lua.cpp              the Lua rows' slots
//   editor_shell_update.cpp           the update check in the About dialog and the banner
//   editor_shell_shutdown.cpp         settings at exit, teardown
//
// The tests reach the stages and the feature objects through EditorShellAccess
// (shell/tests/editor_shell_access.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/ecs/entity.h"
#include "kv/runtime/mode_id.h"
#include "platform/click_count.h"
#include "platform/win_message_router.h"
#include "services/left_pane_view.h"
#include "settings/panel_layout.h"
#include "shell/editor_event_loop.h"
#include "shell/interaction_router.h"
#include "shell/panel_registry.h"
#include "ui/display_density.h"
#include "ui/editor_actions.h"
#include "ui/modal_pass.h"
#include "ui/theme.h"
#include "view_models/canvas_camera.h"

union SDL_Event;

namespace kv::devices {
struct DeviceProfile;
}
namespace kv::scene {
struct GridSettings;
}

namespace kv::editor {

class CanvasToolsController;
class EditorRuntime;
class EditorShellAccess;
class IFileDialogBackend;
class ServiceViews;
struct CanvasFrame;
struct CanvasRect;
struct EditorConfig;
struct EditorFrameState;
struct EditorGraphics;
struct EditorPrefs;
struct LeftIconStripFlags;
struct PanelViewModels;
struct RuntimeHooks;
struct SplashLogo;
namespace shell {
class TaskbarController;
struct SystemSettingsSnapshot;
}  // namespace shell

class EditorShell {
 public:
  explicit EditorShell(EditorConfig config);
  // Runs the runtime's teardown with the shell's hooks (shutdown_), then releases the members.
  ~EditorShell();

  EditorShell(const EditorShell&) = delete;
  EditorShell& operator=(const EditorShell&) = delete;
  EditorShell(EditorShell&&) = delete;
  EditorShell& operator=(EditorShell&&) = delete;

  // The editor's life after construction; 0 after a normal quit, 1 when the window or the
  // renderer could not start.
  int run();

 private:
  friend class EditorShellAccess;

  // ---- Construction and the stages (editor_shell.cpp) ----
  // Where the runtime shows the window title, the taskbar badge and the update banner.
  struct RuntimeSinks;
  // The runtime's hooks into the shell.
  RuntimeHooks make_runtime_hooks_();
  // Runs the first `count` (0..3) windowless boot stages that have not run yet: pipeline,
  // services, network (the runtime's), each followed by what the shell builds over it. run()
  // calls it with 3.
  void boot_(int count);
  // The window's and the panels' keys of editor_prefs.json (the runtime's save hook).
  void fill_editor_prefs_(EditorPrefs& p) const;
  void shutdown_();

  // ---- "Loading workspace…" (editor_shell_workspace.cpp) ----
  // A system-settings snapshot: the theme follows high contrast and the system's appearance.
  void apply_system_settings_(const shell::SystemSettingsSnapshot& snapshot);
  // The workspace choice, the canvas view preferences, then the start-up file.
  void load_workspace_();
  // The project (".lmx") or recording (".lwr") named on the command line; failures are toasted.
  void load_startup_file_();
  // The maximum range in metres of the scene's only LiDAR sensor; none otherwise.
  std::optional<float> sole_sensor_max_range_m_() const;
  // The view settings the canvas draws with: the open document's grid block.
  kv::scene::GridSettings& canvas_view_settings_();
  // The canvas view keys to save: the live settings, or the loaded ones before they applied.
  void saved_canvas_view_prefs_(EditorPrefs& p) const;

  // ---- The event loop (editor_shell_loop.cpp) ----
  // SDL's event watch: a resize while events are polled.
  static int window_event_watch_(void* user_data, SDL_Event* event);
  // One window event as the loop handles it: GUI feed, router, the shell's own handling,
  // arbitration, then the canvas tools. UI thread only.
  void handle_event_(const SDL_Event& event);
  // The GUI feed, the router, the shell's own handling and the arbitration; true when the
  // event went to the canvas tools.
  bool route_event_(const SDL_Event& event);
  // The window's pixel size changed: drags end, the renderer follows, the scale rule runs.
  void handle_resize_();
  // The window is to close (its close button, the window manager, an installer that was
  // started): the loop ends once unsaved changes were answered for.
  void request_close_();
  // One frame of dt seconds (1/60 when dt is not positive).
  void tick_(float dt);
  // Restored from the preferences when saved, else fitted to the 12 m square at the origin.
  void place_camera_(float pixel_width, float pixel_height);
  // One splash frame before a boot stage; nothing without a logo.
  void show_splash_stage_(const char* stage, float progress);

  // ---- "Registering panels…" (editor_shell_registration.cpp) ----
  // View models, default actions, palette, panels and the layout with its saved sizes, in that
  // order. Runs once; run() calls it after boot_(3).
  void register_panels_stage_();
  // Before that stage only: the file dialogs run on `backend` from now on.
  void use_file_dialog_backend_(std::unique_ptr<IFileDialogBackend> backend);
  void register_view_models_();
  void register_default_shortcuts_();
  void register_palette_commands_();
  void register_panels_();
  void build_default_layout_();
  // The density the panels follow: advanced without its view model.
  ui::DisplayDensity density_() const;
  // A key down the canvas received: true when an action took it.
  bool handle_shortcut_key_(const SDL_Event& event);
  // The animation panel collapsed or expanded: resizes "##split_animation".
  void on_animation_collapsed_(bool collapsed);
  // The animation split dragged across the collapse line flips the panel: true when it did.
  bool follow_animation_split_();
  void on_density_changed_(ui::DisplayDensity density);
  // Saves the layout's split sizes and lets go of every object of the stage.
  void release_panels_();

  // ---- One frame (editor_shell_frame.cpp, editor_shell_frame_canvas.cpp) ----
  // One frame of the editor, dt in seconds; ends the GUI frame. UI thread only.
  void frame(float dt);
  // What a frame takes from the other threads and moves on in time (scans, recorders, detection
  // outputs, dialogs, animation playback, the simulation's scene), drawing nothing: each frame
  // runs it first, and the loop runs it alone while the window shows nothing.
  void advance_frame_state_(float dt);
  // The shell's part of a workspace switch (the runtime's hook): the left strip and pane and
  // the contextual tab.
  void follow_workspace_(kv::runtime::ModeId workspace);
  kv::runtime::ModeId current_workspace_() const;
  bool workspace_live_() const;
  void record_viewport_history_();
  // The canvas in a box whose top-left corner holds the rulers' corner, and the rulers.
  void place_canvas_(float x, float y, float width, float height, bool rulers_need_size);
  void update_hover_world_(float window_width, float window_height);
  // The frame's modals, after every other window: the panels' (`panel_modals`), then the
  // shell's own and the in-app file picker.
  void draw_frame_modals_(ui::ModalPass& panel_modals);
  void draw_command_palette_();
  void draw_pid_graph_();
  void run_viewport_pill_();
  void draw_exit_pill_(bool allowed, float dt);
  // The layout's bar between two panes, dragged through the interaction router.
  bool run_layout_splitter_(LayoutSplit& split, LayoutRect bar, float upper, float reset);
  // The canvas into the renderer's view 0 at the viewport model's rectangle.
  void render_viewport_();
  void push_sensor_pose_();
  void record_ground_truth_pulses_(double now);

  // ---- Editor chrome (editor_shell_chrome.cpp) ----
  void configure_menu_bar_();
  void draw_top_toolbar_(float banner_height);
  // The left strip at (0, top); a click opens its pane.
  void draw_left_icon_strip_(float top, float height);
  LeftIconStripFlags left_icon_strip_flags_() const;
  // The tool strip over the canvas's top-left corner; a pick switches the tool.
  void draw_tool_strip_();
  // What floats over the canvas this frame, for the canvas's read-outs to keep clear of.
  std::vector<CanvasRect> canvas_keep_clear_(bool maximized) const;
  // Whether the chrome keeps the event from the canvas: a press on the tool strip, or Escape
  // while a tool fly-out is shown (else the select tool would clear the selection).
  bool chrome_keeps_event_(const SDL_Event& event) const;

  // ---- The left pane (editor_shell_left_pane.cpp and each pane's file) ----
  // The left pane's body for a view (the left-pane state's `draw`): one table entry a view.
  void draw_left_pane_view_(LeftPaneView view);
  void draw_scene_view_();
  void draw_simulation_view_();
  void draw_transformers_view_();
  void draw_player_view_();
  void draw_connection_view_();
  void draw_proxy_connection_view_();
  void draw_raw_recorder_view_();
  void draw_server_view_();
  void draw_server_diagnostics_();
  void draw_data_recorder_view_();
  void draw_settings_view_();
  void draw_io_console_view_();

  // ---- The right pane, status bar and HUD (editor_shell_status.cpp, _scan_views.cpp) ----
  // Hands the status panels and the contextual view the services; after the view models.
  void wire_status_panels_();
  // The right pane's body: the proxy workspace's pane, else the contextual view.
  void draw_contextual_pane_();
  // The performance HUD over the frame times, with the renderer's figures when it keeps them.
  void draw_perf_hud_();
  // Gives the contextual view the scan views' drawing calls; after wire_status_panels_.
  void wire_scan_views_();
  // Feeds the scan stream's current frame to the step statistics unless they are paused or
  // track nothing.
  void ingest_step_stats_();
  void save_canvas_frame_csv_(const kv::devices::DeviceProfile& profile, const CanvasFrame& held);
  void apply_scan_views_prefs_();
  void fill_scan_views_prefs_(EditorPrefs& prefs) const;

  // ---- Feature wiring, one file each ----
  // Replay, proxy and timing (editor_shell_replay_panels.cpp).
  void make_replay_timing_models_();
  // Gives the contextual view its replay and timing tabs; after the view models.
  void wire_replay_timing_views_();
  // Wall-clock playback, then the active animation applied when the playhead moved.
  void tick_animation_playback_(float dt);
  // Settings, Simulation and Transformers panes.
  void make_settings_view_model_();
  void make_simulation_panel_();
  void make_transformer_chain_state_();
  // Canvas actions (editor_shell_canvas_overlays.cpp): their auto-key hook, the keying request
  // and the clipboard's reset on a new document; after the view models.
  void wire_canvas_actions_();
  // Keys one property of the entity at the playhead when auto-key is on, as a panel edit does.
  void auto_key_property_(kv::ecs::Entity entity, std::uint32_t property_id);
  // The inspector's "Selection" body and the rename reset on a new document; after the models.
  void wire_scene_editing_();
  // The Lua rows' slots into the shell (editor_shell_lua.cpp).
  void install_lua_row_slots_();
  void release_lua_row_slots_();
  // The About dialog's open edge and its update section, once per frame
  // (editor_shell_update.cpp).
  void refresh_about_update_();

  // Closed last, after every thread that might post into the GUI has stopped.
  std::unique_ptr<EditorGraphics> graphics_;
  std::unique_ptr<RuntimeSinks> sinks_;
  // Torn down by shutdown_ while every member of the shell is still there; destroyed after the
  // feature objects below, which hold references to its services.
  std::unique_ptr<EditorRuntime> runtime_;
  ui::Theme theme_;
  bool running_ = false;
  bool text_input_active_ = false;
  // Before the feed: the GUI and the canvas tools see a press with the count it makes.
  ClickCounter click_counter_;
  GuiInputFeed gui_feed_;
  InteractionRouter input_router_;
  InputArbiter arbiter_;
  std::optional<CanvasCamera> camera_;
  shell::WinMessageRouter window_messages_;
  std::unique_ptr<shell::TaskbarController> taskbar_;
  std::unique_ptr<SplashLogo> splash_logo_;
  // Before the objects that point into it.
  std::unique_ptr<EditorFrameState> frame_;
  std::unique_ptr<ServiceViews> views_;
  // Reaches the viewport, the window and the view models through its links, at each call.
  std::unique_ptr<CanvasToolsController> canvas_tools_;

  // "Registering panels…"
  bool panels_registered_ = false;
  std::unique_ptr<PanelViewModels> view_models_;
  ActionRegistry actions_;
  PanelRegistry panels_;
  LayoutNodePtr layout_root_;
  // What maximizing the viewport does to the window; empty: it keeps it on top.
  std::function<void(bool)> window_on_top_hook_;
  // The IO console's 18-bit grid: draws `word` under `id`, true when the user changed it;
  // empty: the panel's own grid.
  using IoBitGrid = std::function<bool(const char* id, std::uint32_t& word)>;
  IoBitGrid io_bit_grid_;

  // "Loading workspace…"
  bool canvas_view_prefs_applied_ = false;
  // What the canvas asks for the sensor's range; installed once the services exist.
  std::function<std::optional<float>()> canvas_range_provider_;
};

}  // namespace kv::editor
