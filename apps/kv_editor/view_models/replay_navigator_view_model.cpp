/*
 * Keeps the bookmarks and the loop of the open recording and steps between the frames its analysis
 * has issues at. Frame numbers are checked against the replay service's status, read afresh by
 * each call that needs it, so the fields may hold frames past the recording's end until
 * clamp_to_recording runs. Bookmarking, setting and clearing the loop mark the document dirty;
 * clamping and the missing note do not. The loop fields take effect on playback only through
 * apply_loop, so it has to follow a write to them.
 */
#include "view_models/replay_navigator_view_model.h"

#include <algorithm>
#include <limits>

#include "services/path_text.h"

namespace kv::editor {

ReplayNavigatorViewModel::ReplayNavigatorViewModel(IReplayService& replay,
                                                   IDocumentService& document)
    : replay_(replay), document_(document) {}

std::uint64_t ReplayNavigatorViewModel::clamp_frame(std::uint64_t frame) const {
  const auto status = replay_.status();
  if (!status.loaded) return frame;
  // A loaded recording always has a frame: the pipeline refuses empty ones.
  return status.frame_count == 0 ? 0 : std::min(frame, status.frame_count - 1);
}

bool ReplayNavigatorViewModel::bookmark_current_frame() {
  const auto status = replay_.status();
  if (!status.loaded) return false;
  const std::uint64_t frame = clamp_frame(status.frame_index);
  const bool present = std::any_of(bookmarks.begin(), bookmarks.end(),
                                   [frame](const Bookmark& b) { return b.frame == frame; });
  if (present) return false;
  bookmarks.push_back({frame, "Frame " + std::to_string(frame)});
  normalize_bookmarks();
  document_.mark_dirty();
  return true;
}

// Sorting comes first because std::unique drops only neighbouring equals: frames 9, 4, 9 become 4,
// 9.
void ReplayNavigatorViewModel::normalize_bookmarks() {
  std::sort(bookmarks.begin(), bookmarks.end(),
            [](const Bookmark& a, const Bookmark& b) { return a.frame < b.frame; });
  bookmarks.erase(
      std::unique(bookmarks.begin(), bookmarks.end(),
                  [](const Bookmark& a, const Bookmark& b) { return a.frame == b.frame; }),
      bookmarks.end());
}

// One pass over frames in any order; current itself is skipped. With 3, 8, 12 and current 8,
// before gives 3 and after gives 12.
std::optional<std::uint64_t> nearest_frame(const std::vector<std::uint64_t>& frames,
                                           std::uint64_t current, bool before) {
  std::optional<std::uint64_t> best;
  for (const auto frame : frames) {
    if (before ? frame >= current : frame <= current) continue;
    if (!best || (before ? frame > *best : frame < *best)) best = frame;
  }
  return best;
}

std::optional<std::uint64_t> ReplayNavigatorViewModel::issue_step_(bool before) const {
  const auto status = replay_.status();
  const auto analysis = replay_.analysis();
  if (!status.loaded || !analysis) return std::nullopt;
  // Asked every frame by the player: the issues answer from their frame index, never by
  // reading a recording's worth of them.
  const std::uint64_t current = status.frame_index;
  if (before) return analysis->issues.previous_frame(current);
  // At the largest value current + 1 would wrap to 0 and the search would start again from the
  // first frame.
  if (current == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return analysis->issues.next_frame(current + 1);
}

std::optional<std::uint64_t> ReplayNavigatorViewModel::previous_issue() const {
  return issue_step_(true);
}

std::optional<std::uint64_t> ReplayNavigatorViewModel::next_issue() const {
  return issue_step_(false);
}

void ReplayNavigatorViewModel::mark_recording_missing(const std::filesystem::path& path) {
  recording_missing = true;
  missing_text = display_file_name(path);
  // A path with no file name to show is given whole, so the note is not blank.
  if (missing_text.empty()) missing_text = path.string();
}

void ReplayNavigatorViewModel::clear_missing() {
  recording_missing = false;
  missing_text.clear();
}

void ReplayNavigatorViewModel::clamp_to_recording() {
  last_frame = clamp_frame(last_frame);
  if (loop_enabled || loop_start != 0 || loop_end != 0) {
    const auto status = replay_.status();
    // The smaller bound decides: in a recording of 100 frames 120..150 is dropped, while 50..150
    // becomes 50..99 below.
    if (status.loaded && std::min(loop_start, loop_end) >= status.frame_count) {
      // Nothing of the loop is in this recording: clamped, it would be its last frame served
      // for ever. Without a loop the whole recording plays.
      loop_enabled = false;
      loop_start = 0;
      loop_end = 0;
    } else {
      loop_start = clamp_frame(loop_start);
      loop_end = clamp_frame(loop_end);
      if (loop_end < loop_start) std::swap(loop_start, loop_end);
    }
  }
  // Bookmarks past the end all land on the last frame, so normalizing has to follow to merge them.
  for (auto& bookmark : bookmarks) bookmark.frame = clamp_frame(bookmark.frame);
  normalize_bookmarks();
  apply_loop();
}

void ReplayNavigatorViewModel::set_loop(std::uint64_t start, std::uint64_t end) {
  loop_enabled = true;
  loop_start = std::min(start, end);
  loop_end = std::max(start, end);
  document_.mark_dirty();
  apply_loop();
}

bool ReplayNavigatorViewModel::clear_loop() {
  // Nothing to clear leaves the project as it was, not dirty.
  if (!loop_enabled && loop_start == 0 && loop_end == 0) return false;
  loop_enabled = false;
  loop_start = 0;
  loop_end = 0;
  document_.mark_dirty();
  apply_loop();
  return true;
}

// A disabled loop is handed over as no range, even while its bounds are kept in the fields.
void ReplayNavigatorViewModel::apply_loop() const {
  using Range = kv::replay::ReplayController::LoopRange;
  replay_.set_loop_range(loop_enabled ? std::optional<Range>(Range{loop_start, loop_end})
                                      : std::nullopt);
}

}  // namespace kv::editor
