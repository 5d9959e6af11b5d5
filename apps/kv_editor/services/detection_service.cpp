/*
 * Runs a worker that pops scans from the hub, counts the hits in each zone and turns them into one
 * output word through on and off delays. The word waits in a single pending slot until
 * apply_pending_output takes it and writes it to the IO state. Config, output and statistics each
 * have their own mutex, while the zone timers belong to the evaluating thread. A generation number
 * travels with each Config, so that a word computed from a replaced one is dropped at publishing.
 */
#include "services/detection_service.h"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "kv/core/worker_guard.h"
#include "kv/simulation/detection_evaluation.h"

namespace kv::editor {

DetectionServiceImpl::DetectionServiceImpl(kv::simulation::ScanHub& hub, IIoStateService* io_state,
                                           std::shared_ptr<kv::core::TimeSource> time_source)
    : io_state_(io_state),
      time_source_(std::move(time_source)),
      // One slot: the worker always sees the newest scan and never falls behind the scanner.
      subscription_(hub.subscribe(1)),
      config_(std::make_shared<const Config>()) {
  if (!time_source_) time_source_ = std::make_shared<kv::core::SteadyTimeSource>();
  clear_config();
  // Started in the body, not the initialiser list: the mutexes and maps it uses are declared after
  // worker_ and must exist first.
  worker_ = std::thread([this] { worker_main_(); });
}

DetectionServiceImpl::~DetectionServiceImpl() {
  // The loop ends on a cleared flag or a failed pop. The join has to come before the members go,
  // since the worker uses them until it returns.
  running_.store(false);
  subscription_.close();
  if (worker_.joinable()) worker_.join();
}

std::shared_ptr<const DetectionServiceImpl::Config> DetectionServiceImpl::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void DetectionServiceImpl::set_config(Config config) {
  auto shared = std::make_shared<const Config>(std::move(config));
  const bool effective = shared->effective();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(config_mutex_);
    generation = config_generation_ + 1;
  }
  // The output generation moves first, so a word still being computed from the old Config
  // can no longer be published once this one is in place.
  {
    std::lock_guard lock(output_mutex_);
    output_generation_ = generation;
    // Outputs switch off without waiting for another scan.
    if (!effective) pending_output_ = 0U;
  }
  std::lock_guard lock(config_mutex_);
  config_ = std::move(shared);
  config_generation_ = generation;
}

std::optional<std::uint32_t> DetectionServiceImpl::take_pending_output_mask() {
  std::lock_guard lock(output_mutex_);
  // Taking empties the slot, so a word is handed over once. Words published between two calls
  // overwrite each other and only the newest is seen.
  return std::exchange(pending_output_, std::nullopt);
}

bool DetectionServiceImpl::apply_pending_output() {
  const auto word = take_pending_output_mask();
  if (!word) return false;
  if (io_state_ != nullptr) io_state_->set_output_mask(*word);
  return true;
}

void DetectionServiceImpl::publish_(std::uint32_t word, std::uint64_t generation) {
  std::lock_guard lock(output_mutex_);
  // If a scan began under generation 4 and set_config has since moved the output to 5, its word
  // stops here and cannot overwrite the 0 of a disabling Config.
  if (generation != output_generation_) return;
  pending_output_ = word;
}

std::optional<DetectionZoneStats> DetectionServiceImpl::area_stats(std::uint32_t entity) const {
  std::lock_guard lock(stats_mutex_);
  std::optional<DetectionZoneStats> merged;
  for (const auto& [id, zone] : stats_) {
    // The entity sits above the low 16 bits of a zone id: 0x50002 belongs to entity 5. The fields
    // not merged below keep the values of the first zone met, in the map's unspecified order.
    if ((id >> 16) != entity) continue;
    if (!merged) {
      merged = zone;
      continue;
    }
    merged->active = merged->active || zone.active;
    merged->timer_ms = std::max(merged->timer_ms, zone.timer_ms);
    merged->hit_count += zone.hit_count;
  }
  return merged;
}

std::optional<DetectionZoneStats> DetectionServiceImpl::stats_for(std::uint64_t zone_id) const {
  std::lock_guard lock(stats_mutex_);
  const auto it = stats_.find(zone_id);
  if (it == stats_.end()) return std::nullopt;
  return it->second;
}

