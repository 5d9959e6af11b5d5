#pragma once
// How the proxy reaches the real scanner it relays to (the upstream).

#include <cstdint>
#include <string>

#include "kv/network/transport_kind.h"

namespace kv::proxy {

struct ProxySettings {
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string serial_port;
  std::uint32_t baud_rate = 115200;
  // One upstream TCP connection attempt, in milliseconds.
  std::int64_t connect_timeout_ms = 3000;
  // Attempts before the upstream transport gives up; 0: no limit.
  std::int32_t attempt_budget = 0;
  bool auto_reconnect = true;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

}  // namespace kv::proxy
