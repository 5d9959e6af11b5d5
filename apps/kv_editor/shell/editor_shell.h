#pragma once
// The editor's application object: owns every long-lived object and builds itself in boot
// stages. run() opens the window, runs the boot stages, then the event loop until a close
// request, SIGINT or SIGTERM, and saves the settings; the destructor stops every thread in a
// fixed order and closes the window last.
//
// Files: editor_shell.cpp (construction, run, queries), editor_shell_boot.cpp (the three boot
// stages and the workers), editor_shell_services.cpp (the editor services and their wiring),
// editor_shell_live_link.cpp (gateway, detection and proxy services),
// editor_shell_shutdown.cpp (settings at exit, teardown), editor_shell_loop.cpp (the window,
// the event loop and its frame).

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/core/time_source.h"
#include "kv/devices/profile_library.h"
#include "kv/proxy/proxy_module.h"
#include "kv/ecs/registry.h"
#include "kv/runtime/gateway_module.h"
#include "kv/runtime/pipeline.h"
#include "kv/runtime/zeva_server.h"
#include "kv/scene/command_history.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "kv/simulation/scan_hub.h"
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
#include "services/recent_files.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "services/server_service.h"
#include "services/toast_bus.h"
#include "services/unsafe_scripts_view_model.h"
#include "settings/editor_prefs.h"
#include "shell/editor_event_loop.h"
#include "shell/editor_graphics.h"
#include "view_models/viewport_view_model.h"
#include "shell/editor_startup.h"
#include "canvas/canvas_camera.h"
#include "ui/theme.h"
#include "shell/editor_task_queue.h"
#include "shell/sensor_snapshot.h"
// Frame composition
#include "canvas/canvas_view_render.h"
#include "shell/editor_frame.h"

namespace kv::editor {

// One wall of the default scene: a line from a to b in the entity's frame at `position`.
kv::ecs::Entity add_wall_entity(kv::ecs::Registry& registry, const std::string& name,
                                kv::core::Vec2 position, kv::core::Vec2 a, kv::core::Vec2 b);

// The dark palette's default entity colour, packed with red in the low byte. Walls take it
// until the theme is wired in; the theme's refresh recognises it and repaints.
inline constexpr std::uint32_t kDarkEntityDefaultPacked = 0xFFF3EAE3U;

class EditorShell {
 public:
  explicit EditorShell(EditorConfig config);
  // Stops every thread of the shell (shutdown_), then releases the members.
  ~EditorShell();

  EditorShell(const EditorShell&) = delete;
  EditorShell& operator=(const EditorShell&) = delete;
  EditorShell(EditorShell&&) = delete;
  EditorShell& operator=(EditorShell&&) = delete;

  // The editor's life after construction; 0 after a normal quit, 1 when the window or the
  // renderer could not start.
  int run();

  // One batch of window events as the loop handles it: GUI feed, router, the shell's own
  // handling, arbitration. UI thread only.
  void handle_event_(const SDL_Event& event);
  // The window's pixel size changed: drags end, the renderer follows, the scale rule runs.
  void handle_resize_();
  // One frame of dt seconds (1/60 when dt is not positive).
  void tick_(float dt);
  // The events the arbitration gave to the canvas; recorded until the canvas tools exist.
  void process_editor_input_(const SDL_Event& event);
  const std::vector<SDL_Event>& canvas_events() const { return canvas_events_; }
  bool running() const { return running_; }
  const std::optional<CanvasCamera>& camera() const { return camera_; }
  // Restored from the preferences when saved, else fitted to the 12 m square at the origin.
  void place_camera_(float pixel_width, float pixel_height);
  EditorGraphics* graphics() const { return graphics_.get(); }

  // Runs the first `count` (0..3) windowless boot stages that have not run yet: pipeline,
  // services, network. run() calls it with 3.
  void boot(int count);

  // Whether a ground-truth hit at this world point gets a pulse marker: not inside a hidden
  // rectangular rain region.
  bool accepts_pulse_point_(float x, float y) const;

  // The geometry scripts see, from the pipeline's current profile (the configured one
  // before the pipeline exists).
  SensorSnapshot sensor_snapshot() const;

