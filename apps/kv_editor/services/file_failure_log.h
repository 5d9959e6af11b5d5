#pragma once
// A project or recording that could not be opened or saved, written to the log with the
// reader's or the writer's reason: a toast may name only the file, so the log is where the user,
// and whoever reads the log later, learns why. UI thread only.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "services/document_service_interface.h"

namespace kv::editor {

// "could not <what> <path> (code <n>): <reason>" as a warning. The path is escaped; the reason,
// which quotes the file, is escaped and cut as shown_open_reason does, or "no reason given".
// `what` is the editor's own text ("open the project", "open the recording").
void log_file_failure(std::string_view what, const std::filesystem::path& path, std::int32_t code,
                      std::string_view reason);

// The same for the document service's open ("open") and save ("save").
void log_project_failure(std::string_view action, const std::filesystem::path& path,
                         const DocumentResult& result);

}  // namespace kv::editor
