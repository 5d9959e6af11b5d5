#pragma once
// How the scan views' exports reach the disk: the whole text replaces the chosen file at once,
// or the file stays as it was and the user is told why.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kv/core/result.h"

namespace kv::editor {

class IToastBus;

inline constexpr std::uint64_t kExportErrorToastMs = 5000;

// Writes the text beside the target under a temporary name, checks every write and the close,
// and renames it over the target, keeping an old file's permission bits; a symbolic link stays
// a link (the file it names is replaced), and what is not a regular file is refused. On
// failure the temporary file is gone and any old file is untouched; the error names the path.
kv::core::Result<void> write_scan_export_file(const std::filesystem::path& chosen,
                                              std::string_view text);

// As above; a failure becomes an error toast when a toast bus is given.
void save_scan_export(const std::filesystem::path& chosen, std::string_view text,
                      IToastBus* toasts);

}  // namespace kv::editor
