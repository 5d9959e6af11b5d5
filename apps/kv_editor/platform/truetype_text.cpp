/*
 * Builds the stb_truetype implementation privately into this source file and uses it to check
 * fonts and to draw one centred line. Drawing takes two passes over the code points: the first
 * adds up advances and kerning to find the starting position, the second rasterises each glyph and
 * blends its coverage into the caller's pixels. Nothing is kept between calls; the font structure
 * points into the caller's data and lives only as long as the call.
 */
#include "platform/truetype_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "kv/core/strings.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kv::editor {
namespace {

// Code points of a UTF-8 text (wide text holds whole code points here).
std::vector<char32_t> decode_utf8(std::string_view text) {
  const std::wstring wide = kv::core::utf8_to_wide(text);
  return std::vector<char32_t>(wide.begin(), wide.end());
}

// Source-over blending in whole numbers, with the source alpha first scaled by the glyph's
// coverage. White 0xFFFFFFFF at coverage 128 over 0xFF000000 gives a = 128, each channel (255 *
// 128 + 0 * 127) / 255 = 128 and alpha 128 + 127 = 255, so 0xFF808080.
std::uint32_t blend(std::uint32_t dst, std::uint32_t src, unsigned coverage) {
  const unsigned a = ((src >> 24) & 0xFF) * coverage / 255;
  auto channel = [&](int shift) {
    const unsigned d = (dst >> shift) & 0xFF;
    const unsigned s = (src >> shift) & 0xFF;
    return ((s * a + d * (255 - a)) / 255) << shift;
  };
  const unsigned da = (dst >> 24) & 0xFF;
  const unsigned out_a = a + da * (255 - a) / 255;
  return (out_a << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

bool truetype_accepts(const std::uint8_t* data, std::size_t size, std::uint32_t offset) {
  // The rasteriser takes its offset as an int; these limits make the cast below lossless.
  if (data == nullptr || size > INT_MAX || offset >= size) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, static_cast<int>(offset)) != 0;
}

bool draw_centered_text(std::vector<std::uint32_t>& pixels, int side,
                        const std::vector<std::uint8_t>& font, std::string_view text,
                        int pixel_height, std::uint32_t argb) {
  // Widening before multiplying avoids int overflow, and the pixel index further down relies on
  // this exact size.
  if (side <= 0 ||
      pixels.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side)) {
    return false;
  }
  if (font.empty() || !truetype_accepts(font.data(), font.size(), 0)) return false;
  stbtt_fontinfo info;
  // Initialised again because truetype_accepts() keeps its own structure local.
  stbtt_InitFont(&info, font.data(), 0);
  const float scale = stbtt_ScaleForPixelHeight(&info, static_cast<float>(pixel_height));
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);

  const auto cps = decode_utf8(text);
  float width = 0.0f;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, static_cast<int>(cps[i]), &advance, &bearing);
    width += static_cast<float>(advance) * scale;
    // Kerning belongs to a pair, so the last glyph has none.
    if (i + 1 < cps.size()) {
      width += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, static_cast<int>(cps[i]),
                                                                static_cast<int>(cps[i + 1]))) *
               scale;
    }
  }
  // The descent is normally negative, so subtracting it adds to the height. With side 64, scaled
  // ascent 24 and descent -8, the line is 32 high and the baseline falls on row 16 + 24 = 40.
  const float line = static_cast<float>(ascent - descent) * scale;
  float pen_x = (static_cast<float>(side) - width) / 2.0f;
  const float baseline =
      std::round((static_cast<float>(side) - line) / 2.0f + static_cast<float>(ascent) * scale);

  for (std::size_t i = 0; i < cps.size(); ++i) {
    const int cp = static_cast<int>(cps[i]);
    int w = 0, h = 0, xoff = 0, yoff = 0;
    // A glyph without an outline, such as a space, may give a null bitmap; the pixel loop is then
    // skipped but the pen still advances.
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&info, scale, scale, cp, &w, &h, &xoff, &yoff);
    // Only the drawing position is rounded; pen_x keeps its fraction so that errors don't add up
    // along the line.
    const int left = static_cast<int>(std::lround(pen_x)) + xoff;
    const int top = static_cast<int>(baseline) + yoff;
    for (int y = 0; bitmap != nullptr && y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int px = left + x;
        const int py = top + y;
        // Text larger than the square starts at a negative position and is clipped here pixel by
        // pixel.
        if (px < 0 || py < 0 || px >= side || py >= side) continue;
        const unsigned coverage = bitmap[y * w + x];
        if (coverage == 0) continue;
        auto& dst = pixels[static_cast<std::size_t>(py * side + px)];
        dst = blend(dst, argb, coverage);
      }
    }
    stbtt_FreeBitmap(bitmap, nullptr);
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, cp, &advance, &bearing);
    pen_x += static_cast<float>(advance) * scale;
    // Must match the measuring pass, or the line is no longer centred.
    if (i + 1 < cps.size()) {
      pen_x += static_cast<float>(
                   stbtt_GetCodepointKernAdvance(&info, cp, static_cast<int>(cps[i + 1]))) *
               scale;
    }
  }
  return true;
}

}  // namespace kv::editor
