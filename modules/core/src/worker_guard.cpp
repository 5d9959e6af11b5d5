/*
 * Turns an exception caught by a worker's guard into a count and a rate-limited log line. The
 * guard's catch block calls the noting method, which rethrows the exception in flight to learn its
 * type and text.
 */
#include "kv/core/worker_guard.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "kv/core/logging.h"
#include "kv/core/strings.h"

namespace kv::core {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string describe_current_exception(std::string* what_out) {
  try {
    // Needs an exception being handled: a bare rethrow outside a catch block ends the process.
    throw;
  } catch (const std::exception& e) {
    if (what_out) *what_out = e.what();
    return demangle(typeid(e).name());
  } catch (...) {
    if (what_out) what_out->clear();
    // Types outside std::exception are still named when the runtime knows them, so a thrown 42
    // gives "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown exception");
  }
}

// The log's format is built from the stored name, so that member must stay declared before the
// log.
WorkerGuard::WorkerGuard(std::string where, std::uint32_t lines_per_second)
    : where_(std::move(where)),
      log_(where_ + ": suppressed {} similar callback failures", lines_per_second) {}

void WorkerGuard::note_failure_() noexcept {
  // Counted before logging, so failures whose lines are suppressed still show in the total.
  failures_.fetch_add(1, std::memory_order_relaxed);
  try {
    std::string what;
    const std::string type = describe_current_exception(&what);
    // What an exception says may come from outside (a peer's text inside a parse error).
    log_.log(spdlog::level::err, what.empty() ? fmt::format("{}: callback threw {}", where_, type)
                                              : fmt::format("{}: callback threw {}: {}", where_,
                                                            type, escape_for_log(what)));
  } catch (...) {
    // Logging itself failed (out of memory): the worker still goes on.
  }
}

}  // namespace kv::core
