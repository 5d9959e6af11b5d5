// The runtime's construction, its three boot stages and the two threads they start.

#include "runtime/editor_runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <asio/post.hpp>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/network/asio_reply_timer.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_visibility.h"
#include "kv/scene/primary_sensor.h"
#include "kv/scene/selectable_kinds.h"
#include "settings/editor_prefs.h"

namespace kv::editor {

using kv::core::Vec2;

namespace {

constexpr std::uint64_t kUnknownSensorModelToastMs = 6000;

}  // namespace

EditorRuntime::EditorRuntime(EditorConfig config) : config_(std::move(config)) {
  // The 1 ms scheduler request is a no-op here: timers are already that fine on this system,
  // so the flag stays false and nothing is logged about it.
  kv::core::set_app_data_folder(std::string(config_.identity.app_data_folder));
  if (config_.prefs_path.empty()) {
    config_.prefs_path = kv::core::app_data_path("shell_prefs.json");
  }
  kv::scene::register_builtin_properties(properties_);
}

EditorRuntime::~EditorRuntime() { shutdown(); }

void EditorRuntime::load_editor_prefs() {
  editor_prefs_ = kv::editor::load_editor_prefs(refused_settings_);
  // The recording's next path as the panel last left it; the services built later restore it.
  recording_path_ = editor_prefs_.recording_next_path;
}

void EditorRuntime::boot(int count) {
  count = std::clamp(count, 0, 3);
  while (stages_run_ < count) {
    switch (stages_run_) {
      case 0:
        kv::core::logger()->info("Composing pipeline\xE2\x80\xA6");
        compose_pipeline_();
        break;
      case 1:
        kv::core::logger()->info("Building services\xE2\x80\xA6");
        build_services_();
        break;
      default:
        kv::core::logger()->info("Starting network\xE2\x80\xA6");
        start_network_();
        break;
    }
    ++stages_run_;
  }
}

void EditorRuntime::run_posted_tasks() {
  for (auto& task : tasks_.take_all()) {
    try {
      task();
    } catch (const std::exception& e) {
      kv::core::logger()->error("posted task threw: {}", e.what());
    } catch (...) {
      kv::core::logger()->error("posted task threw an unknown exception");
    }
  }
}

bool EditorRuntime::accepts_pulse_point(float x, float y) const {
  using kv::scene::AtmosphericKind;
  using kv::scene::AtmosphericRegion;
  using kv::scene::RectangleShape;
  using kv::scene::ShapeGeometry;
  using kv::scene::ShapeKind;
  using kv::scene::Transform2D;
  const auto* transforms = registry_.find_pool<Transform2D>();
  if (transforms == nullptr) return true;
  for (const auto entity : transforms->entities()) {
    if (!registry_.has<ShapeGeometry>(entity) || !registry_.has<AtmosphericRegion>(entity)) {
      continue;
    }
    const auto& region = registry_.get<AtmosphericRegion>(entity);
    const auto& shape = registry_.get<ShapeGeometry>(entity);
    if (region.kind != AtmosphericKind::rain || shape.kind != ShapeKind::rectangle) continue;
    if (kv::scene::is_drawn(registry_, entity)) continue;
    const auto& t = transforms->get(entity);
    const auto& rect = std::get<RectangleShape>(shape.geometry);
    const float dx = x - t.x;
    const float dy = y - t.y;
    const float c = std::cos(t.rotation);
    const float n = std::sin(t.rotation);
    if (std::fabs(c * dx + n * dy) <= std::fabs(t.scale_x) * rect.width / 2.0F &&
        std::fabs(c * dy - n * dx) <= std::fabs(t.scale_y) * rect.height / 2.0F) {
      return false;
    }
  }
  return true;
}

SensorSnapshot EditorRuntime::sensor_snapshot() const {
  return make_sensor_snapshot(pipeline_ ? pipeline_->profile() : config_.profile);
}

kv::ecs::Entity add_wall_entity(kv::ecs::Registry& registry, const std::string& name, Vec2 position,
                                Vec2 a, Vec2 b) {
  namespace sc = kv::scene;
  const auto e = registry.create();
  registry.emplace_or_replace(e, sc::EntityName{name});
  registry.emplace_or_replace(e, sc::Transform2D{position.x, position.y, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(e, sc::ShapeGeometry::line(a, b));
  registry.emplace_or_replace(e, sc::Obstacle{});
  registry.emplace_or_replace(
      e, sc::SurfaceMaterial{0.8F, 1.0F, 0.0F, 0.0F, sc::ScatterMode::diffuse, 0.0F, 45.0F, ""});
  registry.emplace_or_replace(e, sc::Renderable{kDarkEntityDefaultPacked, 0});
  sc::mark_selectable(registry, e);
  return e;
}

void EditorRuntime::add_default_walls_() {
  if (!registry_.entities().empty()) return;
  add_wall_entity(registry_, "North Wall", {0.0F, 5.0F}, {-5.0F, 0.0F}, {5.0F, 0.0F});
  add_wall_entity(registry_, "South Wall", {0.0F, -5.0F}, {-5.0F, 0.0F}, {5.0F, 0.0F});
  add_wall_entity(registry_, "East Wall", {5.0F, 0.0F}, {0.0F, -5.0F}, {0.0F, 5.0F});
  add_wall_entity(registry_, "West Wall", {-5.0F, 0.0F}, {0.0F, -5.0F}, {0.0F, 5.0F});
}

void EditorRuntime::add_default_sensor_() {
  namespace sc = kv::scene;
  if (const auto* sensors = registry_.find_pool<sc::LidarSensor>();
      sensors != nullptr && !sensors->entities().empty()) {
    return;
  }
  const auto e = registry_.create();
  registry_.emplace_or_replace(e, sc::EntityName{"LiDAR Sensor"});
  registry_.emplace_or_replace(e, sc::Transform2D{0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  registry_.emplace_or_replace(e, sc::LidarSensor{config_.profile.identity.model, {}, {}});
  // Red 0x50, green 0xC8, blue 0x78, opaque.
  registry_.emplace_or_replace(e, sc::Renderable{0xFF78C850U, 10});
  sc::mark_selectable(registry_, e);
}

void EditorRuntime::compose_pipeline_() {
  namespace sc = kv::scene;
  time_source_ = std::make_shared<kv::core::SteadyTimeSource>();
  add_default_walls_();
  add_default_sensor_();

  // The provider refreshes the sensor registry on every sync, so scans for crosstalk see the
  // sensors where the scene has them now, not where they stood at start-up.
  auto sensors = std::make_unique<sc::EcsSensorRegistry>(registry_);
  auto provider = std::make_unique<sc::EcsSceneProvider>(registry_, sensors.get());
  provider->mark_dirty();
  scene_provider_ = std::move(provider);
  scene_provider_->sync();

  document_.animation.ensure_active_action();
  const auto& settings = document_.animation_settings;
  playback_.set_fps(settings.fps);
  playback_.set_range(settings.start_frame, settings.end_frame);
  playback_.set_loop(settings.loop);
  playback_.set_mode(settings.mode);
  playback_.set_playing(false);
  playback_.set_current_frame(static_cast<float>(playback_.start_frame()));

  kv::runtime::Pipeline::Config config(io_);
  config.scene = scene_provider_.get();
  config.profile = config_.profile;
  config.time_source = time_source_;
  config.sensor_registry = sensors.get();
  config.primary_sensor = kv::runtime::kNoEntity;
  if (const auto primary = sc::find_primary_sensor(registry_)) {
    const auto& lidar = registry_.get<sc::LidarSensor>(*primary);
    config.primary_sensor = *primary;
    config.scan_plane_tilt_deg = lidar.scan_plane_tilt_deg;
    config.scan_plane_phase_deg = lidar.scan_plane_phase_deg;
  }
  config.seed = std::nullopt;
  config.ground_truth = false;
  config.gateway_streaming = true;
  config.on_scan_period = build_callbacks_().scan_period;

  pipeline_.reset();
  pipeline_ = std::make_unique<kv::runtime::Pipeline>(std::move(config));
  (void)pipeline_->attach_module(pipeline_->simulation_module());
  // Held replies (response delay, scan boundary) wait on timers instead of blocking the one
  // thread that serves every client.
  if (const auto device = pipeline_->device()) {
    device->set_reply_timer(std::make_shared<kv::network::AsioReplyTimer>(io_.get_executor()));
  }
  sensor_registry_ = std::move(sensors);

  // The proxy's relay takes the emulated server's sessions while its workspace is attached.
  proxy_module_ =
      std::make_unique<kv::proxy::ProxyModule>(io_, build_callbacks_().proxy_sessions, nullptr);

  scan_hub_ = &pipeline_->output_hub();
  ground_truth_hub_ = &pipeline_->ground_truth_hub();
  scan_subscription_ = scan_hub_->subscribe(256);
  scan_thread_ = std::thread([this] { scan_worker_(); });
}

void EditorRuntime::follow_primary_sensor_() {
  namespace sc = kv::scene;
  if (!pipeline_) return;
  const auto primary = sc::find_primary_sensor(registry_);
  if (!primary) {
    pipeline_->set_primary_sensor(kv::runtime::kNoEntity, std::nullopt, std::nullopt);
    return;
  }
  const auto& lidar = registry_.get<sc::LidarSensor>(*primary);
  pipeline_->set_primary_sensor(*primary, lidar.scan_plane_tilt_deg, lidar.scan_plane_phase_deg);
}

void EditorRuntime::serve_primary_sensor_model_() {
  namespace sc = kv::scene;
  if (!profile_service_ || !profile_library_) return;
  const auto primary = sc::find_primary_sensor(registry_);
  if (!primary) return;
  const std::string model = registry_.get<sc::LidarSensor>(*primary).device_profile;
  // The model in service stays as it is, field edits and a profile file of that name included.
  const std::string current = profile_service_->profile().identity.model;
  if (model.empty() || model == current) return;
  auto found = profile_library_->find(model);
  if (!found.ok()) {
    kv::core::logger()->warn("sensor model {} not found; {} stays in service",
                             kv::core::escape_for_log(model), kv::core::escape_for_log(current));
    const auto shown = [](const std::string& name) {
      return kv::core::to_valid_utf8(kv::core::clip_for_message(name));
    };
    toasts_.push(
        fmt::format("Sensor model \"{}\" not found; serving {}", shown(model), shown(current)),
        ToastLevel::warning, kUnknownSensorModelToastMs);
    return;
  }
  // The replay, gateway and proxy workspaces go on serving their own source; the simulation
  // installs the held profile when it is entered.
  if (pipeline_service_ && pipeline_service_->mode() != kv::runtime::ModeId::Simulation) {
    profile_service_->hold(std::move(found).value());
    return;
  }
  // A profile the pipeline refuses is told of by the installer.
  (void)profile_service_->set_profile(std::move(found).value());
}

void EditorRuntime::scan_worker_() {
  kv::core::WorkerGuard guard("scan worker");
  bool open = true;
  kv::core::run_guarded_loop(
      guard, [&open] { return open; },
      [&] {
        kv::devices::ScanFrame frame;
        if (!scan_subscription_.pop(frame)) {
          open = false;
          return;
        }
        scan_frames_seen_.fetch_add(1);
        IoBits io;
        if (const auto* service = io_state_for_workers_.load()) io = service->effective_bits();
        feed_recorders_(frame.result, io);
      });
}

void EditorRuntime::build_services_() {
  scan_handle_ = kv::simulation::SnapshotHandle(scan_hub_);
  scan_stream_ = std::make_unique<ScanStreamImpl>(scan_handle_);
  // Without a back end from above (windowless), a dialog request ends as cancelled.
  file_dialogs_ = std::make_unique<FileDialogsImpl>(
      hooks_.file_dialog_backend ? hooks_.file_dialog_backend() : nullptr);
  build_editor_services_();
  wire_(Wiring::editor_services);
  preferences_ = std::make_unique<PreferencesStoreImpl>(refused_settings_, config_.prefs_path);
  preferences_->load();
  instance_identity_.reset();
  if (pipeline_service_) {
    // Follows every workspace switch from here on.
    instance_identity_ = std::make_unique<InstanceIdentityServiceImpl>(
        *pipeline_service_, *preferences_, kv::core::app_data_path("instances"),
        static_cast<int>(::getpid()), SlotAllocator::Liveness{});
  } else {
    instance_identity_ = std::make_unique<InstanceIdentityServiceImpl>(
        config_.capabilities.default_workspace(), preferences_.get(),
        kv::core::app_data_path("instances"), static_cast<int>(::getpid()),
        SlotAllocator::Liveness{});
  }
  recent_files_ = std::make_unique<RecentFilesStore>(refused_settings_,
                                                     kv::core::app_data_path("recent_files.json"));
  recent_files_->load();
  build_live_link_services_();
  build_recording_services_();
  recent_files_coordinator_.reset();
  if (document_service_ && replay_service_) {
    recent_files_coordinator_ = std::make_unique<RecentFilesCoordinator>(
        *recent_files_, *document_service_, *replay_service_, build_callbacks_().jump_list);
  }
  build_window_title_();
  wire_(Wiring::services);
}

void EditorRuntime::build_window_title_() {
  identity_badge_connection_.disconnect();
  window_title_.reset();
  if (!instance_identity_ || !document_service_) return;
  auto callbacks = build_callbacks_();
  window_title_ = std::make_unique<WindowTitleCoordinator>(
      std::move(callbacks.title), std::string(config_.identity.display_name), *instance_identity_,
      *document_service_, std::move(callbacks.title_port));
  window_title_->update_title();
}

std::optional<std::uint16_t> EditorRuntime::listening_port_() const {
  if (!server_ || !server_->status().listening) return std::nullopt;
  return server_->tcp_server().local_port();
}

void EditorRuntime::start_network_() {
  if (!pipeline_) {
    kv::core::logger()->error("cannot start the network without a pipeline");
    return;
  }
  auto settings = config_.server;
  settings.port_fallback_count = 8;
  const auto device = pipeline_->device();
  server_service_.reset();
  server_.reset();
  if (device) {
    const auto profile = pipeline_->profile();
    server_ = std::make_unique<kv::runtime::ZevaServer>(kv::runtime::ZevaServer::Config{
        .io = io_,
        .target = device,
        .settings = settings,
        .control = &pipeline_->control_flags(),
        .shutdown_grace_ms = profile.timing.shutdown_grace.count(),
        .boot_banner_delay_ms = profile.timing.boot_banner_delay.count(),
    });
  } else {
    // A server without its device would hand every client's request to nothing.
    kv::core::logger()->error("no emulated device to serve: the simulation is not attached");
  }

  if (!pipeline_->running()) pipeline_->start();

  bool listening = server_ && server_->tcp_server().is_listening();
  if (server_ && !listening) {
    try {
      server_->start();
      listening = true;
    } catch (const std::exception& e) {
      kv::core::logger()->error("failed to start TCP server: {}", e.what());
    }
  }

  if (listening) {
    const std::uint16_t bound = server_->tcp_server().local_port();
    if (settings.port != 0 && bound != settings.port) {
      const auto message = fmt::format("ZEVA server bound to port {} (port {} was already in use)",
                                       bound, settings.port);
      kv::core::logger()->info("{}", message);
      toasts_.push(message, ToastLevel::warning, 5000);
    }

    io_state_for_workers_.store(nullptr);
    if (lua_io_bridge_) lua_io_bridge_->detach();
    io_state_ = std::make_unique<IoStateServiceImpl>(build_callbacks_().io_state_poster);
    // The console drives the IO of a simulation; every other workspace shows the device's.
    const bool simulating = pipeline_->active_module() == nullptr ||
                            pipeline_->active_module()->kind() == kv::runtime::ModeId::Simulation;
    io_state_->reset_to(simulating ? IoSource::console : IoSource::live);
    io_state_for_workers_.store(io_state_.get());
    lua_io_bridge_ = std::make_shared<LuaIoBridgeAdapter>(io_state_.get());
    wire_(Wiring::io_state);
  }

  // The panels' view of the server; it applies settings through the network thread, which
  // must be running by then.
  if (server_) {
    server_service_ = std::make_unique<ServerServiceImpl>(*server_, settings);
    wire_(Wiring::server);
  }
  // The title shows the port bound just now.
  if (window_title_) window_title_->update_title();
  if (listening) start_live_link_services_();
  if (listening) start_event_recorder_service_();

  // Even without a listener: the pipeline's scan timer and fan-out and the server's teardown
  // all need io_ running, or there would be no scans and a hang at exit.
  io_work_.emplace(asio::make_work_guard(io_));
  network_thread_ = std::thread([this] { network_thread_main_(); });
  network_running_.store(true);
}

void EditorRuntime::network_thread_main_() {
  // An error or escaped exception on this thread is logged and io_ runs on, until the
  // shutdown stops it.
  kv::core::WorkerGuard guard("network thread");
  kv::core::run_guarded_loop(
      guard, [this] { return !io_.stopped(); }, [this] { io_.run(); });
}

void EditorRuntime::reset_scan_view_() {
  if (scan_stream_) scan_stream_->reset();
}

void EditorRuntime::build_editor_services_() {
  // The component kinds answer in priority order: a measurement's vertex before a transform.
  selection_ = std::make_unique<SelectionServiceImpl>(hooks_.pose_resolver
                                                          ? hooks_.pose_resolver(registry_)
                                                          : SelectionServiceImpl::PoseResolver{});
  profile_library_ = std::make_unique<kv::devices::profile::ProfileLibrary>();
  document_service_ = std::make_unique<DocumentServiceImpl>(
      registry_, history_, document_, *scene_provider_, properties_, profile_library_.get());
  profile_service_ = std::make_unique<ProfileServiceImpl>(
      profile_library_.get(), pipeline_ ? pipeline_->profile() : config_.profile);
  if (!pipeline_) return;

  pipeline_service_ = make_pipeline_service_();
  // The gateway link follows the workspace the pipeline service is switching to.
  if (!gateway_workspace_source_) {
    gateway_workspace_source_ = [this]() -> std::optional<kv::runtime::ModeId> {
      if (!pipeline_service_) return std::nullopt;
      return pipeline_service_->mode();
    };
  }
}

void EditorRuntime::release_editor_services_() {
  mode_connection_.disconnect();
  profile_connection_.disconnect();
  // The pipeline goes next; the profile service outlives it.
  if (profile_service_) profile_service_->set_installer({});
  for (auto& c : document_connections_) c.disconnect();
  pipeline_service_.reset();
}

}  // namespace kv::editor
