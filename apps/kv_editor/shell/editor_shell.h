#pragma once
// The editor's window over its runtime: owns the EditorRuntime (threads, pipeline, server,
// services, coordinators; runtime/editor_runtime.h) and adds the window, the GUI context, the
// frame and the panels. run() opens the window, runs the boot stages, then the event loop until
// a close request (once unsaved changes were answered for), SIGINT or SIGTERM, and saves the
// settings; the destructor runs the runtime's teardown, into which the shell's panels and view
// models hook, and closes the window last.
//
// Files: editor_shell.cpp (construction, the runtime's hooks, the boot stages),
// editor_shell_services.cpp (the view models over the runtime's services),
// editor_shell_shutdown.cpp (settings at exit, teardown), editor_shell_loop.cpp (the window,
// the event loop and its frame). The canvas tools are their own object
// (canvas_tools_controller.h), fed the events the arbitration gives the canvas.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panels/about_dialog.h"
#include "runtime/editor_runtime.h"
#include "panels/left_icon_strip.h"  // Editor chrome
#include "panels/left_tool_strip.h"  // Editor chrome
#include "panels/splash_screen.h"
#include "panels/status_bar.h"
#include "services/detection_service.h"
#include "services/detection_telemetry.h"
#include "services/document_service.h"
#include "services/file_dialogs.h"
#include "services/gateway_service.h"
#include "services/instance_identity_service.h"
#include "services/io_state_service.h"
#include "services/lua_io_bridge_adapter.h"
#include "services/pipeline_service.h"
#include "services/preferences_store.h"
#include "services/profile_service.h"
#include "services/proxy_service.h"
#include "services/event_recorder_service.h"
#include "services/recording_service.h"
#include "platform/taskbar_controller.h"
#include "platform/taskbar_icons.h"
#include "platform/win_message_router.h"
#include "services/recent_files.h"
#include "services/replay_service.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "services/server_service.h"
#include "services/toast_bus.h"
#include "view_models/unsafe_scripts_view_model.h"
#include "services/window_title.h"
#include "view_models/transformer_chain_state.h"  // Transformer chain panel
#include "settings/editor_prefs.h"
#include "shell/editor_event_loop.h"
#include "shell/editor_graphics.h"
#include "view_models/viewport_view_model.h"
// Scene, properties and animation view models
#include "view_models/animation_panel_view_model.h"
// Animation curve editor
#include "timeline/curve_editor.h"
#include "view_models/properties_view_model.h"
#include "view_models/scene_view_model.h"
#include "shell/editor_startup.h"
#include "canvas/canvas_actions.h"  // Canvas actions, context menu and overlays
#include "view_models/canvas_camera.h"
#include "ui/theme.h"
#include "services/editor_task_queue.h"
// Canvas tools
#include "shell/canvas_tools_controller.h"
#include "shell/interaction_router.h"
#include "tools/tool.h"
// Actions, registration and panels
#include "view_models/connection_view_model.h"
#include "view_models/display_density_view_model.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/proxy_view_model.h"
#include "view_models/server_view_model.h"
#include "settings/panel_layout.h"
#include "ui/editor_actions.h"
#include "shell/editor_panel_state.h"
#include "shell/panel_registry.h"
#include "view_models/contextual_view_model.h"
#include "view_models/data_recorder_view_model.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/replay_navigator_view_model.h"
#include "view_models/replay_project_coordinator.h"
// Proxy, replay and timing panels
#include "view_models/animation_playback_coordinator.h"
#include "view_models/live_timeline_view_model.h"
#include "view_models/step_stats_view_model.h"
// Scan views, exports and step statistics
#include "panels/sensor_info_view.h"
#include "view_models/toolbar_view_model.h"
// Settings and data recorder panels
#include "panels/settings_panel.h"
// Frame composition
#include "canvas/canvas_view_render.h"
#include "shell/editor_frame.h"
// Simulation panel and PID graph
#include "panels/sensor_inspector_panel.h"
// Update hand-off
#include "runtime/update_hand_off.h"

namespace kv::editor {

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

  // One window event as the loop handles it: GUI feed, router, the shell's own handling,
  // arbitration, then the canvas tools. UI thread only.
  void handle_event(const SDL_Event& event);
  bool running() const { return running_; }
  const std::optional<CanvasCamera>& camera() const { return camera_; }
  EditorGraphics* graphics() const { return graphics_.get(); }

