#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "kv/core/logging.h"
#include "kv/scene/components.h"
#include "panels/splash_screen.h"
#include "platform/system_settings_source.h"
#include "platform/taskbar_controller.h"
#include "runtime/editor_runtime.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/editor_shell.h"
#include "shell/editor_shell_animation_panel.h"
#include "shell/editor_shell_curve_editor.h"  // Animation curve editor
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "shell/shape_color_refresh.h"
#include "ui/theme_palette.h"
#include "view_models/menu_bar_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

namespace {

// The windowless start-up may have left its own quit handling in place; the window layer turns
// SIGINT and SIGTERM into a quit event only over the default handlers.
void restore_default_quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM}) {
    ::signal(number, SIG_DFL);
    sigaddset(&set, number);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The window layer unloads the GL driver at its quit while the driver's own exit handlers are
// still registered; kept mapped for the rest of the process, the exit never runs code from an
// unmapped library. Only libraries already loaded are touched.
void keep_gl_driver_mapped() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libGL") != std::string_view::npos ||
            name.find("libglapi") != std::string_view::npos ||
            name.find("_dri.so") != std::string_view::npos ||
            name.find("libgallium") != std::string_view::npos) {
          (void)::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

bool window_maximized(SDL_Window* window) {
  return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

constexpr std::chrono::microseconds kFramePeriod{16667};

}  // namespace

// SDL calls this from inside event polling; X11 has no modal resize loop, so the loop's own
// tick follows and this draws nothing.
int EditorShell::window_event_watch_(void* user_data, SDL_Event* event) {
  auto* shell = static_cast<EditorShell*>(user_data);
  const EditorGraphics* graphics = shell->graphics_.get();
  if (graphics == nullptr || event == nullptr || event->type != SDL_WINDOWEVENT) return 1;
  if (event->window.windowID != graphics->window.window_id()) return 1;
  if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
      event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    shell->handle_resize_();
  }
  return 1;
}

int EditorShell::run() {
  runtime_->load_editor_prefs();
  EditorPrefs& prefs = runtime_->editor_prefs();
  restore_default_quit_signals();
  // A close of the window is a request the user may still cancel (unsaved work); without this
  // the window layer would follow it with its quit event, which ends the loop unasked.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  graphics_ = std::make_unique<EditorGraphics>();
  theme_.choice = prefs.theme_choice;
  if (!set_up_editor_graphics(*graphics_, prefs, runtime_->config(), theme_)) return 1;
  // A press's clicks are counted by the display server's time of it (platform/click_count.h).
  ClickCounter::enable_server_events();
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDoubleClickMaxDist = gui_double_click_distance(io.MouseDoubleClickMaxDist);
  }
  // Canvas tools: the router captures the mouse at and warps the pointer in this window.
  input_router_ = InteractionRouter(graphics_->window.window());
  // No native window handle on this platform: the button only keeps what it is told.
  taskbar_ = std::make_unique<shell::TaskbarController>(nullptr, window_messages_);
  // No settings source on this platform: the fixed snapshot stands for the system's.
  apply_system_settings_(shell::SystemSettingsSnapshot{});
  keep_gl_driver_mapped();
  const auto restored = graphics_->window.restored();
  prefs.window_x = restored.x;
  prefs.window_y = restored.y;
  prefs.window_width = restored.width;
  prefs.window_height = restored.height;
  // Boot splash: a frame before each stage, only when the logo loaded.
  (void)load_splash_logo(*splash_logo_, executable_dir(), app_identity(), *graphics_->renderer);
  graphics_->window.show();

  show_splash_stage_("Composing pipeline\xE2\x80\xA6", 0.1F);
  boot_(1);
  show_splash_stage_("Building services\xE2\x80\xA6", 0.3F);
  boot_(2);
  show_splash_stage_("Starting network\xE2\x80\xA6", 0.55F);
  boot_(3);
  // The default walls came after the theme's first apply: repaint them now and on every apply.
  theme_.add_listener([this] {
    refresh_default_shape_colors(runtime_->registry(), ui::active_palette->entity_default);
  });
  refresh_default_shape_colors(runtime_->registry(), ui::active_palette->entity_default);
  kv::core::logger()->info("Registering panels\xE2\x80\xA6");
  show_splash_stage_("Registering panels\xE2\x80\xA6", 0.75F);
  register_panels_stage_();
  canvas_tools_->attach_to_document();
  kv::core::logger()->info("Loading workspace\xE2\x80\xA6");
  show_splash_stage_("Loading workspace\xE2\x80\xA6", 0.9F);
  load_workspace_();
  canvas_tools_->load(prefs);
  place_camera_(static_cast<float>(graphics_->window.pixel_width()),
                static_cast<float>(graphics_->window.pixel_height()));
  kv::core::logger()->info("Ready");
  runtime_->updates().start_launch_check();
  show_splash_stage_("Ready", 1.0F);

  {
    ScopedEventWatch watch(window_event_watch_, this);
    running_ = true;
    auto last_ticks = SDL_GetTicks64();
    bool drawing = true;
    // A press the GUI takes a frame later (GuiInputFeed::defer_press): the next batch's first.
    std::optional<SDL_Event> deferred;
    while (running_) {
      const auto started = std::chrono::steady_clock::now();
      runtime_->run_posted_tasks();
      const auto now = SDL_GetTicks64();
      const auto previous = last_ticks;
      last_ticks = now;
      SDL_Event event;
      bool batch_ended = false;
      if (deferred) {
        handle_event_(*deferred);
        deferred.reset();
        batch_ended = true;
      } else if (!drawing && SDL_WaitEventTimeout(&event, kHiddenWindowWaitMs) != 0) {
        // A minimised or hidden window has nothing to show and no display to wait for: the
        // loop sleeps until an event comes (the window shown again among them) or the other
        // threads' hand-offs are due, instead of drawing frames nobody sees.
        handle_event_(event);
        batch_ended = ends_input_batch(event);
      }
      while (!batch_ended && SDL_PollEvent(&event) != 0) {
        // Not once the loop is ending: a press in the batch of a quit is still handed on.
        if (drawing && running_ && ImGui::GetCurrentContext() != nullptr &&
            gui_feed_.defer_press(ImGui::GetIO(), event)) {
          deferred = event;
          break;
        }
        handle_event_(event);
        if (ends_input_batch(event)) break;
      }
      if (!running_) break;
      const float dt = static_cast<float>(now - previous) / 1000.0F;
      if (const bool shows = window_shows_frames(SDL_GetWindowFlags(graphics_->window.window()));
          shows != drawing) {
        drawing = shows;
        const std::uint64_t frames = graphics_->renderer ? graphics_->renderer->frame_number() : 0;
        if (shows) {
          kv::core::logger()->info("window shown: drawing resumed after frame {}", frames);
        } else {
          kv::core::logger()->info("window minimised or hidden: drawing paused after frame {}",
                                   frames);
        }
      }
      if (!drawing) {
        advance_frame_state_(dt);
        continue;
      }
      tick_(dt);
      input_router_.end_frame();
      // Software GL under a virtual display need not wait for a vertical blank.
      const auto spent = std::chrono::steady_clock::now() - started;
      if (spent < kFramePeriod) std::this_thread::sleep_for(kFramePeriod - spent);
    }
  }
  kv::core::logger()->info("shutting down");
  SDL_Window* window = graphics_->window.window();
  prefs.window_maximized = window != nullptr && saved_as_maximized(SDL_GetWindowFlags(window));
  runtime_->save_settings();
  return 0;
}

