#pragma once
// The recording inspector's content: texts and resampled timelines made from the open
// recording and its analysis on every change of the replay service, and the warning strip's
// marks made once an analysis, so the panel only draws. UI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kv/replay/recording_analysis.h"
#include "services/replay_service.h"
#include "services/signal.h"

namespace kv::editor {

class ReplayInspectorViewModel {
 public:
  struct TimelineRow {
    std::vector<float> samples;  // at most 256, each in [0, 1]
    double min = 0.0;            // what 0 and 1 stand for, in the labels' unit
    double max = 0.0;
    bool flat = false;  // the series has no spread

    friend bool operator==(const TimelineRow&, const TimelineRow&) = default;
  };
  // The current frame's histograms, filled by the panel on demand.
  struct HistogramCache {
    std::uint64_t frame = 0;
    bool valid = false;
    kv::replay::FrameHistograms histograms;
  };
  // Minimum label, maximum label, summary and highlight of one group of rows.
  struct Labels {
    std::string min;
    std::string max;
    std::string summary;
    std::string highlight;

    friend bool operator==(const Labels&, const Labels&) = default;
  };

  // One mark of the warning strip: the first frame with a warning about it in one pixel
  // column of the strip, drawn in the colour of the column's most severe warning.
  struct StripMark {
    std::uint64_t frame = 0;
    kv::replay::RecordingIssue::Severity severity = kv::replay::RecordingIssue::Severity::Info;
    bool labelled = false;  // its "#frame" label stands under the strip (labels 30 px apart)

    friend bool operator==(const StripMark&, const StripMark&) = default;
  };

  // The text under a labelled mark: "#" and its frame.
  struct StripLabel {
    std::uint64_t frame = 0;
    std::string text;
  };

  explicit ReplayInspectorViewModel(IReplayService& replay);
  ReplayInspectorViewModel(const ReplayInspectorViewModel&) = delete;
  ReplayInspectorViewModel& operator=(const ReplayInspectorViewModel&) = delete;

  void refresh();
  std::optional<std::uint64_t> previous_event_marker() const;
  std::optional<std::uint64_t> next_event_marker() const;
  IReplayService& replay() const { return replay_; }

  // Whether the open recording has two frames or more and a warning about one frame.
  bool has_warning_strip();
  // The marks of a warning strip `width` px wide over the open recording's frames, left to
  // right, at most one a pixel column. The frames they stand for are found once an analysis;
  // the marks once a width.
  const std::vector<StripMark>& warning_strip_marks(float width);
  // The labels of the labelled marks at that width, left to right.
  const std::vector<StripLabel>& warning_strip_labels(float width);

  HistogramCache histogram_cache;
  std::string duration_text;
  std::string file_text;
  std::string recorded_by_text;
  TimelineRow interval_row;
  TimelineRow no_return_row;
  TimelineRow mean_distance_row;
  TimelineRow min_distance_row;
  TimelineRow max_distance_row;
  Labels interval_labels;
  Labels no_return_labels;
  Labels distance_labels;
  bool refreshed = false;

 private:
  void clear_rows_();
  std::optional<std::uint64_t> marker_step_(bool before) const;
  // Finds the frames with a warning again when the replay service holds another analysis.
  void follow_analysis_();

  IReplayService& replay_;
  Connection connection_;

  // The analysis the strip's frames come from, not kept alive by them.
  std::weak_ptr<const kv::replay::RecordingAnalysis> strip_analysis_;
  std::uint64_t strip_frames_ = 0;
  bool strip_warnings_ = false;
  kv::replay::RecordingIssues::LocatedFrames strip_located_;
  float marks_width_ = -1.0F;
  std::vector<StripMark> marks_;
  std::vector<StripLabel> labels_;
};

// At most 256 bin means of the values, scaled from lo..hi to 0..1 (all 0.5 and `flat` when
// the range is empty); `min` and `max` take lo and hi.
ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint32_t> values,
                                                            double lo, double hi);
ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint16_t> values,
                                                            double lo, double hi);

}  // namespace kv::editor
