/*
 * Tests the toast card at chosen times, with no waiting: the time is passed to the layout and
 * drawing functions, and the headless GUI supplies fonts and pointer. The fixture holds one
 * request, which a test edits before it asks for a layout, and a callback that records requests
 * for more time without granting them. The toast's own end time therefore never moves, and the
 * same request can be laid out before, during and after its life. The text cut is tested apart,
 * with an artificial ruler in place of a font.
 */
#include "panels/toast_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "panels/tests/status_panels_test_support.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed start well after the clock's epoch, which leaves room for times before the toast was
// shown.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// The toast starts at kT0 and ends after its life, so by default the fade-out leads up to kT0 +
// 4s.
Toast toast(std::string text, ToastLevel level = ToastLevel::information,
            Clock::duration life = 4s) {
  return Toast{std::move(text), level, kT0, kT0 + life};
}

class ToastCardTest : public ::testing::Test {
 protected:
  ToastCardTest() {
    request_.viewport_pos = ImVec2(0.0F, 0.0F);
    request_.viewport_size = ImVec2(1280.0F, 800.0F);
    request_.bottom_offset = 24.0F;
    request_.extend = [this](std::uint64_t ms) { extends_.push_back(ms); };
    // The pointer starts outside the viewport so that no card is hovered by chance, which would
    // hold it fully visible and record an extension.
    gui_.set_mouse(-100.0F, -100.0F);
  }

  // Runs one whole GUI frame per call. The pointer position and the request are read in that
  // frame, so both must be set beforehand.
  ToastCardLayout layout_at(Clock::time_point now) {
    ToastCardLayout out;
    gui_.frame([&] { out = layout_toast_card(request_, now); });
    return out;
  }

  testing::PanelGuiContext gui_;
  ToastCardRequest request_;
  std::vector<std::uint64_t> extends_;
};

TEST_F(ToastCardTest, NothingWithoutAToastAndNothingInItsFirstFrame) {
  EXPECT_FALSE(layout_at(kT0).visible);
  request_.toast = toast("Saved");
  // At its start the toast has a fade of zero and is not visible. A time before the start is
  // treated as the start itself, and 16 ms later the fade is above zero.
  EXPECT_FALSE(layout_at(kT0).visible);
  EXPECT_FALSE(layout_at(kT0 - 50ms).visible) << "a clock behind shown_at counts as no time";
  EXPECT_TRUE(layout_at(kT0 + 16ms).visible);
  EXPECT_TRUE(extends_.empty());
}

TEST_F(ToastCardTest, FadesInWithACubicEaseAndSlidesUpFromTwelvePixelsLow) {
  request_.toast = toast("Saved");
  const ToastCardLayout half = layout_at(kT0 + 110ms);
  ASSERT_TRUE(half.visible);
  // The fade takes 220 ms, so 110 ms is halfway: 1 - (1 - 0.5)^3 = 0.875. The slide uses what is
  // left of the same curve, 12 * (1 - 0.875) = 1.5 px below the resting place.
  EXPECT_FLOAT_EQ(half.fade_in, 0.875F);
  EXPECT_FLOAT_EQ(half.fade_out, 1.0F);
  EXPECT_FLOAT_EQ(half.min.y - half.rest_y, 1.5F);
  // Centred in the 24 px strip: 20 px tall, 2 px above the bottom edge.
  EXPECT_FLOAT_EQ(half.rest_y, 800.0F - 24.0F + 2.0F);
  EXPECT_FLOAT_EQ(half.max.y - half.min.y, 20.0F);
  EXPECT_FLOAT_EQ(half.min.x + half.max.x, 1280.0F) << "centred horizontally";

  const ToastCardLayout settled = layout_at(kT0 + 1s);
  EXPECT_FLOAT_EQ(settled.opacity, 1.0F);
  EXPECT_FLOAT_EQ(settled.min.y, settled.rest_y);

  // 110 ms before the end the fade-out mirrors the fade-in.
  const ToastCardLayout leaving = layout_at(kT0 + 4s - 110ms);
  EXPECT_FLOAT_EQ(leaving.fade_out, 0.875F);
  EXPECT_FLOAT_EQ(leaving.min.y - leaving.rest_y, 1.5F);
}

TEST_F(ToastCardTest, AHoveredCardAsksForMoreTimeEachFrameAndStaysFullyVisible) {
  request_.toast = toast("Hold me");
  const ToastCardLayout resting = layout_at(kT0 + 1s);
  gui_.set_mouse((resting.min.x + resting.max.x) / 2.0F, resting.rest_y + 2.0F);
  // The times lie inside the fade-out and then one second past the end; a hovered card stays
  // opaque in all of them. Each frame asks for 220 ms, the length of one fade, so a card the
  // pointer leaves still has time to fade.
  for (const auto at : {kT0 + 4s - 100ms, kT0 + 4s - 10ms, kT0 + 5s}) {
    const ToastCardLayout hovered = layout_at(at);
    EXPECT_TRUE(hovered.hovered);
    EXPECT_FLOAT_EQ(hovered.opacity, 1.0F);
  }
  EXPECT_EQ(extends_, (std::vector<std::uint64_t>{220, 220, 220}));

  gui_.set_mouse(10.0F, 10.0F);
  // The recording callback changed no end time, so once the pointer leaves, the fade-out is
  // computed from the original end and no further request is made.
  EXPECT_FLOAT_EQ(layout_at(kT0 + 4s - 110ms).fade_out, 0.875F);
  EXPECT_EQ(extends_.size(), 3U);
}

