/*
 * Takes over a ready-made scene and lends it out by reference; the constructor refuses null, so
 * scene() can dereference without a check.
 */
#include "kv/simulation/static_scene_provider.h"

#include <stdexcept>
#include <utility>

namespace kv::simulation {

StaticSceneProvider::StaticSceneProvider(std::unique_ptr<Scene> scene) : scene_(std::move(scene)) {
  if (!scene_) {
    throw std::invalid_argument("StaticSceneProvider: scene must not be null");
  }
}

StaticSceneProvider::~StaticSceneProvider() = default;

Scene& StaticSceneProvider::scene() { return *scene_; }

}  // namespace kv::simulation
