/*
 * Brings up the window, then the renderer, then the GUI, and later keeps them in step with the
 * window's size and scale. A failed window or renderer stops set-up, while a GUI or canvas failure
 * does not. `renderer_ready` records how far set-up got and gates GUI set-up, resizing and the
 * release of GPU resources. `display_scale` holds the factor already applied to the GUI, so a
 * later change is applied relative to it.
 */
#include "shell/editor_graphics.h"

#include <SDL.h>
#include <imgui.h>

#include <new>
#include <utility>

#include "kv/core/logging.h"
#include "platform/gfx_gl_backend.h"
#include "platform/gui_keys.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"

namespace kv::editor {

std::filesystem::path editor_shader_folder() { return executable_dir() / "shaders" / "glsl330"; }
std::filesystem::path editor_fonts_folder() { return executable_dir() / "fonts"; }

bool imgui_bgfx_init(ImguiBackend& backend, gfx::Renderer& renderer, std::uint16_t view_id,
                     const std::filesystem::path& fonts_folder,
                     const std::filesystem::path& shader_folder) {
  (void)view_id;  // the back end draws on the GUI view, kGuiViewId
  // The loader owns a copy of the folder path, so it does not depend on the caller's argument
  // staying alive. The font loader's result is dropped: missing fonts do not fail the back end.
  return imgui_backend_init(backend, renderer, shader_folder, [fonts = fonts_folder](ImGuiIO& io) {
    (void)load_ui_fonts(io, fonts);
  });
}

void apply_editor_theme() {
  ui::apply_imgui_theme();
  // The pointer is read on each call, so the new palette must be in force before the theme's
  // listeners run.
  rebuild_canvas_palette(*ui::active_palette);
}

bool set_up_editor_graphics(EditorGraphics& graphics, const EditorPrefs& prefs,
                            const EditorConfig& config, ui::Theme& theme) {
  if (!graphics.create_window(prefs, config)) return false;
  if (!graphics.init_renderer(ui::active_palette->background)) return false;
  graphics.init_gui(prefs.ui_scale, editor_fonts_folder(), [&theme] {
    // Registered before the first apply, so that apply already styles the GUI and builds the
    // canvas palette.
    theme.add_listener(apply_editor_theme);
    theme.apply();
  });
  return true;
}

bool EditorGraphics::create_window(const EditorPrefs& prefs, const EditorConfig& config) {
  SavedWindowGeometry saved;
  saved.x = prefs.window_x;
  saved.y = prefs.window_y;
  saved.width = prefs.window_width;
  saved.height = prefs.window_height;
  saved.maximized = prefs.window_maximized;
  return window.create(saved, config.window_width, config.window_height,
                       config.identity.display_name, config.identity.icon_path);
}

bool EditorGraphics::init_renderer(std::uint32_t clear_rgb) {
  std::unique_ptr<gfx::IGfxBackend> backend;
  // A failed context leaves `backend` null, so both kinds of failure end in the single check
  // below.
  if (window.create_gl_context()) backend = gfx::make_gl_backend();
  // The window layer hands us a context rather than a native handle: without a 3.3 core
  // context there is nothing to draw with.
  if (!backend) {
    kv::core::logger()->error("could not obtain native window handle from SDL window");
    return false;
  }
  const auto w = static_cast<std::uint32_t>(window.pixel_width());
  const auto h = static_cast<std::uint32_t>(window.pixel_height());
  try {
    renderer = std::make_unique<gfx::Renderer>(std::move(backend), w, h);
  } catch (const std::bad_alloc&) {
    kv::core::logger()->error("bgfx::init failed");
    return false;
  }
  // Set only once the renderer exists, and before the canvas passes start, so shutdown also
  // releases passes that were only partly set up.
  renderer_ready = true;
  renderer->set_view_clear(kCanvasSceneView, gfx::kClearColor | gfx::kClearDepth,
                           ui::clear_rgba(clear_rgb), 1.0F, 0);
  renderer->set_view_rect(kCanvasSceneView, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h));
  // A pass that fails only loses its drawing.
  (void)canvas.init(*renderer, editor_shader_folder(), window.pixel_width(), window.pixel_height());
  return true;
}

// Compares widths only: 2880 pixels across a logical width of 1440 gives 2.0, which
// effective_display_scale then turns into the factor used. Without a window the answer is 1.
float EditorGraphics::window_display_scale() const {
  if (window.window() == nullptr) return 1.0F;
  int lw = 0;
  int lh = 0;
  SDL_GetWindowSize(window.window(), &lw, &lh);
  const auto px = window.drawable_size();
  // A zero logical width would otherwise divide by zero.
  if (lw <= 0) return 1.0F;
  return effective_display_scale(static_cast<float>(px.width) / static_cast<float>(lw));
}

void EditorGraphics::init_gui(float ui_scale, const std::filesystem::path& fonts_folder,
                              const std::function<void()>& apply_theme) {
  if (!renderer_ready) return;
  (void)imgui_bgfx_init(gui_backend, *renderer, kGuiViewId, fonts_folder, editor_shader_folder());
  gui_ready = true;
  ImGuiIO& io = ImGui::GetIO();
  install_gui_key_map(io);
  install_sdl_clipboard(io, gui_backend.pasted);
  // The theme comes before the scaling below, because ScaleAllSizes multiplies whatever sizes the
  // style holds at that moment.
  if (apply_theme) apply_theme();
  display_scale = window_display_scale();
  // Fonts take both factors, so a display factor of 2 and a UI factor of 1.25 give 2.5, while the
  // style's sizes take the display factor alone.
  io.FontGlobalScale = display_scale * effective_ui_scale(ui_scale);
  if (display_scale != 1.0F) ImGui::GetStyle().ScaleAllSizes(display_scale);
}

void EditorGraphics::handle_resize() {
  if (!renderer_ready) return;
  const auto size = window.drawable_size();
  if (!resize_needed(size.width, size.height, window.pixel_width(), window.pixel_height())) return;
  // Recording the new size makes the next call return early until the drawable changes again.
  window.set_pixel_size(size.width, size.height);
  renderer->reset(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
  if (canvas.post.program().valid() &&
      (canvas.post.width() != size.width || canvas.post.height() != size.height)) {
    // The old targets are released before new ones are made at the new size. This is skipped when
    // the post-process program is not valid or its targets already fit.
    canvas.post.destroy_targets();
    canvas.post.resize(size.width, size.height);
  }
}

void EditorGraphics::apply_display_scale(float reported) {
  // Style sizes and font scale already contain the old factor, so only the change is multiplied
  // in: 1.0 to 1.5 needs 1.5, and 1.5 to 2.0 needs about 1.33. Multiplying also preserves the
  // user's UI scale within the font scale.
  const auto ratio = display_scale_ratio(display_scale, reported);
  if (!ratio) return;
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGui::GetStyle().ScaleAllSizes(*ratio);
    ImGui::GetIO().FontGlobalScale *= *ratio;
  }
  // Stored even without a GUI context, as the base for the next change.
  display_scale = reported;
  kv::core::logger()->info("display scale changed → {:.2f}", reported);
}

void EditorGraphics::shutdown() {
  // The GUI and canvas hold resources made on the renderer, so they go before it. Clearing the
  // flag lets a second call, such as the destructor's, skip this block.
  if (renderer_ready) {
    imgui_backend_shutdown(gui_backend);
    gui_ready = false;
    canvas.shutdown();
    // Lets the destroyed resources go while the context is still current.
    renderer->frame();
    renderer.reset();
    renderer_ready = false;
  }
  window.destroy();
}

}  // namespace kv::editor
