// Every connection that makes one of the runtime's services act on another's signal, and every
// call into the layers above, in one place: a hook that is missing here is missing from the
// editor. (The coordinators, the instance identity and the detection telemetry exist to follow
// the services they are handed, and connect to them in their own constructors.) The boot
// stages call wire_ at four points, each right after the objects it connects were made; every
// callback the runtime's objects are built with comes from the table here (build_callbacks_)
// or, for the pipeline service, from make_pipeline_service_.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "platform/jump_list.h"
#include "runtime/editor_runtime.h"
#include "runtime/workspace_io.h"

namespace kv::editor {
namespace {

constexpr std::uint64_t kRefusedProfileToastMs = 6000;

}  // namespace

void EditorRuntime::wire_(Wiring point) {
  switch (point) {
    case Wiring::editor_services:
      if (!pipeline_service_) return;
      // The chain is installed before any later subscriber hears of the new document, and
      // with the previous document's opt-in already withdrawn.
      document_connections_[0] = document_service_->document_replaced().connect([this] {
        pipeline_service_->install_document_chain(document_service_->pipeline_spec());
        // The opened scene's sensor is served, as the model it names.
        follow_primary_sensor_();
        serve_primary_sensor_model_();
        // The opened project's areas drive the outputs at once.
        refresh_detection_config();
      });
      document_connections_[1] = document_service_->changed().connect([this] {
        scene_provider_->mark_dirty();
        // An edit may have added or removed the primary sensor, or changed its scan plane.
        follow_primary_sensor_();
        // Undo, redo and inspector edits move areas, obstacles and the sensor too.
        refresh_detection_config();
        // The animation is applied again at the next frame.
        if (hooks_.document_changed) hooks_.document_changed();
      });
      // A profile reaches the pipeline before it becomes the active one: one the pipeline
      // refuses is told of and never shown as if it were served.
      profile_service_->set_installer([this](const kv::devices::DeviceProfile& profile) {
        if (!pipeline_) return kv::core::Result<void>{};
        auto installed = pipeline_->set_device_profile(profile);
        if (!installed.ok()) report_refused_profile(installed.error().message);
        return installed;
      });
      // The detection zones' step angles follow the new profile.
      profile_connection_ =
          profile_service_->changed().connect([this] { refresh_detection_config(); });
      mode_connection_ = pipeline_service_->mode_changed().connect(
          [this](kv::runtime::ModeId mode) { on_workspace_changed(mode); });
      return;
    case Wiring::services:
      if (recording_service_) {
        // The preferences keep the next path as the panel last left it.
        recording_connection_ = recording_service_->changed().connect(
            [this] { recording_path_ = recording_service_->status().next_path.string(); });
      }
      if (replay_service_ && pipeline_service_) {
        replay_mode_connection_ = pipeline_service_->mode_changed().connect(
            [this](kv::runtime::ModeId mode) { replay_service_->on_mode_changed(mode); });
      }
      if (window_title_) {
        // The taskbar button follows the instance's tag and workspace.
        identity_badge_connection_ =
            instance_identity_->changed().connect([this] { show_taskbar_badge_(); });
      }
      return;
    case Wiring::io_state:
      // Scripts reach the IO words through the bridge; chains built from now on take it.
      if (pipeline_service_) pipeline_service_->set_io_bridge(lua_io_bridge_);
      // The workers read the IO state through io_state_for_workers_, which the teardown
      // clears before the service goes.
      if (const auto device = pipeline_->device()) {
        device->set_io_provider([this] {
          const auto* service = io_state_for_workers_.load();
          if (service == nullptr) return kv::devices::zeva::IoFrame{0x3FFFF, 0x3FFFF};
          const auto bits = service->effective_bits();
          return kv::devices::zeva::IoFrame{bits.inputs, bits.outputs};
        });
      }
      pipeline_->set_io_frame_observer([this](const kv::devices::zeva::IoFrame* frame) {
        auto* service = io_state_for_workers_.load();
        if (service == nullptr) return;
        service->update_live_bits(frame != nullptr ? frame->packed()
                                                   : kv::devices::zeva::IoFrame{}.packed());
      });
      if (proxy_module_) {
        proxy_module_->set_io_frame_callback([this](const kv::devices::zeva::IoFrame& frame) {
          if (auto* service = io_state_for_workers_.load()) {
            service->update_live_bits(frame.packed());
          }
        });
      }
      return;
    case Wiring::server:
      // The title shows the port the server listens on.
      server_title_connection_ = server_service_->changed().connect([this] {
        if (window_title_) window_title_->update_title();
      });
      return;
  }
}

EditorRuntime::BuildCallbacks EditorRuntime::build_callbacks_() {
  BuildCallbacks c;
  c.scan_period = [this](float elapsed_ms) {
    // The controller's queries lock its mutex themselves; only the advance runs under the
    // lock the drivers share.
    if (!playback_.is_playing() || playback_.mode() != kv::animation::ClockSource::sim) return;
    const float frames = elapsed_ms * playback_.fps() / 1000.0F;
    std::lock_guard lock(playback_.mutex());
    playback_.advance(frames);
  };
  // The proxy's relay takes the emulated server's sessions while its workspace is attached.
  c.proxy_sessions = [this](std::shared_ptr<kv::network::IRequestHandler> handler) {
    if (server_) server_->set_target_handler(std::move(handler));
  };
  // Without a pipeline service the replay attaches in any workspace.
  if (pipeline_service_) c.replay_workspace = [this] { return pipeline_service_->mode(); };
  c.recording_profile = [this]() -> const kv::devices::DeviceProfile& { return live_profile(); };
  c.event_recorder_profile = c.recording_profile;
  c.event_recorder_settings = [this](const EventRecorderSettings& settings) {
    save_event_recorder_settings(refused_settings_, settings);
  };
  c.jump_list = [this](const RecentFilesStore& store) {
    shell::update_jump_list(store.entries(), config_.identity, config_.capabilities);
  };
  if (title_sink_ != nullptr && title_sink_->has_window()) {
    c.title = [target = title_sink_](const std::string& title) { target->set_title(title); };
  }
  c.title_port = [this] { return listening_port_(); };
  c.io_state_poster = [this](std::function<void()> task) { tasks_.post(std::move(task)); };
  return c;
}

std::unique_ptr<PipelineServiceImpl> EditorRuntime::make_pipeline_service_() {
  return std::make_unique<PipelineServiceImpl>(
      *pipeline_, [this](bool live) { set_gateway_link(live); },
      [this] { return recording_busy_(); }, [this] { stop_recording_for_switch_(); },
      [this] { reset_scan_view_(); },
      [this] {
        const auto& path = document_service_->path();
        return path.empty() ? std::filesystem::path() : path.parent_path();
      },
      [this] {
        const auto s = sensor_snapshot();
        return kv::lua::SensorSnapshot{s.step_count, s.angle_min_rad, s.angle_max_rad,
                                       s.step_angle_rad, static_cast<std::int32_t>(s.max_range_mm)};
      },
      // Lua workbench: the live stages' lines go to the Lua rows.
      hooks_.lua_log_sink, proxy_module_.get(), config_.capabilities.modes);
}

void EditorRuntime::on_workspace_changed(kv::runtime::ModeId workspace) {
  if (workspace == kv::runtime::ModeId::Simulation && pipeline_) {
    (void)pipeline_->set_device_profile(profile_service_ ? profile_service_->profile()
                                                         : config_.profile);
  }
  if (hooks_.workspace_changed) hooks_.workspace_changed(workspace);
  if (io_state_) io_state_->reset_to(io_source_for_workspace(workspace));
  refresh_detection_config();
}

void EditorRuntime::show_taskbar_badge_() {
  if (badge_sink_ == nullptr || !instance_identity_) return;
  const auto& identity = instance_identity_->identity();
  const std::uint32_t rgb = workspace_rgb(identity.mode, *ui::active_palette).value_or(0);
  badge_sink_->show_badge(identity.tag(), 0xFF000000U | rgb);
}

void EditorRuntime::report_refused_profile(const std::string& message) {
  // The profile service keeps the profile the simulation still runs. The edit's command stays
  // in the history as every profile edit does; its undo puts back that same profile.
  kv::core::logger()->warn("simulation profile not applied: {}", kv::core::escape_for_log(message));
  toasts_.push("Profile not applied: " + message, ToastLevel::error, kRefusedProfileToastMs);
}

}  // namespace kv::editor
