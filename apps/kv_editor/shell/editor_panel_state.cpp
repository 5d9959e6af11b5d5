/*
 * Holds the rules for which docked panels show and what their headers say. Toggling the left pane
 * works out the next view from the current one and the pipeline's mode, then stores it through
 * `show`. Visibility is recomputed from density and mode on each call, so nothing here has to be
 * refreshed when they change.
 */
#include "shell/editor_panel_state.h"

namespace kv::editor {

using kv::runtime::ModeId;
using ui::DisplayDensity;

void ViewportMaximizeState::toggle() {
  maximized = !maximized;
  transition = maximized ? maximizing : restoring;
  // Emitted last, so listeners already see the new flag and transition. `reveal` is untouched, and
  // a toggle in mid-fade therefore turns back from the current position.
  changed.emit(maximized);
}

// The closed view is not remembered: hiding the settings pane and toggling again opens the
// workspace's pane, not settings.
LeftPaneView toggled_left_pane_view(LeftPaneView view, ModeId mode) {
  return view != LeftPaneView::none ? LeftPaneView::none : workspace_left_pane_view(mode);
}

void LeftPaneState::toggle() { show(toggled_left_pane_view(view_, pipeline.mode())); }

std::optional<PanelHeaderText> left_pane_header(LeftPaneView view) {
  switch (view) {
    case LeftPaneView::none:
      return std::nullopt;
    case LeftPaneView::scene:
      return PanelHeaderText{"Scene", "\xEE\xA5\xBA"};
    case LeftPaneView::simulation:
      return PanelHeaderText{"Simulation Settings", "\xEF\x81\x8E"};
    case LeftPaneView::transformers:
      return PanelHeaderText{"Transformers", "\xEE\x90\xA9"};
    case LeftPaneView::player:
      return PanelHeaderText{"Player", "\xEE\x80\xB7"};
    case LeftPaneView::connection:
      return PanelHeaderText{"Connection", "\xEE\x94\x9E"};
    case LeftPaneView::proxy_connection:
      return PanelHeaderText{"Connection", "\xEE\xA4\x95"};
    case LeftPaneView::raw_recorder:
      return PanelHeaderText{"Raw Recorder", "\xEE\xA1\xB3"};
    case LeftPaneView::server:
      return PanelHeaderText{"ZEVA Server", "\xEE\xA1\xB5"};
    case LeftPaneView::data_recorder:
      return PanelHeaderText{"Data Recorder", "\xEE\x81\xA1"};
    case LeftPaneView::settings:
      return PanelHeaderText{"Settings", "\xEE\xA2\xB8"};
    case LeftPaneView::io_console:
      return PanelHeaderText{"IO Console", "\xEE\xA2\x90"};
  }
  // Reached only by a value outside the enumerators. Callers still get a header, unlike the empty
  // optional for `none`.
  return PanelHeaderText{"", ""};
}

bool left_pane_visible(LeftPaneView view, DisplayDensity density, ModeId mode) {
  // Shown exactly when the density change rule would keep it.
  return view != LeftPaneView::none && coerce_left_pane_view(view, density, mode) == view;
}

bool animation_panel_visible(bool allowed_by_build, DisplayDensity density,
                             std::optional<ModeId> mode) {
  // An empty `mode` compares unequal to Simulation, so the panel stays hidden while no mode is
  // known.
  return allowed_by_build && density != DisplayDensity::essential && mode == ModeId::Simulation;
}

}  // namespace kv::editor
