// Streaming over real loopback sockets: many clients each stream ME from the emulated device
// at the msr1a scan cycle while one client never reads. Measures the delay from each scan
// boundary to the last byte of that scan at the last reading client, and the CPU used.
// The server (the producing thread and the I/O thread) is pinned to two cores, the budget the
// delay target is set for. The reading clients stand in for other machines: they run on the
// remaining cores, so the cost of 256 receivers is not billed to the server they measure.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/command_registry.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;

void pin_to_two_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Moves the calling thread off the server's two cores; with no other core it stays where it is.
void pin_to_client_cores() {
  const auto cores = std::thread::hardware_concurrency();
  if (cores <= 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c = 2; c < cores && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
    return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

kv::devices::ScanResult full_scan(int n) {
  kv::devices::ScanResult scan;
  for (int i = 0; i < 1081; ++i) {
    scan.distances.push_back(static_cast<std::uint16_t>(500 + (i * 7 + n) % 20000));
    scan.intensities.push_back(static_cast<std::uint16_t>(1000 + i));
  }
  return scan;
}

// Counts complete replies (each ends in a blank line) per client, and for every reply
// number the time the last client completed it.
struct Readers {
  struct Client {
    LoopbackClient socket;
    std::uint64_t replies = 0;
    bool previous_lf = false;
  };

  // Registers every client with one epoll set; epoll keeps the reader's cost per wake-up
  // independent of the number of clients, so it does not crowd out the server it measures.
  void watch() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].socket.fd(), &ev);
    }
  }
  ~Readers() {
    if (epoll >= 0) ::close(epoll);
  }

  void poll_once(std::vector<Clock::time_point>& last_done) {
    epoll_event events[64];
    const int ready = ::epoll_wait(epoll, events, 64, 5);
    char buf[65536];
    for (int e = 0; e < ready; ++e) {
      auto& c = clients[events[e].data.u64];
      const auto got = ::recv(c.socket.fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0) continue;
      const auto now = Clock::now();
      // Only line feeds matter; memchr skips the bytes between them far faster than a loop
      // over every byte, which at 256 clients cost the reader more than the server's sends.
      const char* const end = buf + got;
      for (const char* p = buf; p < end;) {
        const auto* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) break;
        const bool after_lf = lf == buf ? c.previous_lf : lf[-1] == '\n';
        if (after_lf) {
          if (c.replies < last_done.size())
            last_done[c.replies] = std::max(last_done[c.replies], now);
          ++c.replies;
        }
        p = lf + 1;
      }
      c.previous_lf = buf[got - 1] == '\n';
    }
  }

  int epoll = -1;
  std::vector<Client> clients;
};

