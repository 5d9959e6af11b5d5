// One frame of the editor: the services' hand-offs, the chrome around the docked area with its
// maximize fade, the command palette, "PID Graph", the pills, the modals and the canvas.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/canvas_actions.h"
#include "canvas/canvas_overlays.h"
#include "canvas/canvas_palette.h"
#include "canvas/canvas_rulers.h"
#include "kv/core/logging.h"
#include "kv/scene/components.h"
#include "panels/about_dialog.h"
#include "panels/left_icon_strip.h"
#include "panels/main_menu_bar.h"
#include "panels/motor_pid_panel.h"
#include "panels/question_modal.h"
#include "panels/shortcut_cheat_sheet.h"
#include "panels/status_bar.h"
#include "panels/toast_overlay.h"
#include "panels/unsafe_scripts_dialog.h"
#include "panels/unsaved_changes_dialog.h"
#include "panels/viewport_controls_pill.h"
#include "runtime/editor_runtime.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/editor_shell.h"
#include "shell/layout_splitter.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/workspace_switch_question.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

namespace {

using kv::runtime::ModeId;

constexpr float kStripWidth = 48.0F;

// Logs "`what`: X,Y WxH" when the rectangle differs from the one logged last: where a look at
// the window's picture finds a part of it.
void log_place_when_moved(const char* what, float x, float y, float width, float height,
                          std::array<int, 4>& logged) {
  const std::array<int, 4> placed = {static_cast<int>(x), static_cast<int>(y),
                                     static_cast<int>(width), static_cast<int>(height)};
  if (placed == logged) return;
  logged = placed;
  kv::core::logger()->info("{}: {},{} {}x{}", what, placed[0], placed[1], placed[2], placed[3]);
}

// The workspace's accent under the menu bar; transparent for a mode without a colour.
void draw_workspace_accent(ModeId mode) {
  const auto rgb = workspace_rgb(mode, *ui::active_palette);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float top = viewport->Pos.y + ImGui::GetFrameHeight();
  ImGui::GetForegroundDrawList()->AddRectFilled(
      ImVec2(viewport->Pos.x, top), ImVec2(viewport->Pos.x + viewport->Size.x, top + 4.0F),
      ImGui::GetColorU32(ui::palette_color_to_float(rgb.value_or(0), rgb ? 1.0F : 0.0F)));
}

// Where the rulers go: the corner box at (x, y), the horizontal ruler to its right, the vertical
// one below it, each as long as the canvas's side; `cursor` set while the mouse is over the canvas.
struct FrameRulerPlacement {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;   // the canvas's width
  float height = 0.0F;  // the canvas's height
  std::optional<std::pair<float, float>> cursor;
};

bool point_in_rect(float x, float y, const CanvasRect& r) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

void draw_rulers(const FrameRulerPlacement& at, const CanvasCamera& camera) {
  const RulerUnits units = choose_ruler_units(camera.zoom);
  draw_ruler_corner(at.x, at.y, units.unit);
  draw_horizontal_ruler(at.x + kRulerDepth, at.y, at.width, camera, at.width, at.height);
  draw_vertical_ruler(at.x, at.y + kRulerDepth, at.height, camera);
  if (!at.cursor) return;
  const auto [mx, my] = *at.cursor;
  if (mx >= at.x + kRulerDepth && mx <= at.x + kRulerDepth + at.width) {
    draw_horizontal_ruler_marker(at.x + kRulerDepth, at.y, at.width, mx);
  }
  if (my >= at.y + kRulerDepth && my <= at.y + kRulerDepth + at.height) {
    draw_vertical_ruler_marker(at.x, at.y + kRulerDepth, at.height, my);
  }
}

// The right strip's tabs; the clicked one, if any.
std::optional<ContextualTab> draw_contextual_strip(const std::vector<ContextualStripEntry>& entries,
                                                   float x, float y, float height,
                                                   ContextualTab active) {
  std::vector<IconStripItem> items;
  items.reserve(entries.size());
  for (const ContextualStripEntry& e : entries) {
    items.push_back({static_cast<int>(e.tab), e.icon, e.tooltip, IconStripSection::top, true,
                     !e.enabled, e.badge});
  }
  // A click on the open tab closes the pane, as the left strip's does.
  const auto clicked =
      render_icon_strip("##ContextualIconStrip", x, y, height, items, static_cast<int>(active),
                        static_cast<int>(ContextualTab::none));
  if (!clicked) return std::nullopt;
  return static_cast<ContextualTab>(*clicked);
}

}  // namespace

