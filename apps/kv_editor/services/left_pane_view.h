#pragma once
// Which pane the left icon strip opens, and which panes a workspace and an interface density
// allow. Pure rules: the shell applies them on a click, every frame and on a density change.

#include <cstdint>

#include "kv/runtime/mode_id.h"
#include "ui/display_density.h"

namespace kv::editor {

enum class IconStripId : std::int32_t {
  none = 0,  // no entry active: the active one was clicked again
  simulation = 1,
  scene = 2,
  io_console = 3,
  player = 4,
  connection = 5,
  proxy_connection = 6,
  raw_recorder = 7,
  transformers = 8,
  server = 9,
  data_recorder = 10,
  settings = 11,
};

enum class LeftPaneView : std::int32_t {
  none = 0,
  scene = 1,
  simulation = 2,
  transformers = 3,
  player = 4,
  connection = 5,
  proxy_connection = 6,
  raw_recorder = 7,
  server = 8,
  data_recorder = 9,
  settings = 10,
  io_console = 11,
};

// The pane a workspace opens on: player, connection, proxy connection, else simulation.
LeftPaneView workspace_left_pane_view(kv::runtime::ModeId mode);

// The pane an icon opens; none for an identifier the strip does not have.
LeftPaneView left_pane_for_icon(IconStripId icon);

// The other way: the strip's entry that opens `view`, so the strip's highlight follows the
// pane shown; none (nothing highlighted) for no pane.
IconStripId icon_for_left_pane(LeftPaneView view);

// The pane to show: `view` when the workspace and density allow it, else the workspace's own
// pane (player, connection, proxy connection, or simulation for any other mode).
LeftPaneView coerce_left_pane_view(LeftPaneView view, ui::DisplayDensity density,
                                   kv::runtime::ModeId mode);

}  // namespace kv::editor
