#pragma once

// Sits in devices, below the network module: the emulated device is a request handler.
//
// What answers a TCP session: frames in, replies out, plus session open and close, and the end
// of a client's input. All are called on the thread that runs the network I/O context, one at
// a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kv/network/session_sink.h"

namespace kv::network {

class IRequestHandler {
 public:
  virtual ~IRequestHandler() = default;

  // One request frame exactly as received, up to and including its LF (and a CR before it
  // when the client sent one). The result is queued on the session; empty sends nothing.
  // A thrown standard exception closes the session.
  virtual std::vector<char> on_frame(std::uint64_t session_id, std::string_view frame) = 0;

  // A client was accepted; the handler may keep the sink to push data later.
  virtual void on_session_opened(std::uint64_t session_id, std::shared_ptr<ISessionSink> sink) = 0;

  // The session has ended; drop whatever is kept for it.
  virtual void on_session_closed(std::uint64_t session_id) = 0;

  // The client shut its sending side (a one-shot client: nc, socat, a script) and every frame
  // it sent has been through on_frame. The session stays open while owes_session says so, at
  // most for the time returned, and closes once its queued replies are written; zero closes it
  // then without waiting.
  virtual std::chrono::milliseconds on_input_ended(std::uint64_t /*session_id*/) {
    return std::chrono::milliseconds::zero();
  }

  // Whether the session is still owed bytes for frames it sent: a reply held back, a stream.
  virtual bool owes_session(std::uint64_t /*session_id*/) const { return false; }
};

}  // namespace kv::network