kv::runtime::ModeId EditorShell::current_workspace_() const {
  return runtime_->pipeline_service() ? runtime_->pipeline_service()->mode() : ModeId::Simulation;
}

void EditorShell::follow_workspace_(kv::runtime::ModeId workspace) {
  if (view_models_->left_pane)
    view_models_->left_pane->show(left_pane_for_icon(icon_for_workspace(workspace)));
  if (view_models_->contextual)
    view_models_->contextual->show(contextual_tab_for_workspace(workspace, density_()));
}

bool EditorShell::workspace_live_() const {
  if (!runtime_->pipeline()) return false;
  switch (current_workspace_()) {
    case ModeId::Simulation:
    case ModeId::Replay:
      return true;
    case ModeId::Gateway:
      return runtime_->gateway_service() != nullptr &&
             runtime_->gateway_service()->connection_phase() == kv::devices::GatewayPhase::Complete;
    case ModeId::Proxy:
      return runtime_->proxy_service() != nullptr &&
             runtime_->proxy_service()->status().upstream_state ==
                 kv::network::TransportState::Connected;
    default:
      return false;
  }
}

void EditorShell::record_viewport_history_() {
  if (!views_->viewport() || !runtime_->scan_stream()) return;
  const std::uint64_t version = runtime_->scan_stream()->version();
  if (version != frame_->history_version) {
    const kv::devices::ScanFrame* current = runtime_->scan_stream()->current();
    if (current != nullptr && current->frame_sequence != frame_->history_sequence) {
      views_->viewport()->frames.push_live(
          CanvasFrame{version, std::make_shared<const kv::devices::ScanFrame>(*current)});
      frame_->history_sequence = current->frame_sequence;
      frame_->history_version = version;
    }
  }
  views_->viewport()->update_step_readout();
}

void EditorShell::advance_frame_state_(float dt) {
  EditorFrameState& f = *frame_;
  // 1-6: what other threads handed over.
  if (runtime_->scan_stream()) runtime_->scan_stream()->poll();
  runtime_->tick_recording_services();
  runtime_->hand_off_detection_output();
  if (runtime_->file_dialogs()) runtime_->file_dialogs()->pump();
  record_viewport_history_();
  ingest_step_stats_();  // Scan views, exports and step statistics
  f.live = workspace_live_();
  if (!f.view_models_ready || !view_models_->maximize) return;
  // Proxy, replay and timing panels. Before the hand-off below, so that the simulation scans
  // the poses of this frame's playhead.
  tick_animation_playback_(dt);
  // Edits reach the simulation's copy of the scene here, on the thread that edits the store. A
  // failed rebuild keeps the old scene and the dirty flag, so the next frame tries again.
  if (runtime_->scene_provider() && runtime_->scene_provider()->is_dirty()) {
    try {
      runtime_->scene_provider()->sync();
    } catch (const std::exception& e) {
      f.scene_rebuild_failures.warn(std::string("scene rebuild failed: ") + e.what());
    }
  }
}

