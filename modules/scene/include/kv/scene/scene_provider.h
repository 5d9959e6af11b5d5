#pragma once
// The bridge from the entity store to the simulation.
//
//   EcsSensorRegistry      the scene's sensors with random beam phases, for crosstalk
//   EcsSceneProvider       the ray-casting scene, rebuilt from the store on sync()
//   shape_world_segments   a shape's outline in world coordinates (also drawn by the editor)
//   is_active              whether the ray cast takes an entity's shape or region at all
//   next_free_output_bit, next_entity_name, entity_named, FreshEntityNames, entity_for_log
//                          helpers for creating and naming entities

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/sensor_pose.h"
#include "kv/simulation/random.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "kv/simulation/sensor_registry.h"

namespace kv::scene {

// The scan thread asks for sensors while the UI thread edits the store, so the registry reads
// the store only in sync() (on the store's thread) and serves scans from that copy.
class EcsSensorRegistry final : public simulation::ISensorRegistry {
 public:
  // Takes the first copy of the sensor poses; the generator is seeded from std::random_device.
  explicit EcsSensorRegistry(const ecs::Registry& registry);
  // Same with a fixed seed, for reproducible runs.
  EcsSensorRegistry(const ecs::Registry& registry, std::uint32_t seed);

  // Re-reads every entity with Transform2D and LidarSensor, in the Transform2D pool's order.
  // Call on the thread that edits the store; EcsSceneProvider::sync does it for you.
  void sync();

  std::span<const SensorPose> sensors(std::int64_t exclude_entity) override;
  void randomize_phases(std::span<SensorPose> poses) override;

 private:
  struct Placed {
    ecs::Entity entity = 0;
    float x = 0.0F;
    float y = 0.0F;
    float angle = 0.0F;
  };

  float draw_phase_();

  const ecs::Registry* registry_;
  std::mutex mutex_;
  std::vector<Placed> placed_;
  std::vector<SensorPose> scratch_;
  kv::simulation::Mt19937 rng_;
  float phase_lo_ = 0.0F;
  float phase_hi_ = 6.2831855F;
};

class EcsSceneProvider final : public simulation::ISceneProvider {
 public:
  // `sensors`, when given, is refreshed by every sync(). Throws std::runtime_error when the
  // ray-tracing device cannot be created.
  explicit EcsSceneProvider(ecs::Registry& registry, EcsSensorRegistry* sensors = nullptr);

  // Returns once a running sync() has finished.
  simulation::Scene& scene() override;

  // Rebuilds segments and regions from the store and clears the dirty flag. When the rebuild
  // throws, the scene keeps what it had, the flag stays set and the exception reaches the caller.
  void sync();

  void mark_dirty() { dirty_.store(true); }
  bool is_dirty() const { return dirty_.load(); }

 private:
  ecs::Registry* registry_;
  EcsSensorRegistry* sensors_;
  std::mutex mutex_;
  simulation::Scene scene_;
  std::atomic<bool> dirty_{true};
};

// The shape's outline in world coordinates (scale, then rotation, then translation), each
// segment carrying the material or the scene's default material.
std::vector<simulation::Scene::Segment> shape_world_segments(const Transform2D& transform,
                                                             const ShapeGeometry& shape,
                                                             const SurfaceMaterial* material);

// Whether the ray cast takes the entity's shape or region: not Disabled, and its Visible (when
// it has one, as animation sets it) is on. Hidden in the outliner alone does not matter. What
// else reads the scene as the scan sees it (the sensor placement on Open) asks the same.
bool is_active(const ecs::Registry& registry, ecs::Entity e);

// The lowest output bit 0..17 no detection area uses; 0 when all are taken.
std::uint8_t next_free_output_bit(const ecs::Registry& registry);

// How a log line names an entity: its name quoted (escaped, clipped) when it has one, else
// "entity <id>".
std::string entity_for_log(const ecs::Registry& registry, ecs::Entity e);

// base + " " + the smallest n >= 1 not already used by an entity name of that form.
std::string next_entity_name(const ecs::Registry& registry, std::string_view base);

// The live entity other than `except` that is named `name`; none when no other one is.
std::optional<ecs::Entity> entity_named(const ecs::Registry& registry, std::string_view name,
                                        std::optional<ecs::Entity> except = std::nullopt);

// Names for a batch of entities about to be made (copies, pastes). A file binds an entity's
// animation tracks by its name, so two live entities of one name would trade their keys on the
// next Open: each name taken is the wanted one while neither a live entity nor an earlier name
// of the batch holds it, otherwise the wanted one numbered as next_entity_name numbers it, clear
// of the batch as well. An empty name is given back as it is.
class FreshEntityNames {
 public:
  explicit FreshEntityNames(const ecs::Registry& registry) : registry_(registry) {}
  std::string take(const std::string& wanted);

 private:
  const ecs::Registry& registry_;
  std::vector<std::string> taken_;
};

}  // namespace kv::scene
