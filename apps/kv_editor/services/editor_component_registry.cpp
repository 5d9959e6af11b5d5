/*
 * Decides which editor kind an entity counts as, using one static table of component tests sorted
 * by priority. The first call of instance() fills the table through add(), and kind_of() walks it
 * and returns the first entry whose test the entity passes. The icon and pose hooks read the
 * component itself and return null or nothing when the entity lacks it.
 */
#include "services/editor_component_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kv/scene/components.h"

namespace kv::editor {

namespace {

namespace sc = kv::scene;

// Gives each component type a plain function of one signature, so that an Entry can hold the test
// as a function pointer.
template <typename T>
bool has_component(const kv::ecs::Registry& registry, kv::ecs::Entity e) {
  return registry.has<T>(e);
}

const char* shape_glyph(const kv::ecs::Registry& registry, kv::ecs::Entity entity) {
  if (!registry.has<sc::ShapeGeometry>(entity)) return nullptr;
  switch (registry.get<sc::ShapeGeometry>(entity).kind) {
    case sc::ShapeKind::line:
      return "\uE922";
    case sc::ShapeKind::rectangle:
      return "\uE3C6";
    case sc::ShapeKind::ellipse:
      return "\uEF4A";
    case sc::ShapeKind::polyline:
      return "\uEBBB";
  }
  return "\uE155";  // a kind this build does not know: the generic entity glyph
}

const char* region_glyph(const kv::ecs::Registry& registry, kv::ecs::Entity entity) {
  if (!registry.has<sc::AtmosphericRegion>(entity)) return nullptr;
  // Rain has a glyph of its own; any other kind of region shares the second one.
  return registry.get<sc::AtmosphericRegion>(entity).kind == sc::AtmosphericKind::rain ? "\uE1B8"
                                                                                       : "\uE2BD";
}

std::optional<SelectionPose> measurement_pose(const kv::ecs::Registry& registry,
                                              kv::ecs::Entity entity) {
  if (!registry.has<sc::Measurement>(entity)) return std::nullopt;
  const sc::Measurement& m = registry.get<sc::Measurement>(entity);
  // A measurement is placed by its vertex and supplies no angle here, so the rotation is zero.
  return SelectionPose{m.vertex.x, m.vertex.y, 0.0F};
}

std::optional<SelectionPose> transform_pose(const kv::ecs::Registry& registry,
                                            kv::ecs::Entity entity) {
  if (!registry.has<sc::Transform2D>(entity)) return std::nullopt;
  const sc::Transform2D& t = registry.get<sc::Transform2D>(entity);
  return SelectionPose{t.x, t.y, t.rotation};
}

template <typename T>
EditorComponentRegistry::Entry kind(
    std::string_view name, std::int32_t priority, bool deletable, const char* icon = nullptr,
    const char* (*icon_hook)(const kv::ecs::Registry&, kv::ecs::Entity) = nullptr,
    std::optional<SelectionPose> (*pose_hook)(const kv::ecs::Registry&,
                                              kv::ecs::Entity) = nullptr) {
  // A type_info object lives until the program ends, so the table may keep its address.
  return {name, priority, deletable, &has_component<T>, icon, icon_hook, pose_hook, &typeid(T)};
}

std::vector<EditorComponentRegistry::Entry>& kind_table() {
  // Being local to the function, the table is constructed on first use, so add() also works before
  // instance() has ever run.
  static std::vector<EditorComponentRegistry::Entry> table;
  return table;
}

}  // namespace

void EditorComponentRegistry::add(Entry entry) {
  std::vector<Entry>& table = kind_table();
  for (const Entry& existing : table) {
    // The type_info objects are compared by value, since one type may have several addresses
    // across shared libraries. An entry without a component type skips the check.
    if (entry.component != nullptr && existing.component != nullptr &&
        *existing.component == *entry.component) {
      std::fputs("EditorComponentRegistry: duplicate registration \xE2\x80\x94 aborting.\n",
                 stderr);
      std::abort();
    }
  }
  table.push_back(entry);
  // Sorting moves entries, so an add() after the first fill invalidates pointers that kind_of()
  // returned and must not overlap a reader.
  std::stable_sort(table.begin(), table.end(),
                   [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
}

const std::vector<EditorComponentRegistry::Entry>& EditorComponentRegistry::instance() {
  // The initialiser may reach the table only through add() and kind_table(): calling instance()
  // from here would re-enter the initialisation of this static.
  static const bool filled = [] {
    add(kind<sc::LidarSensor>("Sensor", 100, false, "\uE51E"));
    add(kind<sc::Measurement>("Measurement", 90, true, "\uEA49", nullptr, &measurement_pose));
    add(kind<sc::ShapeGeometry>("Shape", 80, true, nullptr, &shape_glyph));
    add(kind<sc::TextLabel>("Text", 75, true, "\uE262"));
    add(kind<sc::AtmosphericRegion>("Region", 70, true, nullptr, &region_glyph));
    add(kind<sc::Obstacle>("Obstacle", 65, true));
    add(kind<sc::Annotation>("Annotation", 64, true));
    add(kind<sc::DetectionArea>("Detection area", 60, true));
    add(kind<sc::SurfaceMaterial>("Material", 50, true));
    add(kind<sc::AnnotationStyle>("Annotation style", 45, true));
    add(kind<sc::Renderable>("Renderable", 40, true));
    // Transform has the lowest priority, so it names only entities that match nothing above: one
    // with ShapeGeometry and Transform2D is a Shape, 80 against 30.
    add(kind<sc::Transform2D>("Transform", 30, true, nullptr, nullptr, &transform_pose));
    return true;
  }();
  (void)filled;
  return kind_table();
}

const EditorComponentRegistry::Entry* EditorComponentRegistry::kind_of(
    const kv::ecs::Registry& registry, kv::ecs::Entity e) {
  for (const Entry& entry : instance()) {
    if (entry.has != nullptr && entry.has(registry, e)) return &entry;
  }
  return nullptr;
}

}  // namespace kv::editor
