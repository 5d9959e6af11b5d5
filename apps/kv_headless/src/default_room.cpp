/*
 * Supplies the scene that a run scans: a provider over the scenario's entity registry or, without
 * a scenario, a fixed room whose four walls share one diffuse material.
 */
#include "kv/headless/default_room.h"

#include <vector>

#include "kv/headless/scenario.h"
#include "kv/scene/scene_provider.h"
#include "kv/simulation/static_scene_provider.h"

namespace kv::headless {

std::unique_ptr<kv::simulation::Scene> make_default_room_scene() {
  using Segment = kv::simulation::Scene::Segment;
  const auto wall = [](float ax, float ay, float bx, float by) {
    Segment s;
    s.a = {ax, ay};
    s.b = {bx, by};
    s.reflectivity = 0.8F;
    s.roughness = 0.5F;
    s.absorption = 0.2F;
    s.transmittance = 0.0F;
    s.scatter_mode = kv::simulation::Scene::kScatterDiffuse;
    s.retro_gain = 0.0F;
    s.retro_cutoff_deg = 45.0F;
    return s;
  };
  auto scene = std::make_unique<kv::simulation::Scene>();
  // Each wall starts where the one before ends and the last returns to (-5, -5), which closes a 10
  // by 10 square centred on the origin.
  std::vector<Segment> walls = {
      wall(-5.0F, -5.0F, 5.0F, -5.0F),
      wall(5.0F, -5.0F, 5.0F, 5.0F),
      wall(5.0F, 5.0F, -5.0F, 5.0F),
      wall(-5.0F, 5.0F, -5.0F, -5.0F),
  };
  scene->set_regions({});
  scene->update_geometry(std::move(walls), {});
  return scene;
}

std::unique_ptr<kv::simulation::ISceneProvider> make_scene_provider(Scenario* scenario) {
  if (scenario == nullptr) {
    return std::make_unique<kv::simulation::StaticSceneProvider>(make_default_room_scene());
  }
  // The provider refers to the scenario's registry, so the scenario has to stay in place and
  // outlive it.
  auto provider = std::make_unique<kv::scene::EcsSceneProvider>(scenario->registry);
  provider->sync();
  return provider;
}

}  // namespace kv::headless
