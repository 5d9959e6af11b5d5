#pragma once

// Sits in devices, below the network module: the device's stream hub sends through it.
//
// A way back to a client that can queue bytes shared with other clients. One stream frame
// goes to every session whose stream asked for the same thing; handing each of them the same
// buffer spares a copy and an allocation per session per scan.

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

}  // namespace kv::network
