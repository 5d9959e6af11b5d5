#pragma once
// The one copy of the TrueType rasteriser the editor compiles for itself (the GUI library keeps
// its own, private one): a font check before data reaches the GUI's atlas, and one line of text
// drawn into a small pixel square.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::editor {

// True when the rasteriser accepts the font at `offset` of the data. The caller has checked that
// the table directory lies inside the data.
bool truetype_accepts(const std::uint8_t* data, std::size_t size, std::uint32_t offset);

// Draws `text` (UTF-8, one line) centred in a square of `side` 0xAARRGGBB pixels, `pixel_height`
// high, in `argb`, blending over what is there. False when the font data is refused.
bool draw_centered_text(std::vector<std::uint32_t>& pixels, int side,
                        const std::vector<std::uint8_t>& font, std::string_view text,
                        int pixel_height, std::uint32_t argb);

}  // namespace kv::editor
