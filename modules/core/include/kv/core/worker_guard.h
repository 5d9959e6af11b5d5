#pragma once
// The guarded loop every worker thread runs its callbacks in (scan runners, fan-out, queues,
// writers, downloads): a callback that throws must neither end the thread nor the process,
// and a callback that throws on every tick must not flood the log.
//
//   WorkerGuard::run(body)      one guarded call; false when it threw
//   run_guarded_loop(...)       a worker's whole loop, one guarded call per iteration

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "kv/core/rate_limited_log.h"

namespace kv::core {

// The type name of the exception in flight, demangled ("std::runtime_error"), or
// "unknown exception" for a throw of something that is not a std::exception.
std::string describe_current_exception(std::string* what_out = nullptr);

class WorkerGuard {
 public:
  // `where` names the worker in the log line ("stream fan-out", "replay runner").
  // At most `lines_per_second` failures are logged a second; the rest are counted and the
  // count is logged with the next line.
  explicit WorkerGuard(std::string where, std::uint32_t lines_per_second = 5);

  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;

  // Calls body(); anything it throws is logged as
  // "<where>: callback threw <type>: <what>" and swallowed. Returns false when it threw.
  template <class F>
  bool run(F&& body) noexcept {
    try {
      std::forward<F>(body)();
      return true;
    } catch (...) {
      note_failure_();
      return false;
    }
  }

  // Failures caught since construction.
  std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
  const std::string& where() const { return where_; }

 private:
  void note_failure_() noexcept;

  std::string where_;
  RateLimitedLog log_;
  std::atomic<std::uint64_t> failures_{0};
};

// Runs body() in `guard` for as long as keep_going() is true. keep_going is evaluated outside
// the guard: it is the loop's own stop condition and must not throw.
template <class KeepGoing, class Body>
void run_guarded_loop(WorkerGuard& guard, KeepGoing&& keep_going, Body&& body) {
  while (keep_going()) guard.run(body);
}

}  // namespace kv::core