  // Runs the first `count` (0..3) windowless boot stages that have not run yet: pipeline,
  // services, network (the runtime's), each followed by what the shell builds over it. run()
  // calls it with 3.
  void boot(int count);

  // The editor without its window: threads, pipeline, server, services and coordinators.
  EditorRuntime& runtime() { return runtime_; }
  const EditorRuntime& runtime() const { return runtime_; }

  const EditorPrefs& prefs() const { return runtime_.editor_prefs(); }
  // The window's taskbar button; made with the window, null without one.
  shell::TaskbarController* taskbar() const { return taskbar_.get(); }
  // Made with the services when a pipeline exists; null without one.
  UnsafeScriptsViewModel* unsafe_scripts() const { return unsafe_scripts_.get(); }

  // Writes the settings files from the live state (the runtime's save_settings, with the
  // window's and the panels' keys through its hooks).
  void save_settings() { runtime_.save_settings(); }

  // The canvas tools: tool switch and groups, select-all, in-place text edit, rulers and guides.
  CanvasToolsController& canvas_tools() { return canvas_tools_; }
  InteractionRouter& interaction_router() { return input_router_; }
  InputArbiter& input_arbiter() { return arbiter_; }

  // The canvas's view model, made with the services; null before.
  ViewportViewModel* viewport() const { return viewport_.get(); }

  // Boot, "Loading workspace…" (editor_shell_workspace.cpp).
  // editor_prefs.json into the runtime's copy; run() does it first.
  void load_prefs() { runtime_.load_editor_prefs(); }
  // The workspace choice, the canvas view preferences, then the start-up file.
  void load_workspace();
  // What the canvas asks for the sensor's range; installed once the services exist.
  const std::function<std::optional<float>()>& canvas_range_provider() const {
    return canvas_range_provider_;
  }
  // The view settings the canvas draws with: the open document's grid block.
  kv::scene::GridSettings& canvas_view_settings();
  // Scene, properties and animation view models: made with the services; the outliner's needs
  // a pipeline and is null without one.
  SceneViewModel* scene_model() const { return scene_model_.get(); }
  PropertiesViewModel* properties_model() const { return properties_model_.get(); }
  AnimationPanelViewModel* animation_model() const { return animation_model_.get(); }
  // Animation curve editor: null until the animation panel view model exists.
  CurveViewState* curve_view() const { return curve_view_.get(); }

 private:
  // Boot, "Loading workspace…".
  // A system-settings snapshot: the theme follows high contrast and the system's appearance.
  void apply_system_settings_(const shell::SystemSettingsSnapshot& snapshot);
  // The project (".lmx") or recording (".lwr") named on the command line; failures are toasted.
  void load_startup_file_();
  // The maximum range in metres of the scene's only LiDAR sensor; none otherwise.
  std::optional<float> sole_sensor_max_range_m_() const;
  IReplayService* startup_replay_service_() const;
  void install_range_provider_();
  // The canvas view keys to save: the live settings, or the loaded ones before they applied.
  void saved_canvas_view_prefs_(EditorPrefs& p) const;
  bool canvas_view_prefs_applied_ = false;
  std::function<std::optional<float>()> canvas_range_provider_;

  // The runtime's hooks into the shell (editor_shell.cpp).
  RuntimeHooks make_runtime_hooks_();
  // Where the runtime's title coordinator sets the window title.
  class WindowTitleSink final : public ITitleSink {
   public:
    explicit WindowTitleSink(const EditorShell& shell) : shell_(shell) {}
    bool has_window() const override;
    void set_title(const std::string& title) override;

   private:
    const EditorShell& shell_;
  };
  // The workspace's colour and the instance's tag, as the runtime works them out, on the
  // window's taskbar button (nothing before the button is made).
  class TaskbarBadgeSink final : public ITaskbarBadgeSink {
   public:
    explicit TaskbarBadgeSink(const EditorShell& shell) : shell_(shell) {}
    void show_badge(const std::string& tag, std::uint32_t argb) override;

   private:
    const EditorShell& shell_;
  };
  // The update check's banner record into what the banner draws, and the close for an
  // installer that was started.
  class UpdateSink final : public IUpdateSink {
   public:
    explicit UpdateSink(EditorShell& shell) : shell_(shell) {}
    void update_banner_changed() override;
    void installer_started() override;

