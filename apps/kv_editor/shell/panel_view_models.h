#pragma once
// The view models and state records the panels read, made by the shell's boot stage
// "Registering panels…" over the runtime's services (each only when the services it needs
// exist) and wired there to the shell's callbacks. release() lets go of them in the fixed order
// the shutdown needs: the subscriptions first, the status bar before the services its aggregator
// listens to, the settings' view model before the density's it points at. UI thread only.

#include <memory>

#include "services/about_update_view.h"
#include "services/signal.h"

namespace kv::editor {

class AnimationPlaybackCoordinator;
class CanvasActions;
class CommandPalette;
class ConnectionViewModel;
class ContextualViewModel;
class DataRecorderViewModel;
class DisplayDensityViewModel;
class LeftPaneState;
class LiveTimelineViewModel;
class MenuBarViewModel;
class PlayerViewModel;
class ProxyViewModel;
class ReplayInspectorViewModel;
class ReplayNavigatorViewModel;
class ReplayProjectCoordinator;
class ServerViewModel;
class StatusAggregatorImpl;
class StatusBarViewModel;
class StepStatsViewModel;
class ToolbarViewModel;
class TransformerChainState;
class WorkspaceSwitcher;
struct MotorPlotWindowState;
struct SettingsViewModel;
struct SimulationPanelContext;
struct ViewportMaximizeState;

struct PanelViewModels {
  PanelViewModels();
  ~PanelViewModels();
  PanelViewModels(const PanelViewModels&) = delete;
  PanelViewModels& operator=(const PanelViewModels&) = delete;

  // Empties every member below in the shutdown's order; the canvas actions stay until the
  // destructor (nothing else holds them).
  void release();

  // Replay workspace: the player, the recording's navigator and its project hand-off, the
  // inspector.
  std::unique_ptr<PlayerViewModel> player;
  std::unique_ptr<ReplayNavigatorViewModel> replay_navigator;
  std::unique_ptr<ReplayProjectCoordinator> replay_coordinator;
  std::unique_ptr<ReplayInspectorViewModel> replay_inspector;
  // Gateway, proxy and server panes, and the data recorder.
  std::unique_ptr<ConnectionViewModel> connection;
  std::unique_ptr<ProxyViewModel> proxy;
  std::unique_ptr<ServerViewModel> server;
  std::unique_ptr<DataRecorderViewModel> data_recorder;
  // Settings: the display density and what the Settings pane edits.
  std::unique_ptr<DisplayDensityViewModel> density;
  std::unique_ptr<SettingsViewModel> settings;
  // Simulation pane and the "PID Graph" window.
  std::unique_ptr<SimulationPanelContext> simulation_panel;
  std::unique_ptr<MotorPlotWindowState> motor_pid;
  // The left pane's view and the Transformers view's chain editing.
  std::unique_ptr<LeftPaneState> left_pane;
  std::unique_ptr<TransformerChainState> transformer_chain;
  // The chrome: About dialog, menu bar, maximized viewport, toolbar, command palette.
  std::unique_ptr<AboutDialogState> about;
  std::unique_ptr<MenuBarViewModel> menu_bar;
  std::unique_ptr<ViewportMaximizeState> maximize;
  std::unique_ptr<ToolbarViewModel> toolbar;
  std::unique_ptr<CommandPalette> palette;
  std::unique_ptr<WorkspaceSwitcher> workspace_switcher;
  // The right pane: its tab and views, the step statistics, the timing tab's timeline.
  std::unique_ptr<ContextualViewModel> contextual;
  std::unique_ptr<StepStatsViewModel> step_stats;
  std::unique_ptr<LiveTimelineViewModel> live_timeline;
  // The status bar over its aggregator of the services' states.
  std::unique_ptr<StatusAggregatorImpl> status_aggregator;
  std::unique_ptr<StatusBarViewModel> status_bar;
  // Wall-clock animation playback, applied to the scene as the playhead moves.
  std::unique_ptr<AnimationPlaybackCoordinator> playback_coordinator;
  // Copy, paste, keying and the canvas's context menu.
  std::unique_ptr<CanvasActions> canvas_actions;

  // The shell's subscriptions to the view models above and to the document.
  Connection maximize_connection;
  Connection density_connection;
  Connection playback_document_connection;
  Connection canvas_actions_document_connection;
  Connection scene_editing_document_connection;
};

}  // namespace kv::editor