void DetectionServiceImpl::worker_main_() {
  kv::core::WorkerGuard guard("detection worker");
  bool open = true;
  kv::core::run_guarded_loop(
      guard, [&] { return open && running_.load(); },
      [&] {
        kv::devices::ScanFrame frame;
        if (!subscription_.pop(frame)) {
          open = false;
          return;
        }
        evaluate_frame(frame);
      });
}

void DetectionServiceImpl::evaluate_frame(const kv::devices::ScanFrame& frame) {
  std::shared_ptr<const Config> config;
  std::uint64_t generation = 0;
  {
    // Both are read under one lock, so the generation always belongs to the Config used for this
    // scan.
    std::lock_guard lock(config_mutex_);
    config = config_;
    generation = config_generation_;
  }
  const auto& scan = frame.result;
  const bool empty_scan = scan.status == kv::devices::kScanStatusNoData || scan.distances.empty();
  if (!config || !config->effective() || empty_scan) {
    // Without a usable scan or Config every zone starts over as inactive, and the next usable scan
    // counts as a first frame, so the gap adds nothing to any delay.
    state_.clear();
    {
      std::lock_guard lock(stats_mutex_);
      stats_.clear();
    }
    first_frame_ = true;
    publish_(0U, generation);
    frames_processed_.fetch_add(1);
    return;
  }

  const std::int64_t now = time_source_->now();
  double dt_ms = 0.0;
  // Two times 25,000,000 apart give 25 ms; a clock that steps back gives 0.
  if (!first_frame_) dt_ms = std::max(0.0, static_cast<double>(now - last_time_) / 1'000'000.0);
  last_time_ = now;
  first_frame_ = false;

  const kv::core::Vec2 sensor{config->sensor_x, config->sensor_y};
  const auto points = kv::simulation::scan_to_points(std::span<const std::uint16_t>(scan.distances),
                                                     sensor, config->sensor_heading,
                                                     std::span<const float>(config->step_angles));
  const auto hits = kv::simulation::count_area_hits(
      std::span<const kv::scene::DetectionZone>(config->zones), sensor, points);

  std::unordered_set<std::uint64_t> present;
  present.reserve(hits.size());
  for (const auto& hit : hits) present.insert(hit.zone_id);

  std::uint32_t word = 0;
  {
    std::lock_guard lock(stats_mutex_);
    // A zone missing from the hits loses its state, so if it returns it starts inactive with a
    // zero timer.
    std::erase_if(state_, [&](const auto& entry) { return !present.contains(entry.first); });
    std::erase_if(stats_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const auto& hit : hits) {
      // A minimum of 0 is raised to 1, or a zone with no hits would count as detected.
      const std::int32_t needed = std::max<std::int32_t>(hit.min_step_count, 1);
      const bool detected = hit.run >= needed;
      auto& zone = state_[hit.zone_id];
      bool bit = false;
      if (detected && !zone.active) {
        // Each scan adds the whole time since the previous one. With a delay of 100 and scans 40
        // ms apart the timer reads 40, 80, 120, and the zone switches on at the third; a delay of
        // 0 switches at once. A scan without detection resets the count.
        zone.timer_ms += dt_ms;
        if (zone.timer_ms >= hit.on_delay_ms) {
          zone.active = true;
          zone.timer_ms = 0.0;
          bit = true;
        }
      } else if (detected) {
        zone.timer_ms = 0.0;
        bit = true;
      } else if (zone.active) {
        zone.timer_ms += dt_ms;
        if (zone.timer_ms >= hit.off_delay_ms) {
          zone.active = false;
          zone.timer_ms = 0.0;
        } else {
          // The output stays on while the off delay runs; a new detection in that time resets the
          // timer.
          bit = true;
        }
      } else {
        zone.timer_ms = 0.0;
      }
      // Zones sharing an output are ORed: active bits 0 and 3 give the word 9.
      if (bit) word |= 1U << hit.output_bit;
      stats_[hit.zone_id] =
          DetectionZoneStats{zone.active, zone.timer_ms,      hit.on_delay_ms, hit.off_delay_ms,
                             hit.run,     hit.min_step_count, hit.output_bit};
    }
  }
  publish_(word, generation);
  frames_processed_.fetch_add(1);
}

}  // namespace kv::editor