void EditorShell::handle_event_(const SDL_Event& taken) {
  SDL_Event event = taken;
  if (click_counter_.take(event)) return;
  const bool to_canvas_tools = route_event_(event);
  // A press the canvas tools did not take (the GUI's, a dropped one) ends their run of clicks.
  if (event.type == SDL_MOUSEBUTTONDOWN && !to_canvas_tools) {
    canvas_tools_->press_went_elsewhere(event.button.button);
  }
}

bool EditorShell::route_event_(const SDL_Event& event) {
  const bool gui = ImGui::GetCurrentContext() != nullptr;
  if (gui) gui_feed_.feed(ImGui::GetIO(), event);
  const bool consumed = input_router_.handle_event(event);
  // A release the router took never reaches the arbitration: its button is no longer held.
  if (consumed && event.type == SDL_MOUSEBUTTONUP) {
    arbiter_.clear_pressed(pointer_button_index(event.button.button));
  }
  SDL_Window* window = graphics_ ? graphics_->window.window() : nullptr;
  const std::uint32_t window_id = graphics_ ? graphics_->window.window_id() : 0;
  switch (classify_shell_event(event, window_id)) {
    case ShellEventAction::quit:
      running_ = false;
      return false;
    case ShellEventAction::close_requested:
      request_close_();
      return false;
    case ShellEventAction::moved:
      if (window != nullptr && !window_maximized(window)) {
        // Where the window is now: a move reported before the window was put back at its saved
        // place (a window manager's frame moved it first) is older than that.
        EditorPrefs& prefs = runtime_->editor_prefs();
        SDL_GetWindowPosition(window, &prefs.window_x, &prefs.window_y);
      }
      return false;
    case ShellEventAction::resized:
      if (window != nullptr && !window_maximized(window)) {
        EditorPrefs& prefs = runtime_->editor_prefs();
        SDL_GetWindowSize(window, &prefs.window_width, &prefs.window_height);
      }
      handle_resize_();
      return false;
    case ShellEventAction::display_changed:
      if (graphics_) graphics_->apply_display_scale(graphics_->window_display_scale());
      return false;
    case ShellEventAction::focus_lost:
      input_router_.cancel_all();
      canvas_tools_->on_focus_lost();
      arbiter_.clear_pressed();
      runtime_->registry().clear<kv::scene::Hovered>();
      return false;
    case ShellEventAction::none:
      break;
  }
  if (consumed) return false;
  GuiInputClaims claims;
  if (gui) {
    const ImGuiIO& io = ImGui::GetIO();
    claims.mouse_x = io.MousePos.x;
    claims.mouse_y = io.MousePos.y;
    claims.wants_mouse = io.WantCaptureMouse;
    claims.wants_keyboard = io.WantCaptureKeyboard;
    claims.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
  }
  // Editor chrome: the tool strip floats over the canvas; what lands on it is the strip's.
  if (frame_->chrome.tool_strip_rect &&
      frame_->chrome.tool_strip_rect->contains(claims.mouse_x, claims.mouse_y)) {
    claims.wants_mouse = true;
  }
  std::optional<CanvasViewportRect> viewport;
  const ViewportViewModel* canvas = views_->viewport();
  if (canvas && canvas->canvas_rect.width > 0.0F && canvas->canvas_rect.height > 0.0F) {
    // Canvas tools: the canvas lies where the frame laid it out.
    const CanvasRect& r = canvas->canvas_rect;
    viewport = CanvasViewportRect{r.x, r.y, r.width, r.height};
  } else if (graphics_ && graphics_->renderer_ready) {
    viewport = CanvasViewportRect{0.0F, 0.0F, static_cast<float>(graphics_->window.pixel_width()),
                                  static_cast<float>(graphics_->window.pixel_height())};
  }
  bool left = false;
  bool to_canvas_tools = false;
  // Animation panel: the dope sheet's and the curve editor's keys stay out of the canvas while
  // they have the keyboard.
  if (arbiter_.to_canvas(event, claims, viewport, input_router_.any_active(), &left) &&
      !dope_sheet_keeps_event(frame_->animation.dope_sheet, event) &&
      !(views_->curve_view() && curve_editor_keeps_event(*views_->curve_view(), event)) &&
      !chrome_keeps_event_(event)) {
    // A left press outside an open in-place edit ends it instead of reaching the canvas.
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT &&
        canvas_tools_->text_edit_blocks_click(static_cast<float>(event.button.x),
                                              static_cast<float>(event.button.y))) {
      canvas_tools_->set_mode(ToolMode::select);
    } else {
      canvas_tools_->handle_input(event);
      to_canvas_tools = true;
    }
  }
  if (left) runtime_->registry().clear<kv::scene::Hovered>();
  return to_canvas_tools;
}

