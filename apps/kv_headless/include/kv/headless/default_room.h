#pragma once
// The scene served when no scenario names one.

#include <memory>

#include "kv/simulation/scene.h"

namespace kv::headless {

// Four walls of a 10 m square centred on the origin, all of one light diffuse material, no
// weather regions. Throws std::runtime_error when the ray-tracing device cannot be created.
std::unique_ptr<kv::simulation::Scene> make_default_room_scene();

}  // namespace kv::headless
