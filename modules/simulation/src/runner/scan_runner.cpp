/*
 * Measures how well scan ticks keep their timing, plans the wait until the next one and hands
 * finished scans to a hub and to listeners. Tick statistics collect intervals and computation
 * times under a mutex and turn them into percentiles on request. The planner and the budget helper
 * keep no state, while the passthrough runner guards its listeners, hub and counter with a mutex
 * of its own.
 */
#include "kv/simulation/scan_runner.h"

#include <algorithm>
#include <cmath>

#include "kv/simulation/motor_model.h"

namespace kv::simulation {

// Sorts a copy, so the ring keeps its order, and picks by floored rank: 10 samples with q 0.5 give
// index 5, the sixth smallest. An empty ring gives 0.
double percentile(const SampleRing& ring, double q) {
  const std::size_t n = std::min(ring.count, kTimingRingSize);
  if (n == 0) return 0.0;
  std::array<double, kTimingRingSize> sorted{};
  std::copy_n(ring.samples.begin(), n, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  const double rank = std::floor(static_cast<double>(n) * q);
  const std::size_t index = rank <= 0.0 ? 0 : std::min(n - 1, static_cast<std::size_t>(rank));
  return sorted[index];
}

void TickStatistics::set_budget_ms(double budget_ms) {
  std::lock_guard lock(mutex_);
  budget_ms_ = budget_ms;
}

double TickStatistics::budget_ms() const {
  std::lock_guard lock(mutex_);
  return budget_ms_;
}

void TickStatistics::record(std::int64_t compute_ns, std::int64_t tick_ns,
                            std::int64_t scheduled_ns) {
  std::lock_guard lock(mutex_);
  const double compute_ms = static_cast<double>(compute_ns) / 1e6;
  computations_.push(compute_ms);
  // An interval needs two ticks, so the first call adds only a computation time.
  if (has_previous_tick_) intervals_.push(static_cast<double>(tick_ns - previous_tick_ns_) / 1e6);
  previous_tick_ns_ = tick_ns;
  has_previous_tick_ = true;
  ++cycles_;
  // Zero means no boundary was scheduled, as in the idle plan from plan_next_tick. Otherwise a
  // tick that is too early counts as a miss just like a late one.
  if (scheduled_ns != 0) {
    const double late_ms = static_cast<double>(tick_ns - scheduled_ns) / 1e6;
    if (late_ms > kMissToleranceMs || late_ms < -kMissToleranceMs) ++boundary_misses_;
  }
  if (compute_ms > budget_ms_) ++overruns_;
}

TimingStats TickStatistics::stats() const {
  std::lock_guard lock(mutex_);
  TimingStats out;
  out.cycle_p50_ms = percentile(intervals_, 0.5);
  out.cycle_p99_ms = percentile(intervals_, 0.99);
  out.scan_p50_ms = percentile(computations_, 0.5);
  out.scan_p99_ms = percentile(computations_, 0.99);
  const std::size_t n = std::min(computations_.count, kTimingRingSize);
  out.scan_max_ms =
      n == 0 ? 0.0
             : *std::max_element(computations_.samples.begin(),
                                 computations_.samples.begin() + static_cast<std::ptrdiff_t>(n));
  out.boundary_misses = boundary_misses_;
  out.overruns = overruns_;
  out.cycles = cycles_;
  return out;
}

// Returns the boundary and the wait until it. A boundary already past gives a wait of 0, not a
// negative one.
TickPlan plan_next_tick(const kv::devices::ScanClock* clock, std::int64_t now_ns,
                        std::optional<std::int64_t> rotor_at_ns) {
  std::int64_t boundary = kv::devices::ScanClock::kNoBoundary;
  if (clock != nullptr) {
    boundary = rotor_at_ns ? clock->next_boundary_ns(now_ns, *rotor_at_ns)
                           : clock->next_boundary_ns(now_ns);
  }
  if (boundary == kv::devices::ScanClock::kNoBoundary) return {0, kIdleTickNs};
  return {boundary, std::max<std::int64_t>(0, boundary - now_ns)};
}

double rotor_budget_ms(const MotorModel* motor) {
  if (motor == nullptr) return kDefaultBudgetMs;
  const auto sample = motor->sample();
  // The negated comparison also catches NaN, which would pass a plain rpm <= 1 test.
  if (sample.external || !(sample.rpm > 1.0F) || !std::isfinite(sample.rpm)) {
    return kDefaultBudgetMs;
  }
  // Milliseconds per revolution: 2400 rpm gives 25 ms.
  return 60000.0 / static_cast<double>(sample.rpm);
}

void PassthroughRunner::add_listener(ScanListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

// The hub is not owned and deliver uses it after releasing the lock, so it must outlive a delivery
// in progress. Null turns publishing off.
void PassthroughRunner::set_publisher(ScanHub* hub, std::int32_t source_id) {
  std::lock_guard lock(mutex_);
  hub_ = hub;
  source_id_ = source_id;
}

// Everything is copied under the lock and used outside it, so a listener may add another without
// deadlock; the new one first gets the next scan. The sequence also advances when no hub is set.
void PassthroughRunner::deliver(const kv::devices::ScanResult& scan) {
  std::vector<ScanListener> listeners;
  ScanHub* hub = nullptr;
  std::int32_t source_id = 0;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
    hub = hub_;
    source_id = source_id_;
    sequence = ++counter_;
  }
  if (hub != nullptr) ScanHub::publish_copy(hub, source_id, sequence, scan);
  for (const auto& listener : listeners) listener_guard_.run([&] { listener(scan); });
}

}  // namespace kv::simulation
