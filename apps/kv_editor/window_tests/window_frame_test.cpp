// The real window under a private Xvfb with Mesa's software GL: set-up as the editor does it,
// one frame (clear, grid, tone map, empty GUI) read back, kept as a PNG and checked by pixel.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <fstream>

#include "platform/tests/settings_test_support.h"
#include "platform/editor_window.h"
#include "platform/embedded_assets.h"
#include "shell/editor_graphics.h"
#include "window_tests/window_test_support.h"
#include "window_tests/xvfb_display.h"

namespace kv::test {
namespace {

class WindowFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(xvfb_.start(&error)) << error;
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  XvfbDisplay xvfb_;
};

bool logged(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

TEST_F(WindowFrameTest, DarkThemeFrameShowsTheGridOnItsBackground) {
  LogWatch log;
  FrameLook look;
  FrameCapture frame;
  ASSERT_TRUE(draw_one_frame(true, "window-frame-dark.png", &look, &frame));
  const auto messages = log.messages();
  for (const char* expected :
       {"window created: 1280x720", "post-process: initialized (1280x720 HDR target)",
        "ray-geometry compute ready (multi-echo + intensity alpha)"}) {
    EXPECT_TRUE(logged(messages, expected)) << expected;
  }
  EXPECT_EQ(look.background, 0x0D1117U);
  check_grid_frame(frame, look);
}

TEST_F(WindowFrameTest, LightThemeFrameShowsTheGridOnItsBackground) {
  FrameLook look;
  FrameCapture frame;
  ASSERT_TRUE(draw_one_frame(false, "window-frame-light.png", &look, &frame));
  EXPECT_EQ(look.background, 0xF6F8FBU);
  check_grid_frame(frame, look);
}

TEST_F(WindowFrameTest, IconProblemsAreWarningsAndAGoodIconIsSet) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  const TempDir dir;
  const auto empty = dir.path() / "empty.png";
  const auto garbage = dir.path() / "garbage.png";
  std::ofstream(empty, std::ios::binary).flush();
  std::ofstream(garbage, std::ios::binary) << "not an image";
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  for (const auto& c :
       std::vector<Case>{{dir.path() / "absent.png",
                          "window icon not found: " + (dir.path() / "absent.png").string()},
                         {empty, "window icon is empty: " + empty.string()},
                         {garbage, "failed to decode " + garbage.string()}}) {
    LogWatch log;
    kv::editor::set_window_icon(window, c.path.string());
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
  }
  // An embedded icon is taken before the file and decodes to RGBA.
  std::vector<std::uint8_t> png;
  const std::uint8_t pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, 2, 2, 4, pixels, 8);
  kv::editor::register_embedded_asset("test-assets/icon.png", png);
  LogWatch log;
  kv::editor::set_window_icon(window, "test-assets/icon.png");
  kv::editor::unregister_embedded_asset("test-assets/icon.png");
  EXPECT_TRUE(log.messages().empty());
  SDL_DestroyWindow(window);
  SDL_Quit();
}

// The canvas tools' cursors were made once for the whole process: a window opened after an
// earlier one had quit SDL was handed that SDL's crosshair, which SDL refuses as belonging to no
// mouse, and the pointer stayed an arrow. Each window now makes its own and frees them with SDL.
TEST_F(WindowFrameTest, EachWindowMakesAndFreesItsOwnCursors) {
  const kv::editor::EditorConfig config;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    kv::editor::EditorWindow window;
    ASSERT_TRUE(window.create(kv::editor::SavedWindowGeometry{}, 320, 240,
                              config.identity.display_name, config.identity.icon_path));
    SDL_Cursor* crosshair = window.cursors().crosshair();
    ASSERT_NE(crosshair, nullptr) << SDL_GetError();
    EXPECT_EQ(window.cursors().crosshair(), crosshair);
    SDL_SetCursor(crosshair);
    EXPECT_EQ(SDL_GetCursor(), crosshair);
    SDL_SetCursor(window.cursors().arrow());
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
    window.destroy();
  }
}

TEST_F(WindowFrameTest, AResizeResetsTheBackBufferAndRemakesTheTargets) {
  kv::editor::EditorConfig config;
  kv::editor::EditorPrefs prefs;
  prefs.window_width = 1280;
  prefs.window_height = 720;
  kv::editor::ui::Theme theme;
  kv::editor::EditorGraphics g;
  ASSERT_TRUE(kv::editor::set_up_editor_graphics(g, prefs, config, theme));
  EXPECT_EQ(g.window.pixel_width(), 1280);
  EXPECT_EQ(g.canvas.post.width(), 1280);
  EXPECT_EQ(g.display_scale, 1.0F);  // X11 reports no scaling
  g.handle_resize();                 // same size: nothing
  EXPECT_EQ(g.renderer->width(), 1280U);
  SDL_SetWindowSize(g.window.window(), 1100, 640);
  // Generous: a busy machine may take a while to apply the new size.
  for (int i = 0; i < 1000 && g.window.drawable_size().width != 1100; ++i) {
    SDL_PumpEvents();
    SDL_Delay(20);
  }
  g.handle_resize();
  EXPECT_EQ(g.window.pixel_width(), 1100);
  EXPECT_EQ(g.renderer->width(), 1100U);
  EXPECT_EQ(g.canvas.post.width(), 1100);
  EXPECT_EQ(g.canvas.post.height(), 640);
  LogWatch log;
  g.apply_display_scale(1.0F);  // unchanged: no rescale, no line
  g.apply_display_scale(2.0F);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"display scale changed → 2.00"});
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 2.0F);
  g.shutdown();
  g.shutdown();  // twice is harmless
}

TEST_F(WindowFrameTest, BelowGlFourThreeTheRayPassStaysNotReady) {
  // Mesa reads its version override once per process, so the frame runs in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    ::setenv(kChildModeVariable, "gl33", 1);
    ::execl("/proc/self/exe", "kv_editor_window_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv::test