  const EditorConfig& config() const { return config_; }
  const EditorPrefs& prefs() const { return prefs_; }
  kv::ecs::Registry& registry() { return registry_; }
  const kv::scene::ProjectDocument& document() const { return document_; }
  kv::runtime::Pipeline* pipeline() const { return pipeline_.get(); }
  kv::runtime::ZevaServer* server() const { return server_.get(); }
  IoStateServiceImpl* io_state() const { return io_state_.get(); }
  // What Lua transformers read and write the IO state through; made with the IO state.
  const std::shared_ptr<LuaIoBridgeAdapter>& lua_io_bridge() const { return lua_io_bridge_; }
  InstanceIdentityServiceImpl* instance_identity() const { return instance_identity_.get(); }
  RecentFilesStore* recent_files() const { return recent_files_.get(); }
  // Made with the emulated server when the network starts; null without one.
  ServerServiceImpl* server_service() const { return server_service_.get(); }
  PreferencesStoreImpl* preferences() const { return preferences_.get(); }
  ScanStreamImpl* scan_stream() const { return scan_stream_.get(); }
  ToastBusImpl& toasts() { return toasts_; }
  SelectionServiceImpl* selection() const { return selection_.get(); }
  DocumentServiceImpl* document_service() const { return document_service_.get(); }
  // Made with the services when a pipeline exists; null without one.
  PipelineServiceImpl* pipeline_service() const { return pipeline_service_.get(); }
  ProfileServiceImpl* profile_service() const { return profile_service_.get(); }
  UnsafeScriptsViewModel* unsafe_scripts() const { return unsafe_scripts_.get(); }
  // Made in "Building services"; pumped once per loop iteration.
  FileDialogsImpl* file_dialogs() const { return file_dialogs_.get(); }
  kv::animation::PlaybackController& playback() { return playback_; }
  // The context the network thread runs.
  asio::io_context& io_context() { return io_; }
  bool network_running() const { return network_running_.load(); }
  // Frames the scan worker has taken from its subscription.
  std::uint64_t scan_frames_seen() const { return scan_frames_seen_.load(); }
  // The tasks posted for the UI thread.
  EditorTaskQueue& tasks() { return tasks_; }
  // Runs every task posted so far on the calling (UI) thread.
  void run_posted_tasks();

  // Writes editor_prefs.json and shell_prefs.json (when changed) from the live state.
  void save_settings_();

  // The canvas's view model, made with the services; null before.
  ViewportViewModel* viewport() const { return viewport_.get(); }

  // Live link. Made while building services (gateway) and starting the network (the rest);
  // null before, and without a listening server.
  GatewayServiceImpl* gateway_service() const { return gateway_service_.get(); }
  DetectionServiceImpl* detection() const { return detection_.get(); }
  DetectionTelemetryServiceImpl* detection_telemetry() const { return detection_telemetry_.get(); }
  ProxyServiceImpl* proxy_service() const { return proxy_service_.get(); }
  kv::runtime::modules::GatewayModule& gateway_module() { return gateway_module_; }
  kv::proxy::ProxyModule* proxy_module() const { return proxy_module_.get(); }
  // The workspace the pipeline service has chosen, which decides whether the gateway link
  // attaches the gateway module; none until that service is wired in.
  void set_gateway_workspace_source(std::function<std::optional<kv::runtime::ModeId>()> source);
  // The workspace switch's link to the real scanner: attaches the gateway module in the gateway
  // workspace; true connects with the service's stored endpoint, false stops the link.
  void set_gateway_link_(bool connect);
  // Rebuilds the detection Config from the scene's first sensor and its detection areas.
  void refresh_detection_config_();
  // Once per loop iteration on the UI thread: a word the detection worker published becomes
  // the IO state's output mask. True when there was one.
  bool hand_off_detection_output_();

 private:
  void compose_pipeline_();
  void add_default_walls_();
  void add_default_sensor_();
  void build_services_();
  // editor_shell_services.cpp: the document, selection, workspace and profile services and
  // their wiring; released before the pipeline they drive.
  void build_editor_services_();
  void release_editor_services_();
  void start_network_();
  void network_thread_main_();
  void scan_worker_();
  void reset_scan_view_();
  void build_live_link_services_();
  void start_live_link_services_();
  void stop_live_link_services_();
  void shutdown_();
  // editor_shell_canvas.cpp: the viewport view model on the services, and its saved state.
  void make_viewport_model_();
  void fill_canvas_prefs_(EditorPrefs& prefs) const;
  // Runs fn on the network thread and waits for it, or here when no thread runs io_.
  template <class F>
  void on_network_thread_(F&& fn);

  // Closed last, after every thread that might post into the GUI has stopped.
  std::unique_ptr<EditorGraphics> graphics_;
  ui::Theme theme_;
  bool running_ = false;
  bool text_input_active_ = false;
  GuiInputFeed gui_feed_;
  InteractionRouterStandIn input_router_;
  InputArbiter arbiter_;
  std::optional<CanvasCamera> camera_;
  std::vector<SDL_Event> canvas_events_;