void EditorShell::request_close_() {
  // The text being typed in place counts as an edit: the question about unsaved changes must
  // see it, and a save from there writes it.
  canvas_tools_->commit_text_edit();
  // Before the menu's view model exists nothing can have been edited.
  if (!view_models_->menu_bar) {
    running_ = false;
    return;
  }
  view_models_->menu_bar->unsaved_changes().request([this] { running_ = false; });
}

void EditorShell::handle_resize_() {
  if (!graphics_) return;
  input_router_.cancel_all();
  graphics_->handle_resize();
  // No scale event on this platform: a size change is when the scale may have moved.
  graphics_->apply_display_scale(graphics_->window_display_scale());
}

void EditorShell::place_camera_(float pixel_width, float pixel_height) {
  camera_ = startup_camera(runtime_->editor_prefs(), pixel_width, pixel_height);
  // The viewport model owns the camera from here on: it is what is saved at exit.
  if (ViewportViewModel* viewport = views_->viewport()) viewport->camera = *camera_;
}

void EditorShell::tick_(float dt) {
  if (!graphics_ || !graphics_->renderer_ready) return;
  SDL_Window* window = graphics_->window.window();
  const float step = dt > 0.0F ? dt : 1.0F / 60.0F;
  imgui_sdl_new_frame(window, step);
  ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput != text_input_active_) {
    if (io.WantTextInput) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
    text_input_active_ = io.WantTextInput;
  }
  gui_feed_.before_new_frame(io);
  ImGui::NewFrame();
  gui_feed_.after_new_frame(io);
  if (!camera_) {
    place_camera_(static_cast<float>(graphics_->window.pixel_width()),
                  static_cast<float>(graphics_->window.pixel_height()));
  }
  frame(step);
  // A frame that stopped before the chrome leaves the GUI frame to end here.
  if (ImGui::GetCurrentContext()->WithinFrameScope) {
    imgui_backend_render_frame(graphics_->gui_backend);
  }
  graphics_->renderer->frame();
  graphics_->window.swap();
}

}  // namespace kv::editor
