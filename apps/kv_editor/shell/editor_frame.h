#pragma once
// What the editor's frame keeps between frames. UI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas_view_render.h"
#include "canvas/scene_entity_drawing.h"
#include "canvas/scene_marks_drawing.h"
#include "kv/core/rate_limited_log.h"
#include "services/confirm_dialog.h"
#include "services/left_pane_view.h"
#include "settings/panel_layout.h"
#include "panels/about_dialog.h"
#include "panels/connection_workspace.h"
#include "panels/editor_frame_layout.h"
#include "panels/left_tool_strip.h"
#include "panels/scene_outliner.h"
#include "panels/sensor_info_view.h"
#include "panels/shortcut_cheat_sheet.h"
#include "shell/editor_frame_rules.h"
#include "shell/layout_splitter.h"
#include "timeline/animation_panel_draw.h"
#include "ui/display_density.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"

namespace kv::editor {

// The chrome's own state: the strips, the overlays' toggles and the animation split.
struct EditorChromeState {
  bool perf_hud_visible = false;
  bool cheatsheet_visible = false;
  float animation_split_size = 0.0F;
  ToolStripState tool_strip_state;
  // Set while the tool strip is drawn this frame.
  std::optional<ToolStripRect> tool_strip_rect;
  // Set while a fly-out of the strip shows this frame.
  std::optional<ToolStripRect> tool_flyout_rect;
};

struct EditorFrameState {
  // Whether the current workspace is delivering data.
  bool live = false;
  // The view models are registered ("Registering panels…"): the frame draws the whole window.
  bool view_models_ready = false;
  float banner_reveal = 0.0F;
  float banner_height = 0.0F;
  bool about_request_seen = false;
  bool about_open = false;
  FrameTimeRing frame_times;
  std::vector<ContextualStripEntry> strip_entries;
  ConfirmDialog confirm;
  // The command palette's window: open, and open on the frame before (focus goes to the query
  // field on the frame it opens).
  bool palette_open = false;
  bool palette_was_open = false;
  // The frame history's last recorded scan.
  std::uint64_t history_version = 0;
  std::uint64_t history_sequence = 0;

  std::array<int, 4> logged_canvas{};
  // Simulation panel and PID graph: the "PID Graph" window's place, as last logged.
  std::array<int, 4> logged_pid_graph{};

  LayoutPassResult layout_pass;
  // The layout bars' ended drags; their drags run through the shell's interaction router.
  SplitterDrags splitters;
  // The scene outliner's search and rename, kept for the whole run.
  SceneOutlinerState outliner;
  // The connection workspace's Network config edit buffers, kept for the whole run.
  NetworkConfigBuffers network_config;
  // The Lua rows' slots, caches and queues, kept for the whole run.
  LuaRowContext lua_rows;
  // The value drags' states, never removed, kept for the whole run.
  ValueDragContext value_drags;
  // The animation panel's header, body drag and dope sheet, kept for the whole run; the key
  // routing asks its dope sheet whether it has the keyboard.
  AnimationPanelContext animation;
  // The shortcut cheat sheet's filter text, emptied whenever the sheet is closed.
  CheatSheetFilter cheat_sheet_filter;
  EditorChromeState chrome;
  // The update banner as the runtime's record last described it; hidden until the runtime
  // runs a controller.
  UpdateBannerState update_banner;
  // The sensor information built this frame, drawn section by section and saved on request.
  SensorInfoSnapshot sensor_info;
  // Where the outliner and the inspector last began (x, y, width), logged when they move.
  std::array<int, 3> scene_outliner_logged{};
  std::array<int, 3> properties_inspector_logged{};
  // The layout's bars' drag, made on the first frame.
  LayoutSplitterRun default_splitter;

  // The canvas render's caller: the pose last pushed to the pipeline, the ground-truth markers
  // and the outputs' rising edges.
  std::optional<SensorPose2D> pushed_pose;
  PulseMarkerBuffer pulses;
  std::uint64_t pulses_version = 0;
  SceneOutputState outputs;
  CanvasViewRenderer canvas_view;
  CanvasRenderInputs render_inputs;
  // The profile the canvas render points at, copied from the pipeline each frame.
  kv::devices::DeviceProfile render_profile;
  // A rebuild that keeps failing is tried every frame: one warning in ten seconds says so.
  kv::core::RateLimitedLog scene_rebuild_failures{"suppressed {} similar scene rebuild failures", 1,
                                                  10'000'000'000};
};

// Stores `word` (bit n set: output n active) and stamps `now` on every bit that has just turned on.
void update_output_edges(SceneOutputState& state, std::uint32_t word, double now);

// The size the exit pill's 22 x 22 box is placed at: 30 px left of the canvas's right edge and
// 8 px below its top.
inline constexpr float kExitPillSize = 22.0F;
inline constexpr float kExitPillMargin = 8.0F;

}  // namespace kv::editor
