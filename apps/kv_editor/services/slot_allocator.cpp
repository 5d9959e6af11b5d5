/*
 * Gives each editor process a small number, counted separately per workspace, through claim files
 * in a shared folder. A claim is one JSON file named after the process id. Acquiring scans the
 * folder for the slots others hold, writes its own claim and scans again to notice a clash. The
 * scan also clears out claims that are too old or whose process is gone. File trouble is logged or
 * skipped, and a slot is returned regardless.
 */
#include "services/slot_allocator.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/process_liveness.h"
#include "settings/editor_prefs.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kAppName = "lumaro-studio";
constexpr std::chrono::seconds kMaxAge{2592000};  // 30 days

// An integer member that fits an int; anything else (absent gives 0) is reported as absent.
std::optional<int> read_int_member(const json& root, const char* key) {
  const auto it = root.find(key);
  if (it == root.end()) return 0;
  // Unsigned is tested first because the library's is_number_integer also holds for unsigned
  // values, and one above the signed 64-bit range would not survive the signed read below.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
  }
  return std::nullopt;
}

// A text member; absent gives an empty text, another type no value.
std::optional<std::string> read_text_member(const json& root, const char* key) {
  const auto it = root.find(key);
  if (it == root.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Returns a record with valid set only when every check passes; valid is written together with the
// other fields at the end, so a rejected file never leaves a half-filled record.
SlotRecord read_slot_file(const fs::path& path) {
  SlotRecord record;
  std::ifstream in(path, std::ios::binary);
  if (!in) return record;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return record;
  const auto app = read_text_member(root, "app");
  if (!app || *app != kAppName) return record;
  const auto workspace = read_text_member(root, "workspace");
  if (!workspace) return record;
  const auto mode = kv::runtime::parse_mode_id(*workspace);
  if (!mode) return record;
  const auto pid = read_int_member(root, "pid");
  const auto slot = read_int_member(root, "slot");
  // An absent pid or slot was read as 0 and is rejected here by the lower bound of 1.
  if (!pid || !slot || *pid < 1 || *slot < 1) return record;
  record.pid = *pid;
  record.mode = *mode;
  record.slot = *slot;
  record.valid = true;
  return record;
}

// An empty liveness function falls back to the platform check. The clock is the file system's own,
// so that its times can be subtracted from last write times.
SlotAllocator::SlotAllocator(fs::path folder, Liveness is_alive)
    : folder_(std::move(folder)),
      is_alive_(is_alive ? std::move(is_alive) : Liveness(&process_is_alive)),
      clock_([] { return fs::file_time_type::clock::now(); }) {}

fs::path SlotAllocator::file_for(int pid) const {
  return folder_ / (std::to_string(pid) + ".json");
}

// Collects the slots other live processes hold in this workspace, deleting stale claims on the
// way. The caller's own claim is left out, so acquiring again can yield the same number.
std::set<int> SlotAllocator::taken_slots_(int pid, kv::runtime::ModeId mode) const {
  std::set<int> taken;
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return taken;
  const auto now = clock_();
  fs::directory_iterator it(folder_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Errors about one entry are kept apart from ec, which ends the loop: a file that vanishes
    // during the scan must not hide the others.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || path.extension() != ".json") continue;
    const auto written = fs::last_write_time(path, entry_ec);
    // Age is judged before the content, so an old file goes even when it cannot be read as a
    // claim.
    if (!entry_ec && now - written > kMaxAge) {
      fs::remove(path, entry_ec);
      continue;
    }
    const SlotRecord record = read_slot_file(path);
    if (!record.valid || record.pid == pid) continue;
    if (!is_alive_(record.pid)) {
      fs::remove(path, entry_ec);
      continue;
    }
    if (record.mode == mode) taken.insert(record.slot);
  }
  if (ec) {
    // The remaining entries cannot be reached; what was read so far still counts.
    kv::core::logger()->warn("slot allocator: cannot list {}: {}",
                             kv::core::escape_for_log(folder_.string()), ec.message());
  }
  return taken;
}

namespace {
// Counts up from 1 to the first gap: {1, 2, 4} gives 3, an empty set gives 1.
int lowest_free(const std::set<int>& taken) {
  int slot = 1;
  while (taken.count(slot) != 0) ++slot;
  return slot;
}
}  // namespace

int SlotAllocator::acquire(int pid, kv::runtime::ModeId mode, std::string_view window_title) {
  int slot = lowest_free(taken_slots_(pid, mode));
  write_(pid, mode, slot, window_title);
  // The claim is already on disk, so this second scan finds a process that picked the same slot in
  // the meantime. The claim then moves once, to the lowest slot free in the new scan.
  const auto again = taken_slots_(pid, mode);
  if (again.count(slot) != 0) {
    slot = lowest_free(again);
    write_(pid, mode, slot, window_title);
  }
  return slot;
}

// Failures are logged and not reported to the caller; the slot is then used without a new claim on
// disk.
void SlotAllocator::write_(int pid, kv::runtime::ModeId mode, int slot,
                           std::string_view window_title) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  json root = json::object();
  root["app"] = kAppName;
  root["pid"] = pid;
  root["slot"] = slot;
  root["window_title"] = std::string(window_title);
  root["workspace"] = mode_word(mode);
  const std::string text = root.dump(2);

  const fs::path target = file_for(pid);
  fs::path temp = target;
  // The name becomes "42.json.tmp", whose extension is ".tmp", so a scan passes over a
  // half-written claim.
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      kv::core::logger()->warn("slot allocator: cannot open {}",
                               kv::core::escape_for_log(temp.string()));
      return;
    }
    out << text;
    // Closing flushes the buffer, so the check below also catches a write that fails only at that
    // point.
    out.close();
    if (!out) {
      kv::core::logger()->warn("slot allocator: cannot write {}",
                               kv::core::escape_for_log(temp.string()));
      fs::remove(temp, ec);
      return;
    }
  }
  // rename in one folder replaces the target atomically: a reader sees the old claim or the new.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    kv::core::logger()->warn("slot allocator: rename({}) failed: error {}",
                             kv::core::escape_for_log(target.string()), std::strerror(error));
    fs::remove(temp, ec);
  }
}

}  // namespace kv::editor
