#pragma once
// Instance slots: every running editor claims the lowest slot number of its workspace that no
// other live editor holds, through one small JSON file per process in a shared folder.

#include <filesystem>
#include <functional>
#include <set>
#include <string_view>

#include "kv/runtime/mode_id.h"

namespace kv::editor {

// One claim file as read; valid only with "app" "lumaro-studio", a known "workspace" and
// "pid" and "slot" of at least 1.
struct SlotRecord {
  int pid = 0;
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  int slot = 0;
  bool valid = false;
};

// Never throws: an unreadable, foreign or malformed file (a "pid" that is not an integer or
// does not fit, an "app" that is not text, ...) gives an invalid record.
SlotRecord read_slot_file(const std::filesystem::path& path);

class SlotAllocator {
 public:
  using Liveness = std::function<bool(int)>;
  using Clock = std::function<std::filesystem::file_time_type()>;

  // An empty liveness test selects process_is_alive.
  explicit SlotAllocator(std::filesystem::path folder, Liveness is_alive = {});

  // Claims the lowest free slot of the workspace, writes the caller's file "<pid>.json" (or
  // rewrites it) and returns the slot. Rechecks once for a claimant that raced us.
  int acquire(int pid, kv::runtime::ModeId mode, std::string_view window_title);

  // The slots that live editors other than `pid` hold in `mode`. Deletes files of ended
  // processes and files older than 30 days on the way.
  std::set<int> taken_slots_(int pid, kv::runtime::ModeId mode) const;

  // The caller's claim file.
  std::filesystem::path file_for(int pid) const;
  const std::filesystem::path& folder() const { return folder_; }

  // Replaces the clock the 30-day age is measured against.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  void write_(int pid, kv::runtime::ModeId mode, int slot, std::string_view window_title) const;

  std::filesystem::path folder_;
  Liveness is_alive_;
  Clock clock_;
};

}  // namespace kv::editor
