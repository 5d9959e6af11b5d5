/*
 * Checks that a theme switch recolours the shapes still wearing a default colour and leaves picked
 * colours alone. One registry goes through a light refresh and then a dark one, so the second call
 * starts from what the first left behind.
 */
#include "shell/shape_color_refresh.h"

#include <gtest/gtest.h>

#include "kv/scene/components.h"
#include "runtime/editor_runtime.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

TEST(ShapeColorRefresh, RepaintsOnlyTheDefaultColours) {
  kv::ecs::Registry registry;
  const std::vector<std::uint32_t> before = {0xFF4F3828U, kDarkEntityDefaultPacked, 0xFFFFFFFFU,
                                             0xFF0000FFU, 0x80F3EAE3U};
  std::vector<kv::ecs::Entity> entities;
  for (const auto color : before) {
    const auto e = registry.create();
    registry.emplace_or_replace<kv::scene::Renderable>(e, kv::scene::Renderable{color, 0});
    entities.push_back(e);
  }
  const std::uint32_t light = ui::light_palette().entity_default;
  // Three of the five colours are defaults, but the first already equals the light one, so two are
  // counted. Going back to dark changes all three, white included, since it became the light
  // default here.
  EXPECT_EQ(refresh_default_shape_colors(registry, light), 2U);
  const std::vector<std::uint32_t> after = {0xFF4F3828U, 0xFF4F3828U, 0xFF4F3828U, 0xFF0000FFU,
                                            0x80F3EAE3U};
  for (std::size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(registry.get<kv::scene::Renderable>(entities[i]).color, after[i]) << i;
  }
  // And back to dark: every default follows again, the picked colours still stay.
  EXPECT_EQ(refresh_default_shape_colors(registry, ui::dark_palette().entity_default), 3U);
  EXPECT_EQ(registry.get<kv::scene::Renderable>(entities[0]).color, kDarkEntityDefaultPacked);
  EXPECT_EQ(registry.get<kv::scene::Renderable>(entities[3]).color, 0xFF0000FFU);
}

}  // namespace
}  // namespace kv::editor
