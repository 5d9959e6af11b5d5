/*
 * Places, fades and draws one toast card, centred near the bottom of the main viewport.
 * draw_toast_overlay composes a status snapshot and fills a request from it; draw_toast_card has
 * layout_toast_card work out the rectangle, opacity and text length, then paints them. No
 * animation state is kept: both fades follow from the toast's shown_at and expires_at against the
 * given time. The layout is not a pure calculation, though: a pointer over the card calls
 * request.extend, which the overlay ties to model.status.
 */
#include "panels/toast_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "panels/status_bar.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kFadeMs = 220.0F;
constexpr float kPadding = 8.0F;
constexpr float kGlyphGap = 5.0F;
constexpr float kSlide = 12.0F;
constexpr float kMinHeight = 12.0F;
constexpr std::uint64_t kHoverExtendMs = 220;

struct LevelLook {
  const char* glyph;
  std::uint32_t rgb;
};

// By level: information U+E88E, warning U+E002, error U+E000.
constexpr std::array<const char*, 3> kLevelGlyphs{"\xee\xa2\x8e", "\xee\x80\x82", "\xee\x80\x80"};

// Any level outside the three looks like information.
std::size_t level_index(ToastLevel level) {
  // The cast is used as an array index, so warning and error must have the values 1 and 2, in the
  // order of the glyph and colour arrays.
  const bool known = level == ToastLevel::warning || level == ToastLevel::error;
  return known ? static_cast<std::size_t>(level) : 0;
}

LevelLook level_look(ToastLevel level) {
  const ui::ThemePalette& theme = *ui::active_palette;
  const std::size_t index = level_index(level);
  const std::array<std::uint32_t, 3> rgb{theme.accent, theme.warning, theme.danger};
  return {kLevelGlyphs[index], rgb[index]};
}

// The level's glyph width, from the request's measured widths when it has them.
float glyph_width(const ToastCardRequest& request, ToastLevel level) {
  const std::size_t index = level_index(level);
  if (request.glyph_widths == nullptr) return ImGui::CalcTextSize(kLevelGlyphs[index]).x;
  return request.glyph_widths->of(kLevelGlyphs)[index];
}

// Milliseconds of a duration as whole microseconds over 1000, never below 0.
float clamped_ms(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return static_cast<float>(std::max<std::int64_t>(us, 0)) / 1000.0F;
}

// Expects t from 0 to 1. It moves fast first and then settles: 0.5 already gives 0.875.
float ease_out_cubic(float t) { return 1.0F - std::pow(1.0F - t, 3.0F); }

// Passes the end explicitly, since a string_view need not end in a null character.
float text_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

}  // namespace

// Finds by bisection the longest prefix, in bytes, that fits max_width, counting on the width not
// shrinking as the prefix grows. Returns 0 when nothing fits or the text is empty.
std::size_t toast_text_cut(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& width) {
  std::size_t lo = 0;
  std::size_t hi = text.size();
  while (lo < hi) {
    // Rounds up so that each step makes progress: with lo = 3 and hi = 4, rounding down would give
    // 3 again and loop forever when it fits.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (width(text.substr(0, mid)) <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  // Steps back out of a split UTF-8 character. In "aé" (three bytes) a cut at 2 lands on a
  // continuation byte and moves to 1, keeping just "a".
  while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0U) == 0x80U) {
    --lo;
  }
  return lo;
}

