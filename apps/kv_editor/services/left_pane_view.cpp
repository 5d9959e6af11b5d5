/*
 * Maps workspaces and icons to panes, and limits the pane shown to what the workspace and density
 * permit. The functions keep no state: icon_for_left_pane searches left_pane_for_icon for its
 * answer, and coerce_left_pane_view falls back on workspace_left_pane_view.
 */
#include "services/left_pane_view.h"

namespace kv::editor {

LeftPaneView workspace_left_pane_view(kv::runtime::ModeId mode) {
  switch (mode) {
    case kv::runtime::ModeId::Replay:
      return LeftPaneView::player;
    case kv::runtime::ModeId::Gateway:
      return LeftPaneView::connection;
    case kv::runtime::ModeId::Proxy:
      return LeftPaneView::proxy_connection;
    default:
      return LeftPaneView::simulation;
  }
}

LeftPaneView left_pane_for_icon(IconStripId icon) {
  switch (icon) {
    case IconStripId::simulation:
      return LeftPaneView::simulation;
    case IconStripId::scene:
      return LeftPaneView::scene;
    case IconStripId::io_console:
      return LeftPaneView::io_console;
    case IconStripId::player:
      return LeftPaneView::player;
    case IconStripId::connection:
      return LeftPaneView::connection;
    case IconStripId::proxy_connection:
      return LeftPaneView::proxy_connection;
    case IconStripId::raw_recorder:
      return LeftPaneView::raw_recorder;
    case IconStripId::transformers:
      return LeftPaneView::transformers;
    case IconStripId::server:
      return LeftPaneView::server;
    case IconStripId::data_recorder:
      return LeftPaneView::data_recorder;
    case IconStripId::settings:
      return LeftPaneView::settings;
    case IconStripId::none:
      break;
  }
  return LeftPaneView::none;
}

IconStripId icon_for_left_pane(LeftPaneView view) {
  // Read off the table above, so the two directions cannot disagree.
  if (view == LeftPaneView::none) return IconStripId::none;
  // Walks the identifiers by number, which needs them contiguous with simulation first and
  // settings last; an icon numbered after settings would never be found.
  for (auto i = static_cast<std::int32_t>(IconStripId::simulation);
       i <= static_cast<std::int32_t>(IconStripId::settings); ++i) {
    const auto icon = static_cast<IconStripId>(i);
    if (left_pane_for_icon(icon) == view) return icon;
  }
  return IconStripId::none;
}

LeftPaneView coerce_left_pane_view(LeftPaneView view, ui::DisplayDensity density,
                                   kv::runtime::ModeId mode) {
  const LeftPaneView own = workspace_left_pane_view(mode);
  // A closed pane stays closed in every workspace and density instead of reopening the workspace's
  // own.
  if (view == LeftPaneView::none) return LeftPaneView::none;
  if (view == LeftPaneView::scene || view == LeftPaneView::settings || view == own) return view;
  switch (density) {
    case ui::DisplayDensity::advanced:
      return view;
    case ui::DisplayDensity::essential:
    case ui::DisplayDensity::standard:
      // For Gateway at standard density, player becomes connection while data_recorder stays; at
      // advanced density player would stay too.
      return view == LeftPaneView::data_recorder ? view : own;
  }
  // Reached only by a density value outside the three enumerators named above.
  return own;
}

}  // namespace kv::editor
