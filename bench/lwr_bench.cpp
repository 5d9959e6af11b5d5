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
// from the file just written (so from the page cache) and analysed, as the editor does with a
// recording it opens. Reports the file's size; what the recording and its analysis hold and the
// most held while opening and analysing (both from the allocation counter); the open rate in
// MB/s of file and how long the analysis takes. Goals: held at most the file's size for
// single-echo and 1.5 times it for multi-echo; the peak at most held + 128 MB and at most 4
// times the file + 64 MB; the single-echo intensity hour opening at no less than LwrRead's rate.
// A mode is skipped, saying so, when the machine has not the memory for it (the multi-echo
// intensity hour is a file of over 2 GB). What the editor's resident size does once the hour is
// replaced is measured through its replay service, in bench/editor_recording_bench.cpp.
//
// LwrServedHour/<profile>: an hour of each built-in profile as a server without a scenario
// serves it (its own noise, multipath and crosstalk, the default room), at its own scan cycle,
// written by the recorder's record writer in each of the four capture modes; then each file is
// opened and analysed as LwrHour's, with its figures and goals.
//
// LwrHostile/<file>: files made of what costs memory: an event section of 20 million empty
// markers, 10,000,000 empty records (a one-step header and "[scan]" with an empty payload), a
// frame of one "0;" token and 1,080 empty ones 4,000 times, and one line of 300 MB. Each is
// opened and, when it opens, analysed. Reports the file's size, the outcome, the most held while
// opening and analysing and what stays held. Goal: the peak at most 4 times the file + 64 MB.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#define KV_BENCH_ALLOCATED_BYTES
#include "allocation_counter.h"

#include <array>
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
#include "kv/platform/memory.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/lwr_recorder.h"
#include "kv/replay/recording_analysis.h"
#include "kv/simulation/raycast_scan_provider.h"
#include "lwr_hour.h"
#include "raycast_test_support.h"

