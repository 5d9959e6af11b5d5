#pragma once
// The emulated scanner's network presence: the TCP server behind a swappable request handler,
// and the reboot that a confirmed RB plays (Running -> Offline for the shutdown grace ->
// Booting with the boot banner -> Running).
//
// Threads: phase changes, settings changes and target swaps happen on the thread that runs
// the I/O context. set_target_handler, apply_settings and the destructor queue their work
// there and wait for it; status may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "kv/core/result.h"
#include "kv/devices/device_state.h"
#include "kv/network/request_handler.h"
#include "kv/network/tcp_server.h"
#include "kv/runtime/zeva_server_settings.h"

namespace kv::runtime {

enum class ServerPhase : std::uint8_t { Running = 0, Offline = 1, Booting = 2 };

struct ServerStatus {
  std::uint64_t sessions = 0;
  // host:port; the bound port while listening, the configured one otherwise.
  std::string endpoint;
  bool listening = false;
  ServerPhase phase = ServerPhase::Running;
  // Steady-clock nanoseconds at which Offline or Booting ends; 0 while Running.
  std::int64_t phase_deadline_ns = 0;
};

class ZevaServer {
 public:
  struct Config {
    // Must outlive the server.
    asio::io_context& io;
    // Serves clients whenever no other target is installed (the emulated device).
    std::shared_ptr<kv::network::IRequestHandler> target;
    ZevaServerSettings settings;
    // Where a confirmed RB raises the reboot request; null disables the reboot.
    kv::devices::DeviceControlFlags* control = nullptr;
    // From the device profile when the server is made; later profile changes do not apply.
    std::int64_t shutdown_grace_ms = 3000;
    std::int64_t boot_banner_delay_ms = 2000;
  };

  // Binds nothing yet; starts polling for a reboot request every 50 ms when control is set.
  explicit ZevaServer(Config config);
  // Stops listening, closes every session and waits for the I/O thread to let go of the
  // server; when no thread runs the I/O context any more, tears down on the calling thread.
  ~ZevaServer();

  ZevaServer(ZevaServer&& other) noexcept;
  ZevaServer& operator=(ZevaServer&& other) noexcept;
  ZevaServer(const ZevaServer&) = delete;
  ZevaServer& operator=(const ZevaServer&) = delete;

  // Starts listening unless already listening; throws what the TCP server throws.
  void start();
  kv::network::TcpServer& tcp_server();
  ServerStatus status() const;
  // The text of the last failed rebind after a reboot; empty after a successful one.
  // Read on the I/O thread.
  const std::string& last_error() const;

  // Installs the handler for sessions opened from now on (empty: the default target again).
  void set_target_handler(std::shared_ptr<kv::network::IRequestHandler> handler);
  // Refused (code 1) while clients are connected. A new host or port rebinds (code 3 with
  // the error when that fails); other fields apply to sessions created from now on.
  kv::core::Result<void> apply_settings(ZevaServerSettings settings);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::runtime
