#pragma once
// Script log messages routed into the program's logger.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kv/lua/log_entry.h"

namespace kv::lua {

// Lines a second one stage's script may write before the rest of the second is counted instead.
inline constexpr std::uint32_t kScriptLogLinesPerSecond = 50;

// A sink that logs "lua[chain <index>]: <text>" at the entry's level and drops entries of any
// other level. Each sink paces its own stage: past kScriptLogLinesPerSecond lines in a second
// the lines are dropped and one warning, "lua[chain <index>]: suppressed <n> script log lines",
// gives their count. Safe to call from the thread that applies the chain.
std::function<void(const LogEntry&)> make_spdlog_log_sink(std::uint64_t chain_index);

// Script text as a log line shows it: what could start a line or drive a terminal is escaped
// (CR and LF as \r and \n, the other C0 controls and DEL as \xHH, the C1 controls as \uHHHH),
// bytes that are not UTF-8 become U+FFFD, and everything else, tabs, quotes and backslashes
// included, stays as the script wrote it.
std::string script_text_for_log(std::string_view text);

}  // namespace kv::lua
