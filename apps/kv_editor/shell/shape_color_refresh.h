#pragma once
// Shapes still drawn in a palette's default entity colour follow the theme; colours a user
// picked are left alone.

#include <cstdint>

#include "kv/ecs/registry.h"

namespace kv::editor {

// Every Renderable whose packed colour (alpha high, red low) is the light, dark or
// high-contrast default takes `entity_default_rgb` (0xRRGGBB) with alpha 0xFF. Returns how many
// changed.
std::size_t refresh_default_shape_colors(kv::ecs::Registry& registry,
                                         std::uint32_t entity_default_rgb);

}  // namespace kv::editor
