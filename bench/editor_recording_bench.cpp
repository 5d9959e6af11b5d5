// The editor's recording services on the UI thread: the event recorder's per-frame tick while
// enabled (settings rebuilt from the profile, 100 log lines and the JSON snapshot), and the
// stalls the UI thread takes when a tick writes a 30 s session, when a recording stops with a
// full queue, and when a 10-minute 40 Hz recording is opened and analysed.

#include <benchmark/benchmark.h>

#include <chrono>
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
#include "kv/runtime/gateway_module.h"
#include "services/event_recorder_service.h"
#include "services/gateway_service.h"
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

}  // namespace

BENCHMARK_MAIN();
