#pragma once
// The replay tab of the right-hand pane: who made the open recording and how,
// the scanner's field of view, timelines over all frames with the playhead,
// event markers, health checks with jumps, and the frame under the playhead.
// Every control that moves in time seeks the replay. UI thread; the frame
// statistics cache lives in the view model.

#include <array>
#include <cstdint>
#include <vector>

#include "kv/replay/lwr_recording.h"
#include "kv/replay/recording_analysis.h"
#include "view_models/replay_inspector_view_model.h"

namespace kv::editor {

void draw_recording_inspector(ReplayInspectorViewModel& vm);
void draw_recording_geometry(const kv::replay::LwrRecording& recording,
                             const kv::replay::RecordingAnalysis& analysis);
void draw_recording_timelines(const ReplayInspectorViewModel& vm, std::uint64_t index,
                              std::uint64_t count);
void draw_event_markers(const kv::replay::LwrRecording& recording, std::uint64_t index,
                        std::uint64_t count, ReplayInspectorViewModel& vm);
// The warnings' list builds only the rows in view, so it stays light at any number of them.
void draw_recording_health(const kv::replay::RecordingIssues& warnings, std::uint64_t index,
                           std::uint64_t count, ReplayInspectorViewModel& vm);
// The strip draws the marks the view model prepared: at most one line a pixel column.
void draw_warning_strip(ReplayInspectorViewModel& vm, std::uint64_t index, std::uint64_t count);
void draw_current_frame(const kv::replay::LwrRecording& recording,
                        const kv::replay::RecordingAnalysis& analysis,
                        const kv::replay::FrameHistograms& stats, std::uint64_t index);
void draw_frame_histogram(const std::array<std::uint32_t, 32>& counts, std::uint32_t peak,
                          std::uint32_t color, const char* left_text, const char* right_text);
void draw_histogram_caption(const char* title, const char* right_text);

// The display name of a warning kind and of a capture mode.
const char* recording_warning_name(kv::replay::RecordingIssue::Kind kind);
const char* recording_capture_mode_name(kv::replay::CaptureMode mode);
// The frame index the current-frame statistics are kept for: min(i, F - 1);
// none for F = 0. Refreshes the view model's cache when it holds another frame;
// true when it recomputed.
bool refresh_frame_stats_cache(ReplayInspectorViewModel& vm,
                               const kv::replay::LwrRecording& recording, std::uint64_t index);

}  // namespace kv::editor
