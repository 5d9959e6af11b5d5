#pragma once

// The replay workspace's scan runner: emits the scan of the controller's current frame and,
// while playing, advances at the recorded frame spacing divided by the speed, from the end of
// the controller's loop range back to its start. A steady timer on the I/O context measures
// each wait; the runner's own thread does the work of a frame.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Standard headers first: asio decides on its aligned allocation from what they define, and
// every translation unit must decide the same way.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/replay_controller.h"
#include "kv/replay/replay_scan_provider.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/scan_runner.h"

namespace kv::replay {

// Recorded spacing of frames i and j in milliseconds. Adjacent frames whose time stamp goes
// backwards (a wrapped or reset sensor clock, files joined end to end) are taken as one nominal
// gap apart: their unsigned difference would otherwise stall the replay for weeks. So are
// frames that share a time stamp (a file of all-zero stamps): no wait at all would spin a core
// for as long as a looped replay runs.
std::uint32_t replay_gap_ms(const LwrRecording& recording, std::uint64_t i, std::uint64_t j);
// The header's scan period when positive, else 50 ms.
std::uint32_t nominal_gap_ms(const LwrRecording& recording);

class ReplayScanRunner final : public kv::simulation::IScanRunner {
 public:
  using FrameCallback = std::function<void(std::uint64_t)>;

  // Frames a single late wake-up may jump over.
  static constexpr std::uint64_t kMaxSkip = 32;

  // All references are borrowed and must outlive the runner.
  ReplayScanRunner(asio::io_context& io, std::shared_ptr<const kv::core::TimeSource> time,
                   FileReplayScanProvider& provider, kv::simulation::MotorModel& motor,
                   ReplayController& controller);
  ~ReplayScanRunner() override;

  ReplayScanRunner(const ReplayScanRunner&) = delete;
  ReplayScanRunner& operator=(const ReplayScanRunner&) = delete;

  // Starts the replay thread and emits the current frame at once; holds work on the I/O
  // context until stop.
  void start() override;
  // Joins the replay thread and leaves the controller: no event reaches a stopped runner.
  // Never call it from a listener.
  void stop() override;
  // Before start only.
  void add_listener(kv::simulation::ScanListener listener) override;
  void set_publisher(kv::simulation::ScanHub* hub, std::int32_t source_id) override;
  std::optional<kv::simulation::TimingStats> timing_stats() const override { return std::nullopt; }

  // Called on the replay thread with each frame's index just before it is emitted. Before
  // start only.
  void set_frame_callback(FrameCallback callback) { frame_callback_ = std::move(callback); }

  // One step of the replay thread on the calling thread, for callers that drive playback by
  // hand with their own clock. Only on a runner that is not started. The frame's listener
  // calls are queued on the I/O context like any other.
  void step_now() { step_(); }
  // The recorded gap before the controller's current frame at the controller's speed.
  std::int64_t next_wait_ns() const;
  // The wait the timer is armed with now: the gap above counted from the time the last frame
  // was due, so a wake-up that came late shortens the wait that follows it.
  std::int64_t timer_wait_ns() const;
  bool running() const noexcept { return running_.load(); }

 private:
  // What handlers posted to the I/O context share with the runner. A fresh one per start, so
  // that a handler from before a stop never acts, even after a restart.
  struct Token {
    std::recursive_mutex gate;  // held while a handler touches the runner
    bool cancelled = false;
  };

  void run_on_io_(std::function<void()> fn);
  void wake_();
  void cancel_timer_();
  void schedule_next_();
  // On the I/O thread, with the current token's gate held.
  void arm_timer_locked_(const std::shared_ptr<Token>& token);
  void run_thread_();
  void step_();
  void on_controller_event_(ReplayController::Event event);

  asio::io_context& io_;
  std::shared_ptr<const kv::core::TimeSource> time_;
  FileReplayScanProvider& provider_;
  kv::simulation::MotorModel& motor_;
  ReplayController& controller_;

  kv::simulation::ScanHub* hub_ = nullptr;
  std::int32_t source_id_ = 0;
  std::uint64_t published_ = 0;

  asio::steady_timer timer_;  // touched on the I/O thread, or under the token's gate
  bool wait_pending_ = false;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;

  std::vector<kv::simulation::ScanListener> listeners_;
  FrameCallback frame_callback_;

  static constexpr std::int64_t kNoTimeline = INT64_MIN;

  // Replay thread only. The reference time is when its frame was due, or when it went where
  // the timeline started afresh.
  std::int64_t reference_ns_ = 0;
  std::uint64_t reference_frame_ = 0;
  bool reference_valid_ = false;

  // The reference time again, for the I/O thread's timer; none before the first emission.
  std::atomic<std::int64_t> timeline_ns_{kNoTimeline};
  std::atomic<bool> reanchor_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Token> token_ = std::make_shared<Token>();  // replaced only once cancelled
  std::optional<ReplayController::ListenerId> controller_listener_;

  kv::core::WorkerGuard guard_{"replay runner"};           // the replay thread's callbacks
  kv::core::WorkerGuard listener_guard_{"scan listener"};  // listener calls on the I/O thread

  std::thread thread_;
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_flag_ = false;
};

}  // namespace kv::replay
