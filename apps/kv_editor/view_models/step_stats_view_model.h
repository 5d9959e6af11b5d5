#pragma once
// The step statistics panel's state: a window of recent distances for each tracked scan step,
// the statistics over it, and a reference distance per step to compare against. UI thread only;
// the panel feeds it frames from the scan stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "kv/devices/scan_frame.h"

namespace kv::editor {

class ViewportViewModel;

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

class StepStatsViewModel {
 public:
  static constexpr std::size_t kDefaultWindow = 100;
  static constexpr std::size_t kMaxWindow = 100'000;

  explicit StepStatsViewModel(ViewportViewModel& viewport) : viewport_(viewport) {}

  ViewportViewModel& viewport() const { return viewport_; }

  // Samples kept per tracked step, 1 .. kMaxWindow; shrinking drops the oldest samples.
  std::size_t window_size() const { return window_; }
  void set_window_size(std::size_t samples);

  // Starts a step's history empty; nothing when it is tracked already.
  void track(std::uint16_t step);
  void untrack(std::uint16_t step);
  bool is_tracked(std::uint16_t step) const { return tracked_.contains(step); }
  // The step's samples in millimetres, oldest first; null when the step is not tracked.
  const std::deque<float>* history(std::uint16_t step) const;

  // Appends every tracked step's distance from a frame not taken before (judged by its hub
  // sequence); a step beyond the frame's distances gets no sample. False when already taken.
  bool take(const kv::devices::ScanFrame& frame);

  StepStats stats(std::uint16_t step) const;

  // The step's reference distance in millimetres; 0 when none is set.
  float reference_mm(std::uint16_t step) const;
  void set_reference(std::uint16_t step, float mm);
  void clear_reference(std::uint16_t step) { references_.erase(step); }

 private:
  ViewportViewModel& viewport_;
  std::size_t window_ = kDefaultWindow;
  std::unordered_map<std::uint16_t, std::deque<float>> tracked_;
  std::uint64_t last_taken_ = 0;
  bool taken_any_ = false;
  std::unordered_map<std::uint16_t, float> references_;
};

}  // namespace kv::editor
