// How many emulated scanners one core serves: N kv_headless --device-name msr1a (40 scans a
// second) share one pinned core, each in its default room or in a scenario of 1 000 walls, each
// with one client streaming every scan (MD), for a window of 20 s. A scan is missed when the
// time stamps of a client's consecutive frames lie more than one and a half cycles apart (each
// boundary in between counts). N grows from 1 until an N misses a scan; the figure is the
// largest N before it, printed with each instance's share of the core at every N, beside the
// share of the core one instance takes on its own without a client.
//
// Run by hand, never in the test suite (it takes minutes, and a shared machine moves it), from
// the release tree with the benchmark itself on another core than the servers:
//   taskset -c 6 build/bin/kv_bench_sensors_per_core
// Environment: KV_SENSORS_CORE, the core the servers share (default 7); KV_SENSORS_SECONDS, the
// window (default 20); KV_SENSORS_FROM and KV_SENSORS_TO, the counts tried (default 1 to 16);
// KV_SENSORS_SCENES, "room", "1k" or both comma-separated (default both). Other work on the
// machine's other cores still shares caches and memory with the servers: repeat a run and say
// how far the figures moved.
//
// Counters: largest_n (no scan missed at it, nor at any smaller N tried), missed_at_next (the
// scans missed at the first N that missed), of_them_in_stalls (how many of those a client
// missed between two frames read around a stall of the core: the probe below woken more than
// half a turn late), cpu_share_per_instance (the mean share of the core
// of one instance at largest_n), idle_cpu_share (one instance without a client). Each N's line
// also says how busy the core was and how much of that was other work than the servers': other
// processes that land on the core (a build that is not kept off it) delay the servers' threads
// by milliseconds, and a scan missed then is the machine's, not the servers'. It says too how
// late a probe thread on the core, at the servers' timing priority, was woken at worst: past a
// turn (25 ms) every server on the core can lose that boundary, whatever it costs itself.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../apps/kv_headless/tests/loopback_client.h"
#include "../apps/kv_headless/tests/program_runner.h"
#include "kv/platform/process.h"
#include "process_stats.h"
#include "raycast_test_support.h"

namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;
using Clock = std::chrono::steady_clock;

constexpr double kCycleMs = 25.0;  // msr1a's scan cycle

std::string program_path() {
  const auto self = kv::platform::executable_path();
  return self ? (self->parent_path() / "kv_headless").string() : "kv_headless";
}

long env_or(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != nullptr && *end == '\0' ? value : fallback;
}

bool scene_wanted(const std::string& name) {
  const char* text = std::getenv("KV_SENSORS_SCENES");
  if (text == nullptr || *text == '\0') return true;
  const std::string list = std::string(",") + text + ",";
  return list.find("," + name + ",") != std::string::npos;
}