   private:
    EditorShell& shell_;
  };
  // The window's and the panels' keys of editor_prefs.json (the runtime's save hook).
  void fill_editor_prefs_(EditorPrefs& p) const;
  // editor_shell_services.cpp: what the shell builds over the runtime's services at the end of
  // "Building services" (unsafe scripts, viewport, scene models, curve view), and their release
  // before the services go.
  void build_shell_services_();
  void release_shell_services_();
  // Lua workbench (editor_shell_lua.cpp): the Lua rows' slots into the shell.
  void install_lua_row_slots_();
  void release_lua_row_slots_();
  void shutdown_();
  // editor_shell_canvas.cpp: the viewport view model on the services, and its saved state.
  void make_viewport_model_();
  void fill_canvas_prefs_(EditorPrefs& prefs) const;
  // The event loop (editor_shell_loop.cpp).
  // SDL's event watch: a resize while events are polled.
  static int window_event_watch_(void* user_data, SDL_Event* event);
  // The window's pixel size changed: drags end, the renderer follows, the scale rule runs.
  void handle_resize_();
  // The window is to close (its close button, the window manager, an installer that was
  // started): the loop ends once unsaved changes were answered for.
  void request_close_();
  // One frame of dt seconds (1/60 when dt is not positive).
  void tick_(float dt);
  // What a frame takes from the other threads and moves on in time (scans, recorders, detection
  // outputs, dialogs, animation playback, the simulation's scene), drawing nothing: each frame
  // runs it first, and the loop runs it alone while the window shows nothing.
  void advance_frame_state_(float dt);
  // Restored from the preferences when saved, else fitted to the 12 m square at the origin.
  void place_camera_(float pixel_width, float pixel_height);
  CanvasToolsController::Links canvas_tools_links_();
  // Closed last, after every thread that might post into the GUI has stopped.
  std::unique_ptr<EditorGraphics> graphics_;
  WindowTitleSink title_sink_{*this};
  TaskbarBadgeSink badge_sink_{*this};
  UpdateSink update_sink_{*this};
  // Torn down by shutdown_ while every member of the shell is still there; destroyed after the
  // view models below, which hold references to its services.
  EditorRuntime runtime_;
  ui::Theme theme_;
  bool running_ = false;
  bool text_input_active_ = false;
  GuiInputFeed gui_feed_;
  InteractionRouter input_router_;
  InputArbiter arbiter_;
  std::optional<CanvasCamera> camera_;

  shell::WinMessageRouter window_messages_;
  std::unique_ptr<shell::TaskbarController> taskbar_;
  std::unique_ptr<UnsafeScriptsViewModel> unsafe_scripts_;
  // The profile the viewport reads, copied from the pipeline when asked.
  kv::devices::DeviceProfile viewport_profile_;
  // Reads the services above through its sources, so it goes first.
  std::unique_ptr<ViewportViewModel> viewport_;
  // Reaches the viewport, the window and the view models below through its links, at each call.
  CanvasToolsController canvas_tools_{canvas_tools_links_()};

  // Scene, properties and animation view models (editor_shell_scene_models.cpp); they hold
  // references to the services above, so they go first.
  class SceneModelsLiveLinkView;
  void make_scene_models_();
  void release_scene_models_();
  void fill_animation_prefs_(EditorPrefs& prefs) const;
  // The animation split dragged across the collapse line flips the panel: true when it did.
  bool follow_animation_split_();
  // Shared so that its type can stay in the wiring file.
  std::shared_ptr<SceneModelsLiveLinkView> scene_models_live_link_;
  std::unique_ptr<AnimationPanelViewModel> animation_model_;
  std::unique_ptr<SceneViewModel> scene_model_;
  std::unique_ptr<PropertiesViewModel> properties_model_;
  std::array<Connection, 2> scene_model_connections_;
  // Animation curve editor (editor_shell_curve_editor.cpp): its view for the editor's lifetime.
  void make_curve_view_();
  void fill_curve_view_prefs_(EditorPrefs& prefs) const;
  void draw_curve_editor_();
  std::unique_ptr<CurveViewState> curve_view_;

