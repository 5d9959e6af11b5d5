/*
 * Builds a thread-safe spdlog sink that hands unformatted message text to syslog, tagged with the
 * process id.
 */
#include "kv/platform/event_log.h"

#include <syslog.h>

#include <spdlog/sinks/syslog_sink.h>

namespace kv::platform {

std::shared_ptr<spdlog::sinks::sink> make_event_log_sink(const std::string& source_name) {
  return std::make_shared<spdlog::sinks::syslog_sink_mt>(source_name, LOG_PID, LOG_USER,
                                                         /*enable_formatting=*/false);
}

}  // namespace kv::platform
