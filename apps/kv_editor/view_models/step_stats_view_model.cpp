#include "view_models/step_stats_view_model.h"

#include <algorithm>
#include <cmath>

namespace kv::editor {

void StepStatsViewModel::set_window_size(std::size_t samples) {
  window_ = std::clamp<std::size_t>(samples, 1, kMaxWindow);
  for (auto& [step, history] : tracked_) {
    while (history.size() > window_) history.pop_front();
  }
}

void StepStatsViewModel::track(std::uint16_t step) { tracked_.try_emplace(step); }

void StepStatsViewModel::untrack(std::uint16_t step) { tracked_.erase(step); }

const std::deque<float>* StepStatsViewModel::history(std::uint16_t step) const {
  const auto it = tracked_.find(step);
  return it != tracked_.end() ? &it->second : nullptr;
}

bool StepStatsViewModel::take(const kv::devices::ScanFrame& frame) {
  if (taken_any_ && frame.frame_sequence == last_taken_) return false;
  taken_any_ = true;
  last_taken_ = frame.frame_sequence;
  const auto& distances = frame.result.distances;
  for (auto& [step, history] : tracked_) {
    if (step >= distances.size()) continue;
    history.push_back(static_cast<float>(distances[step]));
    while (history.size() > window_) history.pop_front();
  }
  return true;
}

StepStats StepStatsViewModel::stats(std::uint16_t step) const {
  StepStats out;
  const auto* samples = history(step);
  if (samples == nullptr) return out;
  out.samples = samples->size();
  double sum = 0.0;
  double sum_sq = 0.0;
  std::size_t valid = 0;
  for (const float mm : *samples) {
    if (mm == 0.0F) {
      ++out.dropouts;
      continue;
    }
    out.min_mm = valid == 0 ? mm : std::min(out.min_mm, mm);
    out.max_mm = valid == 0 ? mm : std::max(out.max_mm, mm);
    sum += mm;
    sum_sq += static_cast<double>(mm) * mm;
    ++valid;
  }
  if (valid == 0) return out;
  const double mean = sum / static_cast<double>(valid);
  const double variance = std::max(0.0, sum_sq / static_cast<double>(valid) - mean * mean);
  out.mean_mm = static_cast<float>(mean);
  out.stddev_mm = static_cast<float>(std::sqrt(variance));
  return out;
}

float StepStatsViewModel::reference_mm(std::uint16_t step) const {
  const auto it = references_.find(step);
  return it != references_.end() ? it->second : 0.0F;
}

void StepStatsViewModel::set_reference(std::uint16_t step, float mm) {
  // A reference of 0 (or a value that is no distance at all) is the same as none.
  if (!(mm > 0.0F) || !std::isfinite(mm)) {
    references_.erase(step);
    return;
  }
  references_[step] = mm;
}

}  // namespace kv::editor
