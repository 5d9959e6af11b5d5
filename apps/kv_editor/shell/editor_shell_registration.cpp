// The boot stage "Registering panels…": the view models and state records the panels read,
// the default actions and the command palette, the three docked panels and the layout.

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "kv/core/logging.h"
#include "panels/motor_pid_panel.h"
#include "runtime/editor_runtime.h"
#include "settings/gateway_settings_file.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/editor_panel_state.h"
#include "shell/editor_shell.h"
#include "shell/editor_shell_animation_panel.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "timeline/animation_panel_draw.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/connection_view_model.h"
#include "view_models/contextual_view_model.h"
#include "view_models/data_recorder_view_model.h"
#include "view_models/display_density_view_model.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/proxy_view_model.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/replay_navigator_view_model.h"
#include "view_models/replay_project_coordinator.h"
#include "view_models/server_view_model.h"
#include "view_models/step_stats_view_model.h"
#include "view_models/toolbar_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

namespace {

using kv::runtime::ModeId;

// The panel the layout draws, made of callbacks.
class LambdaPanel final : public ui::IPanel {
 public:
  std::string_view id() const override { return id_; }
  std::string_view title() const override { return title_; }
  std::string_view icon() const override { return icon_; }
  void draw_header() override;
  void draw_body() override {
    if (body) body();
  }
  bool is_visible() const override { return visible ? visible() : true; }
  int window_flags() const override { return window_flags_; }
  int body_flags() const override { return body_flags_; }
  float min_width() const override { return min_width_; }

  std::string id_;
  std::string title_;
  std::string icon_;
  std::function<void()> header;
  std::function<void()> body;
  std::function<bool()> visible;
  int window_flags_ = 0;
  int body_flags_ = 0;
  float min_width_ = 0.0F;
};

void LambdaPanel::draw_header() {
  if (header) {
    header();
    return;
  }
  draw_default_panel_header(icon_.c_str(), title_.c_str());
}

constexpr float kAnimationCollapsedSize = 48.0F;

}  // namespace

void EditorShell::use_file_dialog_backend_(std::unique_ptr<IFileDialogBackend> backend) {
  if (panels_registered_ || !backend) return;
  runtime_->use_file_dialog_backend(std::move(backend));
  // The Lua rows' dialogs follow: the ones they held are gone.
  install_lua_row_slots_();
}

ui::DisplayDensity EditorShell::density_() const {
  return view_models_->density ? view_models_->density->density() : ui::DisplayDensity::advanced;
}

void EditorShell::register_panels_stage_() {
  if (panels_registered_) return;
  panels_registered_ = true;
  register_view_models_();
  register_default_shortcuts_();
  register_palette_commands_();
  register_panels_();
  build_default_layout_();
  // The saved collapsed flag reached the model before the split existed: without this the
  // first frame would size the split from its ratio and expand the panel.
  if (const AnimationPanelViewModel* animation = views_->animation_model();
      animation && animation->collapsed) {
    on_animation_collapsed_(true);
  }
  // From here on the frame draws the whole window.
  frame_->view_models_ready = true;
}

