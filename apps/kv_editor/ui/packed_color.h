#pragma once
// The packed colour word the GUI's draw lists and the canvas renderer both take, built from a
// palette colour. Every layer above packs through these, so the channel order is written once.
//
// A packed colour is 0xAABBGGRR: red in the lowest byte, alpha in the highest. Palette colours
// are 0xRRGGBB and take their alpha separately.

#include <imgui.h>

#include <cstdint>

namespace kv::editor::ui {

using PackedColor = std::uint32_t;

// A palette colour 0xRRGGBB in packed form with the given alpha.
constexpr PackedColor pack_rgb(std::uint32_t rgb, std::uint8_t alpha = 0xFF) {
  return ((rgb >> 16U) & 0xFFU) | (rgb & 0xFF00U) | ((rgb & 0xFFU) << 16U) |
         (static_cast<std::uint32_t>(alpha) << 24U);
}

// The packed colour with its alpha replaced.
constexpr PackedColor with_alpha(PackedColor color, std::uint8_t alpha) {
  return (color & 0x00FFFFFFU) | (static_cast<std::uint32_t>(alpha) << 24U);
}

// An opacity in [0, 1] as an alpha byte scaled to at most `full`, truncated; out-of-range and
// NaN opacities count as the nearest end (NaN as 0).
constexpr std::uint8_t alpha_byte(float opacity, float full = 255.0F) {
  const float clamped = opacity > 0.0F ? (opacity < 1.0F ? opacity : 1.0F) : 0.0F;
  return static_cast<std::uint8_t>(clamped * full);
}

// A palette colour 0xRRGGBB with an alpha as the renderer's clear colour 0xRRGGBBAA.
constexpr std::uint32_t clear_rgba(std::uint32_t rgb, std::uint8_t alpha = 0xFF) {
  return ((rgb & 0xFFFFFFU) << 8U) | alpha;
}

// The draw lists read the same word: a change of the GUI's packing is caught here.
static_assert(pack_rgb(0x123456, 0x78) == IM_COL32(0x12, 0x34, 0x56, 0x78));

}  // namespace kv::editor::ui
