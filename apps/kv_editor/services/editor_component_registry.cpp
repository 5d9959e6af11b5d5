#include "services/editor_component_registry.h"

#include "kv/scene/components.h"

namespace kv::editor {

namespace {

namespace sc = kv::scene;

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
  return registry.get<sc::AtmosphericRegion>(entity).kind == sc::AtmosphericKind::rain ? "\uE1B8"
                                                                                       : "\uE2BD";
}

std::optional<SelectionPose> measurement_pose(const kv::ecs::Registry& registry,
                                              kv::ecs::Entity entity) {
  if (!registry.has<sc::Measurement>(entity)) return std::nullopt;
  const sc::Measurement& m = registry.get<sc::Measurement>(entity);
  return SelectionPose{m.vertex.x, m.vertex.y, 0.0F};
}

std::optional<SelectionPose> transform_pose(const kv::ecs::Registry& registry,
                                            kv::ecs::Entity entity) {
  if (!registry.has<sc::Transform2D>(entity)) return std::nullopt;
  const sc::Transform2D& t = registry.get<sc::Transform2D>(entity);
  return SelectionPose{t.x, t.y, t.rotation};
}

}  // namespace

const std::vector<EditorComponentRegistry::Entry>& EditorComponentRegistry::instance() {
  static const std::vector<Entry> kEntries{
      {"Sensor", 100, false, &has_component<sc::LidarSensor>, "\uE51E"},
      {"Measurement", 90, true, &has_component<sc::Measurement>, "\uEA49", nullptr,
       &measurement_pose},
      {"Shape", 80, true, &has_component<sc::ShapeGeometry>, nullptr, &shape_glyph},
      {"Text", 75, true, &has_component<sc::TextLabel>, "\uE262"},
      {"Region", 70, true, &has_component<sc::AtmosphericRegion>, nullptr, &region_glyph},
      {"Obstacle", 65, true, &has_component<sc::Obstacle>},
      {"Annotation", 64, true, &has_component<sc::Annotation>},
      {"Detection area", 60, true, &has_component<sc::DetectionArea>},
      {"Material", 50, true, &has_component<sc::SurfaceMaterial>},
      {"Annotation style", 45, true, &has_component<sc::AnnotationStyle>},
      {"Renderable", 40, true, &has_component<sc::Renderable>},
      {"Transform", 30, true, &has_component<sc::Transform2D>, nullptr, nullptr, &transform_pose},
  };
  return kEntries;
}

const EditorComponentRegistry::Entry* EditorComponentRegistry::kind_of(
    const kv::ecs::Registry& registry, kv::ecs::Entity e) {
  for (const Entry& entry : instance()) {
    if (entry.has != nullptr && entry.has(registry, e)) return &entry;
  }
  return nullptr;
}

}  // namespace kv::editor
