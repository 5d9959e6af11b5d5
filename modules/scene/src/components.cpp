/*
 * Supplies a fixed table of surface materials looked up by id, and the test that decides whether
 * an entity is drawn.
 */
#include "kv/scene/components.h"

#include "kv/scene/entity_visibility.h"

namespace kv::scene {

namespace {

// In the presets reflectivity and absorption add up to 1, as in 0.018 + 0.982; nothing checks
// this, so change both together.
SurfaceMaterial diffuse_preset(float reflectivity, float absorption) {
  SurfaceMaterial m;
  m.reflectivity = reflectivity;
  m.roughness = 1.0F;
  m.absorption = absorption;
  return m;
}

SurfaceMaterial retroreflective_preset() {
  SurfaceMaterial m;
  m.reflectivity = 0.65F;
  m.roughness = 0.1F;
  m.absorption = 0.35F;
  m.scatter_mode = ScatterMode::retroreflective;
  m.retro_gain = 1200.0F;
  m.retro_cutoff_deg = 45.0F;
  return m;
}

}  // namespace

const std::array<MaterialPreset, 4> material_presets{{
    {"black_mat_1_8", "1.8% Black Mat", diffuse_preset(0.018F, 0.982F)},
    {"black_mat_10", "10% Black Mat", diffuse_preset(0.1F, 0.9F)},
    {"white_kent_90", "90% White Kent", diffuse_preset(0.9F, 0.1F)},
    {"retroreflective", "Retroreflective", retroreflective_preset()},
}};

const MaterialPreset* find_material_preset(std::string_view id) {
  if (id.empty()) {
    return nullptr;
  }
  for (const auto& preset : material_presets) {
    if (preset.id == id) {
      return &preset;
    }
  }
  return nullptr;
}

// Each component can only veto, so an entity with none of the three is drawn. Hidden counts by its
// mere presence, whereas Visible and Group are judged by their flags.
bool is_drawn(const ecs::Registry& registry, ecs::Entity entity) {
  if (registry.has<Visible>(entity) && !registry.get<Visible>(entity).visible) {
    return false;
  }
  if (registry.has<Hidden>(entity)) {
    return false;
  }
  return !(registry.has<Group>(entity) && registry.get<Group>(entity).hidden);
}

}  // namespace kv::scene
