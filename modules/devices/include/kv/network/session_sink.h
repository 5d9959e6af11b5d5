#pragma once

// Sits in devices, below the network module: the emulated device answers through it.
//
// The way back to one connected client.

#include <vector>

namespace kv::network {

class ISessionSink {
 public:
  virtual ~ISessionSink() = default;

  // Queues bytes for the client; an empty vector is ignored. Callable from any thread and
  // returns at once: the queuing itself runs on the session's I/O thread.
  virtual void send(std::vector<char> bytes) = 0;

  // Asks the session's I/O thread to close the session. Callable from any thread.
  virtual void close() = 0;
};

}  // namespace kv::network
