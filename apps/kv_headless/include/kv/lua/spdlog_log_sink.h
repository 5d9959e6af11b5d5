#pragma once
// Script log messages routed into the program's logger.

#include <cstdint>
#include <functional>

#include "kv/lua/log_entry.h"

namespace kv::lua {

// A sink that logs "lua[chain <index>]: <text>" at the entry's level and drops entries of any
// other level. Safe to call from the thread that applies the chain.
std::function<void(const LogEntry&)> make_spdlog_log_sink(std::uint64_t chain_index);

}  // namespace kv::lua
