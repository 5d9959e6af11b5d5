#pragma once
// Test support for the live-link services: a pipeline on its own I/O thread that the gateway
// module attaches to, waiting helpers, and a clock for the pipeline.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/gateway_module.h"
#include "kv/runtime/pipeline.h"
#include "loopback_client.h"
#include "program_runner.h"

namespace kv::editor::testing {

// Polls until the condition holds or the limit passes; the limit is generous for a busy machine.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A pipeline over the built-in profile, run by its own I/O thread; the gateway module
// outlives it.
struct GatewayRig {
  kv::network::testing::IoThread io_thread;
  kv::runtime::modules::GatewayModule gateway;
  std::unique_ptr<kv::runtime::Pipeline> pipeline;

  GatewayRig() {
    kv::runtime::Pipeline::Config config(io_thread.io());
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    pipeline = std::make_unique<kv::runtime::Pipeline>(std::move(config));
  }
  ~GatewayRig() {
    pipeline->detach_module();
    pipeline.reset();
    io_thread.stop();
  }
  bool attach() { return pipeline->attach_module(gateway).ok(); }
};

// A configuration that reaches the fake scanner with the shortest handshake.
inline kv::devices::GatewayConfig quick_config(const kv::network::testing::FakeScanner& scanner) {
  kv::devices::GatewayConfig config;
  config.host = scanner.host();
  config.port = scanner.port();
  config.prelude_qt = false;
  config.prelude_zeva2 = false;
  config.prelude_probe = false;
  return config;
}

inline std::size_t count_lines(const kv::network::testing::FakeScanner& scanner,
                               std::string_view line) {
  std::size_t n = 0;
  for (const auto& l : scanner.lines()) n += l == line ? 1 : 0;
  return n;
}

// The emulated scanner as its own program on a free loopback port, up and listening.
struct HeadlessScanner {
  std::uint16_t port = kv::headless::testing::free_loopback_port();
  kv::headless::testing::ProgramRun run{
      {"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)}};
  bool ready() { return run.wait_for_output("TcpServer listening on "); }
};

// One request to a scanner and its whole reply (up to the blank line).
inline std::string ask(std::uint16_t port, std::string_view request) {
  kv::network::testing::LoopbackClient client;
  if (!client.connect(port) || !client.send(request)) return {};
  return client.read_until("\n\n");
}

}  // namespace kv::editor::testing
