#include "services/file_dialogs.h"

#include <iterator>
#include <utility>

namespace kv::editor {

FileDialogSpec file_dialog_spec(const FileDialogRequest& request) {
  struct KindRow {
    bool save;
    const char* name;
    const char* pattern;
    const char* all_files = "All files";
  };
  static constexpr KindRow kRows[] = {
      {false, "Lumaro project (*.lmx)", "lmx"},
      {true, "Lumaro project (*.lmx)", "lmx"},
      {false, "LWR recording (*.lwr)", "lwr"},
      {true, "LWR recording (*.lwr)", "lwr"},
      {false, "Device profile (*.json)", "json"},
      {true, "Device profile (*.json)", "json"},
      {true, "Proxy raw log (*.txt)", "txt"},
      {true, "Text file (*.txt)", "txt"},
      {true, "CSV (*.csv)", "csv"},
      {false, "Lua Script (*.lua)", "lua", "All Files"},
      {true, "Lua Script (*.lua)", "lua", "All Files"},
  };
  FileDialogSpec spec;
  spec.default_path = request.default_path;
  spec.title = request.title;
  const auto kind = static_cast<std::int32_t>(request.kind);
  if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(kRows))) return spec;
  const auto& row = kRows[kind];
  spec.save = row.save;
  spec.filters = {{row.name, row.pattern}, {row.all_files, "*"}};
  return spec;
}

FileDialogsImpl::FileDialogsImpl(std::unique_ptr<IFileDialogBackend> backend)
    : backend_(std::move(backend)) {}

FileDialogsImpl::~FileDialogsImpl() {
  // The back end's threads call back into this object: they end before its members go.
  if (backend_) backend_->close();
}

void FileDialogsImpl::show(FileDialogRequest request, Callback callback) {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return;
  try {
    // Shared so the completion stays cheap to copy; the callback itself is moved once, into
    // the queue.
    auto pending = std::make_shared<Callback>(std::move(callback));
    if (!backend_) {
      // Nothing can show a dialog (a windowless run): the request ends as cancelled.
      busy_.store(false);
      std::lock_guard lock(mutex_);
      finished_.push_back({std::move(*pending), std::nullopt});
      return;
    }
    backend_->open(file_dialog_spec(request),
                   [this, pending](std::optional<std::filesystem::path> result) {
                     busy_.store(false);
                     std::lock_guard lock(mutex_);
                     finished_.push_back({std::move(*pending), std::move(result)});
                   });
  } catch (...) {
    busy_.store(false);
    throw;
  }
}

void FileDialogsImpl::pump() {
  std::vector<Finished> ready;
  {
    std::lock_guard lock(mutex_);
    ready.swap(finished_);
  }
  // Without the lock: a callback may show the next dialog.
  for (auto& entry : ready) {
    if (entry.callback) entry.callback(std::move(entry.result));
  }
}

void FileDialogsImpl::draw() {
  if (backend_) backend_->draw();
}

void add_to_recent_documents(const std::filesystem::path& path) { (void)path; }

}  // namespace kv::editor
