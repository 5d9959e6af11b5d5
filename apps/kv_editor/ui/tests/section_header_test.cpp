// The themed section header, read back from the draw list of a headless GUI frame.

#include "ui/section_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ui/theme_palette.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::ui {
namespace {

TEST(SectionHeaderLabel, UpperCasesAsciiAndCutsOnACodePoint) {
  const std::string icon = "\xEE\xA2\x90";  // U+E890
  EXPECT_EQ(section_header_label(icon, "Inputs"), icon + "  INPUTS");
  EXPECT_EQ(section_header_label("", "\xC3\xA9t\xC3\xA9 mode"), "  \xC3\xA9T\xC3\xA9 MODE");

  // The 127-byte limit falls after the first byte of a two-byte sequence, which is dropped
  // whole; one byte earlier the sequence fits and stays.
  const auto inside = section_header_label(icon, std::string(121, 'a') + "\xC3\xA9xyz");
  EXPECT_EQ(inside, icon + "  " + std::string(121, 'A'));
  const auto fits = section_header_label(icon, std::string(120, 'a') + "\xC3\xA9xyz");
  EXPECT_EQ(fits, icon + "  " + std::string(120, 'A') + "\xC3\xA9");
  const auto exact = section_header_label("", std::string(125, 'b'));
  EXPECT_EQ(exact, "  " + std::string(125, 'B'));
  EXPECT_EQ(section_header_label("", std::string(200, 'b')).size(), 127U);
}

TEST(ColorFromRgb, ChannelBytesOver255) {
  const ImVec4 c = color_from_rgb(0x2D7DE8, 0.5F);
  EXPECT_FLOAT_EQ(c.x, 45.0F / 255.0F);
  EXPECT_FLOAT_EQ(c.y, 125.0F / 255.0F);
  EXPECT_FLOAT_EQ(c.z, 232.0F / 255.0F);
  EXPECT_FLOAT_EQ(c.w, 0.5F);
}

// The strongest alpha among the vertices of colour `rgb` (anti-aliased fringes fade to 0).
int max_alpha_of(const ImDrawList* list, std::uint32_t rgb) {
  const ImU32 want = IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0);
  int alpha = -1;
  for (const auto& v : list->VtxBuffer) {
    if ((v.col & ~IM_COL32_A_MASK) != want) continue;
    alpha = std::max(alpha, static_cast<int>(v.col >> IM_COL32_A_SHIFT));
  }
  return alpha;
}

TEST(SectionHeader, OutlineAndBarAreStrongerWhileOpen) {
  testing::HeadlessGui gui;
  const ThemePalette& palette = *active_palette;
  // The outline and the bar colours differ from every colour the header itself uses.
  ASSERT_NE(palette.border_subtle, palette.accent);

  struct Seen {
    bool open = false;
    int outline = -1;
    int bar = -1;
  };
  const auto draw = [&](bool default_open) {
    Seen seen;
    gui.frame([&] {
      ImGui::Begin(default_open ? "open" : "closed");
      seen.open = section_header("", "Inputs", default_open);
      seen.outline = max_alpha_of(ImGui::GetWindowDrawList(), palette.border_subtle);
      seen.bar = max_alpha_of(ImGui::GetWindowDrawList(), palette.accent);
      ImGui::End();
    });
    return seen;
  };
  const Seen open = draw(true);
  EXPECT_TRUE(open.open);
  EXPECT_EQ(open.outline, 0xB8);
  EXPECT_EQ(open.bar, 0xB0);
  const Seen closed = draw(false);
  EXPECT_FALSE(closed.open);
  EXPECT_EQ(closed.outline, 0x78);
  EXPECT_EQ(closed.bar, 0x48);
}

}  // namespace
}  // namespace kv::editor::ui