  // Actions, registration and panels (editor_shell_registration.cpp, editor_shell_left_pane.cpp)
 public:
  // The boot stage "Registering panels…": view models, default actions, palette, panels and
  // the layout with its saved sizes, in that order. Runs once; run() calls it after boot(3).
  void register_panels_stage();
  // Before that stage only: the file dialogs run on `backend` from now on.
  void use_file_dialog_backend(std::unique_ptr<IFileDialogBackend> backend);
  // What maximizing the viewport does to the window; by default it keeps it on top.
  void set_window_on_top_hook(std::function<void(bool)> hook);
  // The IO console's 18-bit grid: draws `word` under `id`, true when the user changed it.
  using IoBitGrid = std::function<bool(const char* id, std::uint32_t& word)>;
  void set_io_bit_grid(IoBitGrid grid);

  ActionRegistry& actions() { return actions_; }
  CommandPalette* palette() const { return palette_.get(); }
  PanelRegistry& panels() { return panels_; }
  LayoutNode* layout_root() const { return layout_root_.get(); }
  DisplayDensityViewModel* density_view_model() const { return density_vm_.get(); }
  LeftPaneState* left_pane() const { return left_pane_.get(); }
  ViewportMaximizeState* viewport_maximize() const { return maximize_.get(); }
  MotorPlotWindowState* motor_pid() const { return motor_pid_.get(); }
  AboutDialogState* about() const { return about_.get(); }
  MenuBarViewModel* menu_bar() const { return menu_bar_.get(); }
  ToolbarViewModel* toolbar() const { return toolbar_.get(); }
  ContextualViewModel* contextual() const { return contextual_.get(); }
  WorkspaceSwitcher* workspace_switcher() const { return workspace_switcher_.get(); }
  PlayerViewModel* player_view_model() const { return player_vm_.get(); }
  ReplayNavigatorViewModel* replay_navigator() const { return replay_navigator_.get(); }
  ReplayInspectorViewModel* replay_inspector() const { return replay_inspector_.get(); }
  DataRecorderViewModel* data_recorder_view_model() const { return data_recorder_vm_.get(); }
  ConnectionViewModel* connection_view_model() const { return connection_vm_.get(); }
  ProxyViewModel* proxy_view_model() const { return proxy_vm_.get(); }
  ServerViewModel* server_view_model() const { return server_vm_.get(); }
  StepStatsViewModel* step_stats() const { return step_stats_.get(); }
  IconStripId selected_icon() const { return chrome_.selected_icon; }
  bool perf_hud_visible() const { return chrome_.perf_hud_visible; }
  bool cheatsheet_visible() const { return chrome_.cheatsheet_visible; }
  // Editor chrome: the tool strip's fly-outs and where the strip lies (none while not drawn).
  const ToolStripState& tool_strip_state() const { return chrome_.tool_strip_state; }
  std::optional<ToolStripRect> tool_strip_rect() const { return chrome_.tool_strip_rect; }
  float animation_split_size() const { return chrome_.animation_split_size; }

 private:
  // The density the panels follow: advanced without its view model.
  ui::DisplayDensity density_() const;
  // A key down the canvas received: true when an action took it.
  bool handle_shortcut_key_(const SDL_Event& event);
  // The animation panel collapsed or expanded: resizes "##split_animation".
  void on_animation_collapsed_(bool collapsed);

 private:
  // The left pane's body for a view (the left-pane state's `draw`): one table entry a view.
  void draw_left_pane_view_(LeftPaneView view);
  void draw_data_recorder_view_();
  void draw_settings_view_();
  void draw_io_console_view_();
  // Editor chrome: toolbar, strips and the menu's wiring (editor_shell_chrome.cpp).
  void draw_top_toolbar_(float banner_height);
  // The left strip at (0, top); a click opens its pane.
  void draw_left_icon_strip_(float top, float height);
  // The tool strip over the canvas's top-left corner; a pick switches the tool.
  void draw_tool_strip_();
  // What floats over the canvas this frame, for the canvas's read-outs to keep clear of.
  std::vector<CanvasRect> canvas_keep_clear_(bool maximized) const;
  void configure_menu_bar_();
  LeftIconStripFlags left_icon_strip_flags_() const;
  // Whether the chrome keeps the event from the canvas: a press on the tool strip, or Escape
  // while a tool fly-out is shown (else the select tool would clear the selection).
  bool chrome_keeps_event_(const SDL_Event& event) const;
  void register_view_models_();
  void register_default_shortcuts_();
  void register_palette_commands_();
  void register_panels_();
  void build_default_layout_();
  void on_density_changed_(ui::DisplayDensity density);
  void draw_server_diagnostics_();
  // Connection and server panels (editor_shell_connection_panels.cpp): the left pane's
  // connection and server views.
  void draw_connection_view_();
  void draw_server_view_();
  // Saves the layout's split sizes and lets go of every object of the stage.
  void release_panels_();

