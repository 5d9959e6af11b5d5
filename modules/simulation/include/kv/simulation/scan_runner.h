#pragma once

// Scan runners decide when scans happen and hand each scan on.
//
//   IScanRunner       the interface every data source's runner implements
//   TimingStats       the diagnostics a runner reports; percentile() reads its rings
//   TickStatistics    the rings and counters behind TimingStats
//   MotorClock        the motor and scan clock a data source lends to its runner
//   plan_next_tick    when the next scan is due
//   PassthroughRunner publishes scans that someone else receives, at once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/scan_hub.h"

namespace kv::simulation {

class MotorModel;

struct TimingStats {
  double cycle_p50_ms = 0.0;          // "Cycle p50": median interval between scans
  double cycle_p99_ms = 0.0;          // "Cycle p99"
  double scan_p50_ms = 0.0;           // "Scan p50": median computation time
  double scan_p99_ms = 0.0;           // "Scan p99"
  double scan_max_ms = 0.0;           // "Scan max"
  std::uint64_t boundary_misses = 0;  // "Boundary miss": started > 2 ms off the boundary
  std::uint64_t overruns = 0;         // "Overruns": computation longer than the budget
  std::uint64_t cycles = 0;           // "Cycles"
};

using ScanListener = std::function<void(const kv::devices::ScanResult&)>;

class IScanRunner {
 public:
  virtual ~IScanRunner() = default;
  virtual void start() = 0;
  // Returns when the runner's thread (if any) has ended.
  virtual void stop() = 0;
  // Listeners are called on the thread that runs the I/O context the runner was made with
  // (the network thread), one scan at a time, in scan order, with no runner lock held; a call
  // still queued when stop() returns never runs. The pass-through runner has no I/O context
  // and calls them on the thread that delivers the scan (the gateway's network thread).
  // A listener that throws is logged and the next one is still called.
  virtual void add_listener(ScanListener listener) = 0;
  // Null for none.
  virtual void set_publisher(ScanHub* hub, std::int32_t source_id) = 0;
  virtual std::optional<TimingStats> timing_stats() const = 0;
};

inline constexpr std::size_t kTimingRingSize = 64;

struct SampleRing {
  std::array<double, kTimingRingSize> samples{};
  std::size_t head = 0;
  std::size_t count = 0;

  void push(double v) {
    samples[head] = v;
    head = (head + 1) % kTimingRingSize;
    if (count < kTimingRingSize) ++count;
  }
};

// The sample at rank floor(count x q) (limited to the last) of the ring; 0 when empty.
double percentile(const SampleRing& ring, double q);

// Timing of the recent scans, shared between the runner's thread and the diagnostics readers.
class TickStatistics {
 public:
  static constexpr double kMissToleranceMs = 2.0;

  void set_budget_ms(double budget_ms);
  double budget_ms() const;

  // One scan: its computation time, when its tick came and the boundary it was scheduled for
  // (0 when it had none, as at rest).
  void record(std::int64_t compute_ns, std::int64_t tick_ns, std::int64_t scheduled_ns);
  TimingStats stats() const;

 private:
  mutable std::mutex mutex_;
  SampleRing intervals_;
  SampleRing computations_;
  std::int64_t previous_tick_ns_ = 0;
  bool has_previous_tick_ = false;
  std::uint64_t cycles_ = 0;
  std::uint64_t boundary_misses_ = 0;
  std::uint64_t overruns_ = 0;
  double budget_ms_ = 25.0;
};

// What a data source lends its runner: the clock, the rotor it steps and the scan clock that
// predicts the rotor's boundaries. All borrowed.
struct MotorClock {
  const kv::core::TimeSource* time_source = nullptr;
  MotorModel* motor = nullptr;
  const kv::devices::ScanClock* scan_clock = nullptr;
  std::int64_t last_step_ns = 0;
  bool has_last_step = false;
};

struct TickPlan {
  std::int64_t scheduled_ns = 0;  // the boundary the tick is for; 0 when none is predicted
  std::int64_t wait_ns = 0;       // from `now` until the tick
};

// While no boundary can be predicted (rotor at rest or measured) a scan is still made this often.
inline constexpr std::int64_t kIdleTickNs = 50'000'000;
// The longest a running runner leaves the rotor unstepped between its boundaries (the model's
// own longest step). A boundary foreseen far off, from a rotor crawling just above the cut-off,
// would otherwise leave the rotor at that speed, and the clients waiting for its boundary, until
// then; stepped this often, the rotor's speed and the next boundary follow the set point.
inline constexpr std::int64_t kRotorFollowNs = 50'000'000;
inline constexpr double kDefaultBudgetMs = 25.0;

// `rotor_at_ns`, when given, is the instant the rotor's reading describes (its last step).
TickPlan plan_next_tick(const kv::devices::ScanClock* clock, std::int64_t now_ns,
                        std::optional<std::int64_t> rotor_at_ns = std::nullopt);

// How long one scan may take before it counts as an overrun: one revolution of the rotor, so
// the budget does not depend on where in its turn the rotor happened to be when asked.
double rotor_budget_ms(const MotorModel* motor);

// No thread and no schedule: whoever receives a scan hands it over and it is published and
// passed to the listeners in the calling thread.
class PassthroughRunner final : public IScanRunner {
 public:
  void start() override {}
  void stop() override {}
  void add_listener(ScanListener listener) override;
  void set_publisher(ScanHub* hub, std::int32_t source_id) override;
  std::optional<TimingStats> timing_stats() const override { return std::nullopt; }

  void deliver(const kv::devices::ScanResult& scan);

 private:
  mutable std::mutex mutex_;
  std::vector<ScanListener> listeners_;
  ScanHub* hub_ = nullptr;
  std::int32_t source_id_ = 0;
  std::uint64_t counter_ = 0;
  kv::core::WorkerGuard listener_guard_{"scan listener"};
};

}  // namespace kv::simulation
