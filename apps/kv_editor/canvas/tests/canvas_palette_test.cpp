/*
 * Checks how canvas colours are packed, unpacked and derived from the theme. A small independent
 * packer builds the expected values, so an error in the byte order of the tested code cannot
 * cancel itself out. The palette built from the light and the dark theme colours is compared entry
 * by entry with a table, and the last test covers the shared palette that other canvas code reads
 * through a reference.
 */
#include "canvas/canvas_palette.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::editor {
namespace {

// Written out independently of the code: 0xRRGGBB and an alpha into 0xAABBGGRR.
constexpr PackedColor abgr(std::uint32_t rgb, std::uint32_t alpha) {
  // Blue moves up, green stays and red drops to the lowest byte: 0x112233 with alpha 0x44 becomes
  // 0x44332211.
  return (alpha << 24U) | ((rgb & 0xFFU) << 16U) | (rgb & 0xFF00U) | (rgb >> 16U);
}

TEST(CanvasPalette, PacksRedInTheLowestByte) {
  EXPECT_EQ(pack_rgb(0x112233, 0x44), 0x44332211U);
  // pack_abgr takes its channels on a 0 to 255 scale, while color_from_abgr returns them on a 0 to
  // 1 scale.
  EXPECT_EQ(pack_abgr(17.0F, 34.0F, 51.0F, 0x44), 0x44332211U);
  const std::array<float, 4> rgba = color_from_abgr(0x44332211U);
  EXPECT_FLOAT_EQ(rgba[0], 17.0F / 255.0F);
  EXPECT_FLOAT_EQ(rgba[1], 34.0F / 255.0F);
  EXPECT_FLOAT_EQ(rgba[2], 51.0F / 255.0F);
  EXPECT_FLOAT_EQ(rgba[3], 68.0F / 255.0F);
}

TEST(CanvasPalette, PackAbgrClampsRoundsAndPacksNanAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float channel;
    std::uint32_t byte;
  };
  // Halves round up, so 0.5 gives 1 and 254.5 gives 255. Out-of-range values, infinities included,
  // stop at the nearer end, and NaN becomes 0 instead of reaching an undefined float-to-integer
  // conversion.
  const Case cases[] = {{0.0F, 0},     {0.49F, 0},    {0.5F, 1},     {254.5F, 255},
                        {255.0F, 255}, {300.0F, 255}, {-20.0F, 0},   {inf, 255},
                        {-inf, 0},     {nan, 0},      {127.4F, 127}, {127.6F, 128}};
  for (const Case& c : cases) {
    // Each channel is tried alone with the others at zero, so a value that spills into a
    // neighbouring byte would show. The third call adds alpha 9 to check that the top byte
    // survives beside blue.
    EXPECT_EQ(pack_abgr(c.channel, 0.0F, 0.0F, 0), c.byte) << c.channel;
    EXPECT_EQ(pack_abgr(0.0F, c.channel, 0.0F, 0), c.byte << 8U) << c.channel;
    EXPECT_EQ(pack_abgr(0.0F, 0.0F, c.channel, 9), (c.byte << 16U) | 0x09000000U) << c.channel;
  }
}

