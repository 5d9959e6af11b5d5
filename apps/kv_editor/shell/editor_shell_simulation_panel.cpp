// The Simulation view of the left pane (what the editor says when the pipeline refuses a
// profile: EditorRuntime::report_refused_profile).

#include "panels/motor_pid_panel.h"
#include "panels/sensor_inspector_panel.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_simulation_panel_() {
  if (runtime_.profile_service() && runtime_.pipeline_service() && runtime_.document_service()) {
    simulation_panel_ = std::make_unique<SimulationPanelContext>(
        SimulationPanelContext{*runtime_.profile_service(), *runtime_.pipeline_service(),
                               *runtime_.document_service(), frame_.value_drags});
  }
}

void EditorShell::draw_simulation_view_() {
  if (simulation_panel_ && motor_pid_) draw_sensor_inspector(*simulation_panel_, *motor_pid_);
}

}  // namespace kv::editor