void EditorShell::register_view_models_() {
  // Rows 1-4 (scene, properties, simulation settings, transformer chain) come with their
  // panels.
  make_simulation_panel_();         // Simulation panel and PID graph
  make_transformer_chain_state_();  // Transformer chain panel
  if (runtime_->replay_service() && runtime_->file_dialogs()) {
    view_models_->player = std::make_unique<PlayerViewModel>(
        *runtime_->replay_service(), *runtime_->file_dialogs(), runtime_->toasts());
  }
  if (runtime_->replay_service() && runtime_->document_service()) {
    view_models_->replay_navigator = std::make_unique<ReplayNavigatorViewModel>(
        *runtime_->replay_service(), *runtime_->document_service());
    view_models_->replay_coordinator = std::make_unique<ReplayProjectCoordinator>(
        *runtime_->document_service(), *runtime_->replay_service(), *view_models_->replay_navigator,
        runtime_->toasts());
  }
  if (runtime_->replay_service()) {
    view_models_->replay_inspector =
        std::make_unique<ReplayInspectorViewModel>(*runtime_->replay_service());
  }
  if (runtime_->gateway_service() && runtime_->scan_stream()) {
    view_models_->connection = std::make_unique<ConnectionViewModel>(*runtime_->gateway_service(),
                                                                     *runtime_->scan_stream());
    const auto saved = load_gateway_settings(runtime_->refused_settings());
    view_models_->connection->load_settings(saved);
    // The saved window is what the link will send at its first connect, so nothing is pending.
    view_models_->connection->applied_window = view_models_->connection->window;
    if (saved.transport == kv::network::TransportKind::Serial) {
      view_models_->connection->refresh_serial_ports();
    }
  }
  if (runtime_->proxy_service() && runtime_->file_dialogs()) {
    view_models_->proxy =
        std::make_unique<ProxyViewModel>(*runtime_->proxy_service(), *runtime_->file_dialogs());
  }
  if (runtime_->server_service()) {
    view_models_->server = std::make_unique<ServerViewModel>(*runtime_->server_service());
    view_models_->server->reset_edits(runtime_->server_service()->settings());
  }
  if (runtime_->recording_service() && runtime_->event_recorder_service() &&
      runtime_->file_dialogs()) {
    view_models_->data_recorder = std::make_unique<DataRecorderViewModel>(
        *runtime_->recording_service(), *runtime_->event_recorder_service(),
        *runtime_->file_dialogs());
  }
  if (runtime_->preferences())
    view_models_->density = std::make_unique<DisplayDensityViewModel>(*runtime_->preferences());
  make_settings_view_model_();
  if (runtime_->pipeline_service()) {
    view_models_->motor_pid = std::make_unique<MotorPlotWindowState>(*runtime_->pipeline_service());
    view_models_->motor_pid->toggle = [this] { run_action(actions_.actions(), "panel.motor_pid"); };
    view_models_->left_pane = std::make_unique<LeftPaneState>(*runtime_->pipeline_service());
  }
  view_models_->about = std::make_unique<AboutDialogState>();
  view_models_->about->open_url = [this](std::string_view url) {
    runtime_->url_launcher().open(url);
  };
  if (runtime_->document_service() && runtime_->file_dialogs() && runtime_->recent_files() &&
      runtime_->replay_service()) {
    view_models_->menu_bar = std::make_unique<MenuBarViewModel>(
        *runtime_->document_service(), *runtime_->file_dialogs(), *runtime_->replay_service(),
        *runtime_->recent_files(), runtime_->toasts());
    configure_menu_bar_();  // Editor chrome
  }
  view_models_->maximize = std::make_unique<ViewportMaximizeState>();
  view_models_->maximize_connection =
      view_models_->maximize->changed.connect([this](bool maximized) {
        if (window_on_top_hook_) {
          window_on_top_hook_(maximized);
        } else if (graphics_ && graphics_->window.window() != nullptr) {
          SDL_SetWindowAlwaysOnTop(graphics_->window.window(), maximized ? SDL_TRUE : SDL_FALSE);
        }
      });
  if (runtime_->pipeline_service() && runtime_->gateway_service() && runtime_->proxy_service()) {
    view_models_->toolbar = std::make_unique<ToolbarViewModel>(
        *runtime_->pipeline_service(), *runtime_->gateway_service(), *runtime_->proxy_service(),
        runtime_->instance_identity(), view_models_->density.get());
  }
  // Row 21, the viewport view model, is made with the services.
  if (views_->viewport())
    view_models_->step_stats = std::make_unique<StepStatsViewModel>(*views_->viewport());
  apply_scan_views_prefs_();  // Scan views, exports and step statistics
  // Row 23, the status bar, comes with the frame.
  view_models_->palette = std::make_unique<CommandPalette>();
  if (runtime_->pipeline_service())
    view_models_->workspace_switcher =
        std::make_unique<WorkspaceSwitcher>(*runtime_->pipeline_service());
  // Row 26, the pending confirmation, comes with the frame; row 27, the unsafe-scripts view
  // model, is made with the services.
  view_models_->contextual = std::make_unique<ContextualViewModel>();
  // Row 29, the animation panel view model, is made with the services; callback 9 resizes its
  // split. Row 30, the curve view, comes with the animation panel.
  if (views_->animation_model()) {
    views_->animation_model()->on_collapsed_changed = [this](bool collapsed) {
      on_animation_collapsed_(collapsed);
    };
  }
  if (view_models_->left_pane)
    view_models_->left_pane->draw = [this](LeftPaneView view) { draw_left_pane_view_(view); };
  if (view_models_->density) {
    view_models_->density_connection = view_models_->density->changed().connect(
        [this](ui::DisplayDensity density) { on_density_changed_(density); });
  }
  // Status bar, toasts, overlays, About and the right pane's view
  wire_status_panels_();
  wire_scan_views_();  // Scan views, exports and step statistics
  // Scene outliner and properties inspector
  wire_scene_editing_();
  // Proxy, replay and timing panels
  make_replay_timing_models_();
  wire_replay_timing_views_();
  wire_canvas_actions_();  // Canvas actions, context menu and overlays
}