  bool panels_registered_ = false;
  ActionRegistry actions_;
  PanelRegistry panels_;
  LayoutNodePtr layout_root_;
  std::function<void(bool)> window_on_top_hook_;
  IoBitGrid io_bit_grid_;
  // The chrome's own state: the strips, the overlays' toggles and the animation split.
  struct ChromeState {
    IconStripId selected_icon = IconStripId::simulation;
    bool perf_hud_visible = false;
    bool cheatsheet_visible = false;
    float animation_split_size = 0.0F;
    ToolStripState tool_strip_state;
    // Set while the tool strip is drawn this frame.
    std::optional<ToolStripRect> tool_strip_rect;
    // Set while a fly-out of the strip shows this frame.
    std::optional<ToolStripRect> tool_flyout_rect;
  };
  ChromeState chrome_;
  std::unique_ptr<PlayerViewModel> player_vm_;
  std::unique_ptr<ReplayNavigatorViewModel> replay_navigator_;
  std::unique_ptr<ReplayProjectCoordinator> replay_coordinator_;
  std::unique_ptr<ReplayInspectorViewModel> replay_inspector_;
  std::unique_ptr<ConnectionViewModel> connection_vm_;
  std::unique_ptr<ProxyViewModel> proxy_vm_;
  std::unique_ptr<ServerViewModel> server_vm_;
  std::unique_ptr<DataRecorderViewModel> data_recorder_vm_;
  std::unique_ptr<DisplayDensityViewModel> density_vm_;
  std::unique_ptr<MotorPlotWindowState> motor_pid_;
  std::unique_ptr<LeftPaneState> left_pane_;
  std::unique_ptr<AboutDialogState> about_;
  std::unique_ptr<MenuBarViewModel> menu_bar_;
  std::unique_ptr<ViewportMaximizeState> maximize_;
  std::unique_ptr<ToolbarViewModel> toolbar_;
  std::unique_ptr<StepStatsViewModel> step_stats_;
  std::unique_ptr<CommandPalette> palette_;
  std::unique_ptr<WorkspaceSwitcher> workspace_switcher_;
  std::unique_ptr<ContextualViewModel> contextual_;
  Connection maximize_connection_;
  Connection density_connection_;

  // Scan views, exports and step statistics (editor_shell_scan_views.cpp)
  // Feeds the scan stream's current frame to the step statistics unless they are paused or
  // track nothing; the frame's sequence keeps a frame from being taken twice.
  void ingest_step_stats_();
  // Gives the contextual view the scan views' drawing calls; after wire_status_panels_.
  void wire_scan_views_();
  void save_canvas_frame_csv_(const kv::devices::DeviceProfile& profile, const CanvasFrame& held);
  // The sensor information built this frame, drawn section by section and saved on request.
  SensorInfoSnapshot sensor_info_;
  void apply_scan_views_prefs_();
  void fill_scan_views_prefs_(EditorPrefs& prefs) const;
  // Status bar, toasts, overlays, About and the right pane's view (editor_shell_status.cpp)
  // The right pane's body: the proxy workspace's pane, else the contextual view.
  void draw_contextual_pane_();
  // Hands the status panels and the contextual view the services; after the view models.
  void wire_status_panels_();
  // The performance HUD over the frame times, with the renderer's figures when it keeps them.
  void draw_perf_hud_();
  // One splash frame before a boot stage; nothing without a logo.
  void show_splash_stage_(const char* stage, float progress);

  std::unique_ptr<StatusAggregatorImpl> status_aggregator_;
  std::unique_ptr<StatusBarViewModel> status_bar_;
  SplashLogo splash_logo_;

  // Frame composition (editor_shell_frame.cpp, editor_shell_frame_canvas.cpp)
 public:
  // One frame of the editor, dt in seconds; ends the GUI frame. UI thread only.
  void frame(float dt);
  EditorFrameState& frame_state() { return frame_; }

