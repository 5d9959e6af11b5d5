#pragma once
// Sits in network, above devices: it drives the network module's transports.
//
// The system's client of one real scanner: opens a TCP or serial transport, drains it, runs the
// handshake (protocol upgrade, VV, PP, II, probe of the scan commands), asks for an endless
// stream and hands every decoded scan to its listener; it can also reboot the scanner and move
// it to a new IP address.
//
// Threads: transport reports, replies, timers, reboot and IP changes run on the I/O thread, and
// so do the listener's calls. start and stop may be called from any thread; they run their work
// on the I/O thread and return once it is done (inline when called there). The accessors may be
// read from any thread at any time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_listener.h"
#include "kv/devices/gateway_records.h"

namespace kv::devices {

class GatewayConnection {
 public:
  // Called once with nothing on success or with the error text.
  using IpChangeCallback = std::function<void(std::optional<std::string>)>;

  static constexpr std::int64_t kDrainMs = 300;
  static constexpr std::int64_t kStepTimeoutMs = 5000;
  static constexpr std::int64_t kIpChangeTimeoutMs = 30000;
  static constexpr std::size_t kWireLogSize = 64;

  // An empty handle: every operation does nothing, every accessor returns its default.
  GatewayConnection() = default;

  // Nothing is sent and no transport exists until start. The listener may be null. The I/O
  // context must outlive the connection.
  static GatewayConnection create(asio::io_context& io, std::shared_ptr<IGatewayListener> listener);

  explicit operator bool() const { return impl_ != nullptr; }

  // Replaces the transport by a new one built from `config` and opens it; the handshake
  // follows from its reports.
  void start(GatewayConfig config);
  // Ends a pending IP change with "cancelled", sends QT when streaming, closes the transport
  // and reports NotStarted. Owners call it before they drop their last handle.
  void stop();
  // RB twice when streaming; nothing otherwise. Returns at once.
  void reboot();
  // Moves a streaming TCP scanner to a new address; the callback (when set) is called exactly
  // once. Returns at once.
  void request_ip_change(IpChangeRequest request, IpChangeCallback done);

  // The last 64 events, oldest first.
  std::vector<GatewayWireEvent> wire_log() const;
  GatewayPhase phase() const;
  // The last non-empty text given with a phase change; cleared when a stream is acknowledged.
  std::string status_text() const;
  GatewayIdentity identity() const;
  GatewayGeometry geometry() const;
  std::uint16_t scan_support() const;
  // Times the current transport entered its retry state; 0 without a transport.
  std::uint64_t transport_reconnects() const;
  // When the current transport's link came up; empty unless it is up.
  std::optional<std::int64_t> transport_connected_since() const;
  // Connection attempts of the current transport since its last successful connect, and its
  // attempt budget (0: unlimited); both 0 without a transport.
  std::uint32_t transport_attempts() const;
  std::uint32_t transport_attempt_budget() const;
  // Milliseconds from the last connect to the stream acknowledgement, 0..65535.
  std::int32_t handshake_ms() const;
  // The host the connection talks to now (the new one once an IP change's echo is confirmed).
  std::string host() const;
  // The window of the last scan request sent; nothing before the first.
  std::optional<RequestedWindow> requested_window() const;

  class Impl;

 private:
  explicit GatewayConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::devices
