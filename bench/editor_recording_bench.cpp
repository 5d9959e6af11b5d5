// The editor's recording services on the UI thread: the event recorder's per-frame tick while
// enabled (settings rebuilt from the profile, 100 log lines and the JSON snapshot), and the
// stalls the UI thread takes when a tick writes a 30 s session, when a recording stops with a
// full queue, and when a 10-minute 40 Hz recording is opened and analysed.
//
// ReplayServiceHourReplaced/<mode>: the replay service, over a pipeline in the Replay workspace,
// opens an hour of an MSR-1A at 40 Hz in capture mode 0 to 3 (bench/lwr_hour.h; the same hours
// as kv_bench_lwr's LwrHour), then ten seconds of the same, then closes it. Reports the
// process's resident size (/proc/self/statm) before the hour, while it is open, once the short
// recording replaced it and once that is closed. Goal: once replaced, within 128 MB of before.
// A mode is skipped, saying so, when the machine has not the memory for it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kv/capture/event_recorder.h"
#include "kv/core/logging.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/lwr_recorder.h"
#include "kv/replay/recording_analysis.h"
#include "kv/network/testing/loopback.h"
#include "kv/platform/memory.h"
#include "kv/runtime/gateway_module.h"
#include "kv/runtime/pipeline.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "lwr_hour.h"
#include "process_stats.h"
#include "services/event_recorder_service.h"
#include "services/gateway_service.h"
#include "services/replay_service.h"
#include "services/toast_bus.h"

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kScanNs = 25'000'000;  // 40 Hz

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kv-recording-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

kv::devices::ScanResult full_scan(const kv::devices::DeviceProfile& profile, std::int64_t t) {
  kv::devices::ScanResult scan;
  scan.distances.assign(profile.step_count(), 2500);
  scan.intensities.assign(profile.step_count(), 900);
  scan.timestamp_ns = t;
  return scan;
}

// A steady clock that stands still where the bench puts it.
class FixedClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns; }
  std::int64_t now_ns = 0;
};

// The service as the shell builds it, over a gateway without a link.
struct EventRig {
  explicit EventRig(const std::vector<kv::editor::TriggerType>& types,
                    std::int32_t post_event_s = 20) {
    kv::editor::EventRecorderSettings settings;
    settings.enabled = true;
    settings.output_dir = folder.path;
    settings.post_event_seconds = post_event_s;
    settings.pre_event_seconds = 30;
    for (const auto type : types) {
      kv::editor::TriggerCondition condition;
      condition.type = type;
      settings.conditions.push_back(condition);
    }
    for (int i = 0; i < 100; ++i) log->push({"log line number " + std::to_string(i), 2});
    kv::editor::EventRecorderServiceImpl::Environment env;
    env.log_buffer = log;
    env.steady = clock;
    env.save_settings = [](const kv::editor::EventRecorderSettings&) {};
    service = std::make_unique<kv::editor::EventRecorderServiceImpl>(
        engine, gateway, nullptr, [this]() -> const kv::devices::DeviceProfile& { return profile; },
        toasts, std::move(settings), std::move(env));
  }

  TempFolder folder;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  kv::devices::DeviceProfile profile = kv::devices::profile::builtin_msr1a();
  std::shared_ptr<kv::core::LogBuffer> log = std::make_shared<kv::core::LogBuffer>(200);
  kv::capture::EventRecorder engine;
  kv::runtime::modules::GatewayModule gateway_module;
  kv::editor::GatewayServiceImpl gateway{gateway_module};
  kv::editor::ToastBusImpl toasts;
  std::unique_ptr<kv::editor::EventRecorderServiceImpl> service;
};

void BM_EventRecorderTickEnabled(benchmark::State& state) {
  using kv::editor::TriggerType;
  EventRig rig({TriggerType::scanner_error, TriggerType::communication_timeout,
                TriggerType::interval_schedule, TriggerType::weekday_schedule});
  std::int64_t now = 1'000'000'000;
  for (auto _ : state) {
    now += 16'000'000;
    rig.service->tick(now);
  }
}
BENCHMARK(BM_EventRecorderTickEnabled)->Unit(benchmark::kMicrosecond);