void EditorShell::on_animation_collapsed_(bool collapsed) {
  auto* split = find_layout_split(layout_root_.get(), "##split_animation");
  if (split == nullptr) return;
  if (collapsed) {
    if (split->size > 84.0F) frame_->chrome.animation_split_size = split->size;
    split->min_size = kAnimationCollapsedSize;
    split->size = kAnimationCollapsedSize;
    return;
  }
  split->min_size = kAnimationCollapsedSize;
  // 0 lets the layout size it from its ratio again.
  split->size =
      frame_->chrome.animation_split_size > 80.0F ? frame_->chrome.animation_split_size : 0.0F;
}

bool EditorShell::follow_animation_split_() {
  AnimationPanelViewModel* animation = views_->animation_model();
  if (!animation) return false;
  auto* split = find_layout_split(layout_root_.get(), "##split_animation");
  if (split == nullptr) return false;
  if (animation->collapsed && split->size > 64.0F) {
    frame_->chrome.animation_split_size = std::max(81.0F, split->size);
    animation->set_collapsed(false);
    return true;
  }
  if (!animation->collapsed && split->size > 0.0F && split->size <= 64.0F) {
    animation->set_collapsed(true);
    return true;
  }
  return false;
}

void EditorShell::on_density_changed_(ui::DisplayDensity density) {
  if (!runtime_->pipeline_service() || !view_models_->left_pane) return;
  const auto mode = runtime_->pipeline_service()->mode();
  // A pane the density no longer allows gives way to the workspace's own; the strip's
  // highlight follows the pane.
  view_models_->left_pane->show(
      coerce_left_pane_view(view_models_->left_pane->view(), density, mode));
}

bool EditorShell::handle_shortcut_key_(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN) return false;
  const auto key = static_cast<std::uint32_t>(event.key.keysym.sym);
  const auto mods = chord_mods_from_keymod(event.key.keysym.mod);
  // A plain Space pans the canvas.
  if (key == ' ' && mods == 0) return false;
  return actions_.dispatch(key, mods, event.key.repeat != 0);
}

