#pragma once
// The left pane's Simulation view: the simulated sensor's device profile in three sections,
// "Motor" (the motor block and the "PID Graph" toggle), "Sensor" and "Physics". It keeps no
// copy of the profile: every frame reads the active one, every finished edit of Sensor and
// Physics (and a switch of profile) is one undoable profile swap, and only the motor's set
// point is written straight to the profile. UI thread only, inside the left pane's window.

#include "panels/motor_pid_panel.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"
#include "services/profile_service_interface.h"

namespace kv::editor {

// What the panel acts through; the shell builds it once with its panels.
struct SimulationPanelContext {
  IProfileService& profiles;
  IPipelineService& pipeline;     // its pipeline's motor is the one the block drives
  IDocumentService& document;     // runs the profile swaps, so they undo
  ValueDragContext& value_drags;  // the block's number fields
};

void draw_sensor_inspector(SimulationPanelContext& context, MotorPlotWindowState& plot_window);

}  // namespace kv::editor