void EditorShell::frame(float dt) {
  EditorFrameState& f = *frame_;
  const ImGuiIO& io = ImGui::GetIO();
  float w = io.DisplaySize.x;
  float h = io.DisplaySize.y;
  if (graphics_ && graphics_->renderer_ready) {
    w = static_cast<float>(graphics_->window.pixel_width());
    h = static_cast<float>(graphics_->window.pixel_height());
  }

  advance_frame_state_(dt);
  if (!f.view_models_ready || !view_models_->maximize) return;

  // What the panels hand over of their modals, drawn at the frame's end.
  ui::ModalPass panel_modals;
  canvas_tools_->sync_selection_from_scene();
  ViewportMaximizeState& maximize = *view_models_->maximize;
  advance_maximize_fade(maximize, dt);
  const bool pill_allowed = maximize_exit_pill_allowed(maximize);
  const ui::DisplayDensity density = density_();
  const ModeId workspace = current_workspace_();
  const float frame_height = ImGui::GetFrameHeight();
  const float status_height = frame_height;

  if (maximize.reveal > 0.0F) {
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, maximize.reveal);
    if (view_models_->menu_bar) {
      draw_main_menu_bar(*view_models_->menu_bar, actions_.actions(),
                         view_models_->motor_pid ? &view_models_->motor_pid->open : nullptr,
                         canvas_tools_->command_gate());
    }
    f.banner_reveal = ramp_towards(f.banner_reveal, frame_->update_banner.visible, dt);
    f.banner_height = f.banner_reveal * ImGui::GetFrameHeightWithSpacing();
    draw_update_banner(frame_->update_banner, f.banner_reveal);
    if (runtime_->instance_identity())
      draw_workspace_accent(runtime_->instance_identity()->identity().mode);
    draw_top_toolbar_(f.banner_height);

    const float top = frame_height + f.banner_height + ImGui::GetFrameHeightWithSpacing();
    const float strip_height = std::max(h - top - status_height, 0.0F);

    if (view_models_->left_pane) {
      view_models_->left_pane->show(
          coerce_left_pane_view(view_models_->left_pane->view(), density, workspace));
    }
    draw_left_icon_strip_(top, strip_height);

    // Fresh replay statistics bring their tab forward once.
    if (workspace == ModeId::Replay && view_models_->replay_inspector &&
        view_models_->replay_inspector->refreshed) {
      view_models_->replay_inspector->refreshed = false;
      if (view_models_->contextual && view_models_->contextual->tab() != ContextualTab::none &&
          density == ui::DisplayDensity::advanced) {
        view_models_->contextual->show(ContextualTab::replay);
      }
    }
    if (view_models_->contextual) view_models_->contextual->coerce(density, workspace);
    ContextualStripBadges badges;
    badges.gateway_streaming =
        runtime_->gateway_service() != nullptr &&
        runtime_->gateway_service()->connection_phase() == kv::devices::GatewayPhase::Complete;
    badges.proxy_upstream_connected = runtime_->proxy_service() != nullptr &&
                                      runtime_->proxy_service()->status().upstream_state ==
                                          kv::network::TransportState::Connected;
    build_contextual_strip(f.strip_entries, density, workspace, badges);
    if (view_models_->contextual) {
      const auto clicked =
          draw_contextual_strip(f.strip_entries, std::max(w - kStripWidth, 0.0F), top, strip_height,
                                view_models_->contextual->tab());
      if (clicked) view_models_->contextual->show(*clicked);
    }

    f.layout_pass = LayoutPassResult{};
    if (layout_root_) {
      if (!frame_->default_splitter) {
        frame_->default_splitter = [this](LayoutSplit& split, LayoutRect bar, float upper,
                                          float reset) {
          return run_layout_splitter_(split, bar, upper, reset);
        };
      }
      const LayoutPanelLookup lookup = [this](std::string_view id) { return panels_.find(id); };
      draw_layout_node(
          *layout_root_, lookup,
          LayoutRect{kStripWidth, top, std::max(w - 2.0F * kStripWidth, 0.0F), strip_height},
          f.layout_pass, frame_->default_splitter);
      const bool animation_flipped = follow_animation_split_();
      if (f.layout_pass.changed || animation_flipped) {
        SplitSizes sizes;
        collect_split_sizes(layout_root_.get(), sizes);
        save_panel_layout(runtime_->refused_settings(), sizes);
      }
    }

    if (views_->viewport()) {
      if (f.layout_pass.has_viewport) {
        const LayoutRect leaf = f.layout_pass.viewport_rect;
        place_canvas_(leaf.x, leaf.y, leaf.width, leaf.height, true);
      } else {
        views_->viewport()->canvas_rect.width = 0.0F;
        views_->viewport()->canvas_rect.height = 0.0F;
      }
    }
  } else if (views_->viewport()) {
    place_canvas_(0.0F, 0.0F, w, h, false);
    if (view_models_->status_bar) draw_toast_overlay(*view_models_->status_bar, 0.0F);
  }

  update_hover_world_(w, h);

  if (maximize.reveal > 0.0F) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(main->Pos.x, main->Pos.y + main->Size.y - status_height));
    ImGui::SetNextWindowSize(ImVec2(main->Size.x, status_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0F, 3.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    constexpr ImGuiWindowFlags kStatusFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
        ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##statusbar", nullptr, kStatusFlags) && view_models_->status_bar) {
      draw_status_bar_context(*view_models_->status_bar);
      draw_status_bar_readouts(*view_models_->status_bar);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    if (view_models_->status_bar) draw_toast_overlay(*view_models_->status_bar, status_height);
    ImGui::PopStyleVar();
  }

  draw_command_palette_();
  refresh_about_update_();
  // The request's rising edge was taken by refresh_about_update_.
  if (view_models_->about) draw_about_dialog(f.about_open, app_identity(), *view_models_->about);
  // The sheet's own close (its button, Escape, or F1 while it has the focus) runs the F1
  // action, so the flag has that one writer.
  bool sheet_open = frame_->chrome.cheatsheet_visible;
  draw_shortcut_cheat_sheet(frame_->cheat_sheet_filter, actions_.actions(), sheet_open);
  if (sheet_open != frame_->chrome.cheatsheet_visible)
    run_action(actions_.actions(), "help.cheatsheet");
  f.frame_times.push(dt * 1000.0F);
  draw_perf_hud_();
  draw_pid_graph_();

  if (views_->viewport()) {
    const CanvasRect& r = views_->viewport()->canvas_rect;
    log_place_when_moved("canvas viewport", r.x, r.y, r.width, r.height, f.logged_canvas);
    // The tool strip and its fly-out float over the canvas: the pointer on them is not on the
    // canvas (their rectangles are last frame's, the strip is drawn after the overlays).
    const auto on = [&io](const std::optional<ToolStripRect>& rect) {
      return rect && rect->contains(io.MousePos.x, io.MousePos.y);
    };
    views_->viewport()->pointer_over_canvas =
        r.width > 0.0F && r.height > 0.0F && point_in_rect(io.MousePos.x, io.MousePos.y, r) &&
        !on(frame_->chrome.tool_strip_rect) && !on(frame_->chrome.tool_flyout_rect);
    draw_canvas_overlays(*views_->viewport(), canvas_keep_clear_(maximize.maximized));
  }
  if (view_models_->canvas_actions) view_models_->canvas_actions->draw_context_menu();
  frame_->chrome.tool_strip_rect.reset();  // Editor chrome: set again while the strip is drawn
  frame_->chrome.tool_flyout_rect.reset();
  if (!maximize.maximized && runtime_->pipeline()) draw_tool_strip_();
  canvas_tools_->draw_text_editor();
  run_viewport_pill_();
  draw_exit_pill_(pill_allowed, dt);
  // Last of the frame's windows: see ui/modal_pass.h.
  draw_frame_modals_(panel_modals);

  if (views_->viewport() && views_->viewport()->canvas_rect.width > 0.0F &&
      views_->viewport()->canvas_rect.height > 0.0F) {
    render_viewport_();
  } else if (graphics_ && graphics_->renderer_ready) {
    graphics_->renderer->touch(0);
  }
  // Without a window the GUI frame only ends.
  if (graphics_) {
    imgui_backend_render_frame(graphics_->gui_backend);
  } else {
    ImGui::Render();
  }
}

