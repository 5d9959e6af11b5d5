#pragma once

// Sits in devices, below the network module: the device's stream hub sends through it.
//
// A way back to a client that can queue bytes shared with other clients. One stream frame
// goes to every session whose stream asked for the same thing; handing each of them the same
// buffer spares a copy and an allocation per session per scan.

#include <cstdint>
#include <memory>
#include <vector>

#include "kv/network/session_sink.h"

namespace kv::network {

using SharedBytes = std::shared_ptr<const std::vector<char>>;

class ISharedBytesSink {
 public:
  virtual ~ISharedBytesSink() = default;

  // As ISessionSink::send; the bytes must not change after the call. Null or empty is ignored.
  virtual void send_shared(SharedBytes bytes) = 0;

  // The handler numbers every stream it runs for the client (never 0, never twice) and names
  // the current one here (0: none) when a request starts, replaces or ends it, before the
  // reply to that request is queued. A frame sent for a stream that is no longer the current
  // one when the frame reaches the queue is dropped: frames are handed over from other
  // threads and may reach the queue after the reply that ended their stream, which the
  // client reads as "no frame of that stream follows". A sink that queues what it is given
  // before the call returns needs neither: its caller orders the calls.
  virtual void set_stream(std::uint64_t /*stream*/) {}
  virtual void send_stream_frame(SharedBytes bytes, std::uint64_t /*stream*/) {
    send_shared(std::move(bytes));
  }
};

// Shares the bytes with a sink that can take them that way, gives any other sink a copy.
inline void send_shared(ISessionSink& sink, const SharedBytes& bytes) {
  if (!bytes || bytes->empty()) return;
  if (auto* shared = dynamic_cast<ISharedBytesSink*>(&sink)) {
    shared->send_shared(bytes);
  } else {
    sink.send(*bytes);
  }
}

// As send_shared, for a frame of the client's stream `stream` (see ISharedBytesSink).
inline void send_stream_frame(ISessionSink& sink, const SharedBytes& bytes, std::uint64_t stream) {
  if (!bytes || bytes->empty()) return;
  if (auto* shared = dynamic_cast<ISharedBytesSink*>(&sink)) {
    shared->send_stream_frame(bytes, stream);
  } else {
    sink.send(*bytes);
  }
}

inline void set_stream(ISessionSink& sink, std::uint64_t stream) {
  if (auto* shared = dynamic_cast<ISharedBytesSink*>(&sink)) shared->set_stream(stream);
}

}  // namespace kv::network
