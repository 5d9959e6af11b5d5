#include "kv/scene/components.h"

#include "kv/scene/entity_visibility.h"

namespace kv::scene {

const std::array<MaterialPreset, 4>& material_presets() {
  static const std::array<MaterialPreset, 4> presets = [] {
    const auto diffuse = [](float reflectivity, float absorption) {
      SurfaceMaterial m;
      m.reflectivity = reflectivity;
      m.roughness = 1.0F;
      m.absorption = absorption;
      return m;
    };
    SurfaceMaterial retro;
    retro.reflectivity = 0.65F;
    retro.roughness = 0.1F;
    retro.absorption = 0.35F;
    retro.scatter_mode = ScatterMode::retroreflective;
    retro.retro_gain = 1200.0F;
    retro.retro_cutoff_deg = 45.0F;
    return std::array<MaterialPreset, 4>{{
        {"black_mat_1_8", "1.8% Black Mat", diffuse(0.018F, 0.982F)},
        {"black_mat_10", "10% Black Mat", diffuse(0.1F, 0.9F)},
        {"white_kent_90", "90% White Kent", diffuse(0.9F, 0.1F)},
        {"retroreflective", "Retroreflective", retro},
    }};
  }();
  return presets;
}

const MaterialPreset* find_material_preset(std::string_view id) {
  if (id.empty()) {
    return nullptr;
  }
  for (const auto& preset : material_presets()) {
    if (preset.id == id) {
      return &preset;
    }
  }
  return nullptr;
}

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
