// kv_editor as a whole program, without a window: time from launch to the first accepted client
// connection, and from SIGTERM to the process's exit (settings saved, every thread joined).
// Our own target for both is under 1 s with the default scene.
//
// The program is the kv_editor beside this benchmark; each run has its own application-data
// folder, so no settings of a previous run are read.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "../apps/kv_headless/tests/loopback_client.h"
#include "../apps/kv_headless/tests/program_runner.h"
#include "kv/platform/process.h"

namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;
using Clock = std::chrono::steady_clock;

std::string program_path() {
  const auto self = kv::platform::executable_path();
  return self ? (self->parent_path() / "kv_editor").string() : "kv_editor";
}

// A fresh application-data folder for one run, removed afterwards.
class AppDataFolder {
 public:
  AppDataFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv-editor-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", path_.c_str(), 1);
  }
  ~AppDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  AppDataFolder(const AppDataFolder&) = delete;
  AppDataFolder& operator=(const AppDataFolder&) = delete;

 private:
  std::string path_;
};

// Connects until the editor accepts; false after 30 s.
bool connect_when_ready(std::uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (TcpClient(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void BM_StartToFirstAcceptedConnection(benchmark::State& state) {
  for (auto _ : state) {
    AppDataFolder folder;
    const std::uint16_t port = free_loopback_port();
    const auto start = Clock::now();
    ProgramRun run(program_path(), {"--host", "127.0.0.1", "--port", std::to_string(port)});
    if (!connect_when_ready(port)) {
      state.SkipWithError("kv_editor did not accept a connection");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    run.send_signal(SIGTERM);
    run.wait_exit();
  }
}
BENCHMARK(BM_StartToFirstAcceptedConnection)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_SigtermToExit(benchmark::State& state) {
  for (auto _ : state) {
    AppDataFolder folder;
    const std::uint16_t port = free_loopback_port();
    ProgramRun run(program_path(), {"--host", "127.0.0.1", "--port", std::to_string(port)});
    if (!connect_when_ready(port) || !run.wait_for_output("] Ready\n")) {
      state.SkipWithError("kv_editor did not start");
      return;
    }
    // Let the pipeline stream for a moment, as it does in use.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    run.send_signal(SIGTERM);
    if (run.wait_exit() != 0) {
      state.SkipWithError("kv_editor did not exit cleanly");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_SigtermToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
