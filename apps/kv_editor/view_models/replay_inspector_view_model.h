#pragma once
// The recording inspector's content: texts and resampled timelines made from the open
// recording and its analysis on every change of the replay service, so the panel only draws.
// UI thread.

#include <cstdint>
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

  explicit ReplayInspectorViewModel(IReplayService& replay);
  ReplayInspectorViewModel(const ReplayInspectorViewModel&) = delete;
  ReplayInspectorViewModel& operator=(const ReplayInspectorViewModel&) = delete;

  void refresh();
  std::optional<std::uint64_t> previous_event_marker() const;
  std::optional<std::uint64_t> next_event_marker() const;
  IReplayService& replay() const { return replay_; }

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

  IReplayService& replay_;
  Connection connection_;
};

// At most 256 bin means of the values, scaled from lo..hi to 0..1 (all 0.5 and `flat` when
// the range is empty); `min` and `max` take lo and hi.
ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint32_t> values,
                                                            double lo, double hi);
ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint16_t> values,
                                                            double lo, double hi);

}  // namespace kv::editor
