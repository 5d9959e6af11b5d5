// kv_headless as a whole program: time from launch to an open port, and what the running
// server costs in CPU and memory while clients are connected to it.
//
// The program is the kv_headless beside this benchmark. Each client turns the laser on and asks
// for an endless ME stream of a 1,000-wall scenario; a drain thread reads every socket so that
// no client falls behind. The CPU figure is the server's share of one core while it streams.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../apps/kv_headless/tests/loopback_client.h"
#include "../apps/kv_headless/tests/program_runner.h"
#include "kv/platform/process.h"
#include "process_stats.h"

namespace {

using kv::bench::cpu_seconds;
using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;

std::string program_path() {
  const auto self = kv::platform::executable_path();
  return self ? (self->parent_path() / "kv_headless").string() : "kv_headless";
}

// A scenario of `walls` short walls on a grid, listening on `port` of 127.0.0.1.
std::string write_scenario(int walls, std::uint16_t port) {
  const std::string path = "/tmp/kv_headless_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << R"({"sensor": {"profile": "msr1a"}, "network": {"host": "127.0.0.1", "port": )" << port
      << R"(}, "scene": {"walls": [)";
  for (int i = 0; i < walls; ++i) {
    const int x = i % 40 - 20;
    const int y = i / 40 - 12;
    out << (i ? "," : "") << "{\"a\": [" << x << ", " << y << "], \"b\": [" << x << ".5, " << y
        << "]}";
  }
  out << "]}}";
  return path;
}

double resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0.0;
}

void BM_StartupToListening(benchmark::State& state) {
  const std::string program = program_path();
  for (auto _ : state) {
    const auto port = std::to_string(free_loopback_port());
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run(program, {"--host", "127.0.0.1", "--port", port});
    if (!run.wait_for_output("TcpServer listening on ")) {
      state.SkipWithError("kv_headless did not start listening");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    run.send_signal(SIGTERM);
    run.wait_exit();
  }
}
BENCHMARK(BM_StartupToListening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ServerLoadWithClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const std::uint16_t port = free_loopback_port();
  const std::string scenario = write_scenario(1000, port);
  ProgramRun run(program_path(), {"--scenario", scenario});
  if (!run.wait_for_output("TcpServer listening on ")) {
    state.SkipWithError("kv_headless did not start listening");
    return;
  }
  std::vector<std::unique_ptr<TcpClient>> connected;
  for (int i = 0; i < clients; ++i) {
    connected.push_back(std::make_unique<TcpClient>(port));
    connected.back()->send("BM\n");
    connected.back()->read_reply();
    connected.back()->send("ME0000108001000\n");
  }
  std::atomic<bool> draining{true};
  std::atomic<std::uint64_t> received{0};
  std::thread drain([&] {
    std::vector<pollfd> fds;
    for (const auto& c : connected) fds.push_back({c->fd(), POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    while (draining.load()) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (auto& p : fds) {
        if ((p.revents & POLLIN) == 0) continue;
        const auto n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) received += static_cast<std::uint64_t>(n);
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  received = 0;
  double cpu = 0.0;
  double wall = 0.0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(run.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpu_seconds(run.pid()) - cpu_before;
  }
  state.counters["server_cpu_cores"] = wall > 0 ? cpu / wall : 0.0;
  state.counters["server_rss_kib"] = resident_kib(run.pid());
  state.counters["client_mib_per_s"] =
      wall > 0 ? static_cast<double>(received.load()) / wall / (1024.0 * 1024.0) : 0.0;
  state.SetLabel("target: under 1 core at 256 streaming clients");
  draining = false;
  drain.join();
  connected.clear();
  run.send_signal(SIGTERM);
  run.wait_exit();
  std::remove(scenario.c_str());
}
BENCHMARK(BM_ServerLoadWithClients)
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
