// Recording files.
//
// LwrRead: parses a 10-minute recording at 40 Hz (24,000 frames of 1081 steps, distance and
// intensity, as the recorder writes them) from memory. Reports the throughput in MB/s of file
// text against the 200 MB/s reference (the ratio line: throughput / 200, so 1 or more meets
// it).
//
// LwrReadWarm: the same with the allocator told to keep the memory it frees, and one untimed
// parse first, as in a long-running editor that opens one recording after another: the parse
// itself, without the kernel's first touch of the frames' storage, which can dominate a first
// parse on a machine where page faults are dear.
//
// LwrWriterThroughput: one recorder fed multi-echo scans with intensities (1081 steps, up to
// three echoes each, the largest records there are) as fast as its queue takes them, written
// to a real file. Reports records per second against the 160 a second of four sensors at 40 Hz.
//
// LwrFourSensorsAt40Hz: four recorders, each fed such a scan every 25 ms for five seconds, as
// the editor's scan worker would. Reports the scans dropped (reference: none; the ratio line
// is 1 when none was dropped, 0 otherwise).
//
// LwrHour/<mode>: an hour of an MSR-1A at 40 Hz (144,000 frames of 1081 steps) written by the
// recorder's own record writer in capture mode 0 (single-echo distance), 1 (single-echo
// intensity), 2 (multi-echo intensity) or 3 (multi-echo distance), with the scans' distances as
// above and, for multi-echo, most steps of one echo, some of two, a few of three; then opened
// from the file just written (so from the page cache). Reports the file's size, the bytes the
// opened recording holds and the most held while opening (both from the allocation counter),
// and the open rate in MB/s of file. Goals: held at most the file's size for single-echo and
// 1.5 times it for multi-echo; the peak at most held + 128 MB; the single-echo intensity hour
// opening at no less than LwrRead's rate. Also how long the recording analysis, which the editor
// runs on every recording it opens, takes over the hour. A mode is skipped, saying so, when the
// machine has not the memory for it (the multi-echo intensity hour is a file of over 2 GB).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#define KV_BENCH_ALLOCATED_BYTES
#include "allocation_counter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/recording_analysis.h"
#include "kv/replay/lwr_recorder.h"
#include "kv/platform/memory.h"

