/*
 * Checks the process-wide table that assigns an entity its kind in the editor: its order by
 * falling priority, the kind chosen when several components are present, and whether that kind may
 * be deleted. The lookup test reads the table without changing it. Tests that add entries do so in
 * a child process and report through its exit status or its error output, so later tests still
 * find the table as it was.
 */
#include "services/editor_component_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <typeinfo>

#include "kv/scene/components.h"

namespace kv::editor {
namespace {

// Two separate empty types, needed just for their type identity, because a second entry for the
// same type ends the process.
struct FirstProbe {};
struct SecondProbe {};

EditorComponentRegistry::Entry probe_kind(std::string_view name, std::int32_t priority,
                                          const std::type_info& type) {
  EditorComponentRegistry::Entry entry;
  entry.name = name;
  entry.priority = priority;
  // Storing the address is fine: type_info objects live until the program ends.
  entry.component = &type;
  return entry;
}

TEST(EditorComponentRegistry, BuiltinsInPriorityOrderWithTheirDeleteRule) {
  const auto& table = EditorComponentRegistry::instance();
  ASSERT_GE(table.size(), 12U);
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_GE(table[i - 1].priority, table[i].priority) << i;
  }
  ecs::Registry registry;
  struct Case {
    const char* what;
    bool sensor, measurement, shape, only_tag;
    const char* kind;  // null: no kind
    bool deletable;
  };
  // The first two rows also carry a shape, yet expect Sensor and Measurement, so the more specific
  // component must win over the shape.
  const Case cases[] = {
      {"sensor with a shape", true, false, true, false, "Sensor", false},
      {"measurement with a shape", false, true, true, false, "Measurement", true},
      {"shape", false, false, true, false, "Shape", true},
      {"only a Selected tag", false, false, false, true, nullptr, false},
  };
  for (const Case& c : cases) {
    const ecs::Entity e = registry.create();
    if (c.sensor) registry.emplace_or_replace(e, scene::LidarSensor{});
    if (c.measurement) registry.emplace_or_replace(e, scene::Measurement{});
    if (c.shape) registry.emplace_or_replace(e, scene::ShapeGeometry::rectangle(1.0F, 1.0F));
    if (c.only_tag) registry.emplace<scene::Selected>(e);
    const auto* kind = EditorComponentRegistry::kind_of(registry, e);
    if (c.kind == nullptr) {
      EXPECT_EQ(kind, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(kind, nullptr) << c.what;
    EXPECT_EQ(kind->name, c.kind) << c.what;
    EXPECT_EQ(kind->deletable, c.deletable) << c.what;
  }
}

// Both run in a child process: the table is process-wide and has no removal.
TEST(EditorComponentRegistryDeathTest, EqualPrioritiesKeepTheirOrderOfAddition) {
  // The child exits with 0 only if "Transform", "first" and "second" stand next to each other in
  // that order. A probe that is missing keeps index 0, which fails the comparison.
  EXPECT_EXIT(
      {
        EditorComponentRegistry::instance();
        EditorComponentRegistry::add(probe_kind("first", 30, typeid(FirstProbe)));
        EditorComponentRegistry::add(probe_kind("second", 30, typeid(SecondProbe)));
        const auto& table = EditorComponentRegistry::instance();
        std::size_t transform = 0;
        std::size_t first = 0;
        std::size_t second = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
          if (table[i].name == "Transform") transform = i;
          if (table[i].name == "first") first = i;
          if (table[i].name == "second") second = i;
        }
        // _Exit: a normal exit runs the leak check, which fails on threads that tests run
        // before this one (in a shuffled order) left in the forked process.
        std::_Exit(transform + 1 == first && first + 1 == second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The name and priority are new, so the type alone must trigger the abort. The escaped bytes in
// the pattern are a UTF-8 em dash.
TEST(EditorComponentRegistryDeathTest, SecondKindForOneTypeEndsTheProcess) {
  EXPECT_DEATH(
      {
        EditorComponentRegistry::instance();
        EditorComponentRegistry::add(probe_kind("again", 5, typeid(scene::Renderable)));
      },
      "EditorComponentRegistry: duplicate registration \xE2\x80\x94 aborting\\.");
}

}  // namespace
}  // namespace kv::editor
