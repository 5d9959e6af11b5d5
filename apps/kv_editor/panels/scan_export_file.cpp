#include "panels/scan_export_file.h"

#include <string>
#include <system_error>

#include "kv/core/error.h"
#include "kv/platform/atomic_file.h"
#include "services/toast_bus.h"

namespace kv::editor {

std::filesystem::path resolve_export_target(const std::filesystem::path& chosen) {
  std::filesystem::path target = chosen;
  // A bounded walk: a loop of links ends like the system's own lookup would give up.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec) || ec) break;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

kv::core::Result<void> write_scan_export_file(const std::filesystem::path& chosen,
                                              std::string_view text) {
  std::string reason;
  if (kv::platform::atomic_write_file(resolve_export_target(chosen), text, &reason)) return {};
  return kv::core::make_io_error("Could not save " + chosen.string() + ": " + reason);
}

void save_scan_export(const std::filesystem::path& chosen, std::string_view text,
                      IToastBus* toasts) {
  const auto written = write_scan_export_file(chosen, text);
  if (!written && toasts != nullptr) {
    toasts->push(written.error().message, ToastLevel::error, kExportErrorToastMs);
  }
}

}  // namespace kv::editor
