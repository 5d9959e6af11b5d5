#pragma once
// The editor's window, renderer and GUI, set up before the boot stages and torn down last:
//
//   create_window    SDL and the program window at the saved geometry
//   init_renderer    the OpenGL 3.3 core context, the renderer layer, view 0's clear, the
//                    canvas passes
//   init_gui         the GUI back end on view 255 with the fonts, the key map, the theme and the
//                    display scale
//   handle_resize, apply_display_scale   the window's pixel size or display scale changed
//   shutdown         GUI, canvas passes, renderer, window, SDL, in that order
//
// UI thread only. Each step tests what exists, so teardown is safe from any state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "canvas/canvas_renderers.h"
#include "platform/editor_window.h"
#include "platform/gfx.h"
#include "platform/imgui_backend.h"
#include "settings/editor_prefs.h"
#include "shell/editor_startup.h"
#include "ui/theme.h"

namespace kv::editor {

// The folders beside the program that set-up reads.
std::filesystem::path editor_shader_folder();
std::filesystem::path editor_fonts_folder();

// The GUI back end on `view_id` whose font loader loads the editor's fonts from `fonts_folder`.
bool imgui_bgfx_init(ImguiBackend& backend, gfx::Renderer& renderer, std::uint16_t view_id,
                     const std::filesystem::path& fonts_folder,
                     const std::filesystem::path& shader_folder);

struct EditorGraphics {
  EditorWindow window;
  std::unique_ptr<gfx::Renderer> renderer;
  bool renderer_ready = false;
  CanvasRenderers canvas;
  // The GUI's rendering back end on `renderer`, for the window's whole life.
  ImguiBackend gui_backend;
  bool gui_ready = false;
  float display_scale = 1.0F;

  EditorGraphics() = default;
  ~EditorGraphics() { shutdown(); }
  EditorGraphics(const EditorGraphics&) = delete;
  EditorGraphics& operator=(const EditorGraphics&) = delete;

  // False (logged) when the editor cannot start.
  bool create_window(const EditorPrefs& prefs, const EditorConfig& config);
  // View 0 is cleared to `clear_rgb` (0xRRGGBB) until the frames set the theme's background.
  bool init_renderer(std::uint32_t clear_rgb);
  // The GUI back end (imgui_bgfx_init) with the editor's fonts from `fonts_folder`; its own
  // failures are logged and leave the editor without GUI drawing, set-up goes on.
  // `apply_theme` runs once the GUI context exists.
  void init_gui(float ui_scale, const std::filesystem::path& fonts_folder,
                const std::function<void()>& apply_theme);
  // The window's pixel size changed: back buffer and post-process targets follow.
  void handle_resize();
  // A display (or its scale) changed under the window.
  void apply_display_scale(float reported);
  // The display scale the window layer reports: pixel size over logical size.
  float window_display_scale() const;
  void shutdown();
};

// The theme's first listener: the GUI style (ui::apply_imgui_theme), then the canvas palette
// rebuilt in place, both from the palette in force.
void apply_editor_theme();

// What the editor does before its boot stages, in order: the window at the saved geometry, the
// renderer cleared to the palette in force (the light one until the theme applies), the canvas
// passes, then the GUI with the editor's fonts and `theme` applied (GUI style and canvas
// palette follow every later apply). False when the window or the renderer could not start.
bool set_up_editor_graphics(EditorGraphics& graphics, const EditorPrefs& prefs,
                            const EditorConfig& config, ui::Theme& theme);

}  // namespace kv::editor
