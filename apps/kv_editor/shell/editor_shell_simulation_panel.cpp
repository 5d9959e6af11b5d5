// The Simulation view of the left pane, the "PID Graph" window's body, and what the editor
// says when the pipeline refuses the profile the panel (or an undo) made active.

#include "kv/core/strings.h"
#include "kv/core/logging.h"
#include "panels/motor_pid_panel.h"
#include "panels/sensor_inspector_panel.h"
#include "shell/editor_shell.h"

namespace kv::editor {

namespace {

constexpr ToastLevel kErrorToast = ToastLevel::error;
constexpr std::uint64_t kRefusedProfileToastMs = 6000;

}  // namespace

void EditorShell::make_simulation_panel_() {
  if (profile_service_ && pipeline_service_ && document_service_) {
    simulation_panel_ = std::make_unique<SimulationPanelContext>(SimulationPanelContext{
        *profile_service_, *pipeline_service_, *document_service_, frame_.value_drags});
  }
  // The pipeline's motor lives as long as the pipeline; only without one is there none.
  if (!frame_hooks_.has_motor_model) {
    frame_hooks_.has_motor_model = [this] { return pipeline_ != nullptr; };
  }
  if (!frame_hooks_.motor_plot) {
    frame_hooks_.motor_plot = [this] {
      if (pipeline_) draw_motor_plot(pipeline_->motor());
    };
  }
}

bool EditorShell::draw_simulation_left_pane_(LeftPaneView view) {
  if (view != LeftPaneView::simulation) return false;
  if (simulation_panel_ && motor_pid_) draw_sensor_inspector(*simulation_panel_, *motor_pid_);
  return true;
}

void EditorShell::report_refused_profile_(const std::string& message) {
  // The command that made the profile active stays in the history: undo goes back to the
  // profile the simulation still runs.
  kv::core::logger()->warn("simulation profile not applied: {}", kv::core::escape_for_log(message));
  toasts_.push("Profile not applied: " + message, kErrorToast, kRefusedProfileToastMs);
}

}  // namespace kv::editor
