/*
 * Checks how a scan echo gets its colour and whether it is shown. Ranges are collected value by
 * value and widened by a margin; the settings then turn a distance or intensity into a fraction of
 * the range, and that fraction samples a colour map or is tested against the filter window.
 * Schemes without a usable value fall back to fixed colours per echo. The tables concentrate on
 * the edges: clamped fractions, NaN, empty spans, unknown enum values and noise.
 */
#include "canvas/scan_colouring.h"

#include <gtest/gtest.h>

#include <limits>

#include "canvas/scan_points.h"

namespace kv::editor {
namespace {

using kv::scene::ScanColorScalePolicy;
using kv::scene::ScanColorScheme;
using kv::scene::ScanColorTheme;

// Red sits in the lowest byte and alpha in the highest, so rgba(0, 200, 90, 255) is 0xFF5AC800.
// The parameters are unsigned, so shifting alpha up by 24 bits cannot overflow into a sign bit.
constexpr PackedColor rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8U) | (b << 16U) | (a << 24U);
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(ColorMap, SamplesEachThemeAtItsControlPoints) {
  struct Case {
    ScanColorTheme theme;
    float t;
    PackedColor expected;
  };
  // Fractions outside 0..1 are clamped, so -3 gives the first colour and 7 the last. Between
  // control points the channels are interpolated: greyscale at 0.5 is (32 + 240) / 2 = 136.
  const Case cases[] = {
      {ScanColorTheme::rainbow, 0.5F, rgba(0, 200, 90, 255)},
      {ScanColorTheme::rainbow, 1.0F, rgba(227, 26, 28, 255)},
      {ScanColorTheme::rainbow, -3.0F, rgba(94, 0, 168, 255)},
      {ScanColorTheme::rainbow, 0.75F, rgba(255, 225, 0, 255)},
      {ScanColorTheme::blue_green_yellow_red, 0.25F, rgba(0, 166, 255, 255)},
      {ScanColorTheme::blue_green_yellow_red, 7.0F, rgba(214, 32, 32, 255)},
      // Halfway between C0 and C1: (76.5, 124, 200.5) rounds up.
      {ScanColorTheme::cool_to_warm, 0.125F, rgba(77, 124, 201, 255)},
      {ScanColorTheme::red_lava, 0.0F, rgba(112, 8, 18, 255)},
      {ScanColorTheme::red_lava, 0.5F, rgba(255, 41, 20, 255)},
      {ScanColorTheme::red_lava, 1.0F, rgba(255, 140, 31, 255)},
      {ScanColorTheme::greyscale, 0.0F, rgba(32, 32, 32, 255)},
      {ScanColorTheme::greyscale, 0.5F, rgba(136, 136, 136, 255)},
      {ScanColorTheme::greyscale, 1.0F, rgba(240, 240, 240, 255)},
      // Any other theme value is red lava.
      {static_cast<ScanColorTheme>(9), 0.5F, rgba(255, 41, 20, 255)},
      {static_cast<ScanColorTheme>(-1), 0.0F, rgba(112, 8, 18, 255)},
      // A NaN samples as 0 instead of indexing past the control points.
      {ScanColorTheme::rainbow, kNan, rgba(94, 0, 168, 255)},
      {ScanColorTheme::greyscale, kNan, rgba(32, 32, 32, 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_color_map(c.theme, c.t, 255), c.expected)
        << "theme " << static_cast<int>(c.theme) << " t " << c.t;
  }
  // The alpha argument passes through unchanged and does not affect the colour channels.
  EXPECT_EQ(sample_color_map(ScanColorTheme::rainbow, 0.5F, 110), rgba(0, 200, 90, 110));
}

TEST(ClusterColors, CycleThroughTwentyAndShowNoiseOnRequest) {
  struct Case {
    std::uint16_t id;
    bool show_noise;
    PackedColor expected;
  };
  // Id 0 is noise and real clusters start at 1, so the table entry is (id - 1) mod 20: id 21 gives
  // entry 0, the same colour as id 1. Hidden noise returns 0, which is fully transparent.
  const Case cases[] = {
      {1, true, rgba(0x1F, 0x77, 0xB4, 255)},     {2, false, rgba(0xAE, 0xC7, 0xE8, 255)},
      {20, true, rgba(0x9E, 0xDA, 0xE5, 255)},    {21, true, rgba(0x1F, 0x77, 0xB4, 255)},
      {0, true, rgba(0x3F, 0x3F, 0x3F, 255)},     {0, false, 0U},
      {65535, true, rgba(0x7F, 0x7F, 0x7F, 255)},  // entry 65534 mod 20 = 14
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cluster_color(c.id, c.show_noise), c.expected) << c.id;
  }
}

TEST(ValueRange, IncludeIgnoresValuesThatAreNotFinite) {
  ValueRange range;
  range.include(kNan);
  range.include(std::numeric_limits<float>::infinity());
  // Still the initial state: the range is invalid but spans 0..1, so its ends differ even before
  // any value arrives.
  EXPECT_EQ(range, (ValueRange{false, 0.0F, 1.0F}));
  range.include(5.0F);
  // The first finite value replaces both ends and does not widen the initial 0..1; otherwise the
  // minimum would stay at 0.
  EXPECT_EQ(range, (ValueRange{true, 5.0F, 5.0F}));
  range.include(-2.0F);
  // Negative infinity comes after a valid value here, to show that it cannot stretch an existing
  // range either.
  range.include(-std::numeric_limits<float>::infinity());
  range.include(9.0F);
  EXPECT_EQ(range, (ValueRange{true, -2.0F, 9.0F}));
}

TEST(ScanColorRanges, EffectiveRangeBySchemeAndPolicy) {
  ScanColorRanges ranges;
  ranges.frame_distance = {true, 1000.0F, 2000.0F};
  ranges.session_distance = {true, 0.0F, 4000.0F};
  // Session intensity is left untouched on purpose, so the last row of the table meets an invalid
  // range.
  ranges.frame_intensity = {true, 100.0F, 100.0F};  // no span: no margin
  ranges.fixed_distance = {true, 5.0F, 6.0F};
  struct Case {
    ScanColorScheme scheme;
    // Kept as an int so that the table can hold 7, which matches no policy.
    int policy;
    ValueRange expected;
  };
  // Policy 0 is the session, 1 the frame and 2 the fixed range. The first two add 5 % of the span
  // at each end: 1000..2000 becomes 950..2050 and 0..4000 becomes -200..4200, with no clamp at
  // zero. The fixed range is returned as it is. Echo number and cluster use the distance ranges.
  const Case cases[] = {
      {ScanColorScheme::distance, 1, {true, 950.0F, 2050.0F}},
      {ScanColorScheme::echo_number, 1, {true, 950.0F, 2050.0F}},
      {ScanColorScheme::cluster, 0, {true, -200.0F, 4200.0F}},
      {ScanColorScheme::distance, 7, {true, -200.0F, 4200.0F}},  // unknown policy: session
      {ScanColorScheme::distance, 2, {true, 5.0F, 6.0F}},
      {ScanColorScheme::intensity, 2, {true, 0.0F, 62500.0F}},
      {ScanColorScheme::intensity, 1, {true, 100.0F, 100.0F}},
      {ScanColorScheme::intensity, 0, {false, 0.0F, 1.0F}},  // invalid: no margin
  };
  for (const Case& c : cases) {
    const ValueRange range =
        ranges.effective_range(c.scheme, static_cast<ScanColorScalePolicy>(c.policy));
    EXPECT_EQ(range.valid, c.expected.valid) << static_cast<int>(c.scheme) << "/" << c.policy;
    // The ends go through float arithmetic for the margin, so they are compared with a tolerance
    // of a few units in the last place.
    EXPECT_FLOAT_EQ(range.min, c.expected.min) << static_cast<int>(c.scheme) << "/" << c.policy;
    EXPECT_FLOAT_EQ(range.max, c.expected.max) << static_cast<int>(c.scheme) << "/" << c.policy;
  }
  const ScanColorRanges initial;
  EXPECT_EQ(initial.fixed_distance, (ValueRange{true, 0.0F, 100000.0F}));
  EXPECT_EQ(initial.fixed_intensity, (ValueRange{true, 0.0F, 62500.0F}));
}

ScanEcho echo_of(float distance, float intensity) {
  ScanEcho echo;
  echo.distance = distance;
  echo.intensity = intensity;
  return echo;
}

ScanColorSettings settings_for(ScanColorScheme scheme) {
  ScanColorSettings settings;
  settings.scheme = scheme;
  settings.theme = ScanColorTheme::rainbow;
  // The three alphas differ, so an expected colour also shows which echo slot supplied the alpha.
  settings.echo_colors = {rgba(1, 2, 3, 180), rgba(4, 5, 6, 110), rgba(7, 8, 9, 70)};
  // The spans make round fractions: distance 2000 gives (2000 - 1000) / 2000 = 0.5 and intensity
  // 100 gives 100 / 400 = 0.25.
  settings.distance_min = 1000.0F;
  settings.distance_max = 3000.0F;
  settings.intensity_min = 0.0F;
  settings.intensity_max = 400.0F;
  settings.intensity_available = true;
  return settings;
}

TEST(ScanColorSettings, ColoursAnEchoByItsScheme) {
  struct Case {
    ScanColorScheme scheme;
    bool intensity_available;
    ScanEcho echo;
    int index;
    PackedColor expected;
  };
  // The value schemes take red, green and blue from the map but keep the alpha of the echo's slot:
  // distance 3000 in slot 1 is the top colour with alpha 110. Intensity without data falls back to
  // the slot's own colour, and a NaN distance takes the lowest map colour.
  const Case cases[] = {
      {ScanColorScheme::echo_number, true, echo_of(2000, 200), 1, rgba(4, 5, 6, 110)},
      {ScanColorScheme::cluster, true, echo_of(2000, 200), 2, rgba(7, 8, 9, 70)},
      {ScanColorScheme::distance, true, echo_of(2000, 200), 0, rgba(0, 200, 90, 180)},
      {ScanColorScheme::distance, true, echo_of(3000, 200), 1, rgba(227, 26, 28, 110)},
      {ScanColorScheme::intensity, true, echo_of(2000, 100), 0, rgba(0, 91, 255, 180)},
      {ScanColorScheme::intensity, false, echo_of(2000, 100), 0, rgba(1, 2, 3, 180)},
      {ScanColorScheme::distance, true, echo_of(kNan, 200), 0, rgba(94, 0, 168, 180)},
  };
  for (const Case& c : cases) {
    ScanColorSettings settings = settings_for(c.scheme);
    settings.intensity_available = c.intensity_available;
    EXPECT_EQ(settings.color_for_echo(c.echo, c.index), c.expected)
        << "scheme " << static_cast<int>(c.scheme) << " distance " << c.echo.distance;
  }
  // An empty span samples the middle of the map.
  ScanColorSettings flat = settings_for(ScanColorScheme::distance);
  // With min equal to max the fraction would divide by zero; 0.5 is used instead, whatever the
  // distance.
  flat.distance_max = flat.distance_min;
  EXPECT_EQ(flat.color_for_echo(echo_of(99999, 1), 0), rgba(0, 200, 90, 180));
}

TEST(ScanColorSettings, FilterWindow) {
  struct Case {
    ScanColorScheme scheme;
    float lo, hi;
    float distance;
    bool passes;
  };
  // Distance 2600 gives t = 1600 / 2000 = 0.8 and 1500 gives 0.25, and both ends of the window are
  // inclusive. The fraction is not clamped before the test, or 3001 would count as 1 and pass. NaN
  // fails even the full window, while echo number and cluster ignore the window.
  const Case cases[] = {
      // A window of 0.8 .. 0.2: hi is raised to lo, so only t = 0.8 passes.
      {ScanColorScheme::distance, 0.8F, 0.2F, 2600.0F, true},
      {ScanColorScheme::distance, 0.8F, 0.2F, 2599.0F, false},
      {ScanColorScheme::distance, 0.8F, 0.2F, 2601.0F, false},
      {ScanColorScheme::distance, 0.25F, 0.75F, 1500.0F, true},
      {ScanColorScheme::distance, 0.25F, 0.75F, 1499.0F, false},
      {ScanColorScheme::distance, -1.0F, 5.0F, 3000.0F, true},
      {ScanColorScheme::distance, -1.0F, 5.0F, 3001.0F, false},  // hi is lowered to 1
      {ScanColorScheme::distance, 0.0F, 1.0F, kNan, false},
      {ScanColorScheme::echo_number, 0.5F, 0.5F, 1.0F, true},
      {ScanColorScheme::cluster, 0.5F, 0.5F, 1.0F, true},
  };
  for (const Case& c : cases) {
    ScanColorSettings settings = settings_for(c.scheme);
    settings.filter_min_t = c.lo;
    settings.filter_max_t = c.hi;
    EXPECT_EQ(settings.passes_filter(echo_of(c.distance, 1.0F)), c.passes)
        << c.lo << ".." << c.hi << " distance " << c.distance;
  }
  ScanColorSettings intensity = settings_for(ScanColorScheme::intensity);
  intensity.filter_min_t = 0.9F;
  // t is 100 / 400 = 0.25, below the window's lower end of 0.9.
  EXPECT_FALSE(intensity.passes_filter(echo_of(1000, 100)));
  intensity.intensity_available = false;
  // Without intensity data there is no value to filter by, so the same echo passes.
  EXPECT_TRUE(intensity.passes_filter(echo_of(1000, 100)));
}

}  // namespace
}  // namespace kv::editor