  bool timer_resolution_raised_ = false;
  EditorConfig config_;
  EditorPrefs prefs_;
  float display_scale_ = 1.0F;
  kv::ecs::Registry registry_;
  kv::scene::CommandHistory history_;
  kv::scene::ProjectDocument document_;
  std::unique_ptr<kv::scene::EcsSceneProvider> scene_provider_;
  kv::animation::PlaybackController playback_;
  kv::animation::PropertyRegistry properties_;
  std::shared_ptr<kv::core::TimeSource> time_source_;
  std::unique_ptr<kv::scene::EcsSensorRegistry> sensor_registry_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<kv::runtime::ZevaServer> server_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
  std::thread network_thread_;
  std::atomic<bool> network_running_{false};
  kv::simulation::ScanHub* scan_hub_ = nullptr;
  // The scan stream reads through this handle; emptied when the pipeline and its hub go.
  kv::simulation::SnapshotHandle scan_handle_;
  kv::simulation::GroundTruthHub* ground_truth_hub_ = nullptr;
  kv::simulation::StreamSubscription scan_subscription_;
  std::thread scan_thread_;
  std::atomic<std::uint64_t> scan_frames_seen_{0};
  std::string recording_path_;
  int stages_run_ = 0;
  EditorTaskQueue tasks_;
  ToastBusImpl toasts_;
  std::unique_ptr<ScanStreamImpl> scan_stream_;
  std::unique_ptr<FileDialogsImpl> file_dialogs_;
  std::unique_ptr<PreferencesStoreImpl> preferences_;
  std::unique_ptr<InstanceIdentityServiceImpl> instance_identity_;
  std::unique_ptr<RecentFilesStore> recent_files_;
  std::unique_ptr<ServerServiceImpl> server_service_;
  std::unique_ptr<IoStateServiceImpl> io_state_;
  std::unique_ptr<SelectionServiceImpl> selection_;
  std::unique_ptr<kv::devices::profile::ProfileLibrary> profile_library_;
  std::unique_ptr<DocumentServiceImpl> document_service_;
  std::unique_ptr<ProfileServiceImpl> profile_service_;
  std::unique_ptr<PipelineServiceImpl> pipeline_service_;
  std::unique_ptr<UnsafeScriptsViewModel> unsafe_scripts_;
  std::array<Connection, 2> document_connections_;
  Connection profile_connection_;
  Connection mode_connection_;
  // What the scan worker and the device's I/O provider read from other threads; published
  // when the service is made and cleared before it goes.
  std::atomic<IoStateServiceImpl*> io_state_for_workers_{nullptr};
  // Scripts may hold it past the IO state: detached before the IO state goes.
  std::shared_ptr<LuaIoBridgeAdapter> lua_io_bridge_;
  // Attached by the pipeline in their workspaces; they outlive every attachment.
  kv::runtime::modules::GatewayModule gateway_module_;
  std::unique_ptr<kv::proxy::ProxyModule> proxy_module_;
  std::unique_ptr<GatewayServiceImpl> gateway_service_;
  std::unique_ptr<DetectionServiceImpl> detection_;
  std::unique_ptr<DetectionTelemetryServiceImpl> detection_telemetry_;
  std::unique_ptr<ProxySettingsStoreImpl> proxy_store_;
  std::unique_ptr<ProxyServiceImpl> proxy_service_;
  std::function<std::optional<kv::runtime::ModeId>()> gateway_workspace_source_;
  // The profile the viewport reads, copied from the pipeline when asked.
  kv::devices::DeviceProfile viewport_profile_;
  // Reads the services above through its sources, so it goes first.
  std::unique_ptr<ViewportViewModel> viewport_;

  // Frame composition (editor_shell_frame.cpp, editor_shell_frame_canvas.cpp)
 public:
  // One frame of the editor, dt in seconds; ends the GUI frame. UI thread only.
  void frame(float dt);
  // The scene's Selected entities, ascending, become the selection when they differ.
  void sync_selection_from_scene_();
  // Where a workspace switch leaves the panes, the contextual tab and the IO source.
  void on_workspace_changed_(kv::runtime::ModeId workspace);
  // The canvas into the renderer's view 0 at the viewport model's rectangle.
  void render_viewport_();
  // The docked area's three panels and the saved layout; from here on the frame draws it all.
  void register_frame_panels_();
  // The drawing calls other areas provide; an empty one is skipped.
  EditorFrameHooks& frame_hooks() { return frame_hooks_; }
  EditorFrameState& frame_state() { return frame_; }

 private:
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
  EditorFrameHooks frame_hooks_;
  CanvasViewRenderer canvas_view_;
  CanvasRenderInputs render_inputs_;
  EditorFrameState frame_;
};

}  // namespace kv::editor
