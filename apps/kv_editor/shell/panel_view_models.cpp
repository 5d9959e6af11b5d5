/*
 * Starts a set of panel view models empty and takes it down member by member. The resets are
 * written out because some members point at others, and the order of declaration alone would not
 * state which has to go first. The subscriptions to the density and the maximize state are cut
 * before anything is destroyed.
 */
#include "shell/panel_view_models.h"

#include "canvas/canvas_actions.h"
#include "panels/motor_pid_panel.h"
#include "panels/sensor_inspector_panel.h"
#include "panels/settings_panel.h"
#include "panels/status_bar.h"
#include "services/status_aggregator.h"
#include "shell/editor_panel_state.h"
#include "ui/editor_actions.h"
#include "view_models/animation_playback_coordinator.h"
#include "view_models/connection_view_model.h"
#include "view_models/contextual_view_model.h"
#include "view_models/data_recorder_view_model.h"
#include "view_models/display_density_view_model.h"
#include "view_models/live_timeline_view_model.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/proxy_view_model.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/replay_navigator_view_model.h"
#include "view_models/replay_project_coordinator.h"
#include "view_models/server_view_model.h"
#include "view_models/step_stats_view_model.h"
#include "view_models/toolbar_view_model.h"
#include "view_models/transformer_chain_state.h"

namespace kv::editor {

PanelViewModels::PanelViewModels() = default;

// A release() made earlier does no harm here: resetting an empty unique_ptr does nothing, so the
// order holds whether or not the shell called it first.
PanelViewModels::~PanelViewModels() { release(); }

void PanelViewModels::release() {
  density_connection.disconnect();
  maximize_connection.disconnect();
  // Before the services their aggregator listens to.
  status_bar.reset();
  status_aggregator.reset();
  // Cut before the coordinator goes, so a document signal can no longer arrive once it is
  // destroyed.
  playback_document_connection.disconnect();
  playback_coordinator.reset();
  live_timeline.reset();
  contextual.reset();
  workspace_switcher.reset();
  palette.reset();
  step_stats.reset();
  toolbar.reset();
  maximize.reset();
  menu_bar.reset();
  about.reset();
  transformer_chain.reset();
  left_pane.reset();
  motor_pid.reset();
  simulation_panel.reset();
  settings.reset();  // it points at the density view model
  density.reset();
  data_recorder.reset();
  server.reset();
  proxy.reset();
  connection.reset();
  replay_inspector.reset();
  replay_coordinator.reset();
  replay_navigator.reset();
  player.reset();
}

}  // namespace kv::editor
