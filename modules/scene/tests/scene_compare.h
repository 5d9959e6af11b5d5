/*
 * Compares entities or whole registries for tests and reports differences as gtest failures, not
 * as a return value. Entities are compared under separate ids, so a reloaded entity may have
 * another id than its original.
 */
#pragma once

#include <algorithm>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::scene::testing {

template <typename T>
void expect_same_component(const ecs::Registry& a, ecs::Entity ea, const ecs::Registry& b,
                           ecs::Entity eb) {
  SCOPED_TRACE(typeid(T).name());
  // After this assertion both sides agree on presence, so one has check is enough below. On
  // failure it leaves only this function, and the remaining component kinds are still compared.
  ASSERT_EQ(a.has<T>(ea), b.has<T>(eb));
  if (a.has<T>(ea)) {
    EXPECT_TRUE(a.get<T>(ea) == b.get<T>(eb));
  }
}

// Every component kind of the scene, saved or not, compared by value.
inline void expect_same_entity(const ecs::Registry& a, ecs::Entity ea, const ecs::Registry& b,
                               ecs::Entity eb) {
  // The kinds are listed by hand, so a component type missing from the list would go uncompared.
  // The type pack cannot be deduced, hence the explicit operator() call.
  const auto each = [&]<typename... T>() { (expect_same_component<T>(a, ea, b, eb), ...); };
  each.template
  operator()<Transform2D, ShapeGeometry, SurfaceMaterial, LidarSensor, Measurement, DetectionArea,
             AtmosphericRegion, AnnotationStyle, Renderable, TextLabel, EntityName, Group, ZOrder,
             Visible, Obstacle, Annotation, Selectable, Selected, Hovered, Hidden, Disabled>();
}

// The same live entities under the same ids, each with the same components.
inline void expect_same_scene(const ecs::Registry& a, const ecs::Registry& b) {
  std::vector<ecs::Entity> ids_a = a.entities();
  std::vector<ecs::Entity> ids_b = b.entities();
  // Sorting makes the comparison independent of the order in which each registry returns its
  // entities.
  std::sort(ids_a.begin(), ids_a.end());
  std::sort(ids_b.begin(), ids_b.end());
  ASSERT_EQ(ids_a, ids_b);
  for (const ecs::Entity e : ids_a) {
    SCOPED_TRACE(e);
    expect_same_entity(a, e, b, e);
  }
}

}  // namespace kv::scene::testing
