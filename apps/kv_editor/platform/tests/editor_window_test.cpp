// The window's placement, scale and resize rules, without a display.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "platform/editor_window.h"

namespace kv::editor {
namespace {

TEST(EditorWindowRules, InitialSizeTakesEachSavedSideAboveZero) {
  EXPECT_EQ(initial_window_size({0, 0, 800, 600, false}, 1280, 720), (WindowSize{800, 600}));
  EXPECT_EQ(initial_window_size({0, 0, 0, 600, false}, 1280, 720), (WindowSize{1280, 600}));
  EXPECT_EQ(initial_window_size({0, 0, -5, -5, false}, 1024, 768), (WindowSize{1024, 768}));
}

TEST(EditorWindowRules, PositionIsRestoredOnlyOnADisplayItOverlapsByFiftyPixels) {
  const std::vector<WindowRect> one{{0, 0, 1920, 1080}};
  const std::vector<WindowRect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    SavedWindowGeometry saved;
    const std::vector<WindowRect>* displays;
    std::optional<std::size_t> expect;
  };
  const std::vector<Case> cases = {
      {{100, 100, 800, 600, false}, &one, 0},
      // Off to the right of the only display: less than 50 pixels overlap.
      {{3000, 100, 800, 600, false}, &one, std::nullopt},
      {{3000, 100, 800, 600, false}, &two, 1},
      // Exactly 50 pixels of overlap qualifies; 49 does not.
      {{1870, 100, 800, 600, false}, &one, 0},
      {{1871, 100, 800, 600, false}, &one, std::nullopt},
      {{1871, 100, 800, 600, false}, &two, 1},
      // No saved size: never restored.
      {{100, 100, 0, 600, false}, &one, std::nullopt},
      // Extreme values do not overflow into a false overlap.
      {{kMax, kMax, kMax, kMax, false}, &one, std::nullopt},
      {{kMin, kMin, kMax, kMax, false}, &one, std::nullopt},
      {{kMax - 10, 0, kMax, 600, false}, &one, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_display_index(c.saved, *c.displays), c.expect)
        << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height;
  }
}

TEST(EditorWindowRules, AMaximisedWindowRemembersItsSavedNormalGeometry) {
  const WindowRect actual{0, 0, 1920, 1080};
  EXPECT_EQ(restored_geometry({40, 50, 800, 600, true}, actual), (WindowRect{40, 50, 800, 600}));
  EXPECT_EQ(restored_geometry({40, 50, 800, 600, false}, actual), actual);
  EXPECT_EQ(restored_geometry({40, 50, 0, 600, true}, actual), actual);
}

TEST(EditorWindowRules, OnlyAMaximisedWindowThatIsNotMinimisedSavesAsMaximised) {
  const struct {
    std::uint32_t flags;
    bool saved;
  } cases[] = {
      {0, false},
      {SDL_WINDOW_MAXIMIZED, true},
      {SDL_WINDOW_MAXIMIZED | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE, true},
      {SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED, false},
      {SDL_WINDOW_MINIMIZED, false},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_as_maximized(c.flags), c.saved) << c.flags;
}

TEST(EditorWindowRules, ScalesThatAreNotPositiveCountAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {0.0F, -1.0F, nan, inf, -inf}) {
    EXPECT_EQ(effective_display_scale(bad), 1.0F);
    EXPECT_EQ(effective_ui_scale(bad), 1.0F);
  }
  EXPECT_EQ(effective_display_scale(1.5F), 1.5F);
  EXPECT_EQ(effective_ui_scale(0.75F), 0.75F);
}

TEST(EditorWindowRules, DisplayScaleChangesOnlyForANewPositiveValue) {
  EXPECT_EQ(display_scale_ratio(1.0F, 1.0F), std::nullopt);
  EXPECT_EQ(display_scale_ratio(1.0F, 0.0F), std::nullopt);
  EXPECT_EQ(display_scale_ratio(1.0F, -2.0F), std::nullopt);
  ASSERT_TRUE(display_scale_ratio(1.0F, 2.0F).has_value());
  EXPECT_FLOAT_EQ(*display_scale_ratio(1.0F, 2.0F), 2.0F);
  EXPECT_FLOAT_EQ(*display_scale_ratio(2.0F, 1.5F), 0.75F);
}

TEST(EditorWindowRules, ResizeOnlyForANewNonEmptySize) {
  EXPECT_FALSE(resize_needed(1280, 720, 1280, 720));
  EXPECT_FALSE(resize_needed(0, 720, 1280, 720));  // minimised
  EXPECT_FALSE(resize_needed(1280, 0, 1280, 720));
  EXPECT_TRUE(resize_needed(1281, 720, 1280, 720));
  EXPECT_TRUE(resize_needed(1280, 700, 1280, 720));
}

TEST(EditorWindowRules, ExecutableDirIsThisProgramsFolder) {
  const auto dir = executable_dir();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::exists(dir / "kv_editor_tests"));
}

}  // namespace
}  // namespace kv::editor
