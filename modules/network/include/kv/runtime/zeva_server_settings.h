#pragma once
// Sits in network, below the runtime: the TCP server reads it as well as the server's lifecycle.
//
// The emulated server's network settings.

#include <cstdint>
#include <string>

namespace kv::runtime {

struct ZevaServerSettings {
  // Numeric IPv4 or IPv6 address text; no name lookup is done.
  std::string host = "127.0.0.1";
  // 0 lets the system choose a free port.
  std::uint16_t port = 10940;
  // Longest request line a client may send before its session is closed.
  std::uint64_t max_frame_bytes = 8192;
  // Most unsent bytes one session may hold; a client that lets it overflow is closed.
  std::uint64_t max_write_queue_bytes = 1048576;
  // Logs every frame received and every reply queued.
  bool wire_trace = false;
  // How many following ports to try when the configured one is in use (no settings key).
  std::uint16_t port_fallback_count = 0;

  friend bool operator==(const ZevaServerSettings&, const ZevaServerSettings&) = default;
};

}  // namespace kv::runtime
