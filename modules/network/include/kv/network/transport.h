#pragma once
// The link to a real scanner as its owners (the gateway connection, the proxy relay) see it:
// ITransport, which they call, and ITransportHandler, which they implement. Both transports
// (TcpClient, SerialClient) run on the I/O thread, deliver whole LF-terminated lines, queue
// writes up to a bound and reconnect by themselves with a backoff until an attempt budget is
// spent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::network {

enum class TransportState : std::uint8_t {
  Disconnected = 0,  // not open, or closed by the owner
  Connecting = 1,    // an attempt is under way
  Connected = 2,     // the link is up; reads run and queued writes are sent
  Reconnecting = 3,  // an attempt failed; the next one waits on the backoff timer
  Failed = 4,        // gave up; nothing runs until open is called again
};

// The text a write that would pass the write queue's bound is reported with. While the link
// is up the peer has stopped taking bytes: the link is dropped and the text is the failure's
// (Reconnecting, or Failed when the budget is spent). Otherwise the state stays and is
// reported again with this text. Either way the write is dropped.
inline constexpr std::string_view kWriteQueueFullText = "write: queue full";

class ITransportHandler {
 public:
  virtual ~ITransportHandler() = default;
  // Every state change, and a repeat of the state with a new text. Called on the I/O thread.
  virtual void on_state(TransportState state, std::string_view text) = 0;
  // Exactly one received line, its LF included; the view is valid only during the call.
  virtual void on_data(std::string_view line) = 0;
  // A write has completed and left the queue empty: write_room is back at the whole bound.
  // Called on the I/O thread; an owner that holds bytes back for want of room sends them now.
  virtual void on_drained() {}
};

class ITransport {
 public:
  // Closes the transport on the I/O thread; never waits.
  virtual ~ITransport() = default;
  // Starts connecting (again after Failed). Runs at once on the I/O thread, else queued there.
  virtual void open() = 0;
  // Stops every attempt and drops the link; reports Disconnected.
  virtual void close() = 0;
  // Queues the bytes; they are sent once the link is up. Empty vectors are dropped.
  virtual void write(std::vector<char> bytes) = 0;
  // How many more bytes the queue takes before its bound; a larger write is refused. Any
  // thread; on the I/O thread it already counts every write made there.
  virtual std::size_t write_room() const = 0;
  // Connection attempts since the last successful connect. Any thread.
  virtual std::uint32_t attempts() const = 0;
  // The configured attempt budget (0 or less: unlimited). Any thread.
  virtual std::int32_t attempt_budget() const = 0;
  // Times the transport entered Reconnecting since it was built. Any thread.
  virtual std::uint64_t reconnects() const = 0;
  // Steady-clock nanoseconds at which the link last came up; empty unless Connected.
  virtual std::optional<std::int64_t> connected_since() const = 0;
};

}  // namespace kv::network
