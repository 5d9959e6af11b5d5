/*
 * Turns a replay recording and its analysis into display text, normalized timeline rows and a
 * strip of issue marks. A change from the replay service runs a refresh that rebuilds texts and
 * rows, while the strip is kept until the analysis or frame count differs. Marks and labels are
 * built on demand for a given width and cached together. The strip's accessors check for a new
 * analysis themselves, so they do not depend on a refresh having run first.
 */
#include "view_models/replay_inspector_view_model.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "services/path_text.h"
#include "view_models/replay_navigator_view_model.h"

namespace kv::editor {
namespace {

constexpr std::size_t kMaxSamples = 256;

// Averages the values into at most 256 buckets, then maps the averages from [lo, hi] to [0, 1].
// Bucket edges come from integer division, so the buckets cover all values without gaps or
// overlap: with 1000 values, bucket 0 takes indices 0 to 2 and bucket 1 takes 3 to 6. With 256
// values or fewer each bucket holds one value. Empty input keeps the limits and has no samples.
template <class T>
ReplayInspectorViewModel::TimelineRow resample(std::span<const T> values, double lo, double hi) {
  ReplayInspectorViewModel::TimelineRow row;
  row.min = lo;
  row.max = hi;
  if (values.empty()) return row;
  const std::size_t count = values.size();
  const std::size_t n = std::min(count, kMaxSamples);
  row.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t begin = count * i / n;
    const std::size_t end = std::min(count, std::max(begin + 1, count * (i + 1) / n));
    double sum = 0.0;
    for (std::size_t k = begin; k < end; ++k) sum += static_cast<double>(values[k]);
    row.samples[i] =
        end > begin ? static_cast<float>(sum / static_cast<double>(end - begin)) : 0.0F;
  }
  const double span = hi - lo;
  // Equal limits would divide by zero below, so a constant series is drawn at mid-height and
  // marked flat.
  if (span <= 0.0) {
    row.flat = true;
    std::fill(row.samples.begin(), row.samples.end(), 0.5F);
    return row;
  }
  for (auto& s : row.samples) {
    s = static_cast<float>(std::clamp((static_cast<double>(s) - lo) / span, 0.0, 1.0));
  }
  return row;
}

template <class... Args>
std::string format(const char* pattern, Args... args) {
  // snprintf cuts longer results to 127 characters plus the terminator, so patterns must stay
  // short.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

}  // namespace

ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint32_t> values,
                                                            double lo, double hi) {
  return resample(values, lo, hi);
}

ReplayInspectorViewModel::TimelineRow resample_timeline_row(std::span<const std::uint16_t> values,
                                                            double lo, double hi) {
  return resample(values, lo, hi);
}

ReplayInspectorViewModel::ReplayInspectorViewModel(IReplayService& replay) : replay_(replay) {
  connection_ = replay_.changed().connect([this] { refresh(); });
}

void ReplayInspectorViewModel::clear_rows_() {
  interval_row = {};
  no_return_row = {};
  mean_distance_row = {};
  min_distance_row = {};
  max_distance_row = {};
  interval_labels = {};
  no_return_labels = {};
  distance_labels = {};
}

