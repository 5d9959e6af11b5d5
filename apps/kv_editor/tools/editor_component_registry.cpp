/*
 * Reduces an entity that may carry several components to one kind. kind_of walks the table from
 * instance and returns the first row whose probe finds its component.
 */
#include "tools/editor_component_registry.h"

#include "kv/scene/components.h"

namespace kv::editor {

namespace {

// Gives each component type a plain function whose address fits the table's has pointer.
template <typename T>
bool has_component(const kv::ecs::Registry& registry, kv::ecs::Entity e) {
  return registry.has<T>(e);
}

}  // namespace

const std::vector<EditorComponentRegistry::Entry>& EditorComponentRegistry::instance() {
  namespace sc = kv::scene;
  // Row order decides the kind, since kind_of never compares the priority numbers; keep new rows
  // sorted. An entity with both ShapeGeometry and Transform2D counts as Shape, because 80 stands
  // above 30.
  static const std::vector<Entry> kEntries{
      {"Sensor", 100, false, &has_component<sc::LidarSensor>},
      {"Measurement", 90, true, &has_component<sc::Measurement>},
      {"Shape", 80, true, &has_component<sc::ShapeGeometry>},
      {"Text", 75, true, &has_component<sc::TextLabel>},
      {"Region", 70, true, &has_component<sc::AtmosphericRegion>},
      {"Obstacle", 65, true, &has_component<sc::Obstacle>},
      {"Annotation", 64, true, &has_component<sc::Annotation>},
      {"Detection area", 60, true, &has_component<sc::DetectionArea>},
      {"Material", 50, true, &has_component<sc::SurfaceMaterial>},
      {"Annotation style", 45, true, &has_component<sc::AnnotationStyle>},
      {"Renderable", 40, true, &has_component<sc::Renderable>},
      {"Transform", 30, true, &has_component<sc::Transform2D>},
  };
  return kEntries;
}

const EditorComponentRegistry::Entry* EditorComponentRegistry::kind_of(
    const kv::ecs::Registry& registry, kv::ecs::Entity e) {
  for (const Entry& entry : instance()) {
    // Points into the static table, so callers must not free it.
    if (entry.has != nullptr && entry.has(registry, e)) return &entry;
  }
  return nullptr;
}

}  // namespace kv::editor
