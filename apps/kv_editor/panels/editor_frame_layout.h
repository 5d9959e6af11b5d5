#pragma once
// The docked area drawn from the layout tree: each visible panel as a fixed, frameless window,
// the canvas's leaf recorded for the rulers and the canvas render, and a bar between the two
// children of every split. UI thread only.

#include <functional>
#include <string>
#include <string_view>

#include "settings/panel_layout.h"
#include "ui/panel.h"

struct ImDrawList;

namespace kv::editor {

// The registered panel of an id, or null.
using LayoutPanelLookup = std::function<ui::IPanel*(std::string_view id)>;

struct LayoutPassResult {
  bool changed = false;  // a split size was committed in this pass
  LayoutRect viewport_rect;
  bool has_viewport = false;
};

// Runs the bar of a split placed at `bar`, whose sized child may take up to `upper` and returns
// to `reset` on a double click; true when a size was committed.
using LayoutSplitterRun =
    std::function<bool(LayoutSplit& split, LayoutRect bar, float upper, float reset)>;

// False only for a panel leaf whose panel is unknown or hidden.
bool layout_node_visible(const LayoutNode* node, const LayoutPanelLookup& panels);

// A panel's header when it brings none of its own: the icon (when there is one) 6 pixels before
// the title, aligned to the frame padding, then a vertical spacing.
void draw_default_panel_header(const char* icon, const char* title);

// One panel as a window filling `rect`: its header, then its body in a child window.
void draw_panel_body(ui::IPanel& panel, LayoutRect rect);

// Lays `node` out in `rect` and draws it. Without `splitter` the bars are drawn but do not move.
void draw_layout_node(LayoutNode& node, const LayoutPanelLookup& panels, LayoutRect rect,
                      LayoutPassResult& result, const LayoutSplitterRun& splitter = {});

// A split's bar at rest: the window background with a separator line along its centre.
void draw_layout_splitter_bar(ImDrawList& list, SplitterAxis axis, LayoutRect bar);

}  // namespace kv::editor
