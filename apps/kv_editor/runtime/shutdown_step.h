#pragma once
// One step of a teardown: a step that throws must not leave the threads after it running, so
// each is caught, logged, and the next one runs.

#include <exception>
#include <utility>

#include "kv/core/logging.h"

namespace kv::editor {

template <class F>
void shutdown_step(const char* what, F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    kv::core::logger()->error("shutdown: {} failed: {}", what, e.what());
  } catch (...) {
    kv::core::logger()->error("shutdown: {} failed", what);
  }
}

}  // namespace kv::editor
