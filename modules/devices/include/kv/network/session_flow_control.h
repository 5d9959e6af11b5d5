#pragma once

// Sits in devices, below the network module, beside the sinks: the emulated device calls it.
//
// Lets a request handler hold a session's reading while it cannot answer yet (a reply held
// back for a scan boundary or a response delay): the client's further frames then wait in the
// socket, where the kernel's flow control bounds them, instead of piling up in the handler.

namespace kv::network {

class ISessionFlowControl {
 public:
  virtual ~ISessionFlowControl() = default;

  // No further frame reaches the handler until resume_reading. Called on the session's I/O
  // thread from inside the handler's on_frame, it takes effect before on_frame returns.
  virtual void pause_reading() = 0;
  // Frames flow again, in order; they are handed on in a later task on the I/O thread, never
  // from inside this call. Callable from any thread.
  virtual void resume_reading() = 0;
};

}  // namespace kv::network
