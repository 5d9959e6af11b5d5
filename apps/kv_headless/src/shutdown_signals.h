#pragma once

#include <sys/signalfd.h>

#include <csignal>
#include <functional>

#include <asio.hpp>

namespace kv::headless {

// SIGINT and SIGTERM, read from a descriptor on the I/O thread instead of caught by a handler.
// They are blocked in the constructing thread from then on, and every thread started after it
// inherits the block, so the kernel keeps them pending for the descriptor. A handler would run
// on whichever thread the kernel picked, and a thread parked in a wait that a runtime checker
// does not intercept could hold the signal back for as long as it stays parked. Construct it
// before any other thread exists; a signal that arrives during start-up waits for the reader.
// A program started from here inherits the block unless it clears its mask itself: the ones a
// script starts through the unsafe library (os.execute, io.popen) go through /bin/sh, which on
// Debian clears it, so Ctrl-C still reaches them there.
class ShutdownSignals {
 public:
  explicit ShutdownSignals(asio::io_context& io);
  // Discards what is still pending (the program is ending anyway) and leaves the set blocked:
  // with the old mask back, a second Ctrl-C that lands between the teardown and the process's
  // exit would end it with the default action, after it has already said it exited cleanly.
  ~ShutdownSignals();

  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Calls on_signal with the signal's number, once, on the thread that runs the context.
  void async_wait(std::function<void(int)> on_signal);

 private:
  sigset_t signals_{};
  asio::posix::stream_descriptor descriptor_;
  signalfd_siginfo info_{};
};

}  // namespace kv::headless
