#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kv/core/rate_limited_log.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/notification_queue.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/scan_provider.h"
#include "kv/simulation/scan_runner.h"
#include "kv/simulation/step_window.h"

namespace kv::simulation {

// Drives the simulation: a thread of its own makes one scan for each boundary of the simulated
// rotor, steps the motor, publishes the scan and keeps timing statistics. A scan whose boundary
// the scan clock predicts is computed ahead of it (by about one and a half of the slowest
// recent computations, never more than four fifths of a turn), stamped with the boundary and
// published on the hub at once, so that whatever lies between the hub and the clients is done
// by the boundary (the stream holds each frame until its stamp, so its delivery is as steady as
// a real scanner's); the newest scan and the listeners get it when the boundary comes, and the
// tick and the motor step fall on the boundary. Other readers of the hub (recorders, the
// editor) may see a scan up to that lead before its stamp. With no boundary predicted a scan is
// made and published at each tick. Between ticks the rotor is stepped at least every
// kRotorFollowNs, and at once when its set point or speed is changed, and the next boundary is
// foreseen again from there: a rotor slowing through the cut-off is never left turning at the
// speed a tick last saw until a boundary foreseen from that speed.
// The runner thread waits for its own ticks (an absolute deadline on the steady clock): a tick
// that went through the I/O context would wait for whatever that thread is doing (a burst of
// client traffic) and then for a second wake-up, and a late tick eats the lead its scan needs
// on a loaded machine. The listener calls run on the I/O context's thread. Own it through a
// shared_ptr: queued handlers hold it weakly and do nothing once it is gone or stopped, and the
// runner thread holds it for the length of each tick, so a callback that drops the last
// reference frees the runner only once the tick is over. A callback, a listener or a publish
// that throws is logged and the runner goes on with the next one.
class ContinuousScanRunner final : public IScanRunner,
                                   public std::enable_shared_from_this<ContinuousScanRunner> {
 public:
  // Makes a first scan at once, so that the newest scan is never missing.
  ContinuousScanRunner(asio::io_context& io, std::shared_ptr<const kv::core::TimeSource> time,
                       std::shared_ptr<IScanProvider> provider, MotorClock motor_clock,
                       std::vector<float> step_angles);
  ~ContinuousScanRunner() override;

  void start() override;
  // Throws std::system_error (resource deadlock) when called from the runner's own thread.
  void stop() override;
  void add_listener(ScanListener listener) override;
  // Set while stopped. A hub gets the newest scan at once, so a new consumer need not wait.
  void set_publisher(ScanHub* hub, std::int32_t source_id) override;
  std::optional<TimingStats> timing_stats() const override;

  // Called before every scan with the budget in milliseconds.
  void set_tick_callback(std::function<void(float)> callback);
  // Set while stopped; receives the rain ground truth of every scan that has one.
  void set_ground_truth_hub(GroundTruthHub* hub);
  // Set while stopped (null for none); must outlive the runner's thread. The stream frames that
  // a scan published ahead of its boundary causes are held for and sent by the runner's thread,
  // which waits for that boundary anyway, instead of by a delivery thread woken for them.
  void set_delivery_queue(kv::devices::NotificationQueue* queue) { delivery_ = queue; }

  std::shared_ptr<const kv::devices::ScanResult> latest() const;
  const StepWindow& window() const noexcept { return window_; }
  bool running() const noexcept { return running_.load(); }

 private:
  using Token = std::shared_ptr<std::atomic<bool>>;

  // The shortest and the longest (as a share of one turn) time ahead of its boundary at
  // which a scan is computed. The shortest is no measure of the scan's own time but of how long
  // a busy machine may keep the runner thread from the processor: a scan of a few milliseconds
  // that is preempted for 15 ms still reaches its boundary, where a lead sized by the recent
  // scans alone lost the boundary to the first such stall after a quiet spell.
  static constexpr double kMinLeadMs = 20.0;
  static constexpr double kMaxLeadShare = 0.8;

  // The tick of the first boundary after both times (or an idle tick).
  TickPlan plan_(std::int64_t now_ns, std::int64_t not_before_ns) const;
  // Plans that tick and sets the runner thread's deadline for it; `not_before_ns` holds for
  // the plans made between ticks too.
  void arm_tick_(std::int64_t now_ns, std::int64_t not_before_ns = 0);
  void arm_(TickPlan plan, std::int64_t now_ns);
  // Between ticks: steps the rotor to now and moves the tick when its boundary moved.
  void follow_rotor_();
  // The motor's change listener (on the changing thread): wakes the runner thread.
  void on_rotor_changed_();
  void stop_following_rotor_();
  std::int64_t half_turn_after_(std::int64_t boundary) const;
  std::int64_t lead_ns_() const;
  // The thread's loop; it reaches the runner through `weak` for each tick.
  void run_(const std::weak_ptr<ContinuousScanRunner>& weak);
  void tick_();
  void step_motor_(std::int64_t t_tick);
  // Calls the tick callback and the provider; the provider's time, none when it failed.
  std::optional<std::int64_t> compute_(kv::devices::ScanResult& scan);
  // Waits on the runner thread until the time source reaches `release_ns`; false on stop.
  bool hold_until_(std::int64_t release_ns);
  struct Published {
    std::uint64_t sequence = 0;        // the runner's
    std::uint64_t frame_sequence = 0;  // the hub's; 0 without a hub
  };
  // Gives the scan the next sequence number and publishes it on the hub.
  Published publish_(const kv::devices::ScanResult& scan);
  // Makes the published scan the newest, publishes its ground truth (stamped `capture_ns`
  // unless 0) and hands it to the listeners.
  void release_(std::shared_ptr<kv::devices::ScanResult> scan, const Published& published,
                std::int64_t capture_ns = 0);
  std::int64_t now_() const;

  asio::io_context& io_;
  std::shared_ptr<const kv::core::TimeSource> time_;
  std::shared_ptr<IScanProvider> provider_;
  MotorClock motor_clock_;
  std::vector<float> step_angles_;
  StepWindow window_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  Token token_;
  std::thread thread_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;

  std::atomic<std::int64_t> scheduled_ns_{0};
  std::int64_t not_before_ns_ = 0;    // of the armed tick; the runner thread's
  std::uint64_t rotor_listener_ = 0;  // the motor's change listener while running; 0 for none

  std::mutex tick_mutex_;
  std::condition_variable tick_cv_;
  // When the runner thread takes its next tick; none while no tick is armed.
  std::optional<std::chrono::steady_clock::time_point> next_tick_;
  bool rotor_changed_ = false;  // the rotor was put off its course since the runner last looked

  std::atomic<std::uint64_t> counter_{0};
  // A provider that throws skips that tick; the warning is paced so a persistent failure
  // (out of memory, a broken scene) does not flood the log at the scan rate.
  kv::core::RateLimitedLog provider_failures_{"suppressed {} similar scan provider failures", 1};
  kv::core::WorkerGuard guard_{"scan runner"};             // the runner thread's callbacks
  kv::core::WorkerGuard listener_guard_{"scan listener"};  // listener calls on the I/O thread
  ScanHub* hub_ = nullptr;
  std::int32_t source_id_ = 0;
  GroundTruthHub* truth_hub_ = nullptr;
  kv::devices::NotificationQueue* delivery_ = nullptr;

  mutable std::mutex mutex_;  // newest scan and listeners
  std::shared_ptr<const kv::devices::ScanResult> newest_;
  std::vector<ScanListener> listeners_;

  std::mutex callback_mutex_;
  std::function<void(float)> tick_callback_;

  TickStatistics stats_;
};

}  // namespace kv::simulation
