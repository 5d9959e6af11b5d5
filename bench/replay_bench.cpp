// Replay of recordings held in memory.
//
// ReplayTiming/<speed x 100>: plays a recording of frames 25 ms apart through the replay runner
// on a real I/O thread and reports the mean and 99th-percentile error of the emitted intervals
// against the recorded gap divided by the speed (reference: p99 under 1 ms; the ratio line is
// 1 ms / p99, so 1 or more meets it). Intervals across a skipped frame are left out. Also
// length_ratio: the whole replay's length, from the frame 0 that play showed to the last frame,
// over the recording's length divided by the speed (reference: at most 1.01); a wake-up that
// comes late must not make the replay longer than its recording.
//
// ReplayMemory: a 10-minute recording at 40 Hz with 1081 steps, in memory, with the replay
// provider over it. Reports the bytes the two hold per step, against the bytes a step takes in
// the recording's file as the recorder writes it (a ratio of 1 or less meets it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/replay_scan_provider.h"
#include "kv/replay/replay_scan_runner.h"

namespace {

using kv::replay::CaptureMode;
using kv::replay::LwrRecording;

constexpr std::uint32_t kGapMs = 25;
constexpr double kTimingTargetMs = 1.0;
constexpr double kLengthRatioTarget = 1.01;

std::shared_ptr<LwrRecording> make_recording(std::size_t frames, std::size_t steps,
                                             std::uint32_t gap_ms) {
  auto r = std::make_shared<LwrRecording>();
  r->model = "bench";
  r->start_step = 0;
  r->end_step = static_cast<std::int32_t>(steps) - 1;
  r->front_step = static_cast<std::int32_t>(steps / 2);
  r->total_steps = 1440;
  r->min_distance = 20;
  r->max_distance = 30000;
  r->motor_speed = 2400;
  r->scan_msec = static_cast<std::int32_t>(gap_ms);
  r->capture_mode = CaptureMode::DistanceIntensity;
  r->frames.set_max_distance(static_cast<std::uint32_t>(r->max_distance));
  LwrRecording::Frame f;
  f.steps.resize(steps);
  for (std::size_t k = 0; k < frames; ++k) {
    f.timestamp_ms = static_cast<std::uint32_t>(k) * gap_ms;
    for (std::size_t s = 0; s < steps; ++s) {
      auto& step = f.steps[s];
      const LwrRecording::Echo echo{static_cast<std::uint32_t>(1000 + (k + s) % 20000),
                                    static_cast<std::uint32_t>(s % 4000), false};
      step.echoes = {echo, echo, echo};
      step.count = 1;
    }
    r->frames.push_back(f);
  }
  r->frames.shrink_to_fit();
  return r;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = std::min(values.size() - 1, static_cast<std::size_t>(values.size() * q));
  return values[index];
}

void ReplayTiming(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  // About three seconds of playback at every speed.
  const auto frames = static_cast<std::size_t>(std::max(40.0, 3000.0 * speed / kGapMs));
  const auto recording = make_recording(frames, 1081, kGapMs);
  kv::replay::FileReplayScanProvider provider(recording,
                                              kv::replay::profile_from_header(*recording));
  asio::io_context io;
  std::thread io_thread([&] {
    auto guard = asio::make_work_guard(io);
    io.run();
  });

  std::vector<double> errors_ms;
  double played_ms = 0.0;
  double recorded_ms = 0.0;
  for (auto _ : state) {
    kv::replay::ReplayController controller(recording->frames.size());
    kv::simulation::MotorModel motor;
    auto time = std::make_shared<kv::core::SteadyTimeSource>();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::uint64_t, std::int64_t>> emitted;
    bool done = false;
    controller.add_listener([&](kv::replay::ReplayController::Event e) {
      if (e != kv::replay::ReplayController::Event::PlayStateChanged || controller.playing())
        return;
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
    kv::replay::ReplayScanRunner runner(io, time, provider, motor, controller);
    runner.set_frame_callback([&](std::uint64_t k) {
      std::lock_guard lock(mutex);
      emitted.emplace_back(k, time->now());
    });
    controller.set_speed(static_cast<float>(speed));
    runner.start();
    controller.play();
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    }
    runner.stop();
    // Play shows frame 0 again (the start may have shown it already): the replay's length runs
    // from the last emission of frame 0 to the emission of the last frame.
    std::size_t first = 0;
    while (first + 1 < emitted.size() && emitted[first + 1].first == 0) ++first;
    if (!emitted.empty() && emitted.back().first + 1 == recording->frames.size()) {
      played_ms += static_cast<double>(emitted.back().second - emitted[first].second) / 1e6;
      recorded_ms +=
          (recording->frames.back().timestamp_ms() - recording->frames.front().timestamp_ms()) /
          speed;
    }
    const double expected_ms = kGapMs / speed;
    for (std::size_t i = 2; i < emitted.size(); ++i) {
      if (emitted[i].first != emitted[i - 1].first + 1) continue;
      const double actual_ms = static_cast<double>(emitted[i].second - emitted[i - 1].second) / 1e6;
      errors_ms.push_back(std::abs(actual_ms - expected_ms));
    }
  }
  io.stop();
  io_thread.join();

  double mean = 0.0;
  for (const double e : errors_ms) mean += e;
  mean = errors_ms.empty() ? 0.0 : mean / static_cast<double>(errors_ms.size());
  const double p99 = percentile(errors_ms, 0.99);
  state.counters["mean_err_ms"] = mean;
  state.counters["p99_err_ms"] = p99;
  state.counters["intervals"] = static_cast<double>(errors_ms.size());
  const double length_ratio = recorded_ms > 0.0 ? played_ms / recorded_ms : 0.0;
  state.counters["length_ratio"] = length_ratio;
  std::printf(
      "ReplayTiming speed %.2f: p99 error %.3f ms, ratio to the 1 ms reference %.2f; "
      "played %.1f ms for %.1f ms recorded, length_ratio %.4f (reference at most %.2f)\n",
      speed, p99, p99 > 0.0 ? kTimingTargetMs / p99 : 0.0, played_ms, recorded_ms, length_ratio,
      kLengthRatioTarget);
}
BENCHMARK(ReplayTiming)
    ->Arg(50)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The bytes a recording's steps take in its file, as the recorder writes each frame.
double file_bytes_per_step(const LwrRecording& r) {
  std::string text;
  std::size_t steps = 0;
  for (const auto frame : r.frames) {
    kv::devices::ScanResult scan;
    for (const auto& step : frame.steps()) {
      scan.distances.push_back(static_cast<std::uint16_t>(step.echoes[0].distance));
      scan.intensities.push_back(static_cast<std::uint16_t>(step.echoes[0].intensity));
    }
    scan.timestamp_ns = static_cast<std::int64_t>(frame.timestamp_ms()) * 1'000'000;
    kv::replay::append_record(text, scan, r.capture_mode, 0, kv::replay::kNoIoWord64,
                              "2025-03-07 14:05:09.042", frame.step_count());
    steps += frame.step_count();
  }
  return static_cast<double>(text.size()) / static_cast<double>(steps);
}

void ReplayMemory(benchmark::State& state) {
  constexpr std::size_t kFrames = 10 * 60 * 40;
  constexpr std::size_t kSteps = 1081;
  double per_step = 0.0;
  double reference = 0.0;
  for (auto _ : state) {
    const auto recording = make_recording(kFrames, kSteps, kGapMs);
    kv::replay::FileReplayScanProvider provider(recording,
                                                kv::replay::profile_from_header(*recording));
    // What the two hold by their own count: the allocator's own overhead is not the code's to
    // answer for. The provider keeps the sine and cosine of each step and converts a frame
    // only when it is asked for it.
    const std::size_t bytes = sizeof(LwrRecording) + recording->held_bytes() + sizeof(provider) +
                              kSteps * 2 * sizeof(float);
    const double steps = static_cast<double>(kFrames * kSteps);
    per_step = static_cast<double>(bytes) / steps;
    reference = file_bytes_per_step(*recording);
    benchmark::DoNotOptimize(provider.frame_scan(0));
  }
  state.counters["bytes_per_step"] = per_step;
  state.counters["reference_bytes_per_step"] = reference;
  std::printf("ReplayMemory: %.2f bytes per step held, reference %.2f, ratio %.3f\n", per_step,
              reference, reference > 0.0 ? per_step / reference : 0.0);
}
BENCHMARK(ReplayMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