// The tick that finds a 30 s session's deadline passed writes the whole session.
void BM_EventRecorderTickWritesSession(benchmark::State& state) {
  bool written = true;
  for (auto _ : state) {
    state.PauseTiming();
    // No condition that the long silence before the tick would fire.
    EventRig rig({kv::editor::TriggerType::scanner_error}, 1);
    const std::int64_t start = 1'000'000'000;
    for (int i = 0; i < 40 * 30; ++i) {
      rig.service->on_scan(full_scan(rig.profile, start + i * kScanNs), 0x3FFFF);
    }
    rig.clock->now_ns = start + 1200 * kScanNs;
    (void)rig.service->trigger_manual("bench");
    for (int i = 0; i < 40; ++i) {
      rig.service->on_scan(full_scan(rig.profile, start + (1200 + i) * kScanNs), 0x3FFFF);
    }
    state.ResumeTiming();
    rig.service->tick(start + 3600LL * 1'000'000'000);
    state.PauseTiming();
    written = written && rig.service->snapshot().status.files_written == 1;
    state.ResumeTiming();
  }
  if (!written) state.SkipWithError("no file written");
}
BENCHMARK(BM_EventRecorderTickWritesSession)->Unit(benchmark::kMillisecond)->Iterations(3);

// stop() waits until the writer has drained a full queue of 256 frames.
void BM_RecordingStopWithFullQueue(benchmark::State& state) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  bool started = true;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    kv::replay::LwrRecorder writer;
    kv::replay::LwrRecorder::Options options;
    options.path = folder.path / "bench.lwr";
    options.profile = profile;
    started = started && writer.start(std::move(options)).ok();
    for (int i = 0; i < 256; ++i) writer.on_frame(full_scan(profile, i * kScanNs), std::nullopt);
    state.ResumeTiming();
    writer.stop();
  }
  if (!started) state.SkipWithError("writer did not start");
}
BENCHMARK(BM_RecordingStopWithFullQueue)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the replay service does on the UI thread when it opens a recording: read, then analyse.
void BM_OpenTenMinuteRecording(benchmark::State& state) {
  TempFolder folder;
  const auto path = folder.path / "ten-minutes.lwr";
  {
    const auto profile = kv::devices::profile::builtin_msr1a();
    const auto mode = kv::replay::CaptureMode::DistanceIntensity;
    std::ofstream out(path, std::ios::binary);
    out << kv::replay::format_header(profile, std::nullopt, mode);
    std::string record;
    for (int i = 0; i < 40 * 600; ++i) {
      record.clear();
      kv::replay::append_record(record, full_scan(profile, i * kScanNs), mode, 0,
                                kv::replay::kNoIoWord64, "2025-03-07 14:05:09.042",
                                profile.step_count());
      out << record;
    }
  }
  for (auto _ : state) {
    auto read = kv::replay::read_lwr_file(path);
    if (!read) {
      state.SkipWithError("recording did not read");
      break;
    }
    benchmark::DoNotOptimize(kv::replay::analyze_recording(read.value()));
  }
}
BENCHMARK(BM_OpenTenMinuteRecording)->Unit(benchmark::kMillisecond)->Iterations(2);

class EmptyRoom final : public kv::simulation::ISceneProvider {
 public:
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

void ReplayServiceHourReplaced(benchmark::State& state) {
  const auto mode = static_cast<kv::replay::CaptureMode>(state.range(0));
  const char* name = kv::replay::capture_mode_name(mode).data();
  const double expected_file = kv::bench::expected_hour_bytes(mode);
  const auto available = kv::platform::available_memory_bytes();
  if (!available || static_cast<double>(*available) < 1.5 * expected_file + 1.5e9) {
    std::printf("ReplayServiceHourReplaced %s: skipped, not enough memory for the hour\n", name);
    state.SkipWithError("not enough memory for this hour");
    return;
  }
  TempFolder folder;
  const fs::path hour = folder.path / "hour.lwr";
  const fs::path ten_seconds = folder.path / "ten-seconds.lwr";
  if (!kv::bench::write_hour(hour, mode)) {
    state.SkipWithError("writing the hour failed");
    return;
  }
  std::ofstream(ten_seconds, std::ios::binary) << kv::bench::hour_start(mode, 400);

  kv::network::testing::IoThread io;
  EmptyRoom room;
  kv::runtime::Pipeline::Config config(io.io());
  config.scene = &room;
  config.profile = kv::devices::profile::builtin_msr1a();
  config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
  kv::runtime::Pipeline pipeline(std::move(config));
  double before = 0.0;
  double open = 0.0;
  double replaced = 0.0;
  double closed = 0.0;
  {
    kv::editor::ReplayServiceImpl service(pipeline);
    for (auto _ : state) {
      before = static_cast<double>(kv::bench::resident_bytes());
      if (!service.open(hour).opened) {
        state.SkipWithError("the hour did not open");
        return;
      }
      open = static_cast<double>(kv::bench::resident_bytes());
      if (!service.open(ten_seconds).opened) {
        state.SkipWithError("the short recording did not open");
        return;
      }
      replaced = static_cast<double>(kv::bench::resident_bytes());
      service.close();
      closed = static_cast<double>(kv::bench::resident_bytes());
    }
  }
  pipeline.detach_module();
  state.counters["file_MB"] = static_cast<double>(fs::file_size(hour)) / 1e6;
  state.counters["rss_before_MB"] = before / 1e6;
  state.counters["rss_open_MB"] = open / 1e6;
  state.counters["rss_replaced_MB"] = replaced / 1e6;
  state.counters["rss_closed_MB"] = closed / 1e6;
  std::printf(
      "ReplayServiceHourReplaced %s: file %.0f MB; resident %.0f MB before, %.0f MB with the hour "
      "open, %.0f MB once replaced by ten seconds (%+.0f MB, goal within 128 MB), %.0f MB once "
      "closed\n",
      name, static_cast<double>(fs::file_size(hour)) / 1e6, before / 1e6, open / 1e6,
      replaced / 1e6, (replaced - before) / 1e6, closed / 1e6);
}
// The largest hour last.
BENCHMARK(ReplayServiceHourReplaced)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
