#include "kv/lua/spdlog_log_sink.h"

#include "kv/core/logging.h"
#include "kv/core/strings.h"

namespace kv::lua {

std::function<void(const LogEntry&)> make_spdlog_log_sink(std::uint64_t chain_index) {
  return [chain_index](const LogEntry& entry) {
    // Script text is outside input: escaped so that a message cannot forge further log lines.
    const std::string text = kv::core::escape_for_log(entry.text);
    switch (entry.level) {
      case 0:
        kv::core::logger()->info("lua[chain {}]: {}", chain_index, text);
        break;
      case 1:
        kv::core::logger()->warn("lua[chain {}]: {}", chain_index, text);
        break;
      case 2:
        kv::core::logger()->error("lua[chain {}]: {}", chain_index, text);
        break;
      default:
        break;
    }
  };
}

}  // namespace kv::lua
