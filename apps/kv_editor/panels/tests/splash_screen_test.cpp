/*
 * Checks the splash screen in three parts: the layout arithmetic, the loading of the logo and one
 * drawn frame. The layout tests pass display sizes and text heights straight to layout_splash()
 * and need no GUI. The loading tests use a renderer on a null backend and offer the same PNG bytes
 * first as an embedded asset, then as a file in a temporary directory. The drawing test looks for
 * expected colours among the window's vertices instead of comparing pixels.
 */
#include "panels/splash_screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "panels/tests/status_panels_test_support.h"
#include "platform/embedded_assets.h"
#include "platform/gfx.h"
#include "platform/gfx_null_backend.h"
#include "test_support_temp_dir.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

// A 3 x 2 red PNG.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d,
    0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x86, 0x19, 0x90, 0x39, 0x00, 0x9b, 0x7e, 0x0b, 0xf5, 0x72, 0xb0,
    0xb9, 0x3c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Texture 0 counts as a usable handle; the unset value is 0xFFFF. No real texture is needed, since
// the layout works from the handle and the size.
SplashLogo logo_of(int width, int height) { return SplashLogo{0, width, height}; }

TEST(SplashLayout, LogoBoxAndProgressBarFollowTheDisplay) {
  struct Case {
    float width;
    float height;
    float box;
    float bar;
  };
  // The box is a fifth of the shorter side, held between 96 and 240: 720 gives 144, 400 gives 80
  // and is raised to 96, 2000 gives 400 and is cut to 240.
  for (const Case& c : {Case{1280.0F, 720.0F, 144.0F, 320.0F}, Case{600.0F, 400.0F, 96.0F, 240.0F},
                        Case{3000.0F, 2000.0F, 240.0F, 320.0F}}) {
    const SplashLayout l = layout_splash(SplashLogo{}, 0.5F, c.width, c.height, 1.0F, 20, 13, 13);
    EXPECT_FLOAT_EQ(l.logo_box, c.box) << c.width;
    EXPECT_FLOAT_EQ(l.bar_width, c.bar) << c.width;
  }
  // Scale 2 turns 144 into 288, beyond the 240 that caps the box at scale 1.
  EXPECT_FLOAT_EQ(layout_splash(SplashLogo{}, 0.5F, 1280, 720, 2.0F, 20, 13, 13).logo_box, 288.0F);
  EXPECT_FLOAT_EQ(layout_splash(SplashLogo{}, 0.5F, 1280, 720, 0.5F, 20, 13, 13).logo_box, 144.0F)
      << "a scale below 1 counts as 1";
}

TEST(SplashLayout, TheLogoKeepsItsAspectInsideTheBox) {
  struct Case {
    SplashLogo logo;
    float box_side_display;  // min(W, H) x 0.2 = box
    float width;
    float height;
  };
  // The longer side fills the box and the other follows the ratio: 300 x 200 in a box of 144
  // becomes 144 x 96. An unset texture or a zero width takes no room.
  const std::vector<Case> cases = {
      {logo_of(400, 200), 1000.0F, 200.0F, 100.0F},
      {logo_of(300, 200), 720.0F, 144.0F, 96.0F},
      {logo_of(200, 300), 720.0F, 96.0F, 144.0F},
      {logo_of(256, 256), 720.0F, 144.0F, 144.0F},
      {SplashLogo{0xFFFF, 256, 256}, 720.0F, 0.0F, 0.0F},
      {logo_of(0, 256), 720.0F, 0.0F, 0.0F},
  };
  for (const Case& c : cases) {
    const SplashLayout l =
        layout_splash(c.logo, 0.0F, 2.0F * c.box_side_display, c.box_side_display, 1.0F, 20, 13, 0);
    EXPECT_FLOAT_EQ(l.logo_width, c.width) << c.logo.width << "x" << c.logo.height;
    EXPECT_FLOAT_EQ(l.logo_height, c.height) << c.logo.width << "x" << c.logo.height;
  }
}

TEST(SplashLayout, ProgressIsClampedAndTheBlockIsCentred) {
  // The fill is a share of the 320 px bar, so 0.25 gives 80; progress outside 0 to 1 stops at the
  // nearer end.
  for (const auto& [progress, fill] : std::vector<std::pair<float, float>>{
           {-0.5F, 0.0F}, {0.0F, 0.0F}, {0.25F, 80.0F}, {1.0F, 320.0F}, {1.7F, 320.0F}}) {
    EXPECT_FLOAT_EQ(layout_splash(SplashLogo{}, progress, 1280, 720, 1, 20, 13, 13).bar_fill, fill)
        << progress;
  }
  // Logo 144 + 24, name 20 + 10, pill 13 + 4 + 24, bar 4, stage 12 + 13 = 268.
  const SplashLayout l = layout_splash(logo_of(64, 64), 0.5F, 1280, 720, 1.0F, 20, 13, 13);
  // Half of 268 above the middle of 720 is 226. The 64 x 64 logo counts as 144 because small logos
  // are enlarged to the box.
  EXPECT_FLOAT_EQ(l.block_top, 360.0F - 268.0F / 2.0F);
  // Without a stage text its line and gap go.
  EXPECT_FLOAT_EQ(layout_splash(logo_of(64, 64), 0.5F, 1280, 720, 1.0F, 20, 13, 0).block_top,
                  360.0F - 243.0F / 2.0F);
}

