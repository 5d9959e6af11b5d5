#pragma once
// The GUI's rendering back end on the editor's renderer layer ("imgui_bgfx"), its texture
// records, and the window-side frame set-up.
//
//   GuiTexture                the back end's texture record (create, update, destroy requests)
//   imgui_backend_init        GUI context, style, fonts, shaders and program
//   imgui_backend_render_frame  ends the GUI frame and submits its lists on the GUI view
//   imgui_backend_update_texture, upload_texture_region   texture requests
//   imgui_backend_shutdown    textures, back-end names, program and the GUI context
//   imgui_sdl_new_frame       display size, frame-buffer scale and time step from the window
//
// The GUI library in use names no texture requests of its own, so the records live here; the
// font atlas is the first, one create request. The back end's state is an ImguiBackend its owner
// holds (the editor's window, one for the whole run) and hands to every call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx.h"

struct ImGuiIO;
struct SDL_Window;

namespace kv::editor {

enum class GuiTextureStatus : int { ok, destroyed, want_create, want_updates, want_destroy };
enum class GuiTextureFormat : int { rgba32 = 0, alpha8 = 1 };

struct GuiTextureRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

struct GuiTexture {
  GuiTextureStatus status = GuiTextureStatus::want_create;
  GuiTextureFormat format = GuiTextureFormat::rgba32;
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 4;
  std::vector<std::uint8_t> pixels;
  // The renderer's texture handle + 1; 0 is no texture.
  std::uintptr_t tex_id = 0;
  GuiTextureRect update_rect;
  std::vector<GuiTextureRect> updates;
  int unused_frames = 0;
  bool want_destroy_next_frame = false;
  // Owners besides the back end; the back end releases at shutdown only records nobody else
  // holds.
  int ref_count = 1;
};

inline constexpr std::uint16_t kGuiViewId = 255;

// The back end's state: the renderer it submits to, the GUI view, the sampler, vertex layout,
// shaders and program, the ready flag (false until the program exists), the texture records and
// the clipboard text last handed to the GUI.
struct ImguiBackend {
  gfx::Renderer* renderer = nullptr;
  std::uint16_t view = kGuiViewId;
  gfx::UniformHandle sampler;
  gfx::VertexLayout layout;
  gfx::ShaderHandle vs;
  gfx::ShaderHandle fs;
  gfx::ProgramHandle program;
  bool ready = false;
  std::vector<std::shared_ptr<GuiTexture>> textures;
  std::vector<std::uint8_t> referenced;  // per record: drawn this frame
  std::string pasted;
};

using GuiFontLoader = std::function<void(ImGuiIO&)>;

// Creates the GUI context and the back end on `renderer`; false (logged) when the shaders or the
// program could not be made, in which case frames still end and textures are still served but
// nothing is drawn.
bool imgui_backend_init(ImguiBackend& backend, gfx::Renderer& renderer,
                        const std::filesystem::path& shader_folder,
                        const GuiFontLoader& font_loader);
bool imgui_backend_ready(const ImguiBackend& backend);
// The records the back end serves, the font atlas first.
const std::vector<std::shared_ptr<GuiTexture>>& imgui_backend_textures(const ImguiBackend& backend);
// Adds a record that later frames serve.
void imgui_backend_add_texture(ImguiBackend& backend, std::shared_ptr<GuiTexture> texture);

void imgui_backend_render_frame(ImguiBackend& backend);
void imgui_backend_update_texture(ImguiBackend& backend, GuiTexture& texture, bool force);
bool upload_texture_region(ImguiBackend& backend, gfx::TextureHandle texture,
                           const GuiTexture* record, int x, int y, int width, int height);

// Destroys every texture nobody else holds, clears the back-end name and flags, releases the
// program, its shaders and sampler, and destroys the GUI context. Safe to call twice.
void imgui_backend_shutdown(ImguiBackend& backend);

// The frame metrics imgui_sdl_new_frame applies, from sizes already read.
void imgui_apply_frame_metrics(ImGuiIO& io, int pixel_width, int pixel_height, int logical_width,
                               int logical_height, float delta_time);
void imgui_sdl_new_frame(SDL_Window* window, float delta_time);

// The GUI's copy and paste through SDL, so a copied text reaches the system's clipboard (and
// other programs) rather than staying inside the GUI's own buffer. A pasted text is kept in
// `pasted`, which must outlive the GUI context's use of the clipboard.
void install_sdl_clipboard(ImGuiIO& io, std::string& pasted);

}  // namespace kv::editor
