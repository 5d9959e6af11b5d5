#pragma once
// The step statistics panel's state: a window of recent samples for each tracked scan step,
// the statistics over it, and a reference distance per step to compare against. UI thread only;
// the shell feeds it the scan stream's frames.
//
//   StepSample, StepStats               one step's sample and the dropout-aware summary
//   RobustStats, StepStatsRow,          the table's rows, column extremes and the buffers
//   StepStatsSummary, StepStatsTable    they are computed in, kept between frames
//   StepStatsViewModel                  tracked steps, histories, references, window, picker
//   robust_stats, quantile_sorted,      the row statistics
//   compute_step_stats_rows

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"

namespace kv::editor {

class ViewportViewModel;

// One frame's values of one step. The echo fields stay 0 unless the frame is multi-echo.
struct StepSample {
  std::uint16_t distance = 0;  // mm, 0 = no return
  std::uint16_t intensity = 0;
  std::array<std::uint16_t, 3> echo_distances{};
  std::array<std::uint16_t, 3> echo_intensities{};
  std::uint8_t echo_count = 0;
  std::uint64_t sequence = 0;  // the frame's scan-hub sequence
};

// Statistics over one step's window. Samples of 0 mm (no return) count as dropouts and stay
// out of the distance figures.
struct StepStats {
  std::size_t samples = 0;
  std::size_t dropouts = 0;
  float mean_mm = 0.0F;
  float stddev_mm = 0.0F;  // population deviation
  float min_mm = 0.0F;
  float max_mm = 0.0F;
};

struct RobustStats {
  std::size_t count = 0;
  float median = 0.0F;
  float mad = 0.0F;  // unscaled median absolute deviation
  float q1 = 0.0F;
  float q3 = 0.0F;
};

inline constexpr std::size_t kStepHistogramBins = 16;

// One tracked step's figures over its whole window, samples of 0 mm included.
struct StepStatsRow {
  std::uint16_t step = 0;
  std::size_t count = 0;
  float mean = 0.0F;
  float std = 0.0F;  // sample deviation; 0 below two samples
  float min = 0.0F;
  float max = 0.0F;
  RobustStats robust;
  float rms_error = 0.0F;
  bool has_rms_error = false;
  float max_error = 0.0F;
  bool has_max_error = false;
  std::array<float, kStepHistogramBins> bins{};
  float hist_min = 0.0F;
  float hist_max = 0.0F;
  bool has_histogram = false;
  std::string range_label;  // at most 39 characters
};

struct StepStatsSummary {
  struct Span {
    float min = 0.0F;
    float max = 0.0F;
  };
  bool any = false;
  bool any_std = false;
  bool any_rms_error = false;
  bool any_max_error = false;
  Span mean, std, min, max, median, mad, iqr, rms_error, max_error;
};

// The computed rows and the buffers they are computed in; reused between computations.
struct StepStatsTable {
  std::vector<StepStatsRow> rows;
  StepStatsSummary summary;
  std::vector<std::uint16_t> sort_scratch;
  std::vector<std::uint16_t> sorted;
  std::vector<float> values;
  std::vector<float> deviations;
  std::vector<std::uint16_t> order;  // tracked steps, ascending
  double computed_at = -1.0;         // seconds of the GUI clock; negative: never
};

// How the picker adds steps: the step selected in the canvas, or a range typed in.
enum class StepPickerMode : std::uint8_t { single = 0, range = 1 };

class StepStatsViewModel {
 public:
  static constexpr std::size_t kDefaultWindow = 100;
  static constexpr std::size_t kMaxWindow = 100'000;
  // What the panel's window field accepts.
  static constexpr std::int64_t kEditWindowMin = 10;
  static constexpr std::int64_t kEditWindowMax = 10'000;
  static constexpr std::size_t kColumnCount = 16;

  using History = std::deque<StepSample>;

  explicit StepStatsViewModel(ViewportViewModel& viewport) : viewport_(viewport) {}

  ViewportViewModel& viewport() const { return viewport_; }

  // Samples kept per tracked step, 1 .. kMaxWindow; shrinking drops the oldest samples.
  std::size_t window_size() const { return window_; }
  void set_window_size(std::size_t samples);
  // The window field's rule: negative is 0, then 10 .. 10000.
  void set_window_from_edit(std::int64_t typed);

  // Starts a step's history empty; nothing when it is tracked already.
  void track(std::uint16_t step);
  // Every index between the two (either order), each clamped to 0..65535, inclusive.
  void track_range(std::int64_t first, std::int64_t last);
  void untrack(std::uint16_t step);
  // Stops tracking the step and drops its reference.
  void remove_step(std::uint16_t step);
  bool is_tracked(std::uint16_t step) const { return tracked_.contains(step); }
  std::size_t tracked_count() const { return tracked_.size(); }
  std::vector<std::uint16_t> tracked_steps() const;
  // The step's samples, oldest first; null when the step is not tracked.
  const History* history(std::uint16_t step) const;
  // Empties every history; the tracked steps and references stay.
  void clear_histories();

  // Appends every tracked step's sample from a frame not taken before (judged by its hub
  // sequence; a frame without one is always new); a step beyond the frame's distances gets no
  // sample. False when already taken.
  bool take(const kv::devices::ScanFrame& frame);
  void ingest_frame(const kv::devices::ScanFrame& frame) { take(frame); }
  std::uint64_t last_sequence() const { return last_sequence_; }

  StepStats stats(std::uint16_t step) const;

  // The step's reference distance in millimetres; 0 when none is set.
  float reference_mm(std::uint16_t step) const;
  void set_reference(std::uint16_t step, float mm);
  void clear_reference(std::uint16_t step) { references_.erase(step); }

  bool paused = false;
  StepPickerMode picker_mode = StepPickerMode::single;
  int range_first = 0;
  int range_last = 0;
  // The table's last column widths in px; 0 means the default.
  std::array<float, kColumnCount> column_widths{};
  // What the table shows, refreshed on the panel's schedule.
  StepStatsTable table;
  // The active device profile for step numbers, angles and datasheet limits; may be empty.
  std::function<const kv::devices::DeviceProfile*()> profile_source;

 private:
  void trim_(History& history) const;

  ViewportViewModel& viewport_;
  std::size_t window_ = kDefaultWindow;
  std::unordered_map<std::uint16_t, History> tracked_;
  std::uint64_t last_sequence_ = 0;
  std::unordered_map<std::uint16_t, float> references_;
};

// Linear interpolation between the closest ranks of an ascending list; 0 for an empty one.
float quantile_sorted(std::span<const float> sorted, double p);
// Median, quartiles and MAD of the values, with two comparison sorts in the scratch buffer.
RobustStats robust_stats(std::span<const float> values, std::vector<float>& scratch);
// Refreshes the model's table from the histories: one row per tracked step, ascending.
void compute_step_stats_rows(StepStatsViewModel& model);

}  // namespace kv::editor
