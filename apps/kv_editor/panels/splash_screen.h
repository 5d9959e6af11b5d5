#pragma once
// The boot splash drawn between the start-up stages: the logo, the product name, a "BETA" pill,
// a progress bar and the stage's name, with the tagline at the bottom. UI thread only.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/editor_app_identity.h"

struct ImFont;

namespace kv::editor {

namespace gfx {
class Renderer;
}

struct SplashLogo {
  std::uint16_t texture = 0xFFFF;  // the renderer's handle; 0xFFFF: none
  int width = 0;
  int height = 0;

  bool valid() const { return texture != 0xFFFF && width > 0 && height > 0; }
};

// Decodes the identity's icon (embedded, else the file beside the program) into an RGBA8
// texture of `renderer`; false, logged as a warning, when it cannot.
bool load_splash_logo(SplashLogo& logo, const std::filesystem::path& program_dir,
                      const EditorAppIdentity& identity, gfx::Renderer& renderer);

// Where the splash puts its parts for a display of `width` x `height` at GUI scale `scale`
// (taken as at least 1), with the measured heights of the name, the pill's text and the stage.
struct SplashLayout {
  float logo_box = 0.0F;  // side of the square the logo fits in
  float logo_width = 0.0F;
  float logo_height = 0.0F;  // 0 without a valid logo
  float block_top = 0.0F;
  float bar_width = 0.0F;
  float bar_fill = 0.0F;  // filled width
};
SplashLayout layout_splash(const SplashLogo& logo, float progress, float width, float height,
                           float scale, float name_height, float pill_text_height,
                           float stage_height);

// One whole splash frame into the GUI (the caller begins the GUI frame before and renders and
// presents after); view 0 of `renderer`, when given, is cleared to the theme's background.
void draw_splash(const SplashLogo& logo, std::string_view stage, float progress, int width,
                 int height, const EditorAppIdentity& identity, gfx::Renderer* renderer,
                 ImFont* title_font);

}  // namespace kv::editor
