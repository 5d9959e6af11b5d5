#pragma once
// The TCP transport to a real scanner: resolves the host, connects with a time limit, reads
// LF-terminated lines, queues writes, and reconnects with backoff until the attempt budget is
// spent. See transport.h for what owners can rely on.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/io_context.hpp>

#include "kv/network/detail/link_transport.h"
#include "kv/network/transport.h"

namespace kv::network {

struct TcpClientSettings {
  std::string host;                        // host name or address text
  std::uint16_t port = 10940;              // TCP port
  std::size_t max_line_bytes = 16384;      // longest receivable line, LF included
  std::int64_t initial_backoff_ms = 250;   // first retry delay; restored by every connect
  std::int64_t max_backoff_ms = 10000;     // upper bound of the retry delay
  double backoff_multiplier = 2.0;         // applied to the delay after each retry
  bool auto_reconnect = true;              // false: the first failure ends in Failed
  std::int64_t connect_timeout_ms = 3000;  // 0 or less: the system's own connect time-out
  std::int32_t attempt_budget = 5;         // 0 or less: unlimited
  // Bound of the bytes waiting to be sent; a write that would pass it is dropped and reported
  // with kWriteQueueFullText.
  std::size_t max_write_queue_bytes = 1048576;
};

class TcpClient final : public detail::LinkTransport {
 public:
  // Nothing is resolved or connected until open. The I/O context must outlive every pending
  // operation of the client; the handler is kept for as long.
  TcpClient(asio::io_context& io, TcpClientSettings settings,
            std::shared_ptr<ITransportHandler> handler);

  class Impl;
};

// operation + ": " + a short text for a socket or name-resolution error ("connect: connection
// refused", "read: error 2" for the end of the stream, "read: error 3" for an over-long line).
std::string describe_socket_error(std::string_view operation, const std::error_code& ec);

}  // namespace kv::network