class SplashLogoTest : public ::testing::Test {
 protected:
  SplashLogoTest() {
    renderer_ = std::make_unique<gfx::Renderer>(std::make_unique<gfx::NullBackend>(), 640, 480);
  }
  // Also runs after a failed ASSERT, which leaves the test body early, so the asset cannot leak
  // into the next test. The name may already be unregistered by then.
  ~SplashLogoTest() override { unregister_embedded_asset("assets/kv_editor.png"); }

  kv::test::TempDir dir_;
  std::unique_ptr<gfx::Renderer> renderer_;
  SplashLogo logo_;
};

TEST_F(SplashLogoTest, DecodesTheEmbeddedOrTheFileBesideTheProgram) {
  // No logo file has been written yet, so this load has to be served from the embedded bytes.
  register_embedded_asset("assets/kv_editor.png", kPng);
  ASSERT_TRUE(load_splash_logo(logo_, dir_.path(), app_identity(), *renderer_));
  EXPECT_TRUE(logo_.valid());
  EXPECT_EQ(logo_.width, 3);
  EXPECT_EQ(logo_.height, 2);
  // With the embedded copy still registered, the second load could succeed without touching the
  // file.
  unregister_embedded_asset("assets/kv_editor.png");

  SplashLogo from_file;
  std::filesystem::create_directories(dir_.path() / "assets");
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before the load. Binary mode keeps the PNG's newline bytes unchanged on Windows.
  std::ofstream(dir_.path() / "assets/kv_editor.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kPng.data()), static_cast<std::streamsize>(kPng.size()));
  ASSERT_TRUE(load_splash_logo(from_file, dir_.path(), app_identity(), *renderer_));
  EXPECT_EQ(from_file.width, 3);
  // Both textures live in the same renderer, so their handles must differ.
  EXPECT_NE(from_file.texture, logo_.texture);
}

// The three failures share logo_, so a handle left behind by one of them would show in the final
// checks.
TEST_F(SplashLogoTest, AMissingEmptyOrUndecodableLogoLeavesTheTextureUnset) {
  EXPECT_FALSE(load_splash_logo(logo_, dir_.path(), app_identity(), *renderer_)) << "missing";
  std::filesystem::create_directories(dir_.path() / "assets");
  { std::ofstream(dir_.path() / "assets/kv_editor.png"); }
  EXPECT_FALSE(load_splash_logo(logo_, dir_.path(), app_identity(), *renderer_)) << "empty";
  std::ofstream(dir_.path() / "assets/kv_editor.png") << "not an image";
  EXPECT_FALSE(load_splash_logo(logo_, dir_.path(), app_identity(), *renderer_)) << "garbage";
  EXPECT_FALSE(logo_.valid());
  EXPECT_EQ(logo_.texture, 0xFFFF);
}

TEST(Splash, DrawsOneFullWindowFrameWithThePillAndTheBar) {
  testing::PanelGuiContext gui(1280.0F, 720.0F);
  std::vector<ImU32> colours;
  ImGuiWindow* window = nullptr;
  gui.frame([&] {
    // Progress above zero gives the bar a filled part to find, and the unset logo means that no
    // texture is needed.
    draw_splash(SplashLogo{}, "Starting network\xE2\x80\xA6", 0.55F, 1280, 720, app_identity(),
                nullptr, nullptr);
    window = ImGui::FindWindowByName("##splash");
    if (window != nullptr) colours = testing::vertex_colours(*window->DrawList);
  });
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 1280.0F);
  EXPECT_FLOAT_EQ(window->Size.y, 720.0F);
  const std::uint32_t accent = ui::active_palette->accent;
  const auto has = [&colours](ImU32 c) {
    return std::find(colours.begin(), colours.end(), c) != colours.end();
  };
  // Splits 0xRRGGBB into channels and packs them in ImGui's order. Of 255, alpha 51 is 20 % and
  // 204 is 80 %.
  const auto col = [](std::uint32_t rgb, int a) {
    return IM_COL32((rgb >> 16U) & 0xFFU, (rgb >> 8U) & 0xFFU, rgb & 0xFFU, a);
  };
  EXPECT_TRUE(has(col(accent, 51))) << "pill fill";
  EXPECT_TRUE(has(col(accent, 204))) << "pill outline";
  EXPECT_TRUE(has(col(accent, 255))) << "the filled part of the bar";
  EXPECT_TRUE(has(col(ui::active_palette->text_faint, 204))) << "tagline";
}

}  // namespace
}  // namespace kv::editor
