/*
 * Recolours, in a single pass over the Renderable pool, the shapes whose packed colour equals a
 * known default.
 */
#include "shell/shape_color_refresh.h"

#include <algorithm>
#include <array>

#include "canvas/canvas_palette.h"
#include "kv/scene/components.h"

namespace kv::editor {

std::size_t refresh_default_shape_colors(kv::ecs::Registry& registry,
                                         std::uint32_t entity_default_rgb) {
  // Packed with red lowest: 0xFF4F3828 is 0x28384F as 0xRRGGBB. A default missing from this list
  // counts as a user's colour and stays.
  static constexpr std::array<std::uint32_t, 3> kDefaults = {0xFF4F3828U, 0xFFF3EAE3U, 0xFFFFFFFFU};
  const std::uint32_t fresh = pack_rgb(entity_default_rgb, 0xFF);
  auto* pool = registry.find_pool<kv::scene::Renderable>();
  if (pool == nullptr) return 0;
  std::size_t changed = 0;
  for (const auto entity : pool->entities()) {
    auto& renderable = pool->get(entity);
    // Already right, so not counted: repeating the call returns 0.
    if (renderable.color == fresh) continue;
    if (std::find(kDefaults.begin(), kDefaults.end(), renderable.color) == kDefaults.end()) {
      continue;
    }
    renderable.color = fresh;
    ++changed;
  }
  return changed;
}

}  // namespace kv::editor
