#pragma once
// Sits in platform, below the editor that uses it: a plain timed connect needs nothing above.
//
// Whether a sensor's TCP port accepts connections at all, independently of the Zeva handshake.

#include <cstdint>
#include <string>

namespace kv::editor {

struct TcpProbeResult {
  bool reachable = false;
  // 0 when the connection was accepted; else the system's error number (ECONNREFUSED,
  // ETIMEDOUT for an expired limit), or for a failed name resolution the resolver's own
  // (negative) code.
  std::int32_t error = 0;
  // Whole milliseconds on the steady clock from the start (before name resolution) to the end.
  std::int32_t elapsed_ms = 0;
  // The resolver's message when the name resolution failed ("Name or service not known"), else
  // empty: its codes are no error numbers, so they are shown by this text.
  std::string resolve_error;
};

// The wait of a probe, as whole seconds and the remaining microseconds (1500 ms: 1 s and
// 500000 us). A negative limit waits not at all.
struct ProbeWait {
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
};
ProbeWait probe_wait(std::int64_t timeout_ms);

// Tries one TCP connection to the first IPv4 address of host:port, waiting at most about
// timeout_ms after the name resolution. Blocks the calling thread; any thread.
TcpProbeResult probe_tcp_reachable(const std::string& host, std::uint16_t port,
                                   std::int64_t timeout_ms);

// The start of the socket library that both probes call first. The sockets here need nothing
// started, so it does nothing; safe from any thread, any number of times.
void ensure_socket_library();

}  // namespace kv::editor