// The raycast bench's reference room of 1 000 segments as a scenario for msr1a, its rotor at
// the profile's 2400 rpm (a scenario's own default is 600).
std::string write_scenario() {
  const std::string path = "/tmp/kv_sensors_per_core_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << R"({"sensor": {"profile": "msr1a"}, "motor": {"setpoint_rpm": 2400}, "scene": {"walls": [)";
  bool first = true;
  char number[64];
  const auto xy = [&](kv::core::Vec2 p) {
    std::snprintf(number, sizeof number, "[%.9g, %.9g]", static_cast<double>(p.x),
                  static_cast<double>(p.y));
    return std::string(number);
  };
  for (const auto& s : kv::simulation::testing::reference_room(1000)) {
    out << (first ? "" : ",") << R"({"a": )" << xy(s.a) << R"(, "b": )" << xy(s.b) << "}";
    first = false;
  }
  out << "]}}";
  return path;
}

// One kv_headless on the shared core, its port and its client.
struct Instance {
  std::uint16_t port = 0;
  std::unique_ptr<ProgramRun> run;
  std::unique_ptr<TcpClient> client;
  std::string pending;                      // received, not yet a whole frame
  std::vector<std::uint32_t> stamps;        // of the frames in the window, milliseconds (24 bits)
  std::vector<Clock::time_point> arrivals;  // when each of those frames was read
  double cpu_before = 0.0;
  double cpu_share = 0.0;
};

std::unique_ptr<ProgramRun> start_server(std::uint16_t port, const std::string& scenario,
                                         long core) {
  std::vector<std::string> args = {
      "-c",     std::to_string(core), program_path(), "--host", "127.0.0.1",
      "--port", std::to_string(port), "--log-level",  "warn"};
  if (scenario.empty()) {
    args.insert(args.end(), {"--device-name", "msr1a"});
  } else {
    args.insert(args.end(), {"--scenario", scenario});
  }
  return std::make_unique<ProgramRun>("/usr/bin/taskset", args);
}

// Whether the server on `port` took a connection within a minute (it logs warnings alone, so
// it is asked rather than read).
bool listening(std::uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (TcpClient(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Takes every whole frame out of what a client received and keeps the scans' time stamps.
void take_frames(Instance& in, bool counting, Clock::time_point read_at) {
  for (;;) {
    const auto end = in.pending.find("\n\n");
    if (end == std::string::npos) return;
    const std::string frame = in.pending.substr(0, end + 1);
    in.pending.erase(0, end + 2);
    // Echo line, status "99" with its check, then the four characters of the time stamp.
    const auto status = frame.find('\n');
    if (!counting || status == std::string::npos || frame.compare(status + 1, 2, "99") != 0) {
      continue;
    }
    const auto stamp = frame.find('\n', status + 1);
    if (stamp == std::string::npos || frame.size() < stamp + 5) continue;
    std::uint32_t ms = 0;
    for (std::size_t i = 1; i <= 4; ++i) {
      ms = (ms << 6) | static_cast<std::uint32_t>((frame[stamp + i] - 0x30) & 0x3F);
    }
    in.stamps.push_back(ms);
    in.arrivals.push_back(read_at);
  }
}

// Reads every client until `until`; frames are counted from `counting_from` on.
void read_clients(std::vector<Instance>& all, Clock::time_point counting_from,
                  Clock::time_point until) {
  std::vector<pollfd> fds;
  for (const auto& in : all) fds.push_back({in.client->fd(), POLLIN, 0});
  char buffer[1 << 16];
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    const auto read_at = Clock::now();
    const bool counting = read_at >= counting_from;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const auto n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) continue;
      all[i].pending.append(buffer, static_cast<std::size_t>(n));
      take_frames(all[i], counting, read_at);
    }
  }
}

// A span in which a probe on the servers' core was kept from running.
struct Stall {
  Clock::time_point from;
  Clock::time_point to;
};

struct Misses {
  std::uint64_t all = 0;
  std::uint64_t in_stalls = 0;  // in a gap that overlaps a stall of the core
};

// Boundaries skipped between a client's consecutive frames, and how many of them lie between
// two frames that were read around a stall of the core.
Misses missed_scans(const Instance& in, const std::vector<Stall>& stalls) {
  Misses misses;
  for (std::size_t i = 1; i < in.stamps.size(); ++i) {
    const double gap = static_cast<double>((in.stamps[i] - in.stamps[i - 1]) & 0xFFFFFFU);
    if (gap <= 1.5 * kCycleMs) continue;
    const auto missed = static_cast<std::uint64_t>(gap / kCycleMs + 0.5) - 1;
    misses.all += missed;
    const bool stalled = std::any_of(stalls.begin(), stalls.end(), [&](const Stall& s) {
      return s.from <= in.arrivals[i] && s.to >= in.arrivals[i - 1];
    });
    if (stalled) misses.in_stalls += missed;
  }
  return misses;
}

// A thread on the servers' core, at the priority their timing threads ask for, that sleeps
// two milliseconds at a time and keeps the longest it was woken late: a stall the core itself
// went through (on a virtual machine a core that goes idle may be given back late by the host),
// which costs any server a scan once it outlasts a turn of 25 ms. Wake-ups later than half a
// turn are kept as stalls, to tell which missed scans fell in one.
class StallProbe {
 public:
  explicit StallProbe(long core) {
    thread_ = std::thread([this, core] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(static_cast<int>(core), &set);
      ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
      while (!stop_.load()) {
        const auto want = Clock::now() + std::chrono::milliseconds(2);
        std::this_thread::sleep_until(want);
        const auto woke = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(woke - want).count();
        if (!counting_.load()) continue;
        longest_ = std::max(longest_.load(), late);
        if (late > kCycleMs / 2) {
          const std::lock_guard lock(mutex_);
          stalls_.push_back({want, woke});
        }
      }
    });
  }
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  void count(bool on) { counting_ = on; }
  double longest_ms() const { return longest_.load(); }
  std::vector<Stall> stalls() const {
    const std::lock_guard lock(mutex_);
    return stalls_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> counting_{false};
  std::atomic<double> longest_{0.0};
  mutable std::mutex mutex_;
  std::vector<Stall> stalls_;
  std::thread thread_;
};

struct Round {
  bool started = false;
  std::uint64_t missed = 0;
  std::uint64_t missed_in_stalls = 0;
  std::uint64_t frames = 0;
  std::vector<double> cpu_shares;
  double core_busy = 0.0;  // the whole core's busy share in the window, the servers' included
  double stall_ms = 0.0;   // the longest a probe thread on the core was woken late
};

// N servers on the core, each with one MD client, measured over the window after a settling
// second or two.
Round run_round(std::size_t n, const std::string& scenario, long core, double seconds) {
  Round round;
  std::vector<Instance> all(n);
  for (auto& in : all) {
    in.port = free_loopback_port();
    in.run = start_server(in.port, scenario, core);
  }
  for (auto& in : all) {
    if (!listening(in.port)) return round;
  }
  for (auto& in : all) {
    in.client = std::make_unique<TcpClient>(in.port);
    if (!in.client->connected()) return round;
    in.client->send("MD0000108001000\n");
  }
  const auto settle = Clock::now() + std::chrono::seconds(2);
  read_clients(all, settle, settle);
  for (auto& in : all) in.cpu_before = kv::bench::cpu_seconds(in.run->pid());
  const kv::bench::CoreTimes core_before = kv::bench::core_times(core);
  StallProbe probe(core);
  probe.count(true);
  const auto from = Clock::now();
  const auto until =
      from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  read_clients(all, from, until);
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  round.core_busy = kv::bench::core_busy_share(core_before, kv::bench::core_times(core));
  probe.count(false);
  round.stall_ms = probe.longest_ms();
  const std::vector<Stall> stalls = probe.stalls();
  for (auto& in : all) {
    round.cpu_shares.push_back((kv::bench::cpu_seconds(in.run->pid()) - in.cpu_before) / wall);
    const Misses misses = missed_scans(in, stalls);
    round.missed += misses.all;
    round.missed_in_stalls += misses.in_stalls;
    round.frames += in.stamps.size();
    // A client that got nearly nothing missed the rest.
    const auto expected = static_cast<std::uint64_t>(seconds * 1000.0 / kCycleMs);
    if (in.stamps.size() + 2 < expected / 2) round.missed += expected - in.stamps.size();
  }
  round.started = true;
  for (auto& in : all) in.client.reset();
  for (auto& in : all) in.run->send_signal(SIGTERM);
  for (auto& in : all) in.run->wait_exit();
  return round;
}

// One server on the core with no client at all.
double idle_share(const std::string& scenario, long core, double seconds) {
  const std::uint16_t port = free_loopback_port();
  const auto run = start_server(port, scenario, core);
  if (!listening(port)) return -1.0;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double before = kv::bench::cpu_seconds(run->pid());
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  const double share = (kv::bench::cpu_seconds(run->pid()) - before) / wall;
  run->send_signal(SIGTERM);
  run->wait_exit();
  return share;
}

void BM_SensorsPerCore(benchmark::State& state) {
  const bool room = state.range(0) == 0;
  const std::string name = room ? "room" : "1k";
  if (!scene_wanted(name)) {
    state.SkipWithError("not among KV_SENSORS_SCENES");
    for (auto _ : state) {
    }
    return;
  }
  const long core = env_or("KV_SENSORS_CORE", 7);
  const double seconds = static_cast<double>(env_or("KV_SENSORS_SECONDS", 20));
  const auto from_n = static_cast<std::size_t>(std::max(1L, env_or("KV_SENSORS_FROM", 1)));
  const auto to_n = static_cast<std::size_t>(std::max(1L, env_or("KV_SENSORS_TO", 16)));
  const std::string scenario = room ? std::string() : write_scenario();
  for (auto _ : state) {
    std::size_t largest = 0;
    std::uint64_t missed_next = 0;
    std::uint64_t missed_next_in_stalls = 0;
    double share_at_largest = 0.0;
    const double idle = idle_share(scenario, core, seconds);
    std::printf("%s: one idle instance %.1f %% of core %ld\n", name.c_str(), 100.0 * idle, core);
    for (std::size_t n = from_n; n <= to_n; ++n) {
      const Round round = run_round(n, scenario, core, seconds);
      if (!round.started) {
        state.SkipWithError("kv_headless did not start or take its client");
        break;
      }
      std::string shares;
      double sum = 0.0;
      for (const double s : round.cpu_shares) {
        char text[16];
        std::snprintf(text, sizeof text, " %.1f", 100.0 * s);
        shares += text;
        sum += s;
      }
      std::printf(
          "%s: N=%zu missed %llu of %llu frames (%llu of them in a stall of the core over half a "
          "turn); %% of the core each:%s (sum %.1f; the core was %.1f %% busy, %.1f %% of it "
          "other work; a probe on it was woken up to %.1f ms late)\n",
          name.c_str(), n, static_cast<unsigned long long>(round.missed),
          static_cast<unsigned long long>(round.frames),
          static_cast<unsigned long long>(round.missed_in_stalls), shares.c_str(), 100.0 * sum,
          100.0 * round.core_busy, std::max(0.0, 100.0 * (round.core_busy - sum)), round.stall_ms);
      std::fflush(stdout);
      if (round.missed > 0) {
        missed_next = round.missed;
        missed_next_in_stalls = round.missed_in_stalls;
        break;
      }
      largest = n;
      share_at_largest = sum / static_cast<double>(n);
    }
    state.counters["largest_n"] = static_cast<double>(largest);
    state.counters["missed_at_next"] = static_cast<double>(missed_next);
    state.counters["of_them_in_stalls"] = static_cast<double>(missed_next_in_stalls);
    state.counters["cpu_share_per_instance"] = share_at_largest;
    state.counters["idle_cpu_share"] = idle;
  }
  if (!scenario.empty()) std::remove(scenario.c_str());
  state.SetLabel(room ? "msr1a, default room" : "msr1a, 1k reference room");
}
BENCHMARK(BM_SensorsPerCore)
    ->Arg(0)
    ->Arg(1000)
    ->ArgName("segments")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