void ReplayInspectorViewModel::refresh() {
  refreshed = true;
  histogram_cache.valid = false;
  histogram_cache.histograms = {};
  // Runs before the early return below, so that closing a recording also drops the strip's marks.
  follow_analysis_();
  const auto recording = replay_.recording();
  if (!recording) {
    duration_text.clear();
    file_text.clear();
    recorded_by_text.clear();
    clear_rows_();
    return;
  }
  const auto& frames = recording->frames;
  // The casts to signed make a last timestamp below the first give a negative difference instead
  // of a huge unsigned one. A difference of 83456 ms is shown as "1m 23.456s".
  const long long d = frames.size() >= 2 ? static_cast<long long>(frames.back().timestamp_ms()) -
                                               static_cast<long long>(frames.front().timestamp_ms())
                                         : 0;
  duration_text = format("%lldm %02lld.%03llds", d / 60000, (d % 60000) / 1000, d % 1000);
  file_text = display_file_name(replay_.status().path);
  recorded_by_text = recording->app_name;
  if (!recording->app_version.empty()) recorded_by_text += " " + recording->app_version;

  const auto analysis = replay_.analysis();
  // Clearing before the check keeps the rows of an earlier analysis from staying visible while
  // there is none.
  clear_rows_();
  if (!analysis) return;

  interval_row = resample_timeline_row(std::span<const std::uint32_t>(analysis->gap_us),
                                       analysis->min_gap_us, analysis->max_gap_us);
  // Samples were normalized with limits in microseconds, matching the data; the stored limits are
  // then replaced by milliseconds for display.
  interval_row.min = analysis->min_gap_us / 1000.0;
  interval_row.max = analysis->max_gap_us / 1000.0;
  interval_labels.min = format("%.2f", interval_row.min);
  interval_labels.max = format("%.2f", interval_row.max);
  interval_labels.summary =
      format("avg %.2f · Std %.2f · nom %d ms", analysis->mean_gap_us / 1000.0,
             analysis->gap_stddev_us / 1000.0, static_cast<int>(recording->scan_msec));

  // The values are hundredths of a percent, so a peak of 650 is shown as 6.5 %. The row is scaled
  // from zero to this peak, and an all-zero series comes out flat.
  std::uint16_t peak_bp = 0;
  for (const auto v : analysis->no_return_bp) peak_bp = std::max(peak_bp, v);
  no_return_row =
      resample_timeline_row(std::span<const std::uint16_t>(analysis->no_return_bp), 0.0, peak_bp);
  no_return_row.max = peak_bp / 100.0;
  no_return_labels.min = format("%.1f %%", no_return_row.min);
  no_return_labels.max = format("%.1f %%", no_return_row.max);
  // Above 5 % the peak moves into the separate highlight text; otherwise it stays within the
  // summary.
  if (no_return_row.max > 5.0) {
    no_return_labels.summary = format("avg %.2f · ", analysis->no_return_pct);
    no_return_labels.highlight = format("peak %.2f %%", no_return_row.max);
  } else {
    no_return_labels.summary =
        format("avg %.2f · peak %.2f %%", analysis->no_return_pct, no_return_row.max);
  }

  // All three distance rows share one range, from the lowest minimum to the highest maximum, so
  // their curves can be compared on one axis.
  if (!analysis->min_distance_8mm.empty() && !analysis->max_distance_8mm.empty()) {
    const double lo =
        *std::min_element(analysis->min_distance_8mm.begin(), analysis->min_distance_8mm.end());
    const double hi =
        *std::max_element(analysis->max_distance_8mm.begin(), analysis->max_distance_8mm.end());
    min_distance_row =
        resample_timeline_row(std::span<const std::uint16_t>(analysis->min_distance_8mm), lo, hi);
    mean_distance_row =
        resample_timeline_row(std::span<const std::uint16_t>(analysis->mean_distance_8mm), lo, hi);
    max_distance_row =
        resample_timeline_row(std::span<const std::uint16_t>(analysis->max_distance_8mm), lo, hi);
    for (auto* row : {&min_distance_row, &mean_distance_row, &max_distance_row}) {
      // Distances are in units of 8 mm: a raw limit of 125 becomes 1000 mm and is labelled "1.00
      // m".
      row->min = lo * 8.0;
      row->max = hi * 8.0;
    }
    distance_labels.min = format("%.2f m", mean_distance_row.min / 1000.0);
    distance_labels.max = format("%.2f m", mean_distance_row.max / 1000.0);
    const double c = analysis->near_max_pct;
    if (c > 1.0) {
      distance_labels.summary = "min/avg/max · clamp ";
      distance_labels.highlight = format("%.1f %%", c);
    } else {
      distance_labels.summary = format("min/avg/max · clamp %.1f %%", c);
    }
  }
}

void ReplayInspectorViewModel::follow_analysis_() {
  const auto analysis = replay_.analysis();
  const auto recording = replay_.recording();
  const std::uint64_t frames = analysis && recording ? recording->frames.size() : 0;
  // Comparing through lock() means an analysis that has been freed reads as null, so a new one at
  // the same address is not mistaken for it.
  if (analysis && analysis == strip_analysis_.lock() && frames == strip_frames_) return;
  if (!analysis && strip_frames_ == 0 && !strip_warnings_) return;
  // A seek or a play announces a change too, with the same analysis: only another analysis
  // (or none) gets here, so millions of warnings are sorted into frames once.
  strip_analysis_ = analysis;
  strip_frames_ = frames;
  strip_located_ = analysis ? analysis->issues.located_frames(frames)
                            : kv::replay::RecordingIssues::LocatedFrames{};
  strip_warnings_ = analysis && analysis->issues.next_frame(0).has_value();
  marks_.clear();
  labels_.clear();
  // No drawable width is negative, so this forces the next request to rebuild the marks.
  marks_width_ = -1.0F;
}

