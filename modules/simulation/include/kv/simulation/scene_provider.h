#pragma once

namespace kv::simulation {

class Scene;

// Hands out the ray-casting scene. The reference stays valid for the provider's lifetime;
// its contents are read under the scene's own lock.
class ISceneProvider {
 public:
  virtual ~ISceneProvider() = default;
  virtual Scene& scene() = 0;
};

}  // namespace kv::simulation
