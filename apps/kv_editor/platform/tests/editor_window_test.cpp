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

// Each side falls back to the configured one by itself, so a saved height is kept even when the
// saved width is 0.
TEST(EditorWindowRules, InitialSizeTakesEachSavedSideAboveZero) {
  EXPECT_EQ(initial_window_size({0, 0, 800, 600, false}, 1280, 720), (WindowSize{800, 600}));
  EXPECT_EQ(initial_window_size({0, 0, 0, 600, false}, 1280, 720), (WindowSize{1280, 600}));
  EXPECT_EQ(initial_window_size({0, 0, -5, -5, false}, 1024, 768), (WindowSize{1024, 768}));
}

// The expected value is the index of the display the window goes back to, or nothing when no
// display shows enough of it.
TEST(EditorWindowRules, PositionIsRestoredOnlyOnADisplayItOverlapsByFiftyPixels) {
  const std::vector<WindowRect> one{{0, 0, 1920, 1080}};
  const std::vector<WindowRect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    SavedWindowGeometry saved;
    // A pointer, so that the cases share the two display lists above instead of copying them.
    const std::vector<WindowRect>* displays;
    std::optional<std::size_t> expect;
  };
  // With the display's right edge at 1920, x = 1870 leaves 50 columns on it and x = 1871 leaves
  // 49. With two displays that second window goes to index 1, which holds the rest of its width.
  // In the extreme cases kMax + kMax does not fit in 32 bits, so a right edge must not be computed
  // there, while kMin + kMax is -1, just short of the display.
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

