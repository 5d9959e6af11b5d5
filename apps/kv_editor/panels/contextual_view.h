#pragma once
// The body of the right-hand pane: one scrolling child region per view, with the content drawn
// by the view's owner through the contextual view model's callees. UI thread only.

#include "ui/display_density.h"
#include "view_models/contextual_view_model.h"

namespace kv::editor {

// Draws the current tab's view inside the open pane window. A tab the workspace and density do
// not allow, and a tab whose view model is null, draw nothing at all (no child region). The
// replay inspector is passed only in the replay workspace.
void draw_contextual_view(ContextualViewModel& model, ViewportViewModel& viewport,
                          PropertiesViewModel& properties, AnimationPanelViewModel* animation,
                          ReplayInspectorViewModel* replay_inspector,
                          ConnectionViewModel* connection, StepStatsViewModel* step_stats,
                          ui::DisplayDensity density);

// The sensor information's source this frame: the live scanner's three replies (each copied on
// its own under the gateway module's reply mutex) in the gateway workspace while a connection
// view model exists and the link streams, else the active profile at the steady clock's now.
SensorInfoSource choose_sensor_info_source(const ContextualViewModel& model,
                                           kv::runtime::ModeId workspace,
                                           const ConnectionViewModel* connection);

// "Export frame CSV": the frozen frame at the playhead while the history is paused and the
// playhead lies within it, when that entry holds a frame; none otherwise.
const CanvasFrame* canvas_csv_export_frame(const ViewportViewModel& viewport);

}  // namespace kv::editor
