#pragma once
// The system log that error records are also reported to (syslog here).

#include <memory>
#include <string>

#include <spdlog/sinks/sink.h>

namespace kv::platform {

// A sink that forwards records to the system log under the given source name.
// Throws spdlog::spdlog_ex when the system log cannot be opened.
std::shared_ptr<spdlog::sinks::sink> make_event_log_sink(const std::string& source_name);

}  // namespace kv::platform
