#pragma once
// The editor without its window: the I/O context and the network thread, the pipeline and the
// scan worker, the emulated server, the live-link, recording, replay and event services, the
// document, selection and settings stores (editor_prefs.json among them), the coordinators
// (window title, recent files, detection refresh, animation apply, taskbar badge), the update
// check's hand-off and the start-up and shutdown order. No GUI header is included here or by
// any file of this folder: the windowless run of the editor is this object alone, and the
// shell, which owns one, adds the window, the GUI context, the frame and the panels; what it
// shows of the runtime reaches it through sinks (title, taskbar badge, update banner).
//
// Files: editor_runtime.cpp (construction, boot stages, pipeline, scan worker, network),
// editor_runtime_wiring.cpp (every hook between the services, and every callback the runtime's
// objects are built with),
// editor_runtime_live_link.cpp (gateway link, detection and proxy services),
// editor_runtime_recording.cpp (recording, replay and event recorder services),
// editor_runtime_shutdown.cpp (settings files at exit, the teardown in its fixed order),
// update_hand_off.h (the update check), taskbar_badge.h (the badge's colour and its sink).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/capture/event_recorder.h"
#include "kv/core/time_source.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/proxy/proxy_module.h"
#include "kv/replay/lwr_recorder.h"
#include "kv/runtime/gateway_module.h"
#include "kv/runtime/pipeline.h"
#include "kv/runtime/zeva_server.h"
#include "kv/scene/command_history.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "kv/simulation/scan_hub.h"
#include "platform/taskbar_icons.h"
#include "runtime/editor_config.h"
#include "runtime/sensor_snapshot.h"
#include "runtime/taskbar_badge.h"
#include "runtime/update_hand_off.h"
#include "services/detection_service.h"
#include "services/detection_telemetry.h"
#include "services/document_service.h"
#include "services/editor_task_queue.h"
#include "services/event_recorder_service.h"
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
#include "services/recording_service.h"
#include "services/replay_service.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "services/server_service.h"
#include "services/toast_bus.h"
#include "services/url_launch_service.h"
#include "services/window_title.h"
#include "settings/editor_prefs.h"
#include "settings/settings_json.h"

namespace kv::editor {

// One wall of the default scene: a line from a to b in the entity's frame at `position`.
kv::ecs::Entity add_wall_entity(kv::ecs::Registry& registry, const std::string& name,
                                kv::core::Vec2 position, kv::core::Vec2 a, kv::core::Vec2 b);

// The dark palette's default entity colour, packed with red in the low byte. Walls take it
// until the theme is wired in; the theme's refresh recognises it and repaints.
inline constexpr std::uint32_t kDarkEntityDefaultPacked = 0xFFF3EAE3U;

// Where the window title goes. The shell implements it over its window; without a window
// (none given, or has_window() false) the title coordinator sets nothing.
class ITitleSink {
 public:
  virtual ~ITitleSink() = default;
  virtual bool has_window() const = 0;
  virtual void set_title(const std::string& title) = 0;
};

// What the layers above the runtime add to its wiring. Each is optional: an empty one is
// skipped, so the runtime alone boots, serves and shuts down as the windowless editor.
struct RuntimeHooks {
  // The file dialogs' back end; the runtime's default (no dialog) when empty.
  std::function<std::unique_ptr<IFileDialogBackend>()> file_dialog_backend;
  // How the selection resolves an entity's pose (the component kinds' order).
  std::function<SelectionServiceImpl::PoseResolver(kv::ecs::Registry&)> pose_resolver;
  // Where a live Lua stage's lines go.
  PipelineServiceImpl::LuaLogSinkFactory lua_log_sink;
  // After the runtime's own handling of a workspace switch (profile, before the IO source and
  // the detection refresh): the panes and tabs that follow the workspace.
  std::function<void(kv::runtime::ModeId)> workspace_changed;
  // After the runtime's own handling of a document edit: the animation is applied again.
  std::function<void()> document_changed;
  // Saving editor_prefs.json: the keys the window, the canvas and the panels own, from their
  // live state. Without it those keys go back as they were loaded.
  std::function<void(EditorPrefs&)> fill_editor_prefs;
  // Saving the settings, after editor_prefs.json and before the shell preferences: the files
  // the panels write from their own state (the gateway settings).
  std::function<void()> save_panel_settings;
  // Shutdown, after the coordinators have gone and before the listener stops: the panels save
  // their layout and let go of their view models.
  std::function<void()> release_panels;
  // Shutdown, once every thread has stopped and before the services go: what the layers above
  // built over the services lets go of them.
  std::function<void()> release_views;
};

class EditorRuntime {
 public:
  explicit EditorRuntime(EditorConfig config);
  // Stops every thread of the runtime (shutdown()), then releases the members.
  ~EditorRuntime();

