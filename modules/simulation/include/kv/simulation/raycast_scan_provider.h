#pragma once

// The simulation's scan provider: casts the emulated scanner's beam into the ray-casting scene
// for every step, forms up to three echoes per step with noise, adds crosstalk from the other
// sensors of the scene and records ground truth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/scene/sensor_pose.h"
#include "kv/simulation/beam_geometry.h"
#include "kv/simulation/echo_model.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/scan_provider.h"
#include "kv/simulation/scene_provider.h"
#include "kv/simulation/sensor_registry.h"

namespace kv::simulation {

class MotorModel;

class RaycastScanProvider final : public IScanProvider {
 public:
  // The profile's beam, error, noise and intensity sections as they are (one declaration of
  // each parameter and its default), with what the runtime adds: the pose, the scene's other
  // sensors, the seed and the sixteen-bit ranges.
  struct Params {
    using Profile = kv::devices::DeviceProfile;
    std::uint16_t max_mm = 10000;
    std::uint16_t detection_max_mm = 30000;  // rays are cast this far
    std::uint16_t min_mm = 20;
    kv::core::Vec2 position;  // metres, world
    float heading = 0.0F;     // radians, world
    // The wobble fields may carry the sensor's scan-plane override instead of the profile's.
    Profile::Beam beam;
    Profile::AngularError angular_error;
    Profile::Noise noise;
    Profile::Amcw amcw;
    MeasurementPrinciple principle = MeasurementPrinciple::generic;
    Profile::Multipath multipath;
    Profile::Crosstalk crosstalk;
    Profile::Intensity intensity;
    Profile::Footprint footprint;
    std::string serial;  // empty: plain single rays, distances only
    std::uint16_t step_count = 1081;
    bool multiecho = false;
    kv::devices::MotorDirection motor_direction = kv::devices::MotorDirection::ccw;
    ISensorRegistry* sensor_registry = nullptr;  // crosstalk sources; may be null
    std::int64_t self_entity = -1;               // excluded from crosstalk; -1 = none
    std::optional<std::uint64_t> seed;
    bool collect_ground_truth = false;
  };

  // `scenes` is borrowed and must outlive the provider; `time` may be null (time stamps 0).
  RaycastScanProvider(ISceneProvider& scenes, std::shared_ptr<const kv::core::TimeSource> time,
                      Params params);
  ~RaycastScanProvider() override;

  // Replaces every parameter (pose included); the beam and echo models are rebuilt and the
  // generators reseeded before the next scan. Safe while a scan runs: that scan keeps the
  // parameters it started with.
  void set_params(Params params);
  void set_pose(kv::core::Vec2 position, float heading);
  // Read for its speed, for the steps' time offsets; may be null. Borrowed.
  void set_motor_model(const MotorModel* motor);

  // The first-surface ground truth of the latest scan that recorded one; null before.
  std::shared_ptr<const GroundTruthScan> latest_ground_truth() const;

  // One step per given angle; the window is not used.
  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out, const StepWindow& window,
                                     std::span<const float> step_angles) override;
  std::optional<RainGroundTruth> take_ground_truth() override;

 private:
  void adopt_params_();
  void full_scan_(const Scene::View& view, kv::devices::ScanResult& out,
                  std::span<const float> step_angles);
  void simple_scan_(const Scene::View& view, kv::devices::ScanResult& out,
                    std::span<const float> step_angles) const;
  // A scan from a sensor outside the scene, or with no heading: every step a miss, nothing
  // cast.
  void blind_scan_(kv::devices::ScanResult& out, std::size_t steps, bool full);

  ISceneProvider& scenes_;
  std::shared_ptr<const kv::core::TimeSource> time_;

  mutable std::mutex mutex_;  // guards the fields up to latest_truth_
  Params params_;
  std::uint64_t params_version_ = 1;
  const MotorModel* motor_ = nullptr;
  std::shared_ptr<const GroundTruthScan> latest_truth_;
  std::uint64_t truth_counter_ = 0;

  // Owned by the scanning thread: the parameters of the current scan and the models built
  // from them.
  Params active_;
  std::uint64_t active_version_ = 0;
  BeamGeometry beam_;
  EchoModel echo_;
  Mt19937 rng_;
  // The profile the cut-returns warning was given for; a change of scan plane keeps it.
  struct WarnedProfile {
    std::string serial;
    std::int32_t sub_ray_count = 0;
  };
  std::optional<WarnedProfile> warned_cut_for_;

  // Scratch reused from scan to scan so that a step allocates nothing.
  CentralRay central_;
  std::vector<SubRayHits> records_;
  // Every step's sub-rays for the current step angles, heading and beam: their world
  // directions, verticals and weights. A scan with the same angles and heading as the one
  // before (a sensor that stands still) takes them as they are instead of working out a sine
  // and cosine per sub-ray again.
  struct BeamTable {
    bool valid = false;
    std::uint64_t version = 0;
    float heading = 0.0F;
    std::vector<float> step_angles;       // as given, compared bit for bit
    std::vector<std::size_t> first;       // per step: its first sub-ray; one more entry at the end
    std::vector<kv::core::Vec2> central;  // per step: the central beam direction, world
    std::vector<kv::core::Vec2> directions;
    std::vector<float> verticals;
    std::vector<float> weights;
    // The same sub-rays in the order they are cast in a plain scene: each batch of steps
    // sorted by angle, so that a packet holds sixteen neighbours (those of one step alone span
    // several steps), side by side as the packet takes them. `place` gives each the place of
    // its result among the batch's sub-rays in step order.
    std::vector<float> cast_x;
    std::vector<float> cast_y;
    std::vector<float> cast_vertical;
    std::vector<std::int32_t> cast_valid;
    std::vector<std::uint32_t> place;
    std::vector<float> angles;          // scratch: each sub-ray's beam-frame angle
    std::vector<std::uint32_t> sorted;  // scratch: a batch's sub-rays by angle
  };
  void prepare_beams_(std::span<const float> step_angles);
  BeamTable beams_;
  // Steps whose sub-rays are cast together: 16 steps of 21 sub-rays fill 21 packets exactly.
  static constexpr std::size_t kPacketBatchSteps = 16;
  // A batch's first hits in a scene without weather, in step order.
  std::vector<float> hit_t_;
  std::vector<std::int32_t> hit_primitive_;
  // Per sub-ray of a batch: 1 where it walked on past its first hit into records_.
  std::vector<std::uint8_t> walked_;
  std::vector<kv::scene::SensorPose> others_;
  RainGroundTruth pending_rain_;
};

// Fills the provider's parameters from a device profile (ranges beyond 16 bits become 65535).
RaycastScanProvider::Params make_raycast_params(const kv::devices::DeviceProfile& profile);

}  // namespace kv::simulation