void EditorShell::register_default_shortcuts_() {
  // A fresh registry: replacing in place would keep earlier rows in front of these.
  actions_ = ActionRegistry{};
  // A primary action takes repeats as given and appears in the palette; an alias is a second
  // chord of one, without either.
  const auto add = [this](std::string id, std::string category, std::string label, KeyChord chord,
                          bool repeat, bool in_palette, std::function<void()> run) {
    EditorAction action;
    action.id = std::move(id);
    action.label = std::move(label);
    action.category = std::move(category);
    action.shortcut = chord;
    action.run = std::move(run);
    action.allow_repeat = repeat;
    action.in_palette = in_palette;
    actions_.register_action(std::move(action));
  };
  const auto primary = [&add](std::string id, std::string category, std::string label,
                              KeyChord chord, bool repeat, std::function<void()> run) {
    add(std::move(id), std::move(category), std::move(label), chord, repeat, true, std::move(run));
  };
  const auto alias = [&add](std::string id, std::string category, std::string label, KeyChord chord,
                            std::function<void()> run) {
    add(std::move(id), std::move(category), std::move(label), chord, false, false, std::move(run));
  };
  const auto toggle_maximize = [this] {
    if (view_models_->maximize) view_models_->maximize->toggle();
  };
  const auto fit_all = [this] {
    ViewportViewModel* viewport = views_->viewport();
    if (!viewport) return;
    viewport->camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, viewport->canvas_rect.width,
                                viewport->canvas_rect.height);
  };
  const auto open_palette = [this] {
    if (view_models_->palette) view_models_->palette->open_request = true;
  };
  // What changes the document, the file, the workspace, the tool, the selection or the view
  // under the pointer does nothing while a canvas gesture is held, however it is reached.
  const auto gated = [this](std::function<void()> run) {
    return canvas_tools_->command_gate().guard(std::move(run));
  };

  primary("file.new", "File", "New", {'n', kModCtrl}, false, gated([this] {
            if (view_models_->menu_bar) view_models_->menu_bar->file_new();
          }));
  primary("file.open", "File", "Open\xE2\x80\xA6", {'o', kModCtrl}, false, gated([this] {
            if (view_models_->menu_bar) view_models_->menu_bar->file_open();
          }));
  primary("file.save", "File", "Save", {'s', kModCtrl}, false, gated([this] {
            if (view_models_->menu_bar) view_models_->menu_bar->file_save();
          }));
  primary("file.save_as", "File", "Save As\xE2\x80\xA6", {'s', kModCtrl | kModShift}, false,
          gated([this] {
            if (view_models_->menu_bar) view_models_->menu_bar->file_save_as();
          }));
  primary("edit.undo", "Edit", "Undo", {'z', kModCtrl}, true, gated([this] {
            if (runtime_->document_service()) runtime_->document_service()->undo();
          }));
  primary("edit.redo", "Edit", "Redo", {'y', kModCtrl}, true, gated([this] {
            if (runtime_->document_service()) runtime_->document_service()->redo();
          }));
  primary("edit.select_all", "Edit", "Select All", {'a', kModCtrl}, false,
          gated([this] { canvas_tools_->select_all(); }));
  // The canvas takes the window's room or gives it back: the pointer lands on another point.
  primary("view.maximize_toggle", "View", "Toggle Maximize Viewport", {kKeyF11, 0}, false,
          gated(toggle_maximize));
  alias("view.maximize_toggle.alias", "View", "Toggle Maximize Viewport", {' ', kModCtrl},
        gated(toggle_maximize));
  primary("view.perf_hud_toggle", "View", "Toggle Performance HUD", {'p', kModCtrl | kModAlt},
          false, [this] {
            frame_->chrome.perf_hud_visible = !frame_->chrome.perf_hud_visible;
            if (graphics_ && graphics_->renderer_ready && graphics_->renderer) {
              graphics_->renderer->set_debug_stats(frame_->chrome.perf_hud_visible);
            }
          });
  if (runtime_->config().capabilities.offers_workspace_switch()) {
    const struct {
      const char* id;
      const char* label;
      std::uint32_t key;
      ModeId mode;
    } workspaces[] = {
        {"workspace.simulation", "Switch to Simulation", '1', ModeId::Simulation},
        {"workspace.replay", "Switch to Replay", '2', ModeId::Replay},
        {"workspace.gateway", "Switch to Gateway", '3', ModeId::Gateway},
        {"workspace.proxy", "Switch to Proxy", '4', ModeId::Proxy},
    };
    for (const auto& w : workspaces) {
      if (!runtime_->config().capabilities.offers(w.mode)) continue;
      primary(w.id, "Workspace", w.label, {w.key, kModCtrl}, false, gated([this, mode = w.mode] {
                if (view_models_->workspace_switcher)
                  (void)view_models_->workspace_switcher->request_mode(mode);
              }));
    }
  }
  primary("view.fit_all", "View", "Fit All", {'f', 0}, false, gated(fit_all));
  alias("view.fit_all.home", "View", "Fit All", {kKeyHome, 0}, gated(fit_all));
  primary("view.cycle_data_view", "View", "Cycle Data View", {'d', 0}, false, [this] {
    using kv::scene::DataView;
    // What the canvas draws, as the canvas controls' "View" choice sets it.
    auto& view = canvas_view_settings_().data_view;
    view = view == DataView::lines  ? DataView::dots
           : view == DataView::dots ? DataView::polylines
                                    : DataView::lines;
  });
  // The palette would take the keyboard from the gesture, and runs the commands above.
  primary("palette.open", "Help", "Command Palette", {'k', kModCtrl}, false, gated(open_palette));
  alias("palette.open.alt", "Help", "Command Palette", {'p', kModCtrl | kModShift},
        gated(open_palette));
  primary("help.cheatsheet", "Help", "Keyboard Cheatsheet", {kKeyF1, 0}, false,
          [this] { frame_->chrome.cheatsheet_visible = !frame_->chrome.cheatsheet_visible; });
  primary("recording.toggle", "Recording", "Toggle LWR Recording", {'r', kModCtrl}, false, [this] {
    if (!view_models_->data_recorder || !runtime_->recording_service()) return;
    if (runtime_->recording_service()->status().state == RecorderState::recording) {
      view_models_->data_recorder->stop_recording();
    } else if (!view_models_->data_recorder->is_finalizing()) {
      view_models_->data_recorder->start_recording();
    }
  });
  // Animation panel: I and Shift+I key the selection.
  const auto insert_keyframe = [this](bool with_state) {
    if (view_models_->canvas_actions) view_models_->canvas_actions->insert_keyframe(with_state);
  };
  primary("animation.keyframe.insert", "Animation", "Insert Keyframe", {'i', 0}, false,
          gated([insert_keyframe] { insert_keyframe(false); }));
  primary("animation.keyframe.insert_with_visibility", "Animation",
          "Insert Keyframe (+ visibility)", {'i', kModShift}, false,
          gated([insert_keyframe] { insert_keyframe(true); }));
  primary("panel.motor_pid", "Panels", "Toggle Motor PID Panel", {'`', 0}, false, [this] {
    if (view_models_->motor_pid) view_models_->motor_pid->open = !view_models_->motor_pid->open;
  });
  const auto tool_group = [this, &gated](ToolCategory group) {
    return gated([this, group] { canvas_tools_->activate_group(group); });
  };
  primary("tool.group.selection", "Tools", "Selection", {'s', 0}, false,
          tool_group(ToolCategory::selection));
  primary("tool.group.obstacles", "Tools", "Obstacles", {'o', 0}, false,
          tool_group(ToolCategory::obstacles));
  primary("tool.group.detections", "Tools", "Detections", {'t', 0}, false,
          tool_group(ToolCategory::detections));
  primary("tool.group.measurements", "Tools", "Measurements", {'m', 0}, false,
          tool_group(ToolCategory::measurements));
  primary("tool.group.atmosphere", "Tools", "Atmosphere", {'a', 0}, false,
          tool_group(ToolCategory::atmosphere));
}

