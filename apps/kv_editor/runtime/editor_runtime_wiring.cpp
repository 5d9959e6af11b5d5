// Every connection between the runtime's services, and every call into the layers above, in
// one place: a hook that is missing here is missing from the editor. The boot stages call wire_
// at three points, each right after the objects it connects were made.

#include <cstdint>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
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
        // The opened project's areas drive the outputs at once.
        refresh_detection_config();
      });
      document_connections_[1] = document_service_->changed().connect([this] {
        scene_provider_->mark_dirty();
        // Undo, redo and inspector edits move areas, obstacles and the sensor too.
        refresh_detection_config();
        // The animation is applied again at the next frame.
        if (hooks_.document_changed) hooks_.document_changed();
      });
      profile_connection_ = profile_service_->changed().connect([this] {
        if (pipeline_) {
          const auto installed = pipeline_->set_device_profile(profile_service_->profile());
          if (!installed.ok()) report_refused_profile(installed.error().message);
        }
        // The detection zones' step angles follow the new profile.
        refresh_detection_config();
      });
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
        identity_badge_connection_ = instance_identity_->changed().connect([this] {
          if (hooks_.identity_changed) hooks_.identity_changed();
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

void EditorRuntime::on_workspace_changed(kv::runtime::ModeId workspace) {
  if (workspace == kv::runtime::ModeId::Simulation && pipeline_) {
    (void)pipeline_->set_device_profile(profile_service_ ? profile_service_->profile()
                                                         : config_.profile);
  }
  if (hooks_.workspace_changed) hooks_.workspace_changed(workspace);
  if (io_state_) io_state_->reset_to(io_source_for_workspace(workspace));
  refresh_detection_config();
}

void EditorRuntime::report_refused_profile(const std::string& message) {
  // The command that made the profile active stays in the history: undo goes back to the
  // profile the simulation still runs.
  kv::core::logger()->warn("simulation profile not applied: {}", kv::core::escape_for_log(message));
  toasts_.push("Profile not applied: " + message, ToastLevel::error, kRefusedProfileToastMs);
}

}  // namespace kv::editor
