// One Lua row in the real window under a private Xvfb, drawn as the editor draws its GUI: the
// script reads an undefined global on line 2, and once typing has paused the row shows the
// finding as a marker band on that line and as "Warnings: " in its status line. The frame is
// kept as a PNG.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas_renderers.h"
#include "platform/imgui_backend.h"
#include "shell/editor_graphics.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/lua_row.h"
#include "window_tests/window_test_support.h"
#include "window_tests/xvfb_display.h"

namespace kv::test {
namespace {

class SteppedClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return ms * 1'000'000; }
  std::int64_t ms = 1'000;
};

int channel_distance(const std::uint8_t* a, const std::uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

TEST(LuaRowWindow, TheUndefinedGlobalOnLineTwoIsMarkedAfterThePause) {
  XvfbDisplay xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.start(&error)) << error;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);

  namespace ed = kv::editor;
  ed::LuaRowContext rows;
  auto clock = std::make_shared<SteppedClock>();
  rows.clock = clock;
  ed::EditorConfig config;
  ed::EditorPrefs prefs;
  ed::EditorGraphics g;
  ed::ui::Theme theme;
  theme.choice = ed::ui::ThemeChoice::dark;
  ASSERT_TRUE(ed::set_up_editor_graphics(g, prefs, config, theme));
  SDL_ShowWindow(g.window.window());

  nlohmann::json spec = {{"type", "lua"},
                         {"params",
                          {{"script",
                            "local M = {}\nM.limit = undefined_limit\nfunction M.apply(self, "
                            "frame) end\nreturn M\n"}}}};
  const float w = static_cast<float>(g.window.pixel_width());
  const float h = static_cast<float>(g.window.pixel_height());
  std::vector<std::uint8_t> pixels;
  bool read = false;
  // The row's checks wait for 150 ms without typing: 50 ms a frame, six frames.
  for (int frame = 0; frame < 6; ++frame) {
    clock->ms += 50;
    ed::CanvasCamera camera;
    ed::begin_canvas_view(*g.renderer, g.canvas.post, camera, 0.0F, 0.0F, w, h,
                          ed::ui::active_palette->background);
    g.canvas.post.submit_tonemap();
    ed::imgui_sdl_new_frame(g.window.window(), 1.0F / 60.0F);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::Begin("Transformers", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushID(0);
    ed::draw_lua_transformer_row(rows, spec, 0);
    ImGui::PopID();
    ImGui::End();
    ed::imgui_backend_render_frame(g.gui_backend);
    g.renderer->frame();
    if (frame == 5) read = g.renderer->read_back(&pixels);
    g.window.swap();
  }
  const int width = g.window.pixel_width();
  const int height = g.window.pixel_height();
  ASSERT_TRUE(read);
  const auto path = std::filesystem::path(artifact_dir()) / "lua-row-marker.png";
  stbi_write_png(path.string().c_str(), width, height, 4, pixels.data(), width * 4);
  std::printf("frame written to %s\n", path.string().c_str());

  const auto key = rows.key_of_stage(0);
  ASSERT_TRUE(key.has_value());
  const ed::RowCache* cache = rows.find_row(*key);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(ed::lua_row_status_text(*cache).rfind("Warnings: ", 0), 0u)
      << ed::lua_row_status_text(*cache);
  ASSERT_EQ(cache->error_markers.count(2), 1u);
  EXPECT_EQ(cache->error_markers.at(2).rfind("warn: ", 0), 0u);

  // Far right of the code area, clear of any text: line 2 carries the band, line 4 does not.
  const auto& editor = *cache->editor;
  const int x = static_cast<int>(editor.text_origin().x + editor.text_start() + 500.0F);
  const auto row_y = [&](int line) {
    return static_cast<int>(editor.text_origin().y +
                            (static_cast<float>(line) + 0.5F) * editor.line_height());
  };
  ASSERT_LT(x, width);
  ASSERT_LT(row_y(3), height);
  const auto at = [&](int px, int py) {
    return &pixels[(static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(px)) *
                   4];
  };
  EXPECT_GT(channel_distance(at(x, row_y(1)), at(x, row_y(3))), 20);
  EXPECT_LE(channel_distance(at(x, row_y(2)), at(x, row_y(3))), 2);

  g.shutdown();
}

}  // namespace
}  // namespace kv::test
