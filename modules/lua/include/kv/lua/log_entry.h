#pragma once
// What a script logs, and where it goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::lua {

// One message a script logged. Levels: 0 info, 1 warn, 2 error.
struct LogEntry {
  std::int32_t level = 0;
  std::string text;  // UTF-8, as the script wrote it
};

// The most text one entry holds, "…" included. A script can hand print a string as large as its
// memory cap allows, many times over; the log keeps the start of it.
inline constexpr std::size_t kMaxLogEntryBytes = 16 * 1024;

// `text` as an entry holds it: unchanged up to kMaxLogEntryBytes, else its start, cut before a
// UTF-8 sequence rather than inside it, followed by "…".
void cut_to_log_entry(std::string& text);

// Supplied by the owner of a script; called on the thread that runs the script. An empty sink
// drops the messages.
using LogSink = std::function<void(const LogEntry&)>;

}  // namespace kv::lua
