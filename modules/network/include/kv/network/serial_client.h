#pragma once
// The serial transport to a real scanner (in practice a USB serial adapter): opens and
// configures the port (8 data bits, no parity, one stop bit, no flow control), purges what the
// driver held from before, then behaves as the TCP client does (transport.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/io_context.hpp>

#include "kv/network/detail/link_transport.h"
#include "kv/network/transport.h"

namespace kv::network {

struct SerialClientSettings {
  std::string serial_port;                // a device path, or a name under /dev ("ttyUSB0")
  std::int32_t baud_rate = 115200;        // line speed in bits per second
  std::size_t max_line_bytes = 16384;     // longest receivable line, LF included
  std::int64_t initial_backoff_ms = 250;  // first retry delay; restored by every open
  std::int64_t max_backoff_ms = 10000;    // upper bound of the retry delay
  double backoff_multiplier = 2.0;        // applied to the delay after each retry
  bool auto_reconnect = true;             // false: the first failure ends in Failed
  std::int32_t attempt_budget = 5;        // 0 or less: unlimited
  // Bound of the bytes waiting to be sent; a write that would pass it is dropped and reported
  // with kWriteQueueFullText.
  std::size_t max_write_queue_bytes = 1048576;
};

class SerialClient final : public detail::LinkTransport {
 public:
  // The port is not opened until open. The I/O context must outlive every pending
  // operation of the client; the handler is kept for as long.
  SerialClient(asio::io_context& io, SerialClientSettings settings,
               std::shared_ptr<ITransportHandler> handler);

  class Impl;
};

// operation + ": " + the error's own message ("open: No such file or directory").
std::string describe_error(std::string_view operation, const std::error_code& ec);

// The path a port name is opened at: a name with a slash is a path and stays as it is; a bare
// name ("ttyUSB0") is looked up under /dev; an empty name stays empty.
std::string serial_device_path(std::string_view port);

}  // namespace kv::network
