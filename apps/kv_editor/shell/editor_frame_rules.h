#pragma once
// The rules the editor's frame applies between its drawing calls: what the contextual strip
// lists, where a workspace switch
// leaves the panes, the chrome's maximize fade, the frame-time ring the performance HUD reads,
// and the command palette's narrowing. Pure functions and plain records; UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kv/runtime/mode_id.h"
#include "runtime/taskbar_badge.h"
#include "runtime/workspace_io.h"
#include "services/io_state_service.h"
#include "services/left_pane_view.h"
#include "shell/editor_panel_state.h"
#include "ui/display_density.h"
#include "ui/theme_palette.h"
#include "view_models/frame_time_ring.h"
#include "view_models/contextual_view_model.h"

namespace kv::editor {

// One entry of the contextual icon strip.
struct ContextualStripEntry {
  ContextualTab tab = ContextualTab::none;
  const char* icon = "";
  const char* tooltip = "";
  bool enabled = false;
  bool badge = false;
};

// What the strip's badges read from the live services.
struct ContextualStripBadges {
  bool proxy_upstream_connected = false;
  bool gateway_streaming = false;
  bool replay_playing = false;
};

// Refills `out` in strip order; its capacity is kept, so a warm vector does not allocate.
void build_contextual_strip(std::vector<ContextualStripEntry>& out, ui::DisplayDensity density,
                            kv::runtime::ModeId workspace, const ContextualStripBadges& badges);

// Where a workspace switch leaves the left strip and the contextual tab (the IO state's source:
// runtime/workspace_io.h).
IconStripId icon_for_workspace(kv::runtime::ModeId workspace);
ContextualTab contextual_tab_for_workspace(kv::runtime::ModeId workspace,
                                           ui::DisplayDensity density);

// Moves the maximize state's `reveal` by dt / 0.12 s towards its target; the fade ends on
// reaching it.
void advance_maximize_fade(ViewportMaximizeState& state, float dt);
// The exit pill shows once the fade to maximized has ended.
inline bool maximize_exit_pill_allowed(const ViewportMaximizeState& state) {
  return state.maximized && state.transition == ViewportMaximizeState::none;
}

inline constexpr float kChromeFadeSeconds = 0.12F;

// A linear 0..1 ramp moved by dt / 0.12 s towards `target`.
float ramp_towards(float value, bool target, float dt);

// Whether every blank-separated word of `query` occurs in `label`, ASCII letter case ignored.
// An empty or blank query matches every label.
bool command_palette_matches(std::string_view label, std::string_view query);

}  // namespace kv::editor
