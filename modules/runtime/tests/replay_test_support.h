#pragma once

// Recordings built in memory, a hand-driven clock and a session sink that keeps what it is sent.

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/core/time_source.h"
#include "kv/network/session_sink.h"
#include "kv/replay/lwr_recording.h"

namespace kv::replay::testing {

// An I/O context run on its own thread for the lifetime of the object.
class IoThread {
 public:
  IoThread()
      : thread_([this] {
          auto guard = asio::make_work_guard(io);
          io.run();
        }) {}
  ~IoThread() {
    io.stop();
    thread_.join();
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context io;

 private:
  std::thread thread_;
};

class ManualTime final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  void advance_ns(std::int64_t ns) { now_ns += ns; }
  std::atomic<std::int64_t> now_ns{5'000'000'000};
};

// Edits the frames of a recording made by hand: a recording's frames cannot be changed once
// stored, so they are decoded, handed to `edit` and stored again.
template <class Edit>
void edit_frames(LwrRecording& r, Edit&& edit) {
  std::vector<LwrFrame> frames;
  for (const LwrFrameView frame : r.frames) frames.push_back(frame.to_frame());
  edit(frames);
  LwrFrames stored;
  stored.set_max_distance(r.frames.max_distance());
  for (const LwrFrame& frame : frames) stored.push_back(frame);
  r.frames = std::move(stored);
}

// `frames` frames of `steps` steps each, `gap_ms` apart from time stamp `first_ms`. Each
// step's single echo is 1000 + frame index (mm) with intensity = step index.
inline std::shared_ptr<LwrRecording> make_recording(std::size_t frames, std::uint32_t gap_ms,
                                                    std::int32_t steps = 3,
                                                    std::uint32_t first_ms = 0) {
  auto r = std::make_shared<LwrRecording>();
  r->model = "MSR-1A";
  r->serial_number = "KVX1A000001";
  r->firmware_version = "1.0.0";
  r->start_step = 0;
  r->end_step = steps - 1;
  r->front_step = steps / 2;
  r->total_steps = 1440;
  r->min_distance = 20;
  r->max_distance = 10000;
  r->motor_speed = 2400;
  r->scan_msec = 25;
  r->capture_mode = CaptureMode::DistanceIntensity;
  for (std::size_t k = 0; k < frames; ++k) {
    LwrRecording::Frame f;
    f.timestamp_ms = first_ms + static_cast<std::uint32_t>(k) * gap_ms;
    for (std::int32_t s = 0; s < steps; ++s) {
      f.steps.push_back(
          make_step({{1000 + static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(s)}},
                    r->max_distance));
    }
    r->frames.push_back(std::move(f));
  }
  return r;
}

// The three-step, two-record example recording in DistanceIntensity mode.
inline std::shared_ptr<LwrRecording> example_recording() {
  auto r = std::make_shared<LwrRecording>();
  r->app_name = "kavora";
  r->app_version = "1.0.1";
  r->firmware_version = "1.0.0";
  r->model = "MSR-1A";
  r->serial_number = "KVX1A000001";
  r->start_step = 0;
  r->end_step = 2;
  r->front_step = 1;
  r->total_steps = 1440;
  r->min_distance = 20;
  r->max_distance = 10000;
  r->motor_speed = 2400;
  r->scan_msec = 25;
  r->grouping = 1;
  r->capture_mode = parse_capture_mode("GE_Capture_mode");
  const std::vector<std::pair<std::uint32_t, std::string>> records = {
      {0, "2025-03-07 14:05:09.042"}, {25, "2025-03-07 14:05:09.067"}};
  const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> echoes = {
      {{1523, 812}, {262140, 0}, {1530, 799}}, {{1524, 815}, {262140, 0}, {1529, 801}}};
  for (std::size_t k = 0; k < records.size(); ++k) {
    LwrRecording::Frame f;
    f.timestamp_ms = records[k].first;
    f.logtime = records[k].second;
    for (const auto& e : echoes[k]) f.steps.push_back(make_step({e}, r->max_distance));
    f.inputs = kNoIoWord;
    f.outputs = kNoIoWord;
    r->frames.push_back(std::move(f));
  }
  return r;
}

class CollectingSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    sends_.emplace_back(bytes.begin(), bytes.end());
  }
  void close() override { closed = true; }
  std::vector<std::string> sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  std::atomic<bool> closed{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sends_;
};

// A full disk for this process: while it lives, writing a regular file past `bytes` fails
// with EFBIG (the signal that would end the program instead is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace kv::replay::testing
