/*
 * Pins down what other code relies on in the scene components: default values, the numbers behind
 * the enumerations, the preset table and the visibility rule. Most checks build a component
 * directly and compare its fields, while the visibility test puts components on an entity in a
 * registry and asks is_drawn. Shapes are held as a kind plus a variant, so two tests guard the
 * agreement between the two and the independence of copies.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_visibility.h"

namespace kv::scene {
namespace {

TEST(SceneComponents, DefaultsOfTheValueComponents) {
  const SurfaceMaterial m;
  EXPECT_FLOAT_EQ(m.reflectivity, 0.8F);
  EXPECT_FLOAT_EQ(m.roughness, 1.0F);
  EXPECT_EQ(m.absorption, 0.0F);
  EXPECT_EQ(m.transmittance, 0.0F);
  EXPECT_EQ(m.scatter_mode, ScatterMode::diffuse);
  EXPECT_EQ(m.retro_gain, 0.0F);
  EXPECT_EQ(m.retro_cutoff_deg, 45.0F);
  EXPECT_TRUE(m.preset.empty());

  const DetectionArea area;
  EXPECT_EQ(area.output_bit, 0);
  EXPECT_EQ(area.comparison, DetectionComparison::less);
  EXPECT_EQ(area.min_step_count, 1);
  EXPECT_EQ(area.on_delay_ms, 0);
  EXPECT_EQ(area.off_delay_ms, 0);
  EXPECT_EQ(area.frame, DetectionFrame::world);

  EXPECT_EQ(AnnotationStyle{}.color_abgr, 0xFFFFD54FU);
  EXPECT_EQ(Renderable{}.color, 0xFF808080U);
  // The default transform is the identity: no offset, no rotation and a scale of 1 on both axes,
  // so a scale of 0 can't slip in unnoticed.
  EXPECT_EQ(Transform2D{}, (Transform2D{0, 0, 0, 1, 1}));
  EXPECT_EQ(EllipseShape{}.segments, 32);
  const ShapeGeometry shape;
  EXPECT_EQ(shape.kind, ShapeKind::line);
  EXPECT_TRUE(std::holds_alternative<LineShape>(shape.geometry));
}

TEST(SceneComponents, EnumerationsKeepTheirStoredValues) {
  EXPECT_EQ(static_cast<int>(ShapeKind::polyline), 3);
  EXPECT_EQ(static_cast<int>(ScatterMode::retroreflective), 1);
  EXPECT_EQ(static_cast<int>(DetectionComparison::greater), 1);
  EXPECT_EQ(static_cast<int>(DetectionFrame::sensor), 1);
  EXPECT_EQ(static_cast<int>(AtmosphericKind::rain), 0);
  EXPECT_EQ(static_cast<int>(AtmosphericKind::fog), 1);
  // The width is pinned along with the numbers, since a different underlying type would change the
  // bytes of a component even with the same enumerator values.
  EXPECT_EQ(sizeof(ShapeKind), 4U);
  EXPECT_EQ(sizeof(ScatterMode), 1U);
}

TEST(SceneComponents, FactoriesKeepKindAndAlternativeInStep) {
  const ShapeGeometry shapes[] = {ShapeGeometry::line({0, 0}, {1, 1}),
                                  ShapeGeometry::rectangle(1, 2), ShapeGeometry::ellipse(2, 1),
                                  ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}})};
  for (const auto& s : shapes) {
    // Kind doubles as the variant index, so the enumerators and the alternatives must be listed in
    // the same order. A polyline has kind 3 and must therefore be the fourth alternative.
    EXPECT_EQ(static_cast<std::size_t>(s.kind), s.geometry.index());
  }
}

TEST(SceneComponents, CopiedPolylineOwnsItsVertices) {
  const ShapeGeometry source = ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}});
  ShapeGeometry copy = source;
  // Writing {5, 5} through the copy must leave the source at {1, 0}, which fails if the two share
  // vertex storage.
  std::get<PolylineShape>(copy.geometry).vertices[1] = {5, 5};
  EXPECT_EQ(std::get<PolylineShape>(source.geometry).vertices[1], (Vec2{1, 0}));
  EXPECT_NE(copy, source);
}

TEST(SceneComponents, MaterialPresetsInOrderAndFoundByExactId) {
  const auto& presets = material_presets;
  // Stops the test here on a wrong size, because the lines below index up to presets[3].
  ASSERT_EQ(presets.size(), 4U);
  EXPECT_EQ(presets[0].id, "black_mat_1_8");
  EXPECT_EQ(presets[0].display_name, "1.8% Black Mat");
  EXPECT_FLOAT_EQ(presets[0].material.reflectivity, 0.018F);
  EXPECT_FLOAT_EQ(presets[0].material.absorption, 0.982F);
  EXPECT_EQ(presets[1].id, "black_mat_10");
  EXPECT_EQ(presets[2].display_name, "90% White Kent");
  const auto& retro = presets[3].material;
  EXPECT_EQ(retro.scatter_mode, ScatterMode::retroreflective);
  EXPECT_FLOAT_EQ(retro.retro_gain, 1200.0F);
  EXPECT_FLOAT_EQ(retro.roughness, 0.1F);
  for (const auto& p : presets) EXPECT_TRUE(p.material.preset.empty());

  EXPECT_EQ(find_material_preset("retroreflective"), &presets[3]);
  EXPECT_EQ(find_material_preset("Retroreflective"), nullptr);
  EXPECT_EQ(find_material_preset(""), nullptr);
  // A prefix is not enough, even though two ids begin with it.
  EXPECT_EQ(find_material_preset("black_mat"), nullptr);
}

TEST(SceneComponents, DrawnOnlyWhenVisibleNotHiddenAndGroupShown) {
  struct Case {
    const char* name;
    // Says whether a Visible component is attached at all; the next field is its value and has no
    // effect without it.
    bool visible_component;
    bool visible;
    bool hidden_tag;
    bool group;
    bool group_hidden;
    bool drawn;
  };
  const Case cases[] = {
      {"bare entity", false, false, false, false, false, true},
      {"visible", true, true, false, false, false, true},
      {"animated invisible", true, false, false, false, false, false},
      {"hidden tag", false, false, true, false, false, false},
      {"shown group", false, false, false, true, false, true},
      {"hidden group without hidden tag", false, false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each case keeps components from one row out of the next.
    ecs::Registry r;
    const auto e = r.create();
    if (c.visible_component) r.emplace_or_replace(e, Visible{c.visible});
    if (c.hidden_tag) r.emplace<Hidden>(e);
    if (c.group) r.emplace_or_replace(e, Group{4, "G", c.group_hidden});
    EXPECT_EQ(is_drawn(r, e), c.drawn);
  }
}

}  // namespace
}  // namespace kv::scene
