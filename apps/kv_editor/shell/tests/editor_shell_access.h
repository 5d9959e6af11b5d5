#pragma once
// What the shell's wiring tests and the editor's benchmarks reach inside a shell: its boot
// stages one by one, one frame or one event, and the objects the shell built and wired. The
// shell's own face is its constructor and run(); this test-side view is its friend, so the
// program's code cannot reach any of it.

#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "canvas/canvas_actions.h"
#include "panels/about_dialog.h"
#include "panels/motor_pid_panel.h"
#include "panels/sensor_inspector_panel.h"
#include "panels/settings_panel.h"
#include "runtime/editor_runtime.h"
#include "services/file_dialogs.h"
#include "settings/editor_prefs.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_panel_state.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/animation_playback_coordinator.h"
#include "view_models/connection_view_model.h"
#include "view_models/contextual_view_model.h"
#include "view_models/data_recorder_view_model.h"
#include "view_models/display_density_view_model.h"
#include "view_models/live_timeline_view_model.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/properties_view_model.h"
#include "view_models/proxy_view_model.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/replay_navigator_view_model.h"
#include "view_models/server_view_model.h"
#include "view_models/step_stats_view_model.h"
#include "view_models/toolbar_view_model.h"
#include "view_models/transformer_chain_state.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

class EditorShellAccess {
 public:
  explicit EditorShellAccess(EditorShell& shell) : s_(shell) {}

  // ---- The stages, a frame, an event ----
  // editor_prefs.json into the runtime's copy; run() does it first.
  void load_prefs() { s_.runtime_->load_editor_prefs(); }
  // The first `count` (0..3) windowless boot stages that have not run yet.
  void boot(int count) { s_.boot_(count); }
  void load_workspace() { s_.load_workspace_(); }
  void register_panels_stage() { s_.register_panels_stage_(); }
  // Before "Registering panels…" only: the file dialogs run on `backend` from now on.
  void use_file_dialog_backend(std::unique_ptr<IFileDialogBackend> backend) {
    s_.use_file_dialog_backend_(std::move(backend));
  }
  // What maximizing the viewport does to the window; by default it keeps it on top.
  void set_window_on_top_hook(std::function<void(bool)> hook) {
    s_.window_on_top_hook_ = std::move(hook);
  }
  // The IO console's 18-bit grid: draws `word` under `id`, true when the user changed it.
  void set_io_bit_grid(std::function<bool(const char* id, std::uint32_t& word)> grid) {
    s_.io_bit_grid_ = std::move(grid);
  }
  void frame(float dt) { s_.frame(dt); }
  void handle_event(const SDL_Event& event) { s_.handle_event_(event); }
  // What the loop does around the GUI's new frame with the events handled since the last one.
  GuiInputFeed& gui_feed() const { return s_.gui_feed_; }
  // Writes the settings files from the live state.
  void save_settings() { s_.runtime_->save_settings(); }

  // ---- What the shell holds ----
  EditorRuntime& runtime() const { return *s_.runtime_; }
  const EditorPrefs& prefs() const { return s_.runtime_->editor_prefs(); }
  CanvasToolsController& canvas_tools() const { return *s_.canvas_tools_; }
  InteractionRouter& interaction_router() const { return s_.input_router_; }
  InputArbiter& input_arbiter() const { return s_.arbiter_; }
  EditorFrameState& frame_state() const { return *s_.frame_; }
  ActionRegistry& actions() const { return s_.actions_; }
  PanelRegistry& panels() const { return s_.panels_; }
  LayoutNode* layout_root() const { return s_.layout_root_.get(); }
  const std::function<std::optional<float>()>& canvas_range_provider() const {
    return s_.canvas_range_provider_;
  }
  kv::scene::GridSettings& canvas_view_settings() const { return s_.canvas_view_settings_(); }

  // The views built over the services.
  ViewportViewModel* viewport() const { return s_.views_->viewport(); }
  AnimationPanelViewModel* animation_model() const { return s_.views_->animation_model(); }
  PropertiesViewModel* properties_model() const { return s_.views_->properties_model(); }

  // The view models the panels read; null before "Registering panels…".
  CommandPalette* palette() const { return vm().palette.get(); }
  DisplayDensityViewModel* density_view_model() const { return vm().density.get(); }
  LeftPaneState* left_pane() const { return vm().left_pane.get(); }
  ViewportMaximizeState* viewport_maximize() const { return vm().maximize.get(); }
  MotorPlotWindowState* motor_pid() const { return vm().motor_pid.get(); }
  AboutDialogState* about() const { return vm().about.get(); }
  MenuBarViewModel* menu_bar() const { return vm().menu_bar.get(); }
  ToolbarViewModel* toolbar() const { return vm().toolbar.get(); }
  ContextualViewModel* contextual() const { return vm().contextual.get(); }
  WorkspaceSwitcher* workspace_switcher() const { return vm().workspace_switcher.get(); }
  PlayerViewModel* player_view_model() const { return vm().player.get(); }
  ReplayNavigatorViewModel* replay_navigator() const { return vm().replay_navigator.get(); }
  ReplayInspectorViewModel* replay_inspector() const { return vm().replay_inspector.get(); }
  DataRecorderViewModel* data_recorder_view_model() const { return vm().data_recorder.get(); }
  ConnectionViewModel* connection_view_model() const { return vm().connection.get(); }
  ProxyViewModel* proxy_view_model() const { return vm().proxy.get(); }
  ServerViewModel* server_view_model() const { return vm().server.get(); }
  StepStatsViewModel* step_stats() const { return vm().step_stats.get(); }
  LiveTimelineViewModel* live_timeline() const { return vm().live_timeline.get(); }
  AnimationPlaybackCoordinator* playback_coordinator() const {
    return vm().playback_coordinator.get();
  }
  SettingsViewModel* settings_view_model() const { return vm().settings.get(); }
  SimulationPanelContext* simulation_panel() const { return vm().simulation_panel.get(); }
  CanvasActions* canvas_actions() const { return vm().canvas_actions.get(); }
  TransformerChainState* transformer_chain() const { return vm().transformer_chain.get(); }

  // The chrome's state.
  std::optional<ToolStripRect> tool_strip_rect() const { return s_.frame_->chrome.tool_strip_rect; }
  float animation_split_size() const { return s_.frame_->chrome.animation_split_size; }

 private:
  PanelViewModels& vm() const { return *s_.view_models_; }

  EditorShell& s_;
};

inline EditorShellAccess shell_access(EditorShell& shell) { return EditorShellAccess(shell); }

}  // namespace kv::editor