TEST(CanvasPalette, TakesEachColourFromItsThemeEntry) {
  struct Case {
    const char* name;
    // A pointer to member lets one row check the same entry in both palettes.
    PackedColor CanvasPalette::*member;
    PackedColor light;
    PackedColor dark;
  };
  // The second argument of abgr is the alpha in decimal. Most entries are opaque; the grid, label
  // background and echo entries are not, and the echoes fade from 180 to 110 to 70.
  const Case cases[] = {
      {"ruler_background", &CanvasPalette::ruler_background, abgr(0xF4F7FA, 255),
       abgr(0x151E28, 255)},
      {"ruler_border", &CanvasPalette::ruler_border, abgr(0xD8E0EA, 255), abgr(0x2D3A49, 255)},
      {"ruler_tick_minor", &CanvasPalette::ruler_tick_minor, abgr(0x909BA8, 255),
       abgr(0x687482, 255)},
      {"ruler_tick_major", &CanvasPalette::ruler_tick_major, abgr(0x6F7F8D, 255),
       abgr(0x8C98A6, 255)},
      {"grid_dot", &CanvasPalette::grid_dot, abgr(0xAEBCCC, 20), abgr(0x9FAAB8, 20)},
      {"grid_minor", &CanvasPalette::grid_minor, abgr(0xAEBCCC, 9), abgr(0x9FAAB8, 9)},
      {"grid_major", &CanvasPalette::grid_major, abgr(0xAEBCCC, 22), abgr(0x9FAAB8, 22)},
      {"grid_axis", &CanvasPalette::grid_axis, abgr(0x2D7DE8, 52), abgr(0x3D8BEC, 48)},
      {"foreground", &CanvasPalette::foreground, abgr(0x28384F, 255), abgr(0xE3EAF3, 255)},
      {"selection", &CanvasPalette::selection, abgr(0x2D7DE8, 255), abgr(0x2D7DE8, 255)},
      {"hover", &CanvasPalette::hover, abgr(0x5795EE, 255), abgr(0x5A9BF0, 255)},
      {"accent", &CanvasPalette::accent, abgr(0x2D7DE8, 255), abgr(0x2D7DE8, 255)},
      {"gizmo", &CanvasPalette::gizmo, abgr(0xBE4AD5, 255), abgr(0xB66BCD, 255)},
      {"guide", &CanvasPalette::guide, abgr(0x1565C0, 255), abgr(0x5DA1E8, 255)},
      {"measurement_preview", &CanvasPalette::measurement_preview, abgr(0x7D8EA8, 255),
       abgr(0x7C8794, 255)},
      {"measurement", &CanvasPalette::measurement, abgr(0xFFAB26, 255), abgr(0xFFAB26, 255)},
      {"label_text", &CanvasPalette::label_text, abgr(0x4D5B6A, 255), abgr(0xC8D0DA, 255)},
      {"label_text_secondary", &CanvasPalette::label_text_secondary, abgr(0x6F7F8D, 255),
       abgr(0x8C98A6, 255)},
      {"label_background", &CanvasPalette::label_background, abgr(0xFFFFFF, 242),
       abgr(0x121A24, 208)},
      {"label_border", &CanvasPalette::label_border, abgr(0xD7E1EF, 255), abgr(0x283648, 255)},
      {"tool_preview", &CanvasPalette::tool_preview, abgr(0x2D7DE8, 255), abgr(0x65A5F0, 255)},
      {"echo_1", &CanvasPalette::echo_1, abgr(0xD94C3D, 180), abgr(0xFF5C49, 180)},
      {"echo_2", &CanvasPalette::echo_2, abgr(0xEA8572, 110), abgr(0xF58F7C, 110)},
      {"echo_3", &CanvasPalette::echo_3, abgr(0xF3B7AA, 70), abgr(0xF5BEB1, 70)},
  };
  const CanvasPalette light = make_canvas_palette(light_canvas_theme_colors());
  const CanvasPalette dark = make_canvas_palette(dark_canvas_theme_colors());
  for (const Case& c : cases) {
    EXPECT_EQ(light.*c.member, c.light) << c.name << " (light)";
    EXPECT_EQ(dark.*c.member, c.dark) << c.name << " (dark)";
  }
}

TEST(CanvasPalette, TheSharedPaletteIsRebuiltInPlace) {
  CanvasPalette& shared = canvas_palette();
  // The palette is shared by the whole process, so a copy is kept and put back at the end for
  // tests that read it later. The EXPECT checks do not return on failure, so the restore is still
  // reached.
  const CanvasPalette saved = shared;
  rebuild_canvas_palette(light_canvas_theme_colors());
  EXPECT_EQ(shared.ruler_background, abgr(0xF4F7FA, 255));
  rebuild_canvas_palette(dark_canvas_theme_colors());
  // A rebuild must write into the same object; code that holds the reference would otherwise keep
  // the old theme's colours.
  EXPECT_EQ(&canvas_palette(), &shared);
  EXPECT_EQ(shared.ruler_background, abgr(0x151E28, 255));
  shared = saved;
}

}  // namespace
}  // namespace kv::editor
