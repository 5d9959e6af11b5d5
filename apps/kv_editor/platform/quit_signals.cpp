#include "platform/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace kv::editor {
namespace {

// Process-wide because a signal handler can reach nothing else; the saved actions go back when
// the one QuitSignals object ends.
volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void on_quit_signal(int number) {
  const int saved = errno;
  g_signal = number;
  if (g_pipe[1] >= 0) {
    const char byte = 'q';
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

// One pipe for the process, made on first use and never closed: a late signal must never
// write to a descriptor number that has been reused.
void ensure_pipe() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the quit signal pipe");
  }
}

void drain() {
  char buffer[64];
  while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

QuitSignals::QuitSignals() {
  ensure_pipe();
  drain();
  g_signal = 0;
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_old_int);
  ::sigaction(SIGTERM, &action, &g_old_term);
}

QuitSignals::~QuitSignals() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
}

bool QuitSignals::requested() const { return g_signal != 0; }

int QuitSignals::signal_number() const { return g_signal; }

bool QuitSignals::wait(std::chrono::milliseconds timeout) const {
  if (requested()) return true;
  pollfd p{g_pipe[0], POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) drain();
  return requested();
}

}  // namespace kv::editor
