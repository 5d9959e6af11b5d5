/*
 * Saves a JSON value by creating the parent directory, serialising to memory and handing the
 * finished text to the atomic writer. Each failing step logs a warning and returns false, so
 * callers need not log the reason again.
 */
#include "kv/core/json_file.h"

#include <string>
#include <system_error>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/atomic_file.h"

namespace kv::core {

bool write_json_file(const std::filesystem::path& target, const nlohmann::json& value,
                     std::string_view description) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      logger()->warn("could not create {} directory: {}", description, ec.message());
      return false;
    }
  }

  // The whole text is built before the target is touched, so a value that cannot be serialised
  // leaves an existing file as it was.
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    // Invalid UTF-8 in a string member: refuse rather than write something unreadable.
    logger()->warn("could not serialise {}: {}", description, e.what());
    return false;
  }

  std::string reason;
  if (!kv::platform::atomic_write_file(target, text, &reason)) {
    logger()->warn("could not open {} for writing: {} ({})", description,
                   escape_for_log(target.string()), reason);
    return false;
  }
  return true;
}

}  // namespace kv::core
