#include "shutdown_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kv::headless {
namespace {

sigset_t shutdown_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Blocks the set first: a descriptor made for signals that can still be delivered to a thread
// would race the default action.
int block_and_open(const sigset_t& set) {
  sigset_t previous;
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, &previous); error != 0) {
    throw std::system_error(error, std::generic_category(), "could not block SIGINT/SIGTERM");
  }
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw std::system_error(error, std::generic_category(),
                            "could not open a descriptor for SIGINT/SIGTERM");
  }
  return fd;
}

}  // namespace

ShutdownSignals::ShutdownSignals(asio::io_context& io)
    : signals_(shutdown_set()), descriptor_(io, block_and_open(signals_)) {}

ShutdownSignals::~ShutdownSignals() {
  std::error_code ignored;
  descriptor_.close(ignored);
  const timespec no_wait{};
  while (sigtimedwait(&signals_, nullptr, &no_wait) > 0) {
  }
}

void ShutdownSignals::async_wait(std::function<void(int)> on_signal) {
  descriptor_.async_read_some(
      asio::buffer(&info_, sizeof info_),
      [this, on_signal = std::move(on_signal)](const std::error_code& error, std::size_t bytes) {
        if (error) {
          return;
        }
        if (bytes != sizeof info_) {
          // The kernel hands out whole records; anything else is not a signal to act on.
          async_wait(on_signal);
          return;
        }
        on_signal(static_cast<int>(info_.ssi_signo));
      });
}

}  // namespace kv::headless
