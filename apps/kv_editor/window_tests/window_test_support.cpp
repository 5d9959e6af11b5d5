/*
 * Renders one editor frame into memory and judges its pixels against the palette that drew it. The
 * drawing step fills two results, the palette colours and the pixels together with their camera,
 * and the check needs both from the same call. That camera turns world points in metres into
 * pixels, so the check holds no fixed pixel positions. Everything the check uses is copied out
 * before the graphics are shut down.
 */
#include "window_tests/window_test_support.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "canvas/canvas_renderers.h"
#include "platform/imgui_backend.h"
#include "shell/editor_graphics.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::test {

using kv::editor::CanvasCamera;

std::string artifact_dir() {
  const char* env = std::getenv("KV_TEST_ARTIFACT_DIR");
  // A variable that is set but empty counts as unset.
  const std::filesystem::path dir = env != nullptr && *env != '\0'
                                        ? std::filesystem::path(env)
                                        : std::filesystem::current_path() / "test-artifacts";
  // An existing folder is no error; a folder that cannot be created throws.
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool draw_one_frame(bool dark, const std::string& png_name, FrameLook* look, FrameCapture* out) {
  namespace ed = kv::editor;
  ed::EditorConfig config;
  ed::EditorPrefs prefs;
  ed::EditorGraphics g;
  ed::ui::Theme theme;
  theme.choice = dark ? ed::ui::ThemeChoice::dark : ed::ui::ThemeChoice::light;
  // On this return neither look nor out has been written.
  if (!ed::set_up_editor_graphics(g, prefs, config, theme)) return false;
  *look =
      FrameLook{theme.dark, ed::ui::active_palette->background, ed::ui::active_palette->grid_axis};
  SDL_ShowWindow(g.window.window());

  const float w = static_cast<float>(g.window.pixel_width());
  const float h = static_cast<float>(g.window.pixel_height());
  out->camera = CanvasCamera{};
  // The height limits the fit: 12 m over 720 pixels would be 60 pixels a metre, and the fit's
  // margin brings that to about 54.5.
  out->camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, w, h);
  ed::begin_canvas_view(*g.renderer, g.canvas.post, out->camera, 0.0F, 0.0F, w, h,
                        look->background);
  g.canvas.grid.draw(out->camera, w, h, ed::canvas_palette());
  g.canvas.post.submit_tonemap();
  ed::imgui_sdl_new_frame(g.window.window(), 1.0F / 60.0F);
  ImGui::NewFrame();
  ed::imgui_backend_render_frame(g.gui_backend);
  g.renderer->frame();
  // Read before the swap, since a back buffer's contents are undefined afterwards.
  const bool read = g.renderer->read_back(&out->pixels);
  g.window.swap();
  out->width = g.window.pixel_width();
  out->height = g.window.pixel_height();
  if (read) {
    const auto path = std::filesystem::path(artifact_dir()) / png_name;
    stbi_write_png(path.string().c_str(), out->width, out->height, 4, out->pixels.data(),
                   out->width * 4);
    std::printf("frame written to %s\n", path.string().c_str());
  }
  g.shutdown();
  return read;
}

namespace {

// For example 0x1A2B3C gives 26, 43, 60.
Rgb rgb_of(std::uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

Rgb at(const FrameCapture& f, int x, int y) {
  x = std::clamp(x, 0, f.width - 1);
  y = std::clamp(y, 0, f.height - 1);
  // Four bytes a pixel, rows from the top: (3, 2) in a frame 1280 wide starts at byte 10252.
  // Clamping keeps neighbour lookups at the border inside the buffer.
  const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2]};
}

// The largest difference in a single channel: (10, 20, 30) and (12, 15, 30) are 5 apart.
int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

}  // namespace

void check_grid_frame(const FrameCapture& frame, const FrameLook& look) {
  // Later lookups index the buffer by width and height, so a mismatch must end the check here.
  ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
  const Rgb background = rgb_of(look.background);
  const Rgb axis = rgb_of(look.grid_axis);
  const auto screen = [&frame](float wx, float wy) {
    const auto s = frame.camera.world_to_screen({wx, wy}, static_cast<float>(frame.width),
                                                static_cast<float>(frame.height));
    return std::pair<int, int>{static_cast<int>(std::floor(s.x)),
                               static_cast<int>(std::floor(s.y))};
  };
  // Whole metres lie about 54.5 pixels apart at 1280 × 720.
  EXPECT_NEAR(screen(1.0F, 0.0F).first - screen(0.0F, 0.0F).first, 54.5, 1.5);

  // Cell centres are the background.
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {0.5F, 0.5F}, {-2.5F, 1.5F}, {3.5F, -4.5F}, {-5.5F, -5.5F}, {4.5F, 3.5F}}) {
    const auto [x, y] = screen(wx, wy);
    const Rgb c = at(frame, x, y);
    // One level of slack allows for rounding in the tone map.
    EXPECT_LE(distance(c, background), 1)
        << "cell centre (" << wx << ", " << wy << ") = " << c.r << "," << c.g << "," << c.b;
  }
  // Whole-metre points stand off it.
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {1.0F, 1.0F}, {-2.0F, 3.0F}, {4.0F, -5.0F}, {-5.0F, -1.0F}}) {
    const auto [x, y] = screen(wx, wy);
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        // The strongest of the 3 × 3 pixels counts, because flooring can land beside a thin line.
        best = std::max(best, distance(at(frame, x + dx, y + dy), background));
      }
    }
    EXPECT_GT(best, 1) << "grid point (" << wx << ", " << wy << ")";
  }
  // The axes through the centre lean toward the axis colour.
  const int far = distance(background, axis);
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{
           {0.5F, 0.0F}, {-3.5F, 0.0F}, {0.0F, 2.5F}, {0.0F, -4.5F}}) {
    const auto [x, y] = screen(wx, wy);
    int closest = far;
    for (int d = -1; d <= 1; ++d) {
      // Steps across the axis, not along it: a sample with wy 0 lies on the horizontal axis, so y
      // varies.
      const Rgb c = wy == 0.0F ? at(frame, x, y + d) : at(frame, x + d, y);
      closest = std::min(closest, distance(c, axis));
    }
    // Starting from far, plain background gains nothing. With far at 60 a pixel must come within
    // 51 of the axis colour; a palette whose two colours differ by 8 or less can never pass.
    EXPECT_LT(closest, far - 8) << "axis at (" << wx << ", " << wy << ")";
  }
}

}  // namespace kv::test
