#pragma once
// The "Replay Navigator": bookmarks of the open recording, its loop range, stepping between
// recording issues, and the note that the project names a recording that was not found. Its
// project fields mirror the project's replay block; the replay project coordinator copies
// them in when a project opens and out before it is saved. UI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/document_service_interface.h"
#include "services/replay_service.h"

namespace kv::editor {

class ReplayNavigatorViewModel {
 public:
  struct Bookmark {
    std::uint64_t frame = 0;
    std::string label;

    friend bool operator==(const Bookmark&, const Bookmark&) = default;
  };

  ReplayNavigatorViewModel(IReplayService& replay, IDocumentService& document);

  // Adds "Frame <n>" at the current frame unless one is there; marks the project dirty.
  bool bookmark_current_frame();
  // The nearest frame-level issue strictly before or after the current frame.
  std::optional<std::uint64_t> previous_issue() const;
  std::optional<std::uint64_t> next_issue() const;
  // At most the open recording's last frame; unchanged without a recording.
  std::uint64_t clamp_frame(std::uint64_t frame) const;
  void mark_recording_missing(const std::filesystem::path& recording_path);
  void clear_missing();
  // Brings the last frame, the loop (ordered) and the bookmarks (merged where they meet)
  // inside the open recording, and hands the loop to the replay. A loop wholly past the
  // recording's end is dropped.
  void clamp_to_recording();
  // Enables the loop over start..end (ordered), marks the project dirty and hands it to the
  // replay.
  void set_loop(std::uint64_t start, std::uint64_t end);
  // Disables the loop and zeroes its bounds; marks the project dirty when that changed
  // anything. True when it did.
  bool clear_loop();
  // Hands the loop fields to the replay, which plays the range while the loop is enabled.
  // Whoever writes the fields directly calls it afterwards.
  void apply_loop() const;
  // Sorted by frame, one bookmark per frame.
  void normalize_bookmarks();
  IReplayService& replay() const { return replay_; }
  IDocumentService& document() const { return document_; }

  std::filesystem::path recording_path;
  std::uint64_t last_frame = 0;
  bool loop_enabled = false;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  std::vector<Bookmark> bookmarks;
  bool recording_missing = false;
  std::string missing_text;

 private:
  std::optional<std::uint64_t> issue_step_(bool before) const;

  IReplayService& replay_;
  IDocumentService& document_;
};

// The largest frame strictly below `current` (before) or the smallest strictly above it.
std::optional<std::uint64_t> nearest_frame(const std::vector<std::uint64_t>& frames,
                                           std::uint64_t current, bool before);

}  // namespace kv::editor