  EditorRuntime(const EditorRuntime&) = delete;
  EditorRuntime& operator=(const EditorRuntime&) = delete;
  EditorRuntime(EditorRuntime&&) = delete;
  EditorRuntime& operator=(EditorRuntime&&) = delete;

  // Before the first boot stage: what the layers above add. The title and badge sinks must
  // outlive the runtime's coordinators, the update sink its update check (shutdown() drops
  // those first).
  void set_hooks(RuntimeHooks hooks) { hooks_ = std::move(hooks); }
  void set_title_sink(ITitleSink* sink) { title_sink_ = sink; }
  void set_taskbar_badge_sink(ITaskbarBadgeSink* sink) { badge_sink_ = sink; }
  void set_update_sink(IUpdateSink* sink) { updates_.set_sink(sink); }

  // editor_prefs.json into the runtime's copy, and the recording's next path from it; before
  // the first boot stage (the window is made from it too).
  void load_editor_prefs();
  // What was loaded, as the runtime and the window change it while the editor runs.
  EditorPrefs& editor_prefs() { return editor_prefs_; }
  const EditorPrefs& editor_prefs() const { return editor_prefs_; }
  // The settings files this runtime's stores read but did not take, kept aside before the
  // stores write over them. Every settings store of the editor reads and writes through it.
  settings_json::RefusedFiles& refused_settings() { return refused_settings_; }

  // Runs the first `count` (0..3) boot stages that have not run yet: "Composing pipeline",
  // "Building services", "Starting network".
  void boot(int count);
  int stages_run() const { return stages_run_; }

  // The teardown in its fixed order; runs once, later calls do nothing.
  void shutdown();
  // The settings files, in this order: editor_prefs.json (the runtime's keys, the rest through
  // RuntimeHooks::fill_editor_prefs), the panels' files (RuntimeHooks::save_panel_settings),
  // shell_prefs.json (when changed) and recent_files.json.
  void save_settings();

  // Runs every task posted so far on the calling (UI) thread.
  void run_posted_tasks();

  // Whether a ground-truth hit at this world point gets a pulse marker: not inside a hidden
  // rectangular rain region.
  bool accepts_pulse_point(float x, float y) const;
  // The geometry scripts see, from the pipeline's current profile (the configured one
  // before the pipeline exists).
  SensorSnapshot sensor_snapshot() const;

  const EditorConfig& config() const { return config_; }
  kv::ecs::Registry& registry() { return registry_; }
  const kv::ecs::Registry& registry() const { return registry_; }
  kv::scene::CommandHistory& history() { return history_; }
  kv::scene::ProjectDocument& document() { return document_; }
  const kv::scene::ProjectDocument& document() const { return document_; }
  kv::scene::EcsSceneProvider* scene_provider() const { return scene_provider_.get(); }
  kv::animation::PlaybackController& playback() { return playback_; }
  const kv::animation::PlaybackController& playback() const { return playback_; }
  kv::animation::PropertyRegistry& properties() { return properties_; }
  const std::shared_ptr<kv::core::TimeSource>& time_source() const { return time_source_; }
  kv::runtime::Pipeline* pipeline() const { return pipeline_.get(); }
  kv::runtime::ZevaServer* server() const { return server_.get(); }
  kv::simulation::GroundTruthHub* ground_truth_hub() const { return ground_truth_hub_; }
  // The context the network thread runs.
  asio::io_context& io_context() { return io_; }
  bool network_running() const { return network_running_.load(); }
  // Frames the scan worker has taken from its subscription.
  std::uint64_t scan_frames_seen() const { return scan_frames_seen_.load(); }
  // The tasks posted for the UI thread.
  EditorTaskQueue& tasks() { return tasks_; }
  ToastBusImpl& toasts() { return toasts_; }
  // The update check (started by the window once it is ready, stopped first at shutdown).
  UpdateHandOff& updates() { return updates_; }
  const UpdateHandOff& updates() const { return updates_; }
  // Opens web and mail addresses; its reaper thread is joined when the runtime goes.
  UrlLaunchService& url_launcher() { return url_launcher_; }

