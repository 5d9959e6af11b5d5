/*
 * Writes a failed open or save as a single warning line, the project variant reducing its document
 * result to a code and a reason and passing them to the general function.
 */
#include "services/file_failure_log.h"

#include <string>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "services/replay_service.h"

namespace kv::editor {

void log_file_failure(std::string_view what, const std::filesystem::path& path, std::int32_t code,
                      std::string_view reason) {
  kv::core::logger()->warn(
      "could not {} {} (code {}): {}", what, kv::core::escape_for_log(path.string()), code,
      reason.empty() ? std::string("no reason given") : shown_open_reason(reason));
}

void log_project_failure(std::string_view action, const std::filesystem::path& path,
                         const DocumentResult& result) {
  // An action of "open" becomes "open the project", which completes the "could not ..." wording
  // above.
  log_file_failure(std::string(action) + " the project", path,
                   static_cast<std::int32_t>(result.code), result.reason);
}

}  // namespace kv::editor