namespace {

namespace fs = std::filesystem;
using kv::replay::CaptureMode;

constexpr std::size_t kSteps = 1081;
constexpr double kReadReferenceMBps = 200.0;
constexpr double kFourSensorRecordsPerSecond = 4 * 40.0;

// Scan k of a made-up but plausible stream: distances over the range, a few no-returns,
// second and third echoes on some steps.
kv::devices::ScanResult make_scan(std::size_t k, std::int64_t timestamp_ns) {
  kv::devices::ScanResult s;
  s.distances.resize(kSteps);
  s.intensities.resize(kSteps);
  s.echoes.resize(kSteps);
  for (std::size_t i = 0; i < kSteps; ++i) {
    const std::size_t v = (i * 37 + k * 11) % 30000;
    const auto d = static_cast<std::uint16_t>(i % 97 == 0 ? 0 : 200 + v);
    const auto in = static_cast<std::uint16_t>((i * 13 + k) % 4000);
    s.distances[i] = d;
    s.intensities[i] = in;
    auto& e = s.echoes[i];
    e.count = d == 0 ? 0 : static_cast<std::uint8_t>(1 + (i + k) % 3);
    for (std::uint8_t j = 0; j < e.count; ++j) {
      e.distance[j] = static_cast<std::uint16_t>(d + j * 450);
      e.intensity[j] = static_cast<std::uint16_t>(in / (j + 1));
    }
  }
  s.timestamp_ns = timestamp_ns;
  return s;
}

std::string make_file_text(std::size_t frames) {
  auto profile = kv::devices::profile::builtin_msr1a();
  std::string text =
      kv::replay::format_header(profile, std::nullopt, CaptureMode::DistanceIntensity);
  text.reserve(frames * kSteps * 10);
  for (std::size_t k = 0; k < frames; ++k) {
    const auto scan = make_scan(k, static_cast<std::int64_t>(k) * 25'000'000);
    kv::replay::append_record(text, scan, CaptureMode::DistanceIntensity, 0,
                              kv::replay::kNoIoWord64, "2025-03-07 14:05:09.042", kSteps);
  }
  return text;
}

void read_throughput(benchmark::State& state, const char* name, bool warm) {
  const std::string text = make_file_text(10 * 60 * 40);
  if (warm) {
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    ::mallopt(M_MMAP_THRESHOLD, 1 << 25);
    benchmark::DoNotOptimize(kv::replay::parse_lwr_text(text).ok());
  }
  std::size_t frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto result = kv::replay::parse_lwr_text(text);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result.ok()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    frames = result.value().frames.size();
    benchmark::DoNotOptimize(result.value().frames.front());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["frames"] = static_cast<double>(frames);
  const double mbps =
      static_cast<double>(text.size()) / 1e6 * static_cast<double>(state.iterations()) / seconds;
  state.counters["MBps"] = mbps;
  std::printf("%s: %.0f MB of text, %.0f MB/s, ratio to the 200 MB/s reference %.2f\n", name,
              static_cast<double>(text.size()) / 1e6, mbps, mbps / kReadReferenceMBps);
}

void LwrRead(benchmark::State& state) { read_throughput(state, "LwrRead", false); }
BENCHMARK(LwrRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs last: the allocator setting stays for the rest of the program.
void LwrReadWarm(benchmark::State& state) { read_throughput(state, "LwrReadWarm", true); }

struct TempFolder {
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "kv-lwr-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

kv::replay::LwrRecorder::Options recorder_options(const fs::path& path) {
  kv::replay::LwrRecorder::Options o;
  o.path = path;
  o.profile = kv::devices::profile::builtin_mwr4c_xt();
  o.scan_mode = {1, 1, 1, 0};  // NE: multi-echo with intensities
  o.queue_capacity = 256;
  return o;
}

void LwrWriterThroughput(benchmark::State& state) {
  constexpr std::size_t kFrames = 2000;
  TempFolder folder;
  std::vector<kv::devices::ScanResult> scans;
  for (std::size_t k = 0; k < 16; ++k) scans.push_back(make_scan(k, 0));
  double per_second = 0.0;
  for (auto _ : state) {
    kv::replay::LwrRecorder recorder;
    if (!recorder.start(recorder_options(folder.path / "w.lwr")).ok()) {
      state.SkipWithError("start failed");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < kFrames; ++k) {
      // Never more than the queue holds, so nothing is dropped and every record is timed.
      while (k - recorder.status().frames_written >= 250) std::this_thread::yield();
      recorder.on_frame(scans[k % scans.size()], std::nullopt);
    }
    recorder.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto status = recorder.status();
    if (status.frames_written != kFrames || status.frames_dropped != 0) {
      state.SkipWithError("records missing");
      return;
    }
    per_second = static_cast<double>(kFrames) / seconds;
  }
  state.counters["records_per_s"] = per_second;
  std::printf("LwrWriterThroughput: %.0f multi-echo records/s, ratio to 4 sensors at 40 Hz %.1f\n",
              per_second, per_second / kFourSensorRecordsPerSecond);
}
BENCHMARK(LwrWriterThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void LwrFourSensorsAt40Hz(benchmark::State& state) {
  constexpr int kSensors = 4;
  constexpr int kScans = 5 * 40;
  TempFolder folder;
  std::uint64_t dropped = 0;
  std::uint64_t written = 0;
  std::uint32_t high_water = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<kv::replay::LwrRecorder>> recorders;
    for (int s = 0; s < kSensors; ++s) {
      recorders.push_back(std::make_unique<kv::replay::LwrRecorder>());
      if (!recorders.back()
               ->start(recorder_options(folder.path / ("s" + std::to_string(s) + ".lwr")))
               .ok()) {
        state.SkipWithError("start failed");
        return;
      }
    }
    std::vector<std::thread> feeders;
    for (int s = 0; s < kSensors; ++s) {
      feeders.emplace_back([&recorders, s] {
        auto next = std::chrono::steady_clock::now();
        for (int k = 0; k < kScans; ++k) {
          recorders[s]->on_frame(make_scan(k, 0), std::uint64_t{0x3FFFF0003FFFF});
          next += std::chrono::milliseconds(25);
          std::this_thread::sleep_until(next);
        }
      });
    }
    for (auto& f : feeders) f.join();
    for (auto& r : recorders) {
      r->stop();
      const auto st = r->status();
      dropped += st.frames_dropped;
      written += st.frames_written;
      high_water = std::max(high_water, st.queue_high_water);
    }
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["written"] = static_cast<double>(written);
  state.counters["queue_high_water"] = high_water;
  std::printf("LwrFourSensorsAt40Hz: %llu written, %llu dropped (reference 0), ratio %d\n",
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(dropped),
              dropped == 0 ? 1 : 0);
}
BENCHMARK(LwrFourSensorsAt40Hz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Scan k of the hour: the scans' distances above; for multi-echo, 70 steps in 100 of one
// echo, 22 of two and 8 of three.
kv::devices::ScanResult hour_scan(std::size_t k) {
  kv::devices::ScanResult s = make_scan(k, static_cast<std::int64_t>(k) * 25'000'000);
  for (std::size_t i = 0; i < kSteps; ++i) {
    auto& e = s.echoes[i];
    const std::size_t share = (i * 7 + k * 3) % 100;
    e.count = s.distances[i] == 0 ? 0 : share < 70 ? 1 : share < 92 ? 2 : 3;
    for (std::uint8_t j = 0; j < e.count; ++j) {
      e.distance[j] = static_cast<std::uint16_t>(s.distances[i] + j * 450);
      e.intensity[j] = static_cast<std::uint16_t>(s.intensities[i] / (j + 1));
    }
  }
  return s;
}

// "2025-03-07 hh:mm:ss.mmm" of a record written ms milliseconds after 14:05:09.042.
std::string hour_logtime(std::uint64_t ms) {
  const std::uint64_t t = ms + ((14 * 60 + 5) * 60 + 9) * 1000 + 42;
  char text[32];
  std::snprintf(text, sizeof text, "2025-03-07 %02u:%02u:%02u.%03u",
                static_cast<unsigned>(t / 3'600'000 % 24), static_cast<unsigned>(t / 60'000 % 60),
                static_cast<unsigned>(t / 1000 % 60), static_cast<unsigned>(t % 1000));
  return text;
}

void LwrHour(benchmark::State& state) {
  constexpr std::size_t kFrames = 60 * 60 * 40;
  const auto mode = static_cast<CaptureMode>(state.range(0));
  const char* name = kv::replay::capture_mode_name(mode).data();
  const bool multi = kv::replay::capture_mode_is_multi_echo(mode);
  const double held_goal = multi ? 1.5 : 1.0;
  const auto profile = kv::devices::profile::builtin_msr1a();
  TempFolder folder;
  const fs::path path = folder.path / "hour.lwr";

  // What the file will be, from its first records, and whether the machine has room to open it.
  std::string text = kv::replay::format_header(profile, std::nullopt, mode);
  for (std::size_t k = 0; k < 64; ++k) {
    kv::replay::append_record(text, hour_scan(k), mode, 0, kv::replay::kNoIoWord64,
                              hour_logtime(k * 25), kSteps);
  }
  const double expected_file = static_cast<double>(text.size()) / 64.0 * kFrames;
  const auto available = kv::platform::available_memory_bytes();
  if (!available || static_cast<double>(*available) < held_goal * expected_file + 1.5e9) {
    std::printf(
        "LwrHour %s: skipped, about %.0f MB of file needs more memory than the %.0f MB "
        "available\n",
        name, expected_file / 1e6, available ? static_cast<double>(*available) / 1e6 : 0.0);
    state.SkipWithError("not enough memory for this hour");
    return;
  }
  {
    std::ofstream out(path, std::ios::binary);
    text.clear();
    text = kv::replay::format_header(profile, std::nullopt, mode);
    for (std::size_t k = 0; k < kFrames; ++k) {
      kv::replay::append_record(text, hour_scan(k), mode, 0, kv::replay::kNoIoWord64,
                                hour_logtime(k * 25), kSteps);
      if (text.size() > (std::size_t{32} << 20)) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
      }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      state.SkipWithError("writing the hour failed");
      return;
    }
  }
  std::string().swap(text);
  const double file_bytes = static_cast<double>(fs::file_size(path));

  double held = 0.0;
  double peak = 0.0;
  double held_own = 0.0;
  double seconds = 0.0;
  double analysis_seconds = 0.0;
  std::size_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = kv::bench::allocated_bytes();
    kv::bench::reset_peak_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    auto result = kv::replay::read_lwr_file(path);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result.ok()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    held = static_cast<double>(kv::bench::allocated_bytes() - before);
    peak = static_cast<double>(kv::bench::peak_allocated_bytes() - before);
    held_own = static_cast<double>(result.value().held_bytes());
    frames = result.value().frames.size();
    // What the editor does next with a recording it opens, on its frames as they are held.
    const auto a0 = std::chrono::steady_clock::now();
    const auto analysis = kv::replay::analyze_recording(result.value());
    analysis_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
    benchmark::DoNotOptimize(analysis.gap_us.data());
  }
  const double mbps = file_bytes / 1e6 / seconds;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["held_MB"] = held / 1e6;
  state.counters["held_per_file"] = held / file_bytes;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_over_held_MB"] = (peak - held) / 1e6;
  state.counters["MBps"] = mbps;
  state.counters["analysis_s"] = analysis_seconds;
  std::printf(
      "LwrHour %s: %zu frames, file %.0f MB, held %.0f MB (%.3f of the file, goal at most %.1f; "
      "%.0f MB by the recording's own count), peak while opening %.0f MB (held + %.0f MB, goal at "
      "most held + 128 MB), opened at %.0f MB/s (ratio to the 200 MB/s reference %.2f), "
      "analysed in %.2f s\n",
      name, frames, file_bytes / 1e6, held / 1e6, held / file_bytes, held_goal, held_own / 1e6,
      peak / 1e6, (peak - held) / 1e6, mbps, mbps / kReadReferenceMBps, analysis_seconds);
}
// One at a time, the largest last: each writes its hour, opens it and lets both go.
BENCHMARK(LwrHour)
    ->Arg(static_cast<int>(CaptureMode::Distance))
    ->Arg(static_cast<int>(CaptureMode::DistanceIntensity))
    ->Arg(static_cast<int>(CaptureMode::MultiEcho))
    ->Arg(static_cast<int>(CaptureMode::MultiEchoIntensity))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LwrReadWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