bool EditorShell::run_layout_splitter_(LayoutSplit& split, LayoutRect bar, float upper,
                                       float reset) {
  // The bar's drag runs through the interaction router, so it holds past the window's edge.
  const bool horizontal = split.axis == SplitterAxis::horizontal;
  SplitterStyle style;
  style.thickness = horizontal ? bar.width : bar.height;
  const float length = horizontal ? bar.height : bar.width;
  return render_splitter(input_router_, frame_->splitters, ImGui::GetBackgroundDrawList(),
                         split.id.c_str(), split.axis, ImVec2(bar.x, bar.y), length, split.size,
                         split.min_size, upper, reset, split.sizes_second, style)
      .changed;
}

void EditorShell::place_canvas_(float x, float y, float width, float height,
                                bool rulers_need_size) {
  CanvasRect& r = views_->viewport()->canvas_rect;
  r = CanvasRect{x + kRulerDepth, y + kRulerDepth, std::max(width - kRulerDepth, 0.0F),
                 std::max(height - kRulerDepth, 0.0F)};
  if (rulers_need_size && (!(r.width > 0.0F) || !(r.height > 0.0F))) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  FrameRulerPlacement at{x, y, r.width, r.height, std::nullopt};
  if (point_in_rect(mouse.x, mouse.y, r)) at.cursor = std::make_pair(mouse.x, mouse.y);
  draw_rulers(at, views_->viewport()->camera);
}

