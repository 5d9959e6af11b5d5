// The editor chrome in the frame's table of callables: the top toolbar, the shortcut cheat
// sheet and the viewport pill. A callable a test has already set is left in place.

#include "panels/left_icon_strip.h"
#include "panels/shortcut_cheat_sheet.h"
#include "panels/top_toolbar.h"
#include "panels/viewport_controls_pill.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::install_chrome_hooks_() {
  EditorFrameHooks& hooks = frame_hooks_;
  if (!hooks.top_toolbar) {
    hooks.top_toolbar = [this](float banner_height) {
      if (!toolbar_) return;
      toolbar_->preferences = preferences_.get();
      toolbar_->workspace_switch = config_.capabilities.flags[2] != 0;
      draw_top_toolbar(*toolbar_, banner_height);
    };
  }
  if (!hooks.left_icon_strip) {
    hooks.left_icon_strip = [this](float x, float y, float height) {
      LeftIconStripFlags flags;
      if (proxy_service_) {
        flags.proxy_connection =
            proxy_service_->status().upstream_state == kv::network::TransportState::Connected;
        flags.raw_recorder = proxy_service_->raw_recording_active();
      }
      int active = static_cast<int>(selected_icon_);
      draw_left_icon_strip(active, x, y, height, current_workspace_(), density_(), flags);
      if (active == static_cast<int>(selected_icon_)) return;
      selected_icon_ = static_cast<IconStripId>(active);
      if (left_pane_) left_pane_->view = left_pane_for_icon(selected_icon_);
    };
  }
  if (!hooks.contextual_strip) {
    hooks.contextual_strip = [](const std::vector<ContextualStripEntry>& entries, float x, float y,
                                float height,
                                ContextualTab active) -> std::optional<ContextualTab> {
      std::vector<IconStripItem> items;
      items.reserve(entries.size());
      for (const ContextualStripEntry& e : entries) {
        items.push_back({static_cast<int>(e.tab), e.icon, e.tooltip, 0, true, !e.enabled, e.badge});
      }
      // A click on the open tab closes the pane, as the left strip's does.
      const auto clicked =
          render_icon_strip("##ContextualIconStrip", x, y, height, items, static_cast<int>(active),
                            static_cast<int>(ContextualTab::none));
      if (!clicked) return std::nullopt;
      return static_cast<ContextualTab>(*clicked);
    };
  }
  if (!hooks.cheat_sheet) {
    hooks.cheat_sheet = [this] {
      draw_shortcut_cheat_sheet(actions_.actions(), cheatsheet_visible_);
    };
  }
  if (!hooks.viewport_pill) {
    hooks.viewport_pill = [this]() -> ViewportPillAction {
      if (!viewport_) return ViewportPillAction::none;
      const CanvasRect& r = viewport_->canvas_rect;
      ViewportPillContext context;
      context.right = r.x + r.width;
      context.top = r.y;
      // The proxy workspace edits no document.
      const bool editable =
          document_service_ != nullptr && current_workspace_() != kv::runtime::ModeId::Proxy;
      context.can_undo = editable && document_service_->can_undo();
      context.can_redo = editable && document_service_->can_redo();
      const ViewportPillResult result = draw_viewport_controls_pill(context);
      if (result.undo) return ViewportPillAction::undo;
      if (result.redo) return ViewportPillAction::redo;
      if (result.zoom_in) return ViewportPillAction::zoom_in;
      if (result.zoom_out) return ViewportPillAction::zoom_out;
      if (result.fit) return ViewportPillAction::fit_view;
      if (result.maximize) return ViewportPillAction::maximize;
      return ViewportPillAction::none;
    };
  }
}

}  // namespace kv::editor
