#pragma once
// The small state records the shell builds beside its view models, and the rules that decide
// which docked panels show. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kv/runtime/mode_id.h"
#include "services/about_update_view.h"
#include "services/left_pane_view.h"
#include "services/pipeline_service.h"
#include "services/signal.h"
#include "ui/display_density.h"

namespace kv::editor {

class LeftPaneState {
 public:
  explicit LeftPaneState(IPipelineService& service) : pipeline(service) {}

  // The one writer of the view: the strip's clicks, the workspace switch, the density change, the
  // frame's check against the workspace and "View: Toggle Left Pane" all go through it.
  void show(LeftPaneView next) { view_ = next; }
  // Closes an open pane, or opens the workspace's own.
  void toggle();

  LeftPaneView view() const { return view_; }
  // The left strip's highlighted entry is read from the pane shown, so the two cannot disagree.
  IconStripId selected_icon() const { return icon_for_left_pane(view_); }

  IPipelineService& pipeline;
  std::function<void(LeftPaneView)> draw;

 private:
  LeftPaneView view_ = LeftPaneView::simulation;
};

struct ViewportMaximizeState {
  enum Transition : std::int32_t { none = 0, maximizing = 1, restoring = 2 };

  // Negates `maximized`, records the transition and emits `changed` with the new value.
  void toggle();

  bool maximized = false;
  float reveal = 1.0F;  // 1: the panels fully shown
  Transition transition = none;
  Signal<bool> changed;
};

class WorkspaceSwitcher {
 public:
  explicit WorkspaceSwitcher(IPipelineService& pipeline) : pipeline_(pipeline) {}
  ModeRequestResult request_mode(kv::runtime::ModeId mode) {
    return pipeline_.request_mode(mode, false);
  }

 private:
  IPipelineService& pipeline_;
};

// The palette's "Toggle Left Pane": a shown pane hides; a hidden one opens on the workspace's.
LeftPaneView toggled_left_pane_view(LeftPaneView view, kv::runtime::ModeId mode);

struct PanelHeaderText {
  const char* title;
  const char* icon;
};
// The left pane's header for a view; none for view 0 (nothing drawn), an empty title and icon
// for a value outside the views.
std::optional<PanelHeaderText> left_pane_header(LeftPaneView view);

// Whether the left pane shows `view` in `mode` at `density`; false for view 0.
bool left_pane_visible(LeftPaneView view, ui::DisplayDensity density, kv::runtime::ModeId mode);

// The animation panel: allowed by the build, not at the essential density, in simulation.
bool animation_panel_visible(bool allowed_by_build, ui::DisplayDensity density,
                             std::optional<kv::runtime::ModeId> mode);

}  // namespace kv::editor
