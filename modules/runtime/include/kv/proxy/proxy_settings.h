#pragma once

// Where the proxy's upstream scanner is. The field names are also the keys of the editor's
// proxy settings file.

#include <cstdint>
#include <string>

#include "kv/network/transport_kind.h"

namespace kv::proxy {

struct ProxySettings {
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string serial_port;
  std::int32_t baud_rate = 115200;
  std::int64_t connect_timeout_ms = 3000;
  std::int32_t attempt_budget = 0;  // 0: unlimited
  bool auto_reconnect = true;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

}  // namespace kv::proxy
