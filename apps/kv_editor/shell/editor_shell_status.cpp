// The status bar's view model and the right pane's contextual view, wired to the shell's
// services; the boot splash; the performance HUD with the renderer's figures.

#include <imgui.h>

#include <utility>

#include "panels/about_dialog.h"
#include "panels/contextual_view.h"
#include "panels/left_tool_strip.h"
#include "panels/panel_formatters.h"
#include "panels/perf_hud.h"
#include "panels/splash_screen.h"
#include "panels/status_bar.h"
#include "panels/toast_overlay.h"
#include "panels/top_toolbar.h"
#include "platform/imgui_backend.h"
#include "runtime/editor_runtime.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/animation_panel_view_model.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {

using kv::runtime::ModeId;

// Hands the runtime's services to the contextual pane and the status bar, along with callbacks
// that ask the shell afresh on each call. A view model whose prerequisites are absent is skipped
// without an error, so the contextual model, the connection and the viewport must exist before
// this runs. The callbacks capture this, which ties their use to the shell's lifetime.
void EditorShell::wire_status_panels_() {
  if (view_models_->contextual) {
    ContextualViewModel& c = *view_models_->contextual;
    c.pipeline = runtime_->pipeline_service();
    c.scan_stream = runtime_->scan_stream();
    c.selection = runtime_->selection();
    c.file_dialogs = runtime_->file_dialogs();
    c.io_state = runtime_->io_state();
    c.gateway = runtime_->gateway_service();
    c.proxy = runtime_->proxy_service();
    c.replay = runtime_->replay_service();
    // Answers from the pipeline when there is one and from the configuration otherwise, so a
    // profile changed in the pipeline shows at the next call.
    c.active_profile = [this] {
      return runtime_->pipeline() ? runtime_->pipeline()->profile() : runtime_->config().profile;
    };
  }

  // The aggregator is built from dereferenced pointers, hence the test of all five first. If one
  // is null no aggregator is made here.
  if (runtime_->pipeline_service() && runtime_->recording_service() && runtime_->scan_stream() &&
      runtime_->selection() && runtime_->document_service()) {
    view_models_->status_aggregator = std::make_unique<StatusAggregatorImpl>(
        *runtime_->pipeline_service(), *runtime_->recording_service(), *runtime_->scan_stream(),
        runtime_->toasts(), *runtime_->selection(), *runtime_->document_service());
  }
  // Has to follow the block above, which makes the aggregator this one dereferences.
  if (view_models_->status_aggregator && view_models_->connection && views_->viewport()) {
    view_models_->status_bar = std::make_unique<StatusBarViewModel>(
        *view_models_->status_aggregator, *view_models_->connection, *views_->viewport());
    // A null document service reads as snap off. The test is repeated on each call because the
    // answer is not stored.
    view_models_->status_bar->snap_enabled = [this] {
      return runtime_->document_service() != nullptr &&
             runtime_->document_service()->document().grid.snap;
    };
    view_models_->status_bar->gateway = runtime_->gateway_service();
    view_models_->status_bar->active_tool = [this] { return canvas_tools_->mode(); };
    view_models_->status_bar->workspace_badge = [](ModeId mode) {
      const ModeBadge badge = mode_badge(mode);
      return StatusBarViewModel::WorkspaceBadge{badge.color, badge.label, badge.description};
    };
    view_models_->status_bar->separator = [](float spacing) { ui::vertical_separator(spacing); };
    view_models_->status_bar->duration_text = [](std::uint64_t ms) {
      return format_duration_ms(ms);
    };
    view_models_->status_bar->tool_name_and_glyph = [](ToolMode tool) {
      return std::make_pair(std::string(tool_label(tool)), std::string(tool_icon(tool)));
    };
  }
}

// Gathers the renderer's figures when there are any and calls the HUD either way: the frame times
// are passed on even without a working renderer.
void EditorShell::draw_perf_hud_() {
  // Empty means no figures at all, which differs from a filled struct whose counts are zero.
  std::optional<RendererFrameStats> renderer;
  if (graphics_ && graphics_->renderer_ready && graphics_->renderer &&
      graphics_->renderer->debug_stats()) {
    const auto& stats = graphics_->renderer->frame_stats();
    renderer = RendererFrameStats{};
    renderer->draws = stats.draws;
    renderer->views = stats.views;
    // The GPU time is optional within the statistics: without it the draw and view counts still go
    // out and the time fields keep their defaults.
    if (stats.gpu_time_ns) {
      renderer->gpu_time_begin = stats.gpu_time_ns->first;
      renderer->gpu_time_end = stats.gpu_time_ns->second;
      // The stamps are in nanoseconds, so a second holds 1,000,000,000 ticks: a begin of 2,000,000
      // and an end of 5,000,000 are 3,000,000 ticks apart, or 3 ms.
      renderer->gpu_timer_frequency = 1'000'000'000;
    }
  }
  draw_perf_hud(frame_->frame_times, frame_->chrome.perf_hud_visible, renderer);
}

// Draws nothing until the contextual model, the viewport and the properties model all exist, since
// the general view below takes all three by reference.
void EditorShell::draw_contextual_pane_() {
  if (!view_models_->contextual || !views_->viewport() || !views_->properties_model()) return;
  const ModeId workspace = current_workspace_();
  const ui::DisplayDensity density = density_();
  // The proxy workspace takes over the whole pane only at advanced density and only when its
  // drawing callback is set; if any of the four conditions fails, the general view is drawn
  // instead.
  if (workspace == ModeId::Proxy && density == ui::DisplayDensity::advanced &&
      view_models_->proxy && view_models_->contextual->views.proxy_workspace) {
    view_models_->contextual->views.proxy_workspace(view_models_->contextual->tab());
    return;
  }
  // The models passed as pointers may be null. The replay inspector is withheld outside the Replay
  // workspace even when it exists.
  draw_contextual_view(*view_models_->contextual, *views_->viewport(), *views_->properties_model(),
                       views_->animation_model(),
                       workspace == ModeId::Replay ? view_models_->replay_inspector.get() : nullptr,
                       view_models_->connection.get(), view_models_->step_stats.get(), density);
}

// Renders and presents one complete frame by hand, since the event loop is not yet drawing during
// the boot. It returns without drawing while the renderer or the logo is not ready, so a boot
// stage may call it at any point after the logo object exists.
void EditorShell::show_splash_stage_(const char* stage, float progress) {
  if (!graphics_ || !graphics_->renderer_ready || !graphics_->renderer || !splash_logo_->valid()) {
    return;
  }
  // Pumped, not taken: a quit asked for during the boot stays queued for the event loop.
  SDL_PumpEvents();
  // ImGui's frame has to be opened before the splash is drawn and rendered before the renderer's
  // own frame; the swap comes last. A constant sixtieth of a second goes in, not a measured
  // interval.
  imgui_sdl_new_frame(graphics_->window.window(), 1.0F / 60.0F);
  ImGui::NewFrame();
  draw_splash(*splash_logo_, stage, progress, graphics_->window.pixel_width(),
              graphics_->window.pixel_height(), app_identity(), graphics_->renderer.get(), nullptr);
  // View 0 draws into the canvas's high-range target while that exists: the splash's clear
  // reaches the window only through the tone map, as the canvas's frames do.
  graphics_->canvas.post.submit_tonemap();
  imgui_backend_render_frame(graphics_->gui_backend);
  graphics_->renderer->frame();
  graphics_->window.swap();
}

}  // namespace kv::editor