  ScanStreamImpl* scan_stream() const { return scan_stream_.get(); }
  // Made in "Building services"; pumped once per loop iteration.
  FileDialogsImpl* file_dialogs() const { return file_dialogs_.get(); }
  // The file dialogs run on `backend` from now on (the previous ones are destroyed).
  void use_file_dialog_backend(std::unique_ptr<IFileDialogBackend> backend) {
    file_dialogs_ = std::make_unique<FileDialogsImpl>(std::move(backend));
  }
  PreferencesStoreImpl* preferences() const { return preferences_.get(); }
  InstanceIdentityServiceImpl* instance_identity() const { return instance_identity_.get(); }
  RecentFilesStore* recent_files() const { return recent_files_.get(); }
  RecentFilesCoordinator* recent_files_coordinator() const {
    return recent_files_coordinator_.get();
  }
  // Made at the end of "Building services"; sets nothing without a window.
  WindowTitleCoordinator* window_title() const { return window_title_.get(); }
  // Made with the emulated server when the network starts; null without one.
  ServerServiceImpl* server_service() const { return server_service_.get(); }
  IoStateServiceImpl* io_state() const { return io_state_.get(); }
  // What Lua transformers read and write the IO state through; made with the IO state.
  const std::shared_ptr<LuaIoBridgeAdapter>& lua_io_bridge() const { return lua_io_bridge_; }
  SelectionServiceImpl* selection() const { return selection_.get(); }
  kv::devices::profile::ProfileLibrary* profile_library() const { return profile_library_.get(); }
  DocumentServiceImpl* document_service() const { return document_service_.get(); }
  ProfileServiceImpl* profile_service() const { return profile_service_.get(); }
  // Made with the services when a pipeline exists; null without one.
  PipelineServiceImpl* pipeline_service() const { return pipeline_service_.get(); }

  // Live link (editor_runtime_live_link.cpp). Made while building services (gateway) and
  // starting the network (the rest); null before, and without a listening server.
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
  void set_gateway_link(bool connect);
  // Rebuilds the detection Config from the scene's primary sensor and its detection areas.
  void refresh_detection_config();
  // Once per loop iteration on the UI thread: a word the detection worker published becomes
  // the IO state's output mask. True when there was one.
  bool hand_off_detection_output();

  // Replay and recording (editor_runtime_recording.cpp). Made while building services (replay,
  // recording) and starting the network (event recorder); null before.
  ReplayServiceImpl* replay_service() const { return replay_service_.get(); }
  RecordingServiceImpl* recording_service() const { return recording_service_.get(); }
  EventRecorderServiceImpl* event_recorder_service() const { return event_recorder_service_.get(); }
  // The recording's next path as the panel last left it; the preferences restore it before the
  // services are built.
  const std::string& recording_path() const { return recording_path_; }
  void set_recording_path(std::string path) { recording_path_ = std::move(path); }
  // The taskbar's thumbnail buttons.
  void handle_thumb_button(shell::ThumbButtonId id);
  // Once per loop iteration, before the dialogs are pumped: the event recorder's tick.
  void tick_recording_services();
  // The profile the recorders write, copied from the pipeline (the configured one without it).
  const kv::devices::DeviceProfile& live_profile();

  // The pipeline refused the active profile: a warning in the log and an error toast.
  void report_refused_profile(const std::string& message);
  // What a workspace switch does, as the pipeline service's signal runs it: the simulation's
  // profile, the layers above (RuntimeHooks::workspace_changed), the IO source, the detection
  // zones.
  void on_workspace_changed(kv::runtime::ModeId workspace);

 private:
  // Boot stages (editor_runtime.cpp).
  void add_default_walls_();
  void add_default_sensor_();
  void compose_pipeline_();
  void scan_worker_();
  void build_services_();
  // The document, selection, workspace and profile services; released before the pipeline
  // they drive.
  void build_editor_services_();
  void release_editor_services_();
  // The title coordinator over the title sink, the identity and the document, and its first
  // title.
  void build_window_title_();
  // The pipeline's primary sensor, with its scan-plane tilt and phase, after every edit and
  // every Open: the scene's (kv::scene::find_primary_sensor).
  void follow_primary_sensor_();
  // After an Open: the model the primary sensor names becomes the one in service when the
  // library knows it and another model is in service (installed in the simulation, held for it
  // in the other workspaces); a name the library does not know is told of and changes nothing.
  void serve_primary_sensor_model_();
  // The bound port while the emulated server listens; none otherwise.
  std::optional<std::uint16_t> listening_port_() const;
  void start_network_();
  void network_thread_main_();
  void reset_scan_view_();
  // Runs fn on the network thread and waits for it, or here when no thread runs io_.
  template <class F>
  void on_network_thread_(F&& fn);

