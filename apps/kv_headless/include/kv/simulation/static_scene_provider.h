#pragma once
// A scene provider over one scene that never changes after construction, for runs without a
// scene model (the headless server's fallback room).

#include <memory>

#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"

namespace kv::simulation {

class StaticSceneProvider final : public ISceneProvider {
 public:
  // Takes the scene; a null scene throws std::invalid_argument.
  explicit StaticSceneProvider(std::unique_ptr<Scene> scene);
  ~StaticSceneProvider() override;

  Scene& scene() override;

 private:
  std::unique_ptr<Scene> scene_;
};

}  // namespace kv::simulation