void BM_StreamMeToManyClients(benchmark::State& st) {
  if (!std::getenv("KV_BENCH_NO_PIN")) pin_to_two_cores();
  const auto client_count = static_cast<std::size_t>(st.range(0));
  const auto seconds = st.range(1);
  const auto profile = kv::devices::profile::builtin_msr1a();
  const auto cycle = profile.timing.scan_cycle;
  const auto boundaries = static_cast<std::size_t>(std::chrono::seconds(seconds) / cycle);

  for (auto _ : st) {
    IoThread io;
    auto time = std::make_shared<kv::core::SteadyTimeSource>();
    kv::devices::DeviceState flags;
    kv::devices::ScanClock scan_clock(time.get(), nullptr, profile, time->now());
    kv::devices::StreamHub hub(profile);
    auto device = std::make_shared<kv::devices::ZevaDevice>(
        profile, nullptr, kv::devices::zeva::make_default_command_registry(), time, &flags,
        &scan_clock, nullptr, &hub);
    kv::runtime::ZevaServerSettings settings;
    settings.port = 0;
    kv::network::TcpServer server(io.io(), settings, device);
    io.run([&] { server.start(); });
    const auto port = server.local_port();

    // Reply number 0 is the ME acknowledgement; scan k is reply k + 1.
    std::vector<Clock::time_point> last_done(boundaries + 1);
    Readers readers;
    readers.clients.resize(client_count);
    for (auto& c : readers.clients) {
      if (!c.socket.connect(port) || !c.socket.send("ME0000108001000\n"))
        st.SkipWithError("connect failed");
    }
    readers.watch();
    LoopbackClient stuck;
    if (!stuck.connect(port, 4096) || !stuck.send("ME0000108001000\n"))
      st.SkipWithError("connect failed");

    const auto all_have = [&](std::uint64_t n) {
      return std::all_of(readers.clients.begin(), readers.clients.end(),
                         [n](const Readers::Client& c) { return c.replies >= n; });
    };
    const auto setup_deadline = Clock::now() + std::chrono::seconds(10);
    while (!all_have(1) && Clock::now() < setup_deadline) readers.poll_once(last_done);

    std::atomic<bool> reading{true};
    std::thread reader([&] {
      if (!std::getenv("KV_BENCH_NO_PIN")) pin_to_client_cores();
      while (reading) readers.poll_once(last_done);
    });

    std::vector<Clock::time_point> boundary_at(boundaries);
    // How long handing one scan to every session takes on the producing thread.
    std::vector<double> fanout_us;
    const double cpu_before = cpu_seconds();
    const double reader_cpu_before = thread_cpu_seconds(reader);
    const auto start = Clock::now() + cycle;
    for (std::size_t k = 0; k < boundaries; ++k) {
      const auto scan = full_scan(static_cast<int>(k));
      std::this_thread::sleep_until(start + cycle * static_cast<int>(k));
      boundary_at[k] = Clock::now();
      hub.on_boundary(scan);
      fanout_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - boundary_at[k]).count());
    }
    const auto end = Clock::now();
    const double reader_cpu = thread_cpu_seconds(reader) - reader_cpu_before;
    // The server's share: the process without the thread that plays the clients.
    const double cpu_used = cpu_seconds() - cpu_before - reader_cpu;
    const auto drain_deadline = Clock::now() + std::chrono::seconds(2);
    while (!all_have(boundaries + 1) && Clock::now() < drain_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reading = false;
    reader.join();

    std::vector<double> delays_us;
    for (std::size_t k = 0; k < boundaries; ++k) {
      if (last_done[k + 1] == Clock::time_point{}) continue;
      delays_us.push_back(
          std::chrono::duration<double, std::micro>(last_done[k + 1] - boundary_at[k]).count());
    }
    std::sort(delays_us.begin(), delays_us.end());
    std::sort(fanout_us.begin(), fanout_us.end());
    const double fanout_p50 = fanout_us.empty() ? 0.0 : fanout_us[fanout_us.size() / 2];
    const auto pct = [&](double p) {
      return delays_us.empty() ? 0.0
                               : delays_us[static_cast<std::size_t>(p * (delays_us.size() - 1))];
    };
    const auto complete =
        std::count_if(readers.clients.begin(), readers.clients.end(),
                      [&](const Readers::Client& c) { return c.replies == boundaries + 1; });
    const bool stuck_dropped = stuck.wait_closed(std::chrono::milliseconds(100));

    st.SetIterationTime(std::chrono::duration<double>(end - start).count());
    st.counters["clients"] = static_cast<double>(client_count);
    st.counters["scans"] = static_cast<double>(boundaries);
    st.counters["complete_clients"] = static_cast<double>(complete);
    st.counters["p50_us"] = pct(0.50);
    st.counters["p99_us"] = pct(0.99);
    st.counters["max_us"] = pct(1.0);
    const double window = std::chrono::duration<double>(end - start).count();
    st.counters["cpu_pct_of_one_core"] = 100.0 * cpu_used / window;
    st.counters["client_cpu_pct_of_one_core"] = 100.0 * reader_cpu / window;
    st.counters["stuck_dropped"] = stuck_dropped ? 1 : 0;
    st.counters["fanout_p50_us"] = fanout_p50;
    std::printf(
        "stream ME x%zu for %llds: p50 %.0f us, p99 %.0f us (target 2000 us), hand-off p50 %.0f "
        "us, server CPU %.0f%% of one core, "
        "%zu/%zu clients got every scan, stuck client %s\n",
        client_count, static_cast<long long>(seconds), pct(0.50), pct(0.99), fanout_p50,
        100.0 * cpu_used / window, static_cast<std::size_t>(complete), client_count,
        stuck_dropped ? "dropped" : "still open");

    for (auto& c : readers.clients) c.socket.abort();
    stuck.abort();
    kv::network::testing::eventually([&] { return server.session_count() == 0; });
    io.run([&] { server.stop(); });
  }
}
BENCHMARK(BM_StreamMeToManyClients)
    ->Args({256, 10})
    ->Args({16, 3})
    ->Args({64, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
