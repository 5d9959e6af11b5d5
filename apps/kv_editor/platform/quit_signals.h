#pragma once
// SIGINT and SIGTERM as a quit request for the windowless run loop. The handlers only set a
// flag and write one byte to a pipe, so the loop can wait on the pipe; the signals are never
// blocked, so a window layer that installs its own handlers later still sees them.

#include <chrono>

namespace kv::editor {

class QuitSignals {
 public:
  // Installs the handlers; the previous ones come back at destruction.
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // True once a signal arrived since construction.
  bool requested() const;
  // The number of the signal that asked to quit; 0 while none has.
  int signal_number() const;
  // Waits until a signal arrives or the time runs out; true when quitting was requested.
  bool wait(std::chrono::milliseconds timeout) const;
};

}  // namespace kv::editor