void EditorShell::register_palette_commands_() {
  if (!view_models_->palette) return;
  for (const auto& action : actions_.actions()) {
    if (!action.in_palette) continue;
    view_models_->palette->add_command(PaletteCommand{action.category + ": " + action.label,
                                                      shortcut_label(action.shortcut), action.run});
  }
  // The pane's room goes to the canvas or comes from it: the pointer lands on another point.
  view_models_->palette->add_command(
      PaletteCommand{"View: Toggle Left Pane", "", canvas_tools_->command_gate().guard([this] {
                       if (view_models_->left_pane) view_models_->left_pane->toggle();
                     })});
}

void EditorShell::register_panels_() {
  auto left = std::make_unique<LambdaPanel>();
  left->id_ = "left_panel";
  left->title_ = "Workspace";
  left->min_width_ = 240.0F;
  left->header = [this] {
    if (!view_models_->left_pane) return;
    if (const auto text = left_pane_header(view_models_->left_pane->view())) {
      draw_default_panel_header(text->icon, text->title);
    }
  };
  left->body = [this] {
    if (view_models_->left_pane && view_models_->left_pane->view() != LeftPaneView::none &&
        view_models_->left_pane->draw) {
      view_models_->left_pane->draw(view_models_->left_pane->view());
    }
  };
  left->visible = [this] {
    if (!view_models_->left_pane || !runtime_->pipeline_service()) return false;
    return left_pane_visible(view_models_->left_pane->view(), density_(),
                             runtime_->pipeline_service()->mode());
  };
  (void)panels_.add(std::move(left));

  // The tab is coerced before every use, so a density change never leaves it on a view the
  // pane cannot show.
  auto contextual = std::make_unique<LambdaPanel>();
  contextual->id_ = "contextual";
  contextual->title_ = "Inspector";
  contextual->header = [this] {
    if (!view_models_->contextual || view_models_->contextual->tab() == ContextualTab::none) return;
    draw_default_panel_header(contextual_tab_icon(view_models_->contextual->tab()),
                              contextual_tab_label(view_models_->contextual->tab()));
  };
  contextual->body = [this] {
    if (!view_models_->contextual) return;
    (void)view_models_->contextual->coerce(density_(), current_workspace_());
    draw_contextual_pane_();
  };
  contextual->visible = [this] {
    if (!view_models_->contextual) return false;
    const auto mode = current_workspace_();
    const auto tab = view_models_->contextual->coerce(density_(), mode);
    return tab != ContextualTab::none && is_contextual_tab_allowed(density_(), tab, mode);
  };
  (void)panels_.add(std::move(contextual));

  auto animation = std::make_unique<LambdaPanel>();
  animation->id_ = "animation";
  animation->title_ = "Animation";
  animation->body_flags_ = ImGuiWindowFlags_NoScrollbar;
  // The default header until the animation panel view model brings its own; the body comes
  // with it.
  animation->visible = [this] {
    std::optional<ModeId> mode;
    if (runtime_->pipeline_service()) mode = runtime_->pipeline_service()->mode();
    return animation_panel_visible(runtime_->config().capabilities.allows_animation_panel(),
                                   density_(), mode);
  };
  // Animation panel: header row and body once the view model exists.
  animation->header = [this] {
    if (views_->animation_model()) {
      draw_animation_header(frame_->animation, *views_->animation_model());
    } else {
      draw_default_panel_header("", "Animation");
    }
  };
  animation->body = [this] {
    // Animation curve editor: the "Curves" tab.
    if (views_->animation_model()) {
      draw_animation_panel(frame_->animation, *views_->animation_model(),
                           [this] { views_->draw_curve_editor(); });
    }
  };
  (void)panels_.add(std::move(animation));
}

void EditorShell::build_default_layout_() {
  auto root = make_editor_layout();
  apply_split_sizes(root.get(), load_panel_layout(runtime_->refused_settings()));
  layout_root_ = std::move(root);
}

void EditorShell::release_panels_() {
  if (layout_root_) {
    SplitSizes sizes;
    collect_split_sizes(layout_root_.get(), sizes);
    save_panel_layout(runtime_->refused_settings(), sizes);
  }
  view_models_->release();
}

}  // namespace kv::editor