bool ReplayInspectorViewModel::has_warning_strip() {
  follow_analysis_();
  // Two frames are the minimum because the horizontal scale divides by frames - 1.
  return strip_frames_ >= 2 && strip_warnings_;
}

const std::vector<ReplayInspectorViewModel::StripMark>&
ReplayInspectorViewModel::warning_strip_marks(float width) {
  using Severity = kv::replay::RecordingIssue::Severity;
  using kv::replay::FrameSet;
  // Must come before the width test: a changed analysis resets the cached width, without which the
  // old marks would be returned for an unchanged width.
  follow_analysis_();
  if (width == marks_width_) return marks_;
  marks_.clear();
  labels_.clear();
  marks_width_ = width;
  // Written as a negated comparison so that a NaN width is turned away as well.
  if (strip_frames_ < 2 || !(width > 0.0F)) return marks_;

  // A frame's line stands at frame * width / (frames - 1); the frames of one pixel column make
  // one mark.
  const std::uint64_t frames = strip_frames_;
  const double scale = static_cast<double>(width) / static_cast<double>(frames - 1);
  const auto column = [scale](std::uint64_t f) {
    return std::floor(static_cast<double>(f) * scale);
  };
  const auto& located = strip_located_;
  // Finds the earliest frame at or after f in any of the three severity sets, which lets the loop
  // jump over stretches without issues.
  const auto first_from = [&located](std::uint64_t f) {
    std::optional<std::uint64_t> first;
    for (const FrameSet* set : {&located.error, &located.warning, &located.info}) {
      if (const auto g = set->next(f); g && (!first || *g < *first)) first = g;
    }
    return first;
  };
  const auto any_in = [](const FrameSet& set, std::uint64_t from, std::uint64_t end) {
    const auto g = set.next(from);
    return g && *g < end;
  };
  double last_label = -std::numeric_limits<double>::infinity();
  for (auto f = first_from(0); f;) {
    const double col = column(*f);
    // The first frame of the next column.
    const double estimate = std::ceil((col + 1.0) / scale);
    // With 1001 frames over 100 pixels the scale is 0.1: frame 37 lies in column 3 and the
    // estimate gives 40 as the first frame of column 4. The bound is tested as a double before the
    // cast, and the two loops below correct an estimate that rounding put a frame off, so that end
    // agrees with column().
    std::uint64_t end =
        estimate >= static_cast<double>(frames) ? frames : static_cast<std::uint64_t>(estimate);
    while (end > *f + 1 && column(end - 1) > col) --end;
    while (end < frames && column(end) <= col) ++end;
    // The mark takes the worst severity found anywhere in its column, even when its first frame
    // has a milder one.
    const Severity severity = any_in(located.error, *f, end)     ? Severity::Error
                              : any_in(located.warning, *f, end) ? Severity::Warning
                                                                 : Severity::Info;
    const double x = static_cast<double>(*f) * scale;
    // Labels stand at least 30 pixels apart; the infinite start value lets the first mark have
    // one.
    const bool labelled = x - last_label >= 30.0;
    if (labelled) {
      last_label = x;
      labels_.push_back({*f, format("#%llu", static_cast<unsigned long long>(*f))});
    }
    marks_.push_back({*f, severity, labelled});
    if (end >= frames) break;
    // Continuing from end gives each pixel column at most one mark, so the number of marks is
    // bounded by the width and not by the number of issues.
    f = first_from(end);
  }
  return marks_;
}

// Labels are a by-product of building the marks, so that call must come first; it costs little
// when the width is unchanged.
const std::vector<ReplayInspectorViewModel::StripLabel>&
ReplayInspectorViewModel::warning_strip_labels(float width) {
  (void)warning_strip_marks(width);
  return labels_;
}

// Shared by both directions: collects the markers' frame indices and lets nearest_frame choose
// relative to the current replay frame. Without a recording or markers there is no result.
std::optional<std::uint64_t> ReplayInspectorViewModel::marker_step_(bool before) const {
  const auto recording = replay_.recording();
  if (!recording || recording->event_markers.empty()) return std::nullopt;
  std::vector<std::uint64_t> frames;
  for (const auto& marker : recording->event_markers) frames.push_back(marker.frame_index);
  return nearest_frame(frames, replay_.status().frame_index, before);
}

std::optional<std::uint64_t> ReplayInspectorViewModel::previous_event_marker() const {
  return marker_step_(true);
}

std::optional<std::uint64_t> ReplayInspectorViewModel::next_event_marker() const {
  return marker_step_(false);
}

}  // namespace kv::editor
