/*
 * Keeps the recent list in memory, reads and writes it as a JSON array of path and kind, and feeds
 * it from service signals. A project opened or saved, or a recording opened, reaches the store's
 * add, which reorders the list, marks it dirty and emits `changed`; the coordinator answers that
 * by rebuilding the jump list. The coordinator does not write the file: that waits for a call to
 * save.
 */
#include "services/recent_files.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "services/path_text.h"
#include "settings/settings_json.h"

namespace kv::editor {

namespace {
constexpr std::uint64_t kToastMs = 5000;
constexpr ToastLevel kErrorLevel = ToastLevel::error;
}  // namespace

void RecentFilesStore::load() {
  entries_.clear();
  const auto read =
      settings_json::read_file(refused_, file_, "recent_files malformed, starting empty: ");
  if (read.state != settings_json::ReadState::parsed) return;
  // Well-formed JSON of another shape, such as an object, also leaves the list empty; the file is
  // marked in the same refused_ that save passes to write_file.
  if (!read.root.is_array()) {
    refused_.mark(file_);
    return;
  }
  for (const auto& item : read.root) {
    // Counts accepted entries, so a bad item uses up no place: of 12 items with the first two
    // invalid, the other ten are kept.
    if (entries_.size() >= kCapacity) break;
    const auto* path = settings_json::member(item, "path");
    const auto* kind = settings_json::member(item, "kind");
    // The type checks come first because get<std::string> throws on a value that is not a string.
    if (path && kind && path->is_string() && kind->is_string()) {
      entries_.push_back(
          {std::filesystem::path(path->get<std::string>()), kind->get<std::string>()});
    }
  }
}

void RecentFilesStore::save() {
  if (!dirty_) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries_) list.push_back({{"path", e.path.string()}, {"kind", e.kind}});
  // A failed write leaves dirty_ set, so the next save tries again.
  if (settings_json::write_file(refused_, file_, list, "recent_files")) dirty_ = false;
}

void RecentFilesStore::add(const std::filesystem::path& path, std::string kind) {
  if (path.empty()) return;
  if (!settings_json::is_utf8(path.string()) || !settings_json::is_utf8(kind)) {
    kv::core::logger()->warn("recent_files: {} is not UTF-8, not remembered",
                             kv::core::escape_for_log(path.string()));
    return;
  }
  // Works on the text alone, without the disk: "a/./b" and "a/x/../b" both become "a/b", but a
  // symbolic link and its target stay two entries.
  const auto normal = path.lexically_normal();
  if (!entries_.empty() && entries_.front().kind == kind &&
      entries_.front().path.lexically_normal() == normal) {
    // Saving the same project repeatedly therefore neither dirties the list nor rebuilds the jump
    // list.
    return;
  }
  // Erasing comes before the insert; the other way round it would remove the new entry too.
  std::erase_if(entries_,
                [&](const RecentFileEntry& e) { return e.path.lexically_normal() == normal; });
  entries_.insert(entries_.begin(), RecentFileEntry{path, std::move(kind)});
  // At most one entry is over, the oldest: 10 kept plus 1 new makes 11, and the last goes.
  if (entries_.size() > kCapacity) entries_.resize(kCapacity);
  dirty_ = true;
  changed_.emit();
}

void RecentFilesStore::clear() {
  if (entries_.empty()) return;
  entries_.clear();
  dirty_ = true;
  changed_.emit();
}

RecentFilesCoordinator::RecentFilesCoordinator(RecentFilesStore& store, IDocumentService& document,
                                               IReplayService& replay,
                                               JumpListUpdate update_jump_list)
    : store_(store),
      document_(document),
      replay_(replay),
      update_jump_list_(std::move(update_jump_list)) {
  replaced_ = document_.document_replaced().connect([this] { add_project_(); });
  saved_ = document_.saved().connect([this] { add_project_(); });
  opened_ = replay_.recording_opened().connect([this] {
    const auto path = replay_.status().path;
    if (!path.empty()) store_.add(path, "lwr");
  });
  store_changed_ = store_.changed().connect([this] { rebuild_(); });
  // load emits nothing, so entries read before construction reach the jump list only through this
  // call.
  rebuild_();
}

void RecentFilesCoordinator::add_project_() {
  // A document without a path, one never saved for instance, is not listed.
  if (!document_.path().empty()) store_.add(document_.path(), "project");
}

void RecentFilesCoordinator::rebuild_() {
  if (update_jump_list_) update_jump_list_(store_);
}

void show_project_open_error(IToastBus& toasts, const std::filesystem::path& path,
                             DocumentError code) {
  const auto name = display_file_name(path);
  switch (static_cast<std::int32_t>(code)) {
    case 0:
      toasts.push(name + ": invalid path", kErrorLevel, kToastMs);
      break;
    case 1:
    case 3:
      toasts.push(name + ": file is missing, unreadable, or not a valid Lumaro Studio project",
                  kErrorLevel, kToastMs);
      break;
    case 2:
    case 4:
      toasts.push("Couldn't open " + name, kErrorLevel, kToastMs);
      break;
    default:
      // Any other code shows no toast.
      break;
  }
}

}  // namespace kv::editor
