#pragma once
// Detection areas turned into the emulated scanner's outputs: a worker evaluates every scan the
// pipeline publishes against the scene's zones and hands the resulting output word to the UI
// thread, which writes it into the IO state's output mask.
//
//   DetectionZoneStats, IDetectionLiveStats   per-zone live figures for the inspector
//   DetectionServiceImpl                      the worker, its Config and the pending word

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/scene/detection_zone.h"
#include "kv/simulation/scan_hub.h"
#include "services/io_state_service.h"

namespace kv::editor {

struct DetectionZoneStats {
  bool active = false;
  double timer_ms = 0.0;  // accumulated towards the zone's next change
  std::uint16_t on_delay_ms = 0;
  std::uint16_t off_delay_ms = 0;
  std::int32_t hit_count = 0;
  std::uint16_t min_step_count = 0;
  std::uint8_t output_bit = 0;

  friend bool operator==(const DetectionZoneStats&, const DetectionZoneStats&) = default;
};

class IDetectionLiveStats {
 public:
  virtual ~IDetectionLiveStats() = default;
  // Every zone of the entity merged: active when any is, the largest timer, the summed hits.
  virtual std::optional<DetectionZoneStats> area_stats(std::uint32_t entity) const = 0;
  virtual std::optional<DetectionZoneStats> stats_for(std::uint64_t zone_id) const = 0;
};

class DetectionServiceImpl final : public IDetectionLiveStats {
 public:
  // Replaced whole, never changed in place: the worker may still hold the previous one.
  struct Config {
    std::vector<kv::scene::DetectionZone> zones;
    std::vector<float> step_angles;  // radians from the sensor's heading, one per step
    float sensor_x = 0.0F;
    float sensor_y = 0.0F;
    float sensor_heading = 0.0F;
    bool enabled = false;

    bool effective() const { return enabled && !zones.empty() && !step_angles.empty(); }
  };

  // Subscribes to the hub, publishes 0 as the first pending word and starts the worker.
  DetectionServiceImpl(kv::simulation::ScanHub& hub, IIoStateService* io_state,
                       std::shared_ptr<kv::core::TimeSource> time_source);
  // Closes the subscription and joins the worker; must not run on the worker itself.
  ~DetectionServiceImpl() override;
  DetectionServiceImpl(const DetectionServiceImpl&) = delete;
  DetectionServiceImpl& operator=(const DetectionServiceImpl&) = delete;

  // Takes effect with the next scan. A Config that is not effective publishes 0 at once, and
  // any word the worker still computes from a replaced Config is dropped.
  void set_config(Config config);
  void clear_config() { set_config(Config{}); }
  // The Config the next scan is evaluated with.
  std::shared_ptr<const Config> config() const;

  // The word published since the last call, if any; the UI thread takes it once a frame.
  std::optional<std::uint32_t> take_pending_output_mask();
  // Hands a pending word to the IO state's output mask; true when there was one.
  bool apply_pending_output();

  std::optional<DetectionZoneStats> area_stats(std::uint32_t entity) const override;
  std::optional<DetectionZoneStats> stats_for(std::uint64_t zone_id) const override;

  std::uint64_t frames_processed() const { return frames_processed_.load(); }
  IIoStateService* io_state() const { return io_state_; }

  // One scan through the zones, as the worker does it; exposed for the benchmark.
  void evaluate_frame(const kv::devices::ScanFrame& frame);

 private:
  struct ZoneState {
    bool active = false;
    double timer_ms = 0.0;
  };

  void worker_main_();
  void publish_(std::uint32_t word, std::uint64_t generation);

  IIoStateService* io_state_;
  std::shared_ptr<kv::core::TimeSource> time_source_;
  kv::simulation::StreamSubscription subscription_;
  std::thread worker_;
  std::atomic<bool> running_{true};

  mutable std::mutex config_mutex_;
  std::shared_ptr<const Config> config_;
  std::uint64_t config_generation_ = 0;

  std::mutex output_mutex_;
  std::optional<std::uint32_t> pending_output_;
  // The generation of the Config whose words may still be published.
  std::uint64_t output_generation_ = 0;

  mutable std::mutex stats_mutex_;
  std::unordered_map<std::uint64_t, DetectionZoneStats> stats_;

  // The worker's own.
  std::unordered_map<std::uint64_t, ZoneState> state_;
  std::int64_t last_time_ = 0;
  bool first_frame_ = true;

  std::atomic<std::uint64_t> frames_processed_{0};
};

}  // namespace kv::editor