namespace {

namespace fs = std::filesystem;
using kv::replay::CaptureMode;

constexpr std::size_t kSteps = kv::bench::kLwrSteps;
constexpr double kReadReferenceMBps = 200.0;
constexpr double kFourSensorRecordsPerSecond = 4 * 40.0;
using kv::bench::lwr_scan;

std::string make_file_text(std::size_t frames) {
  auto profile = kv::devices::profile::builtin_msr1a();
  std::string text =
      kv::replay::format_header(profile, std::nullopt, CaptureMode::DistanceIntensity);
  text.reserve(frames * kSteps * 10);
  for (std::size_t k = 0; k < frames; ++k) {
    const auto scan = lwr_scan(k, static_cast<std::int64_t>(k) * 25'000'000);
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
  for (std::size_t k = 0; k < 16; ++k) scans.push_back(lwr_scan(k, 0));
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
          recorders[s]->on_frame(lwr_scan(k, 0), std::uint64_t{0x3FFFF0003FFFF});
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
// What opening a recording and analysing it took, as the allocation counter saw it.
struct Opened {
  std::shared_ptr<const kv::replay::LwrRecording> recording;
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis;
  std::string error;
  double peak = 0.0;            // bytes, the most allocated at once beyond what was before
  double held = 0.0;            // bytes the recording and its analysis hold
  double read_peak = 0.0;       // the same for the read alone
  double recording_held = 0.0;  // bytes the recording alone holds
  double read_seconds = 0.0;
  double analysis_seconds = 0.0;
};

Opened open_and_analyse(const fs::path& path) {
  Opened o;
  const std::uint64_t before = kv::bench::allocated_bytes();
  kv::bench::reset_peak_bytes();
  const auto t0 = std::chrono::steady_clock::now();
  auto result = kv::replay::read_lwr_file(path);
  o.read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.read_peak = static_cast<double>(kv::bench::peak_allocated_bytes() - before);
  if (!result.ok()) {
    o.error = result.error().message;
  } else {
    o.recording = std::make_shared<const kv::replay::LwrRecording>(std::move(result).value());
    o.recording_held = static_cast<double>(kv::bench::allocated_bytes() - before);
    const auto a0 = std::chrono::steady_clock::now();
    o.analysis = std::make_shared<const kv::replay::RecordingAnalysis>(
        kv::replay::analyze_recording(*o.recording));
    o.analysis_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
  }
  o.peak = static_cast<double>(kv::bench::peak_allocated_bytes() - before);
  o.held = static_cast<double>(kv::bench::allocated_bytes() - before);
  return o;
}

double peak_goal(double file_bytes) { return 4.0 * file_bytes + 64e6; }

// The figures of an hour opened and analysed, as counters prefixed `prefix` and a line that
// names it `name`.
void report_hour(benchmark::State& state, const std::string& name, const std::string& prefix,
                 const Opened& hour, double file_bytes, double held_own) {
  const bool multi = kv::replay::capture_mode_is_multi_echo(hour.recording->capture_mode);
  const double held_goal = multi ? 1.5 : 1.0;
  const double mbps = file_bytes / 1e6 / hour.read_seconds;
  state.counters[prefix + "frames"] = static_cast<double>(hour.recording->frames.size());
  state.counters[prefix + "file_MB"] = file_bytes / 1e6;
  state.counters[prefix + "held_MB"] = hour.held / 1e6;
  state.counters[prefix + "held_per_file"] = hour.held / file_bytes;
  state.counters[prefix + "peak_MB"] = hour.peak / 1e6;
  state.counters[prefix + "peak_over_held_MB"] = (hour.peak - hour.held) / 1e6;
  state.counters[prefix + "MBps"] = mbps;
  state.counters[prefix + "analysis_s"] = hour.analysis_seconds;
  std::printf(
      "%s: %zu frames, file %.0f MB, held with its analysis %.0f MB (%.3f of the file, "
      "goal at most %.1f; %.0f MB by the recording's own count), peak while opening and "
      "analysing %.0f MB (held + %.0f MB, goal at most held + 128 MB; %.2f of 4 x file + 64 MB), "
      "opened at %.0f MB/s (ratio to the 200 MB/s reference %.2f), analysed in %.2f s\n",
      name.c_str(), hour.recording->frames.size(), file_bytes / 1e6, hour.held / 1e6,
      hour.held / file_bytes, held_goal, held_own / 1e6, hour.peak / 1e6,
      (hour.peak - hour.held) / 1e6, hour.peak / peak_goal(file_bytes), mbps,
      mbps / kReadReferenceMBps, hour.analysis_seconds);
}

void LwrHour(benchmark::State& state) {
  const auto mode = static_cast<CaptureMode>(state.range(0));
  const char* name = kv::replay::capture_mode_name(mode).data();
  const bool multi = kv::replay::capture_mode_is_multi_echo(mode);
  const double held_goal = multi ? 1.5 : 1.0;
  TempFolder folder;
  const fs::path path = folder.path / "hour.lwr";

  // Whether the machine has room to open it.
  const double expected_file = kv::bench::expected_hour_bytes(mode);
  const auto available = kv::platform::available_memory_bytes();
  if (!available || static_cast<double>(*available) < held_goal * expected_file + 1.5e9) {
    std::printf(
        "LwrHour %s: skipped, about %.0f MB of file needs more memory than the %.0f MB "
        "available\n",
        name, expected_file / 1e6, available ? static_cast<double>(*available) / 1e6 : 0.0);
    state.SkipWithError("not enough memory for this hour");
    return;
  }
  if (!kv::bench::write_hour(path, mode)) {
    state.SkipWithError("writing the hour failed");
    return;
  }
  const double file_bytes = static_cast<double>(fs::file_size(path));

  Opened hour;
  double held_own = 0.0;
  for (auto _ : state) {
    hour = open_and_analyse(path);
    if (!hour.error.empty()) {
      state.SkipWithError(hour.error.c_str());
      return;
    }
    held_own = static_cast<double>(hour.recording->held_bytes());
    benchmark::DoNotOptimize(hour.analysis->gap_us.data());
  }
  report_hour(state, std::string("LwrHour ") + name, "", hour, file_bytes, held_own);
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

// The room a server without a scenario simulates.
class DefaultRoom final : public kv::simulation::ISceneProvider {
 public:
  DefaultRoom() { scene_.update_geometry(kv::simulation::testing::default_room(), {}); }
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

constexpr std::array<CaptureMode, 4> kCaptureModes = {
    CaptureMode::Distance, CaptureMode::DistanceIntensity, CaptureMode::MultiEcho,
    CaptureMode::MultiEchoIntensity};

// What the served scans held: steps with a return, steps with more than one echo, and the
// nearest and farthest distance.
struct ServedSteps {
  std::uint64_t steps = 0;
  std::uint64_t returns = 0;
  std::uint64_t multi_echo = 0;
  std::uint16_t nearest = 0xFFFF;
  std::uint16_t farthest = 0;

  void add(const kv::devices::ScanResult& scan) {
    steps += scan.distances.size();
    for (const std::uint16_t d : scan.distances) {
      if (d == 0) continue;
      ++returns;
      nearest = std::min(nearest, d);
      farthest = std::max(farthest, d);
    }
    for (const auto& e : scan.echoes) multi_echo += e.count > 1 ? 1 : 0;
  }
};

// An hour of `profile` as a server without a scenario serves it (its own noise, multipath and
// crosstalk settings, the default room), at its own scan cycle, written by the recorder's record
// writer in the four capture modes at once, a file each; the frames written, or 0 on failure.
std::size_t write_served_hours(const kv::devices::DeviceProfile& profile,
                               const std::array<fs::path, 4>& paths, ServedSteps& served) {
  DefaultRoom room;
  kv::simulation::RaycastScanProvider provider(room, nullptr,
                                               kv::simulation::make_raycast_params(profile));
  const std::vector<float> angles = profile.step_angles_rad();
  const kv::simulation::StepWindow window{0, static_cast<std::uint16_t>(angles.size() - 1), 1};
  const auto cycle_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(profile.timing.scan_cycle).count();
  if (cycle_ns <= 0) return 0;
  const auto frames = static_cast<std::size_t>(std::int64_t{3600} * 1'000'000'000 / cycle_ns);
  std::array<std::ofstream, 4> outs;
  std::array<std::string, 4> texts;
  for (std::size_t m = 0; m < kCaptureModes.size(); ++m) {
    outs[m].open(paths[m], std::ios::binary);
    texts[m] = kv::replay::format_header(profile, std::nullopt, kCaptureModes[m]);
  }
  kv::devices::ScanResult scan;
  for (std::size_t k = 0; k < frames; ++k) {
    provider.next_scan(scan, window, angles);
    served.add(scan);
    const std::int64_t at_ns = static_cast<std::int64_t>(k) * cycle_ns;
    scan.timestamp_ns = at_ns;
    const std::string logtime =
        kv::bench::hour_logtime(static_cast<std::uint64_t>(at_ns / 1'000'000));
    for (std::size_t m = 0; m < kCaptureModes.size(); ++m) {
      kv::replay::append_record(texts[m], scan, kCaptureModes[m], 0, kv::replay::kNoIoWord64,
                                logtime, profile.step_count());
      if (texts[m].size() > (std::size_t{32} << 20) || k + 1 == frames) {
        outs[m].write(texts[m].data(), static_cast<std::streamsize>(texts[m].size()));
        texts[m].clear();
      }
    }
  }
  for (auto& out : outs) {
    out.close();
    if (!out) return 0;
  }
  return frames;
}

void LwrServedHour(benchmark::State& state) {
  const auto& entry =
      kv::devices::profile::builtin_profiles()[static_cast<std::size_t>(state.range(0))];
  const kv::devices::DeviceProfile profile = entry.make();
  const std::string name = "LwrServedHour " + std::string(entry.name);
  // The largest file, held at 1.5 times its size, with room to spare; the simulated room's
  // distances are short, so its files are smaller than the made-up hour's.
  const double largest = kv::bench::expected_hour_bytes(CaptureMode::MultiEchoIntensity);
  const auto available = kv::platform::available_memory_bytes();
  if (!available || static_cast<double>(*available) < 1.5 * largest + 1.5e9) {
    std::printf("%s: skipped, not enough memory available\n", name.c_str());
    state.SkipWithError("not enough memory for this hour");
    return;
  }
  TempFolder folder;
  std::array<fs::path, 4> paths;
  for (std::size_t m = 0; m < kCaptureModes.size(); ++m)
    paths[m] =
        folder.path / (std::string(kv::replay::capture_mode_name(kCaptureModes[m])) + ".lwr");
  ServedSteps served;
  if (write_served_hours(profile, paths, served) == 0) {
    state.SkipWithError("writing the hours failed");
    return;
  }
  const double steps = static_cast<double>(std::max<std::uint64_t>(1, served.steps));
  state.counters["returns_per_step"] = static_cast<double>(served.returns) / steps;
  state.counters["multi_echo_per_step"] = static_cast<double>(served.multi_echo) / steps;
  std::printf(
      "%s: served %.4f of its steps with a return, %.4f with more than one echo, distances "
      "%u to %u mm\n",
      name.c_str(), static_cast<double>(served.returns) / steps,
      static_cast<double>(served.multi_echo) / steps, static_cast<unsigned>(served.nearest),
      static_cast<unsigned>(served.farthest));
  for (auto _ : state) {
    for (std::size_t m = 0; m < kCaptureModes.size(); ++m) {
      const double file_bytes = static_cast<double>(fs::file_size(paths[m]));
      Opened hour = open_and_analyse(paths[m]);
      if (!hour.error.empty()) {
        state.SkipWithError(hour.error.c_str());
        return;
      }
      const std::string mode(kv::replay::capture_mode_name(kCaptureModes[m]));
      report_hour(state, name + " " + mode, mode + "_", hour, file_bytes,
                  static_cast<double>(hour.recording->held_bytes()));
      hour = {};
      fs::remove(paths[m]);
    }
  }
}
// Each profile writes its four hours in one pass of the simulation (an hour of scans takes
// a few minutes), then opens them one at a time.
BENCHMARK(LwrServedHour)
    ->DenseRange(0, static_cast<int>(kv::devices::profile::builtin_profiles().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writes `times` copies of `piece` after `head`, and `tail`, in large writes.
void write_repeated(const fs::path& path, const std::string& head, const std::string& piece,
                    std::size_t times, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string block;
  const std::size_t per_block = std::max<std::size_t>(1, (std::size_t{8} << 20) / piece.size());
  for (std::size_t i = 0; i < per_block; ++i) block += piece;
  for (std::size_t done = 0; done < times; done += per_block) {
    const std::size_t n = std::min(per_block, times - done);
    out.write(block.data(), static_cast<std::streamsize>(n * piece.size()));
  }
  out << tail;
}

std::string hostile_header(std::string_view mode, int end_step) {
  return "[model]\nMSR-1A\n[serialNumber]\nKVX1A000001\n[startStep]\n0\n[endStep]\n" +
         std::to_string(end_step) + "\n[totalSteps]\n1440\n[maxDistance]\n30000\n[scanMsec]\n" +
         "25\n[grouping]\n1\n[captureMode]\n" + std::string(mode) + "\n";
}

void LwrHostile(benchmark::State& state) {
  TempFolder folder;
  const fs::path path = folder.path / "hostile.lwr";
  const char* name = "";
  switch (state.range(0)) {
    case 0:
      name = "markers only";
      write_repeated(path,
                     hostile_header("GD_Capture_mode", 2) + "[scan]\n1;2;3;\n[kvEventMarkers]\n[",
                     "{},", 20'000'000, "{}]\n");
      break;
    case 1:
      name = "10,000,000 empty records";
      write_repeated(path, hostile_header("GE_Capture_mode", 0), "[scan]\n\n", 10'000'000, "");
      break;
    case 2:
      name = "one 0 token and 1,080 empty ones a frame";
      write_repeated(path, hostile_header("GD_Capture_mode", 1080),
                     "[scan]\n0;" + std::string(1080, ';') + "\n", 4000, "");
      break;
    default:
      name = "a single 300 MB line";
      write_repeated(path, "[", std::string(1'000'000, 'k'), 300, "]");
      break;
  }
  const double file_bytes = static_cast<double>(fs::file_size(path));
  Opened o;
  for (auto _ : state) {
    o = open_and_analyse(path);
    o.recording.reset();
    o.analysis.reset();
  }
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["peak_MB"] = o.peak / 1e6;
  state.counters["held_MB"] = o.held / 1e6;
  state.counters["peak_per_goal"] = o.peak / peak_goal(file_bytes);
  std::printf(
      "LwrHostile %s: file %.0f MB, %s; reading: peak %.0f MB (%.2f times the file), the "
      "recording holds %.0f MB (%.2f times the file); with its analysis: peak %.0f MB (%.2f "
      "times the file; %.2f of the goal, 4 x file + 64 MB), %.0f MB held; read in %.2f s, "
      "analysed in %.2f s\n",
      name, file_bytes / 1e6, o.error.empty() ? "opened" : ("refused: " + o.error).c_str(),
      o.read_peak / 1e6, o.read_peak / file_bytes, o.recording_held / 1e6,
      o.recording_held / file_bytes, o.peak / 1e6, o.peak / file_bytes,
      o.peak / peak_goal(file_bytes), o.held / 1e6, o.read_seconds, o.analysis_seconds);
}
BENCHMARK(LwrHostile)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LwrReadWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