// One 1920 x 1080 display whose bottom 40 pixels a panel takes, and a 2560 x 1440 one to its
// right.
const std::vector<WindowRect> kDisplays{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
// In the same order as kDisplays, so one index names the same display in both lists.
const std::vector<WindowRect> kUsable{{0, 0, 1920, 1040}, {1920, 0, 2560, 1440}};

// The size is settled before the position: a window cut to the usable area may no longer fit at
// its saved place and is then moved until it does.
TEST(EditorWindowRules, PlanCutsASizeTheDisplayCannotHoldDownToItsUsableArea) {
  struct Case {
    const char* what;
    SavedWindowGeometry saved;
    std::vector<WindowRect> displays;
    std::vector<WindowRect> usable;
    WindowSize size;
    // False leaves the position to the system, and `at` is then not compared.
    bool place;
    WindowPoint at;  // where it is placed, when it is
    // The display whose area cut the size down; empty when the size was not cut.
    std::optional<std::size_t> fitted_on;
  };
  // The window saved at (3000, 3000) lies below the second display, which ends at y = 1440. The
  // one 1080 high is cut to 1040, which fills the usable height, so y goes from 300 to 0 while x
  // stays at 100. An unsaved height takes the configured 720 and only the width is cut. With no
  // display the cap is kLargestWindowSide, and the plan still counts as fitted with display 0
  // although both lists are empty, so that index must not be used to look one up unchecked.
  const std::vector<Case> cases = {
      {"fits: as saved",
       {100, 100, 800, 600, false},
       kDisplays,
       kUsable,
       {800, 600},
       true,
       {100, 100},
       std::nullopt},
      {"off every display: the saved size, placed by the system",
       {3000, 3000, 800, 600, false},
       kDisplays,
       kUsable,
       {800, 600},
       false,
       {},
       std::nullopt},
      {"too wide, no saved height: cut to the first display",
       {0, 0, 16385, 0, false},
       kDisplays,
       kUsable,
       {1920, 720},
       false,
       {},
       0},
      {"too tall for the panel's display: moved up into its usable area",
       {100, 300, 800, 1080, false},
       kDisplays,
       kUsable,
       {800, 1040},
       true,
       {100, 0},
       0},
      {"larger than the second display it lies on: its whole usable area",
       {2000, 100, 30000, 30000, false},
       kDisplays,
       kUsable,
       {2560, 1440},
       true,
       {1920, 0},
       1},
      {"no display at all: the largest window the layer creates",
       {0, 0, 20000, 900, false},
       {},
       {},
       {kLargestWindowSide, 900},
       false,
       {},
       0},
      {"configured size too large for the display",
       {0, 0, 0, 0, false},
       {{0, 0, 1024, 600}},
       {{0, 0, 1024, 600}},
       {1024, 600},
       false,
       {},
       0},
  };
  for (const auto& c : cases) {
    const WindowPlan plan = plan_window(c.saved, 1280, 720, c.displays, c.usable);
    EXPECT_EQ(plan.size, c.size) << c.what;
    EXPECT_EQ(plan.place, c.place) << c.what;
    if (c.place) {
      EXPECT_EQ((WindowPoint{plan.geometry.x, plan.geometry.y}), c.at) << c.what;
    }
    EXPECT_EQ(plan.fitted_to.has_value(), c.fitted_on.has_value()) << c.what;
    // The display index is compared only for a cut size; for the other cases this test says
    // nothing about it.
    if (c.fitted_on) {
      EXPECT_EQ(plan.display, *c.fitted_on) << c.what;
    }
  }
}

// The minimum is the optional last argument of plan_window. It yields to the display: where the
// usable area is smaller, that area becomes the minimum.
TEST(EditorWindowRules, PlanRaisesASizeBelowTheMinimumAsFarAsTheDisplayAllows) {
  constexpr WindowSize kMinimum{1024, 600};
  struct Case {
    const char* what;
    SavedWindowGeometry saved;
    std::vector<WindowRect> displays;
    std::vector<WindowRect> usable;
    WindowSize size;
    // The minimum the plan reports, which can be lower than the one asked for.
    WindowSize minimum;
    bool raised;
    // Separate from `raised`: a size that was only raised does not count as fitted, even when the
    // display held the minimum down to 800 x 450.
    bool fitted;
    WindowPoint at;  // where it is placed (every case here is)
  };
  // In the case at the right edge, 1800 + 1024 passes 1920 and 900 + 600 passes 1040, so the place
  // becomes 1920 - 1024 = 896 and 1040 - 600 = 440.
  const std::vector<Case> cases = {
      {"both sides below: raised to the minimum",
       {100, 100, 400, 300, false},
       kDisplays,
       kUsable,
       {1024, 600},
       kMinimum,
       true,
       false,
       {100, 100}},
      {"only the height below: the width stays",
       {100, 100, 1200, 300, false},
       kDisplays,
       kUsable,
       {1200, 600},
       kMinimum,
       true,
       false,
       {100, 100}},
      {"raised past the display's right edge: moved back onto it",
       {1800, 900, 400, 300, false},
       kDisplays,
       kUsable,
       {1024, 600},
       kMinimum,
       true,
       false,
       {896, 440}},
      {"at the minimum: as saved",
       {100, 100, 1024, 600, false},
       kDisplays,
       kUsable,
       {1024, 600},
       kMinimum,
       false,
       false,
       {100, 100}},
      {"a display smaller than the minimum: its whole usable area is the minimum",
       {0, 0, 400, 300, false},
       {{0, 0, 800, 480}},
       {{0, 0, 800, 450}},
       {800, 450},
       {800, 450},
       true,
       false,
       {0, 0}},
  };
  for (const auto& c : cases) {
    const WindowPlan plan = plan_window(c.saved, 1280, 720, c.displays, c.usable, kMinimum);
    EXPECT_EQ(plan.size, c.size) << c.what;
    EXPECT_EQ(plan.minimum, c.minimum) << c.what;
    EXPECT_EQ(plan.raised, c.raised) << c.what;
    EXPECT_EQ(plan.fitted_to.has_value(), c.fitted) << c.what;
    EXPECT_TRUE(plan.place) << c.what;
    EXPECT_EQ((WindowPoint{plan.geometry.x, plan.geometry.y}), c.at) << c.what;
    // What a window reopened maximised comes back at.
    EXPECT_EQ((WindowSize{plan.geometry.width, plan.geometry.height}), c.size) << c.what;
  }
  // Without a minimum nothing is raised.
  const WindowPlan free = plan_window({100, 100, 400, 300, false}, 1280, 720, kDisplays, kUsable);
  // The same saved size that the first case above raises to 1024 x 600 stays as it is when the
  // call gives no minimum.
  EXPECT_EQ(free.size, (WindowSize{400, 300}));
  EXPECT_FALSE(free.raised);
}

// The planned geometry, not the raw saved one, is what goes on to restored_geometry, so an
// oversized saved size does not come back when the window leaves the maximised state.
TEST(EditorWindowRules, PlannedGeometryIsWhatAMaximisedWindowRemembers) {
  // Saved maximised at a size past the display: un-maximised, it comes back at a size it holds.
  const WindowPlan plan = plan_window({50, 60, 20000, 20000, true}, 1280, 720, kDisplays, kUsable);
  // 1920 x 1040 fills the first display's usable area exactly, so (0, 0) is the only place where
  // it fits.
  EXPECT_EQ(restored_geometry(plan.geometry, {0, 0, 1920, 1040}), (WindowRect{0, 0, 1920, 1040}));
  // Sides that were not saved stay unsaved.
  const WindowPlan unsized = plan_window({0, 0, 0, 30000, false}, 1280, 720, kDisplays, kUsable);
  // The 0 has to survive planning, because initial_window_size reads it as "take the configured
  // side"; writing the planned width here would turn a default into a saved choice. The height was
  // saved, so it is cut to 1040.
  EXPECT_EQ(unsized.geometry.width, 0);
  EXPECT_EQ(unsized.geometry.height, 1040);
}

// Takes the place asked for, the place the window got and whether the frame is known, and returns
// the place to ask for next, or nothing when the window is already there.
TEST(EditorWindowRules, AFramedWindowIsMovedBackToWhereItAskedToBe) {
  // For the unknown frame the answer is twice the wanted place minus the actual one. With these
  // limits 2 × kMax - kMin lies far outside 32 bits, so the result is held at kMax, and likewise
  // at kMin for y.
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // Where it asked to be: nothing to do, whether or not the frame is known.
  EXPECT_EQ(frame_offset_correction({300, 200}, {300, 200}, true), std::nullopt);
  EXPECT_EQ(frame_offset_correction({300, 200}, {300, 200}, false), std::nullopt);
  // A frame of a 20-pixel title bar and 1-pixel borders put the window below and right of
  // the place. Known, the window layer moves the window itself: ask for the place again.
  EXPECT_EQ(frame_offset_correction({300, 200}, {301, 220}, true), (WindowPoint{300, 200}));
  // Unknown, the window layer moves the frame: ask for a place the offset back.
  EXPECT_EQ(frame_offset_correction({300, 200}, {301, 220}, false), (WindowPoint{299, 180}));
  // A correction may be negative: 0 - 4 and 0 - 30 are passed on and not raised to 0.
  EXPECT_EQ(frame_offset_correction({0, 0}, {4, 30}, false), (WindowPoint{-4, -30}));
  // Far values stay within range.
  EXPECT_EQ(frame_offset_correction({kMax, kMin}, {kMin, kMax}, false), (WindowPoint{kMax, kMin}));
}

TEST(EditorWindowRules, AMaximisedWindowRemembersItsSavedNormalGeometry) {
  const WindowRect actual{0, 0, 1920, 1080};
  EXPECT_EQ(restored_geometry({40, 50, 800, 600, true}, actual), (WindowRect{40, 50, 800, 600}));
  EXPECT_EQ(restored_geometry({40, 50, 800, 600, false}, actual), actual);
  // A width of 0 means no normal size was saved, so the actual rectangle is used even though the
  // maximised flag is set.
  EXPECT_EQ(restored_geometry({40, 50, 0, 600, true}, actual), actual);
}

// The flags are a bit mask: the minimised bit overrides the maximised one, and unrelated bits such
// as shown or resizable change nothing.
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

// NaN fails every ordered comparison and infinity is above zero, so a plain "not above zero" test
// would let both through; they need to be caught as well.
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

// The result is the new scale divided by the old one, so going from 2.0 to 1.5 gives 0.75. An
// unchanged or non-positive new scale gives nothing, not a ratio of 1.
TEST(EditorWindowRules, DisplayScaleChangesOnlyForANewPositiveValue) {
  EXPECT_EQ(display_scale_ratio(1.0F, 1.0F), std::nullopt);
  EXPECT_EQ(display_scale_ratio(1.0F, 0.0F), std::nullopt);
  EXPECT_EQ(display_scale_ratio(1.0F, -2.0F), std::nullopt);
  ASSERT_TRUE(display_scale_ratio(1.0F, 2.0F).has_value());
  EXPECT_FLOAT_EQ(*display_scale_ratio(1.0F, 2.0F), 2.0F);
  EXPECT_FLOAT_EQ(*display_scale_ratio(2.0F, 1.5F), 0.75F);
}

// The new size comes first, the current one second. One changed side is enough, but a new side of
// 0 blocks the resize although it differs.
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
  // Ties the test to the name of its own binary: renaming the test program means changing this
  // string too.
  EXPECT_TRUE(std::filesystem::exists(dir / "kv_editor_tests"));
}

}  // namespace
}  // namespace kv::editor