 private:
  // The canvas into the renderer's view 0 at the viewport model's rectangle.
  void render_viewport_();
  // The shell's part of a workspace switch (the runtime's hook): the left strip and pane and
  // the contextual tab.
  void follow_workspace_(kv::runtime::ModeId workspace);
  kv::runtime::ModeId current_workspace_() const;
  bool workspace_live_() const;
  void record_viewport_history_();
  // The canvas in a box whose top-left corner holds the rulers' corner, and the rulers.
  void place_canvas_(float x, float y, float width, float height, bool rulers_need_size);
  void update_hover_world_(float window_width, float window_height);
  void draw_frame_modals_();
  void draw_command_palette_();
  void draw_pid_graph_();
  void run_viewport_pill_();
  void draw_exit_pill_(bool allowed, float dt);
  void push_sensor_pose_();
  void record_ground_truth_pulses_(double now);
  // The layout's bar between two panes, dragged through the interaction router.
  bool run_layout_splitter_(LayoutSplit& split, LayoutRect bar, float upper, float reset);
  LayoutSplitterRun default_splitter_;
  CanvasViewRenderer canvas_view_;
  CanvasRenderInputs render_inputs_;
  EditorFrameState frame_;

  // Update hand-off (editor_shell_update.cpp): the runtime's check (runtime().updates()) in
  // the About dialog and the banner.
 private:
  // The About dialog's open edge and its update section, once per frame.
  void refresh_about_update_();
  // Rebuilt with the runtime's banner record; hidden until the runtime runs a controller.
  UpdateBannerState update_banner_state_;
  // Proxy, replay and timing panels (editor_shell_replay_panels.cpp)
 public:
  LiveTimelineViewModel* live_timeline() const { return live_timeline_.get(); }
  AnimationPlaybackCoordinator* playback_coordinator() const { return playback_coordinator_.get(); }

 private:
  void make_replay_timing_models_();
  void release_replay_timing_models_();
  // The left pane's player, proxy connection and raw recorder views.
  void draw_player_view_();
  void draw_proxy_connection_view_();
  void draw_raw_recorder_view_();
  // Gives the contextual view its replay and timing tabs; after the view models.
  void wire_replay_timing_views_();
  // Wall-clock playback, then the active animation applied when the playhead moved.
  void tick_animation_playback_(float dt);
  std::unique_ptr<LiveTimelineViewModel> live_timeline_;
  std::unique_ptr<AnimationPlaybackCoordinator> playback_coordinator_;
  Connection playback_document_connection_;

  // Settings and data recorder panels (editor_shell_settings_panels.cpp)
 public:
  SettingsViewModel* settings_view_model() const { return settings_vm_.get(); }

 private:
  void make_settings_view_model_();
  std::unique_ptr<SettingsViewModel> settings_vm_;

  // Simulation panel and PID graph (editor_shell_simulation_panel.cpp)
 public:
  SimulationPanelContext* simulation_panel() const { return simulation_panel_.get(); }

 private:
  // The panel's context; with the view models.
  void make_simulation_panel_();
  // The left pane's Simulation view.
  void draw_simulation_view_();
  std::unique_ptr<SimulationPanelContext> simulation_panel_;

  // Canvas actions, context menu and overlays (editor_shell_canvas_overlays.cpp)
 public:
  CanvasActions* canvas_actions() const { return canvas_actions_.get(); }

 private:
  // The canvas actions with their auto-key hook, the keying request and the clipboard's reset
  // on a new document; after the view models.
  void wire_canvas_actions_();
  // Keys one property of the entity at the playhead when auto-key is on, as a panel edit does.
  void auto_key_property_(kv::ecs::Entity entity, std::uint32_t property_id);
  std::unique_ptr<CanvasActions> canvas_actions_;
  Connection canvas_actions_document_connection_;

  // Transformer chain panel (editor_shell_transformers.cpp)
 public:
  TransformerChainState* transformer_chain() const { return transformer_chain_.get(); }

 private:
  void make_transformer_chain_state_();
  // The left pane's Transformers view.
  void draw_transformers_view_();
  std::unique_ptr<TransformerChainState> transformer_chain_;

  // Scene outliner and properties inspector (editor_shell_scene_editing.cpp)
  // The left pane's scene view.
  void draw_scene_view_();
  // The inspector's "Selection" body and the rename reset on a new document; after the models.
  void wire_scene_editing_();
  Connection scene_editing_document_connection_;
  // Where the outliner and the inspector last began (x, y, width), logged when they move.
  std::array<int, 3> scene_outliner_logged_{};
  std::array<int, 3> properties_inspector_logged_{};
};

}  // namespace kv::editor
