/*
 * Saves export text through one atomic write: the inner function turns the writer's reason into an
 * I/O error that names the path, and the outer one shows that error as a toast.
 */
#include "panels/scan_export_file.h"

#include <string>

#include "kv/core/error.h"
#include "kv/platform/atomic_file.h"
#include "services/toast_bus.h"

namespace kv::editor {

kv::core::Result<void> write_scan_export_file(const std::filesystem::path& chosen,
                                              std::string_view text) {
  std::string reason;
  if (kv::platform::atomic_write_file(chosen, text, &reason)) return {};
  return kv::core::make_io_error("Could not save " + chosen.string() + ": " + reason);
}

void save_scan_export(const std::filesystem::path& chosen, std::string_view text,
                      IToastBus* toasts) {
  const auto written = write_scan_export_file(chosen, text);
  // Without a toast bus the failure is dropped here, as this function returns nothing.
  if (!written && toasts != nullptr) {
    toasts->push(written.error().message, ToastLevel::error, kExportErrorToastMs);
  }
}

}  // namespace kv::editor
