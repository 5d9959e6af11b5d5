// The editor chrome the frame draws around the docked area: the top toolbar, the left strip with
// its badges and the tool strip over the canvas.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>

#include "kv/transformers/chain_spec.h"
#include "panels/left_icon_strip.h"
#include "panels/left_tool_strip.h"
#include "panels/top_toolbar.h"
#include "runtime/editor_runtime.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/viewport_view_model.h"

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
  if (runtime_->replay_service()) flags.player = runtime_->replay_service()->status().playing;
  if (runtime_->proxy_service()) {
    flags.proxy_connection = runtime_->proxy_service()->status().upstream_state ==
                             kv::network::TransportState::Connected;
    flags.raw_recorder = runtime_->proxy_service()->raw_recording_active();
  }
  if (runtime_->recording_service()) {
    flags.data_recorder = runtime_->recording_service()->status().state == RecorderState::recording;
  }
  if (runtime_->document_service())
    flags.transformers = chain_has_enabled_stage(runtime_->document_service()->pipeline_spec());
  if (runtime_->server_service()) {
    const auto status = runtime_->server_service()->status();
    flags.server = status.listening && status.client_count > 0;
  }
  const kv::devices::DeviceProfile& profile = runtime_->profile_service()
                                                  ? runtime_->profile_service()->profile()
                                                  : runtime_->config().profile;
  flags.io_supported = profile.capabilities.io_information;
  return flags;
}

void EditorShell::configure_menu_bar_() {
  if (!view_models_->menu_bar) return;
  // The menu asks; the frame opens the dialog on the request's rising edge, so the dialog's
  // open flag has that one writer besides the dialog's own close.
  bool* request = view_models_->about ? &view_models_->about->open_request : nullptr;
  view_models_->menu_bar->set_about(request, std::string(app_identity().about_title));
  view_models_->menu_bar->set_post_to_ui(
      [this](std::function<void()> task) { runtime_->tasks().post(std::move(task)); });
}

bool EditorShell::chrome_keeps_event_(const SDL_Event& event) const {
  if (event.type != SDL_KEYDOWN || event.key.keysym.sym != SDLK_ESCAPE) return false;
  if (shown_tool_flyout(frame_->chrome.tool_strip_state, current_workspace_())) return true;
  // The cheat sheet closes on Escape while it has the focus; the key is then its alone.
  if (frame_->chrome.cheatsheet_visible && ImGui::GetCurrentContext() != nullptr) {
    const ImGuiWindow* sheet = ImGui::FindWindowByName("Keyboard Shortcuts");
    return sheet != nullptr && ImGui::GetCurrentContext()->NavWindow == sheet;
  }
  return false;
}

void EditorShell::draw_top_toolbar_(float banner_height) {
  if (!view_models_->toolbar) return;
  view_models_->toolbar->preferences = runtime_->preferences();
  view_models_->toolbar->workspace_switch =
      runtime_->config().capabilities.offers_workspace_switch();
  draw_top_toolbar(*view_models_->toolbar, banner_height);
}

void EditorShell::draw_left_icon_strip_(float top, float height) {
  const LeftIconStripFlags flags = left_icon_strip_flags_();
  // Without a left pane (no pipeline service) the strip keeps its starting highlight.
  LeftPaneState* pane = view_models_->left_pane.get();
  const IconStripId shown = pane ? pane->selected_icon() : IconStripId::simulation;
  IconStripId active = shown;
  draw_left_icon_strip(active, 0.0F, top, height, current_workspace_(), density_(), flags);
  if (active != shown && pane) pane->show(left_pane_for_icon(active));
}

void EditorShell::draw_tool_strip_() {
  if (!views_->viewport()) return;
  const CanvasRect& r = views_->viewport()->canvas_rect;
  if (!(r.width > 0.0F) || !(r.height > 0.0F)) return;
  ToolStripContext context;
  context.origin_x = r.x;
  context.origin_y = r.y;
  context.mode = current_workspace_();
  context.current_tool = canvas_tools_->mode();
  context.last_tool = canvas_tools_->last_tools();
  frame_->chrome.tool_strip_rect = left_tool_strip_rect(context);
  if (const auto picked = draw_left_tool_strip(frame_->chrome.tool_strip_state, context)) {
    (void)canvas_tools_->command_gate().pass(
        [this, mode = *picked] { canvas_tools_->set_mode(mode); });
  }
  // The fly-out floats over the canvas beside the strip: the canvas's read-outs keep clear.
  if (const auto shown = shown_tool_flyout(frame_->chrome.tool_strip_state, context.mode)) {
    char name[32];
    std::snprintf(name, sizeof name, "##sib_menu_%zu", static_cast<std::size_t>(*shown));
    if (const ImGuiWindow* flyout = ImGui::FindWindowByName(name); flyout && flyout->Active) {
      frame_->chrome.tool_flyout_rect =
          ToolStripRect{flyout->Pos.x, flyout->Pos.y, flyout->Size.x, flyout->Size.y};
    }
  }
}

}  // namespace kv::editor