TEST_F(ToastCardTest, WithoutAStatusBarTheCardIsTwelvePixelsTallOnTheBottomEdge) {
  request_.bottom_offset = 0.0F;
  request_.toast = toast("Maximized");
  const ToastCardLayout card = layout_at(kT0 + 1s);
  EXPECT_FLOAT_EQ(card.max.y - card.min.y, 12.0F);
  // The centring rule is the same as with a status bar: a strip of 0 px and a card of 12 px give
  // (0 - 12) / 2 = -6, so the card runs from 794 to 806.
  EXPECT_FLOAT_EQ(card.min.y, 800.0F - 6.0F);
}

TEST_F(ToastCardTest, ALongTextIsCutToSixtyPercentOfTheViewport) {
  request_.viewport_size = ImVec2(300.0F, 200.0F);
  request_.toast = toast(std::string(400, 'w'));
  ToastCardLayout card;
  float prefix = 0.0F;
  float glyph = 0.0F;
  gui_.frame([&] {
    card = layout_toast_card(request_, kT0 + 1s);
    prefix = ImGui::CalcTextSize(std::string(card.text_bytes, 'w').c_str()).x;
    glyph = ImGui::CalcTextSize("\xee\xa2\x8e").x;
  });
  // Sixty percent of 300 is 180 px for the whole card; taking off the padding, the glyph and the
  // gap leaves the text allowance. The card takes the full 180 px even when the last whole letter
  // ends a little short of it.
  const float allowed = 0.6F * 300.0F - 16.0F - glyph - 5.0F;
  EXPECT_LT(card.text_bytes, 400U);
  EXPECT_LE(prefix, allowed);
  EXPECT_FLOAT_EQ(card.max.x - card.min.x, allowed + glyph + 21.0F);
}

TEST(ToastTextCut, NeverEndsInsideACharacter) {
  // A ruler of 10 px a byte, so that a width can fall between the bytes of one character.
  const auto ruler = [](std::string_view s) { return 10.0F * static_cast<float>(s.size()); };
  struct Case {
    const char* text;
    float width;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"abcdef", 35.0F, 3},
      {"abcdef", 60.0F, 6},
      {"abcdef", 5.0F, 0},
      {"ab\xc3\xa9z", 30.0F, 2},  // é would be cut after its first byte
      {"ab\xc3\xa9z", 40.0F, 4},
      {"a\xe2\x82\xac\xe2\x82\xac", 30.0F, 1},  // € is three bytes
      {"a\xe2\x82\xac\xe2\x82\xac", 60.0F, 4},
      {"\xf0\x9f\x98\x80x", 39.0F, 0},  // a four-byte character
  };
  // A width that ends inside a character falls back to that character's first byte: 30 px covers
  // three bytes of "ab\xc3\xa9z", but the third is half of a letter, so two remain. An exact fit
  // is kept whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toast_text_cut(c.text, c.width, ruler), c.bytes);
  }
}

TEST_F(ToastCardTest, TheLevelPicksGlyphColourAndAnUnknownLevelLooksLikeInfo) {
  const ui::ThemePalette& theme = *ui::active_palette;
  struct Case {
    std::int32_t level;
    std::uint32_t rgb;
  };
  for (const Case c : {Case{0, theme.accent}, Case{1, theme.warning}, Case{2, theme.danger},
                       Case{7, theme.accent}, Case{-1, theme.accent}}) {
    SCOPED_TRACE(c.level);
    request_.toast = toast("x", static_cast<ToastLevel>(c.level));
    std::vector<ImU32> colours;
    gui_.frame([&] {
      draw_toast_card(request_, kT0 + 1s);
      // The colours are copied inside the frame, while the foreground list still holds the card's
      // geometry. At one second the toast is settled, so the glyph has full alpha and the card
      // background its own 230.
      colours = testing::vertex_colours(*ImGui::GetForegroundDrawList());
    });
    const ImU32 expected =
        IM_COL32((c.rgb >> 16U) & 0xFFU, (c.rgb >> 8U) & 0xFFU, c.rgb & 0xFFU, 255);
    EXPECT_NE(std::find(colours.begin(), colours.end(), expected), colours.end());
    const ImU32 card =
        IM_COL32((theme.surface_hover >> 16U) & 0xFFU, (theme.surface_hover >> 8U) & 0xFFU,
                 theme.surface_hover & 0xFFU, 230);
    EXPECT_NE(std::find(colours.begin(), colours.end(), card), colours.end());
  }
}

}  // namespace
}  // namespace kv::editor
