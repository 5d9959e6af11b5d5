// The packed colour word every layer builds its draw-list colours with.

#include "ui/packed_color.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ui/theme.h"

namespace kv::editor::ui {
namespace {

TEST(PackedColor, PaletteColoursPackAsTheGuiPacksThem) {
  struct Case {
    std::uint32_t rgb;
    std::uint8_t alpha;
  };
  for (const Case& c : {Case{0x000000, 0x00}, Case{0xFFFFFF, 0xFF}, Case{0x2D7DE8, 0x60},
                        Case{0xFF0000, 0xB8}, Case{0x00FF00, 0x01}, Case{0x0000FF, 0xFE}}) {
    const ImU32 expected =
        IM_COL32((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF, c.alpha);
    EXPECT_EQ(pack_rgb(c.rgb, c.alpha), expected) << std::hex << c.rgb;
    // The same colour the float form gives once the GUI packs it.
    EXPECT_EQ(pack_rgb(c.rgb, c.alpha),
              ImGui::ColorConvertFloat4ToU32(palette_color_to_float(c.rgb, c.alpha / 255.0F)))
        << std::hex << c.rgb;
  }
  EXPECT_EQ(pack_rgb(0x123456), IM_COL32(0x12, 0x34, 0x56, 0xFF));
  // A stray high byte in the palette colour never reaches the alpha.
  EXPECT_EQ(pack_rgb(0xAB123456, 0x10), IM_COL32(0x12, 0x34, 0x56, 0x10));
}

TEST(PackedColor, AlphaReplacedAndOpacityAsAByte) {
  EXPECT_EQ(with_alpha(IM_COL32(1, 2, 3, 4), 0x40), IM_COL32(1, 2, 3, 0x40));
  EXPECT_EQ(with_alpha(IM_COL32(1, 2, 3, 0xFF), 0), IM_COL32(1, 2, 3, 0));

  EXPECT_EQ(alpha_byte(1.0F), 255);
  EXPECT_EQ(alpha_byte(0.5F), 127);  // truncated, as the toasts always did
  EXPECT_EQ(alpha_byte(1.0F, 230.0F), 230);
  EXPECT_EQ(alpha_byte(0.999F, 230.0F), 229);
  EXPECT_EQ(alpha_byte(-0.5F), 0);
  EXPECT_EQ(alpha_byte(7.0F), 255);
  EXPECT_EQ(alpha_byte(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(PackedColor, ClearColourIsRgbThenAlpha) {
  EXPECT_EQ(clear_rgba(0x0D1117), 0x0D1117FFU);
  EXPECT_EQ(clear_rgba(0x0D1117, 0x80), 0x0D111780U);
  EXPECT_EQ(clear_rgba(0xFF0D1117), 0x0D1117FFU);
}

}  // namespace
}  // namespace kv::editor::ui