  // Every connection between the services and to the layers above, in one place
  // (editor_runtime_wiring.cpp). Each point connects what the stage before it has just made:
  // the document, profile and workspace services (before anything else subscribes to them),
  // the rest of "Building services", the emulated server's service.
  enum class Wiring { editor_services, services, server, io_state };
  void wire_(Wiring point);
  // Every callback the runtime's objects are built with, one entry each (also in
  // editor_runtime_wiring.cpp). An entry that depends on what exists (a pipeline service, a
  // window) is decided when the table is made: each construction takes its entry from a table
  // made right there.
  struct BuildCallbacks {
    // The pipeline: the simulation clock's playhead.
    std::function<void(float)> scan_period;
    // The proxy: its hold on the emulated server's sessions.
    kv::proxy::ProxyModule::InstallHandler proxy_sessions;
    // The replay service: the workspace the pipeline service has chosen; none without one.
    ReplayServiceImpl::WorkspaceSource replay_workspace;
    // The recording and event recorder services: the profile they write.
    RecordingServiceImpl::ProfileSource recording_profile;
    EventRecorderServiceImpl::ProfileSource event_recorder_profile;
    // The event recorder service: where its settings go (event_recorder.json).
    std::function<void(const EventRecorderSettings&)> event_recorder_settings;
    // The recent-files coordinator: the desktop's jump list.
    RecentFilesCoordinator::JumpListUpdate jump_list;
    // The title coordinator: where the title goes (none without a window) and the bound port.
    WindowTitleCoordinator::TitleSink title;
    WindowTitleCoordinator::PortSource title_port;
    // The IO state: its changes reach the UI thread through the task queue.
    IoStateServiceImpl::Dispatcher io_state_poster;
  };
  BuildCallbacks build_callbacks_();
  // The pipeline service's callbacks: the workspace switch's questions to the recording and
  // the live link, the scripts' folder and sensor.
  std::unique_ptr<PipelineServiceImpl> make_pipeline_service_();
  // The instance's tag and its workspace's colour to the badge sink.
  void show_taskbar_badge_();
  // editor_prefs.json from the runtime's keys and the hook's (editor_runtime_shutdown.cpp).
  void save_editor_prefs_();

  // Live link (editor_runtime_live_link.cpp).
  void build_live_link_services_();
  void start_live_link_services_();
  void stop_live_link_services_();

  // Replay and recording (editor_runtime_recording.cpp).
  void build_recording_services_();
  void start_event_recorder_service_();
  void stop_recording_services_();
  bool recording_busy_() const;
  void stop_recording_for_switch_();
  void feed_recorders_(const kv::devices::ScanResult& scan, IoBits io);

  RuntimeHooks hooks_;
  ITitleSink* title_sink_ = nullptr;
  ITaskbarBadgeSink* badge_sink_ = nullptr;
  bool shut_down_ = false;

  EditorConfig config_;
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
  // Outlives every settings store below.
  settings_json::RefusedFiles refused_settings_;
  EditorPrefs editor_prefs_;
  // Posts to tasks_ and reads editor_prefs_: declared after both.
  UpdateHandOff updates_{tasks_, editor_prefs_, [this] { save_settings(); }};
  std::unique_ptr<ScanStreamImpl> scan_stream_;
  std::unique_ptr<FileDialogsImpl> file_dialogs_;
  std::unique_ptr<PreferencesStoreImpl> preferences_;
  std::unique_ptr<InstanceIdentityServiceImpl> instance_identity_;
  std::unique_ptr<RecentFilesStore> recent_files_;
  // Fed by the document and replay services; made once both exist.
  std::unique_ptr<RecentFilesCoordinator> recent_files_coordinator_;
  std::unique_ptr<WindowTitleCoordinator> window_title_;
  Connection identity_badge_connection_;
  Connection server_title_connection_;
  std::unique_ptr<ServerServiceImpl> server_service_;
  std::unique_ptr<IoStateServiceImpl> io_state_;
  std::unique_ptr<SelectionServiceImpl> selection_;
  std::unique_ptr<kv::devices::profile::ProfileLibrary> profile_library_;
  std::unique_ptr<DocumentServiceImpl> document_service_;
  std::unique_ptr<ProfileServiceImpl> profile_service_;
  std::unique_ptr<PipelineServiceImpl> pipeline_service_;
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

  // Replay and recording: the writers outlive the services over them.
  kv::replay::LwrRecorder recorder_;
  kv::capture::EventRecorder event_recorder_;
  kv::devices::DeviceProfile live_profile_copy_;
  std::unique_ptr<RecordingServiceImpl> recording_service_;
  std::unique_ptr<ReplayServiceImpl> replay_service_;
  std::unique_ptr<EventRecorderServiceImpl> event_recorder_service_;
  // What the scan worker reads; set once the service exists, cleared before it goes.
  std::atomic<EventRecorderServiceImpl*> event_recorder_for_worker_{nullptr};
  Connection recording_connection_;
  Connection replay_mode_connection_;
  UrlLaunchService url_launcher_;
};

}  // namespace kv::editor