ToastCardLayout layout_toast_card(const ToastCardRequest& request, Clock::time_point now) {
  ToastCardLayout out;
  if (!request.toast) return out;
  const Toast& toast = *request.toast;
  const float a = std::clamp(clamped_ms(now - toast.shown_at) / kFadeMs, 0.0F, 1.0F);
  float b = std::clamp(clamped_ms(toast.expires_at - now) / kFadeMs, 0.0F, 1.0F);
  out.fade_in = ease_out_cubic(a);
  // Leaves before the hover test, so a card that has barely begun to appear can't be extended.
  if (out.fade_in <= 0.01F) return out;

  const float w = glyph_width(request, toast.level);
  const float full = text_width(toast.text);
  // Caps the whole card at 60% of the viewport: at 1000 px with a 14-px glyph the text gets 565
  // px, and padding, glyph and gap bring that to 600.
  const float allowed =
      std::max(0.6F * request.viewport_size.x - 2.0F * kPadding - w - kGlyphGap, 0.0F);
  const float shown = std::min(full, allowed);
  const float card_w = shown + w + 2.0F * kPadding + kGlyphGap;
  // The card is centred in the strip of bottom_offset height: an offset of 28 gives a 24-px card
  // with 2 px free above and below.
  const float card_h = std::max(request.bottom_offset - 4.0F, kMinHeight);
  const float x = request.viewport_pos.x + (request.viewport_size.x - card_w) / 2.0F;
  const float rest_y = request.viewport_pos.y + request.viewport_size.y - request.bottom_offset +
                       (request.bottom_offset - card_h) / 2.0F;

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Tested against the resting place, not the sliding one, so the card's own movement can't take
  // it out from under the pointer.
  out.hovered =
      mouse.x >= x && mouse.x <= x + card_w && mouse.y >= rest_y && mouse.y <= rest_y + card_h;
  if (out.hovered) {
    if (request.extend) request.extend(kHoverExtendMs);
    // b was computed before the extension, so it is set to full here to stop the fade-out in this
    // same frame.
    b = 1.0F;
  }
  out.fade_out = ease_out_cubic(b);
  out.opacity = out.fade_out * out.fade_in;
  // Both slides push the card down by up to 12 px, so it rises while appearing and sinks while
  // leaving.
  const float y = rest_y + (1.0F - out.fade_out) * kSlide + (1.0F - out.fade_in) * kSlide;
  out.visible = true;
  out.min = ImVec2(x, y);
  out.max = ImVec2(x + card_w, y + card_h);
  out.rest_y = rest_y;
  // The half pixel keeps a tiny overrun from costing a character: text of 300 px with 299.6
  // allowed is drawn whole.
  out.text_bytes =
      shown + 0.5F < full ? toast_text_cut(toast.text, shown, text_width) : toast.text.size();
  return out;
}

void draw_toast_card(const ToastCardRequest& request, Clock::time_point now) {
  const ToastCardLayout card = layout_toast_card(request, now);
  if (!card.visible) return;
  const Toast& toast = *request.toast;
  const LevelLook look = level_look(toast.level);
  const ui::ThemePalette& theme = *ui::active_palette;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(card.min, card.max,
                      ui::pack_rgb(theme.surface_hover, ui::alpha_byte(card.opacity, 230.0F)),
                      4.0F);
  const float height = card.max.y - card.min.y;
  const float text_y = card.min.y + (height - ImGui::GetFontSize()) / 2.0F;
  const std::uint8_t opaque = ui::alpha_byte(card.opacity);
  list->AddText(ImVec2(card.min.x + kPadding, text_y), ui::pack_rgb(look.rgb, opaque), look.glyph);
  // Must be the same width the layout used, or the text would start off the place reserved for it.
  const float w = glyph_width(request, toast.level);
  list->AddText(ImVec2(card.min.x + kPadding + w + kGlyphGap, text_y),
                ui::pack_rgb(theme.text, opaque), toast.text.data(),
                toast.text.data() + card.text_bytes);
}

void draw_toast_card(const ToastCardRequest& request) { draw_toast_card(request, Clock::now()); }

void draw_toast_overlay(StatusBarViewModel& model, float bottom_offset) {
  const StatusSnapshot snapshot = model.status.compose();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ToastCardRequest request;
  request.toast = snapshot.toast;
  request.viewport_pos = viewport->Pos;
  request.viewport_size = viewport->Size;
  request.bottom_offset = bottom_offset;
  // Captures the model by reference, which holds because the request ends with this call.
  request.extend = [&model](std::uint64_t ms) { model.status.extend_toast(ms); };
  request.glyph_widths = &model.toast_glyphs;
  draw_toast_card(request);
}

}  // namespace kv::editor
