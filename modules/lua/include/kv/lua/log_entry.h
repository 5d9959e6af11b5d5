#pragma once
// What a script logs, and where it goes.

#include <cstdint>
#include <functional>
#include <string>

namespace kv::lua {

// One message a script logged. Levels: 0 info, 1 warn, 2 error.
struct LogEntry {
  std::int32_t level = 0;
  std::string text;  // UTF-8, as the script wrote it
};

// Supplied by the owner of a script; called on the thread that runs the script. An empty sink
// drops the messages.
using LogSink = std::function<void(const LogEntry&)>;

}  // namespace kv::lua
