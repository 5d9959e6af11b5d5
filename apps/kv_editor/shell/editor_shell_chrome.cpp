// The editor chrome in the frame's table of callables: the main menu, the top toolbar, the
// strips with their badges, the tool strip, the shortcut cheat sheet and the viewport pill. A
// callable a test has already set is left in place.

#include <imgui.h>
#include <imgui_internal.h>

#include "kv/transformers/chain_spec.h"
#include "panels/left_icon_strip.h"
#include "panels/left_tool_strip.h"
#include "panels/main_menu_bar.h"
#include "panels/shortcut_cheat_sheet.h"
#include "panels/top_toolbar.h"
#include "panels/viewport_controls_pill.h"
#include "shell/editor_shell.h"

namespace kv::editor {

namespace {

bool chain_has_enabled_stage(const nlohmann::json& spec) {
  if (!spec.is_array()) return false;
  for (const auto& stage : spec) {
    if (kv::transformers::spec_enabled(stage)) return true;
  }
  return false;
}

}  // namespace

LeftIconStripFlags EditorShell::left_icon_strip_flags_() const {
  LeftIconStripFlags flags;
  if (runtime_.replay_service()) flags.player = runtime_.replay_service()->status().playing;
  if (runtime_.proxy_service()) {
    flags.proxy_connection =
        runtime_.proxy_service()->status().upstream_state == kv::network::TransportState::Connected;
    flags.raw_recorder = runtime_.proxy_service()->raw_recording_active();
  }
  if (runtime_.recording_service()) {
    flags.data_recorder = runtime_.recording_service()->status().state == RecorderState::recording;
  }
  if (runtime_.document_service())
    flags.transformers = chain_has_enabled_stage(runtime_.document_service()->pipeline_spec());
  if (runtime_.server_service()) {
    const auto status = runtime_.server_service()->status();
    flags.server = status.listening && status.client_count > 0;
  }
  const kv::devices::DeviceProfile& profile = runtime_.profile_service()
                                                  ? runtime_.profile_service()->profile()
                                                  : runtime_.config().profile;
  flags.io_supported = profile.capabilities.io_information;
  return flags;
}

void EditorShell::configure_menu_bar_() {
  if (!menu_bar_) return;
  menu_bar_->set_about(&frame_.about_open, std::string(app_identity().about_title));
  menu_bar_->set_post_to_ui(
      [this](std::function<void()> task) { runtime_.tasks().post(std::move(task)); });
}

bool EditorShell::chrome_keeps_event_(const SDL_Event& event) const {
  if (event.type != SDL_KEYDOWN || event.key.keysym.sym != SDLK_ESCAPE) return false;
  if (shown_tool_flyout(tool_strip_state_, current_workspace_())) return true;
  // The cheat sheet closes on Escape while it has the focus; the key is then its alone.
  if (cheatsheet_visible_ && ImGui::GetCurrentContext() != nullptr) {
    const ImGuiWindow* sheet = ImGui::FindWindowByName("Keyboard Shortcuts");
    return sheet != nullptr && ImGui::GetCurrentContext()->NavWindow == sheet;
  }
  return false;
}

void EditorShell::install_chrome_hooks_() {
  EditorFrameHooks& hooks = frame_hooks_;
  if (!hooks.main_menu_bar) {
    hooks.main_menu_bar = [this] {
      if (!menu_bar_) return;
      draw_main_menu_bar(*menu_bar_, actions_.actions(), motor_pid_ ? &motor_pid_->open : nullptr);
    };
  }
  if (!hooks.tool_strip) {
    hooks.tool_strip = [this] {
      if (!viewport_) return;
      const CanvasRect& r = viewport_->canvas_rect;
      if (!(r.width > 0.0F) || !(r.height > 0.0F)) return;
      ToolStripContext context;
      context.origin_x = r.x;
      context.origin_y = r.y;
      context.mode = current_workspace_();
      context.current_tool = canvas_tools_.mode();
      context.last_tool = canvas_tools_.last_tools();
      tool_strip_rect_ = left_tool_strip_rect(context);
      if (const auto picked = draw_left_tool_strip(tool_strip_state_, context)) {
        canvas_tools_.set_mode(*picked);
      }
    };
  }
  if (!hooks.top_toolbar) {
    hooks.top_toolbar = [this](float banner_height) {
      if (!toolbar_) return;
      toolbar_->preferences = runtime_.preferences();
      toolbar_->workspace_switch = runtime_.config().capabilities.flags[2] != 0;
      draw_top_toolbar(*toolbar_, banner_height);
    };
  }
  if (!hooks.left_icon_strip) {
    hooks.left_icon_strip = [this](float x, float y, float height) {
      const LeftIconStripFlags flags = left_icon_strip_flags_();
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
      draw_shortcut_cheat_sheet(frame_.cheat_sheet_filter, actions_.actions(), cheatsheet_visible_);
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
      const bool editable = runtime_.document_service() != nullptr &&
                            current_workspace_() != kv::runtime::ModeId::Proxy;
      context.can_undo = editable && runtime_.document_service()->can_undo();
      context.can_redo = editable && runtime_.document_service()->can_redo();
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
