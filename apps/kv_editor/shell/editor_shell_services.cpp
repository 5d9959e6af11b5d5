// The editor services of "Building services…" that hold the document, the selection, the
// workspace and the profile, and the shell's wiring between them.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "kv/scene/components.h"
#include "shell/editor_shell.h"
#include "view_models/component_kind_hooks.h"
#include "widgets/lua_row.h"

namespace kv::editor {

void EditorShell::build_editor_services_() {
  // The component kinds answer in priority order: a measurement's vertex before a transform.
  selection_ = std::make_unique<SelectionServiceImpl>(make_pose_resolver(registry_));
  profile_library_ = std::make_unique<kv::devices::profile::ProfileLibrary>();
  document_service_ = std::make_unique<DocumentServiceImpl>(
      registry_, history_, document_, *scene_provider_, properties_, profile_library_.get());
  profile_service_ = std::make_unique<ProfileServiceImpl>(
      profile_library_.get(), pipeline_ ? pipeline_->profile() : config_.profile);
  if (!pipeline_) return;

  pipeline_service_ = std::make_unique<PipelineServiceImpl>(
      *pipeline_, [this](bool live) { set_gateway_link_(live); },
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
      frame_.lua_rows.live_log_sinks(), proxy_module_.get(), config_.capabilities.modes);
  // The gateway link follows the workspace the pipeline service is switching to.
  if (!gateway_workspace_source_) {
    gateway_workspace_source_ = [this]() -> std::optional<kv::runtime::ModeId> {
      if (!pipeline_service_) return std::nullopt;
      return pipeline_service_->mode();
    };
  }

  // The chain is installed before any later subscriber hears of the new document, and with
  // the previous document's opt-in already withdrawn.
  document_connections_[0] = document_service_->document_replaced().connect([this] {
    pipeline_service_->install_document_chain(document_service_->pipeline_spec());
    // The opened project's areas drive the outputs at once.
    refresh_detection_config_();
  });
  document_connections_[1] = document_service_->changed().connect([this] {
    scene_provider_->mark_dirty();
    // Undo, redo and inspector edits move areas, obstacles and the sensor too.
    refresh_detection_config_();
    if (playback_coordinator_) playback_coordinator_->pending = true;
  });
  unsafe_scripts_ =
      std::make_unique<UnsafeScriptsViewModel>(*document_service_, *pipeline_service_);

  profile_connection_ = profile_service_->changed().connect([this] {
    if (pipeline_) {
      const auto installed = pipeline_->set_device_profile(profile_service_->profile());
      if (!installed.ok()) report_refused_profile_(installed.error().message);
    }
    // The detection zones' step angles follow the new profile.
    refresh_detection_config_();
  });
  mode_connection_ = pipeline_service_->mode_changed().connect(
      [this](kv::runtime::ModeId mode) { on_workspace_changed_(mode); });
}

void EditorShell::release_editor_services_() {
  curve_view_.reset();  // Animation curve editor: it points at the animation view model
  release_scene_models_();
  mode_connection_.disconnect();
  profile_connection_.disconnect();
  for (auto& c : document_connections_) c.disconnect();
  unsafe_scripts_.reset();
  pipeline_service_.reset();
}

}  // namespace kv::editor
