// The Simulation view of the left pane and the "PID Graph" window's body (what the editor says
// when the pipeline refuses a profile: EditorRuntime::report_refused_profile).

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
  // The pipeline's motor lives as long as the pipeline; only without one is there none.
  if (!frame_hooks_.has_motor_model) {
    frame_hooks_.has_motor_model = [this] { return runtime_.pipeline() != nullptr; };
  }
  if (!frame_hooks_.motor_plot) {
    frame_hooks_.motor_plot = [this] {
      if (runtime_.pipeline()) draw_motor_plot(runtime_.pipeline()->motor());
    };
  }
}

bool EditorShell::draw_simulation_left_pane_(LeftPaneView view) {
  if (view != LeftPaneView::simulation) return false;
  if (simulation_panel_ && motor_pid_) draw_sensor_inspector(*simulation_panel_, *motor_pid_);
  return true;
}

}  // namespace kv::editor
