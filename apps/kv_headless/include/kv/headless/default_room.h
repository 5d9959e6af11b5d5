#pragma once
// The scene a headless run simulates: the scenario's, or a fixed room without one.

#include <memory>

#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"

namespace kv::headless {

struct Scenario;

// Four walls of a 10 m square centred on the origin, all of one light diffuse material, no
// weather regions. Throws std::runtime_error when the ray-tracing device cannot be created.
std::unique_ptr<kv::simulation::Scene> make_default_room_scene();

// The scene of a run: the scenario's entities, synced once (the scenario must outlive the
// provider), or the fallback room when there is no scenario.
std::unique_ptr<kv::simulation::ISceneProvider> make_scene_provider(Scenario* scenario);

}  // namespace kv::headless
