#pragma once
// The stage between scan producers and scan consumers: a worker takes the newest frame from
// the stage's own input hub, runs the installed transformer chain over it and republishes it
// into the output hub. Chains are swapped between frames without stopping the worker.
// While the chain is empty and the worker has nothing left to publish, a frame goes into the
// output hub straight from the producer's thread: a hand-over to the worker would cost two
// thread switches per scan for nothing. Either way frames leave in the order they came.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"
#include "kv/simulation/scan_hub.h"
#include "kv/simulation/transformer.h"

namespace kv::simulation {

// The reported state of one scripted transformer of the chain.
struct LuaStatus {
  std::size_t index = 0;  // position in the chain, from 0
  std::uint32_t failure_count = 0;
  std::string last_error;
  std::string info;
  double last_apply_us = 0.0;
};

class TransformStage {
 public:
  using Chain = std::vector<std::unique_ptr<ITransformer>>;

  TransformStage();
  // The clock only paces the warnings about transformers that throw.
  explicit TransformStage(std::shared_ptr<const core::TimeSource> clock);
  ~TransformStage();

  TransformStage(const TransformStage&) = delete;
  TransformStage& operator=(const TransformStage&) = delete;

  // Where producers publish. Its one-frame queue keeps only the newest waiting frame.
  ScanHub& input_hub() { return input_; }
  // The hub that receives transformed frames; null discards them. Set before start.
  void set_output(ScanHub* output) { output_ = output; }

  // Starts the worker; does nothing while running or after stop.
  void start();
  // Ends the worker after the frame it holds, joins it; later calls do nothing. Frames queued
  // before the stop are still published. Stages that can be interrupted (scripts) are told to
  // stop first, so a stage stuck in its apply cannot hold the join. Calling it from a transformer
  // on the worker throws std::system_error (resource deadlock).
  void stop();

  // Makes the chain pending; the worker adopts it before the next frame. A chain that was
  // still pending is destroyed here.
  void install_chain(Chain chain);

  // One entry per transformer of the pending chain, or else the current one, that reports a
  // scripting state.
  std::vector<LuaStatus> lua_statuses() const;

  // Frames the worker never took because a newer one arrived first (it fell behind a frame).
  std::uint64_t frames_skipped() const { return subscription_.dropped(); }

  // How often a failing transformer is reported in the log at most.
  static constexpr std::int64_t kFailureReportIntervalNs = 1'000'000'000;

 private:
  void run_();
  // The input queue's relay, on the producer's thread: publishes the frame itself when the
  // chain is empty and the worker idle; otherwise leaves it to the worker (false).
  bool pass_through_(const devices::ScanFrame& frame);
  void apply_chain_(devices::ScanFrame& frame);
  void report_failure_(std::size_t index, const ITransformer& transformer, const char* what);
  // Interrupts every stage of the current and the pending chain; called under mutex_.
  void interrupt_chains_locked_();

  ScanHub input_;
  ScanHub* output_ = nullptr;
  StreamSubscription subscription_;
  // What the per-stage catch does not cover (a chain swap or a publish that runs out of
  // memory) is logged and the worker takes the next frame.
  kv::core::WorkerGuard guard_{"transform stage"};
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};  // a stopped stage does not restart
  Chain chain_;  // touched by the worker only, except under mutex_ for the swap
  mutable std::mutex mutex_;
  Chain pending_;
  bool has_pending_ = false;
  // Under mutex_: the input sequence of the newest frame left to the worker, and of the last
  // one it published. While they differ the worker has a frame, and a later one waits behind it.
  std::uint64_t queued_sequence_ = 0;
  std::uint64_t done_sequence_ = 0;

  // Worker-only state for pacing the failure warnings: a chain that throws on every frame
  // would otherwise write one warning per scan.
  std::shared_ptr<const core::TimeSource> clock_;
  bool failure_reported_ = false;
  std::int64_t last_failure_report_ns_ = 0;
  std::uint64_t unreported_failures_ = 0;
};

}  // namespace kv::simulation