void EditorShell::update_hover_world_(float window_width, float window_height) {
  if (!views_->viewport()) return;
  const CanvasRect& r = views_->viewport()->canvas_rect;
  const float width = r.width > 0.0F ? r.width : window_width;
  const float height = r.height > 0.0F ? r.height : window_height;
  const CanvasCamera& camera = views_->viewport()->camera;
  if (!(width > 0.0F) || !(height > 0.0F)) {
    views_->viewport()->hover_world = {camera.pan_x, camera.pan_y};
    return;
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const float half = 6.0F / camera.zoom;
  views_->viewport()->hover_world = {
      (width / height) * half * ((mouse.x - r.x) / width * 2.0F - 1.0F) + camera.pan_x,
      (1.0F - (mouse.y - r.y) / height * 2.0F) * half + camera.pan_y};
}

void EditorShell::draw_frame_modals_(ui::ModalPass& panel_modals) {
  panel_modals.run();
  // One modal at a time, in this order: opening another would close the one on screen.
  ConfirmDialog& confirm = frame_->confirm;
  if (runtime_->pipeline_service()) ask_about_held_switch(*runtime_->pipeline_service(), confirm);
  draw_confirm_dialog(confirm);
  bool shown = confirm.request.has_value();
  if (!shown && views_->unsafe_scripts())
    shown = draw_unsafe_scripts_dialog(*views_->unsafe_scripts());
  if (!shown && view_models_->menu_bar) {
    UnsavedChangesGuard& unsaved = view_models_->menu_bar->unsaved_changes();
    draw_unsaved_changes_dialog(unsaved);
    shown = unsaved.asking();
  }
  // The in-app file picker, where no desktop dialog is at hand; it waits while a question
  // shows (the question's popup has taken its place) and opens again once it is answered.
  if (!shown && runtime_->file_dialogs()) runtime_->file_dialogs()->draw();
}

void EditorShell::draw_command_palette_() {
  if (!view_models_->palette) return;
  CommandPalette& palette = *view_models_->palette;
  EditorFrameState& f = *frame_;
  if (palette.open_request) {
    palette.open_request = false;
    f.palette_open = true;
  }
  if (!f.palette_open) {
    f.palette_was_open = false;
    return;
  }
  const bool opening = !f.palette_was_open;
  f.palette_was_open = true;
  if (ImGui::Begin("Command Palette")) {
    std::array<char, 128> buffer{};
    const std::size_t n = std::min(palette.search.size(), buffer.size() - 1);
    std::copy_n(palette.search.data(), n, buffer.data());
    if (opening) ImGui::SetKeyboardFocusHere();
    if (ImGui::InputText("##q", buffer.data(), buffer.size())) palette.search = buffer.data();
    const PaletteCommand* chosen = nullptr;
    for (const auto& command : palette.commands()) {
      if (!command_palette_matches(command.label, palette.search)) continue;
      ImGui::PushID(&command);
      if (ImGui::Selectable(command.label.c_str())) chosen = &command;
      ImGui::PopID();
    }
    if (chosen != nullptr) {
      const auto run = chosen->run;
      f.palette_open = false;
      palette.search.clear();
      if (run) run();
    }
  }
  ImGui::End();
}

void EditorShell::draw_pid_graph_() {
  if (!view_models_->motor_pid || !view_models_->motor_pid->open) {
    frame_->logged_pid_graph = {};  // shown again, it says where once more
    return;
  }
  ImGui::SetNextWindowSize(ImVec2(520.0F, 320.0F), ImGuiCond_FirstUseEver);
  bool open = true;
  if (ImGui::Begin("PID Graph", &open, ImGuiWindowFlags_NoCollapse)) {
    // The pipeline's motor lives as long as the pipeline; only without one is there none.
    if (runtime_->pipeline()) {
      draw_motor_plot(runtime_->pipeline()->motor());
    } else {
      ImGui::TextDisabled("Motor model unavailable (no simulation module attached).");
    }
  }
  // The user places the window freely.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  log_place_when_moved("PID graph window", pos.x, pos.y, size.x, size.y, frame_->logged_pid_graph);
  ImGui::End();
  if (!open) view_models_->motor_pid->toggle();
}

std::vector<CanvasRect> EditorShell::canvas_keep_clear_(bool maximized) const {
  std::vector<CanvasRect> out;
  for (const auto& rect : {frame_->chrome.tool_strip_rect, frame_->chrome.tool_flyout_rect}) {
    if (rect) out.push_back(CanvasRect{rect->x, rect->y, rect->width, rect->height});
  }
  // The viewport controls show while the pointer is on the canvas.
  if (views_->viewport() && views_->viewport()->pointer_over_canvas && !maximized) {
    const CanvasRect& r = views_->viewport()->canvas_rect;
    out.push_back(CanvasRect{r.x + r.width - kViewportPillWidth - 8.0F, r.y + 8.0F,
                             kViewportPillWidth, kViewportPillHeight});
  }
  return out;
}

void EditorShell::run_viewport_pill_() {
  if (!view_models_->maximize || view_models_->maximize->maximized || !views_->viewport() ||
      !views_->viewport()->pointer_over_canvas)
    return;
  const CanvasRect r = views_->viewport()->canvas_rect;
  ViewportPillContext context;
  context.right = r.x + r.width;
  context.top = r.y;
  // The proxy workspace edits no document.
  const bool editable =
      runtime_->document_service() != nullptr && current_workspace_() != ModeId::Proxy;
  context.can_undo = editable && runtime_->document_service()->can_undo();
  context.can_redo = editable && runtime_->document_service()->can_redo();
  const ViewportPillResult pressed = draw_viewport_controls_pill(context);
  // Each button changes the document or the view under a held canvas gesture.
  if (!canvas_tools_->command_gate().open()) return;
  CanvasCamera& camera = views_->viewport()->camera;
  if (pressed.undo) {
    runtime_->document_service()->undo();
  } else if (pressed.redo) {
    runtime_->document_service()->redo();
  } else if (pressed.zoom_in) {
    camera.zoom_about(r.width / 2.0F, r.height / 2.0F, 1.25F, r.width, r.height);
  } else if (pressed.zoom_out) {
    camera.zoom_about(r.width / 2.0F, r.height / 2.0F, 0.8F, r.width, r.height);
  } else if (pressed.fit) {
    // At the canvas's own size, as F does: the window's would crop a narrower canvas.
    camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, r.width, r.height);
  } else if (pressed.maximize) {
    view_models_->maximize->toggle();
  }
}

