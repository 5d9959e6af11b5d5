#pragma once
// Script log messages routed into the program's logger.

#include <cstdint>
#include <functional>
#include <string>

namespace kv::lua {

// One message a script logged. Levels: 0 info, 1 warn, 2 error.
struct LogEntry {
  std::int32_t level = 0;
  std::string message;
};

// A sink that logs "lua[chain <index>]: <message>" at the entry's level and drops entries of
// any other level. Safe to call from the thread that applies the chain.
std::function<void(const LogEntry&)> make_spdlog_log_sink(std::uint64_t chain_index);

}  // namespace kv::lua
