#pragma once
// recent_files.json: the last ten projects and recordings opened or saved, most recent first,
// and what keeps it fed from the document and replay services. UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/document_service.h"
#include "services/replay_service.h"
#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

struct RecentFileEntry {
  std::filesystem::path path;  // as it was opened or saved
  std::string kind;            // "project" or "lwr"

  friend bool operator==(const RecentFileEntry&, const RecentFileEntry&) = default;
};

class RecentFilesStore {
 public:
  static constexpr std::size_t kCapacity = 10;

  // Does not read the file; call `load`. `refused` outlives the store.
  RecentFilesStore(settings_json::RefusedFiles& refused, std::filesystem::path file)
      : refused_(refused), file_(std::move(file)) {}

  // The file's first ten valid entries. A missing file gives none silently, malformed JSON
  // with the warning "recent_files malformed, starting empty: {}". Emits nothing.
  void load();
  // Only when the list changed; the list counts as saved only once the file is in place.
  void save();
  // First under its lexically normal form (other entries of that form go, whatever their
  // kind); nothing when it already is first with that kind. An empty path, or one that is
  // not UTF-8 (it could not be written), is not taken.
  void add(const std::filesystem::path& path, std::string kind);
  void clear();

  const std::vector<RecentFileEntry>& entries() const { return entries_; }
  bool dirty() const { return dirty_; }
  Signal<>& changed() { return changed_; }

 private:
  settings_json::RefusedFiles& refused_;
  std::filesystem::path file_;
  std::vector<RecentFileEntry> entries_;
  bool dirty_ = false;
  Signal<> changed_;
};

// Adds every project opened or saved and every recording opened; rebuilds the taskbar's
// jump list when the list changes (no jump list on this platform: the default does nothing).
class RecentFilesCoordinator {
 public:
  using JumpListUpdate = std::function<void(const RecentFilesStore&)>;

  RecentFilesCoordinator(RecentFilesStore& store, IDocumentService& document,
                         IReplayService& replay, JumpListUpdate update_jump_list = {});

  RecentFilesCoordinator(const RecentFilesCoordinator&) = delete;
  RecentFilesCoordinator& operator=(const RecentFilesCoordinator&) = delete;

 private:
  void add_project_();
  void rebuild_();

  RecentFilesStore& store_;
  IDocumentService& document_;
  IReplayService& replay_;
  JumpListUpdate update_jump_list_;
  Connection replaced_;
  Connection saved_;
  Connection opened_;
  Connection store_changed_;
};

// The error toast (5000 ms) for a project that did not open: code 0 "<name>: invalid path",
// 1 and 3 "<name>: file is missing, unreadable, or not a valid Lumaro Studio project",
// 2 and 4 "Couldn't open <name>" (3 and 4 are not made by the document service).
void show_project_open_error(IToastBus& toasts, const std::filesystem::path& path,
                             DocumentError code);

}  // namespace kv::editor