void EditorShell::draw_exit_pill_(bool allowed, float /*dt*/) {
  if (!allowed || !views_->viewport()) return;
  const CanvasRect& r = views_->viewport()->canvas_rect;
  if (!(r.width > 0.0F) || !(r.height > 0.0F)) return;
  ImGui::SetNextWindowPos(
      ImVec2(r.x + r.width - kExitPillSize - kExitPillMargin, r.y + kExitPillMargin));
  ImGui::SetNextWindowSize(ImVec2(kExitPillSize, kExitPillSize));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  // The style's minimum window size would grow the pill past its button.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(kExitPillSize, kExitPillSize));
  ImGui::PushStyleColor(ImGuiCol_WindowBg,
                        ui::palette_color_to_float(ui::active_palette->surface_raised, 0.45F));
  constexpr ImGuiWindowFlags kPillFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoSavedSettings;
  bool pressed = false;
  if (ImGui::Begin("##MaximizeExitPill", nullptr, kPillFlags)) {
    pressed = ImGui::Button("\xEE\x97\x91", ImVec2(kExitPillSize, kExitPillSize));
    if (ui::item_hovered_short_delay()) ImGui::SetTooltip("%s", "Exit Maximize  (F11)");
  }
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor();
  if (pressed && view_models_->maximize && view_models_->maximize->maximized)
    (void)canvas_tools_->command_gate().pass([this] { view_models_->maximize->toggle(); });
}

}  // namespace kv::editor
