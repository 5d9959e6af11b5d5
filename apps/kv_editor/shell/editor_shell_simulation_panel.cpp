// The Simulation view of the left pane (what the editor says when the pipeline refuses a
// profile: EditorRuntime::report_refused_profile).

#include "panels/motor_pid_panel.h"
#include "panels/sensor_inspector_panel.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"

namespace kv::editor {

void EditorShell::make_simulation_panel_() {
  if (runtime_->profile_service() && runtime_->pipeline_service() && runtime_->document_service()) {
    view_models_->simulation_panel = std::make_unique<SimulationPanelContext>(
        SimulationPanelContext{*runtime_->profile_service(), *runtime_->pipeline_service(),
                               *runtime_->document_service(), frame_->value_drags});
  }
}

void EditorShell::draw_simulation_view_() {
  if (view_models_->simulation_panel && view_models_->motor_pid)
    draw_sensor_inspector(*view_models_->simulation_panel, *view_models_->motor_pid);
}

}  // namespace kv::editor
