/*
 * Averages a distance with its neighbours when the non-zero ones in its window all lie within
 * threshold_mm_ of its point; one further away leaves the step as it was, which preserves edges.
 * It reads from a copy, so averages do not feed later steps. set_sensor must first supply one
 * direction for each step, or the frame stays unchanged.
 */
#include "kv/transformers/step_average_transformer.h"

#include <algorithm>

#include "filter_support.h"

namespace kv::transformers {

void StepAverageTransformer::set_window(std::int32_t value) { window_ = std::max(value, 1); }

void StepAverageTransformer::set_sensor(simulation::SensorGeometry geometry) {
  detail::fill_direction_tables(geometry, cos_, sin_);
}

void StepAverageTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (n == 0 || cos_.size() != n) {
    return;
  }
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  const float threshold = static_cast<float>(threshold_mm_);
  const float t2 = threshold * threshold;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == 0) {
      continue;
    }
    const float si = static_cast<float>(s[i]);
    const float xi = si * cos_[i];
    const float yi = si * sin_[i];
    // window_ counts the steps on each side, so 2 spans up to five steps.
    const auto range = detail::neighbourhood(i, window_, n);
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    bool outside = false;
    for (std::size_t k = range.first; k <= range.last; ++k) {
      if (s[k] == 0) {
        continue;
      }
      const float sk = static_cast<float>(s[k]);
      const float dx = sk * cos_[k] - xi;
      const float dy = sk * sin_[k] - yi;
      if (dx * dx + dy * dy <= t2) {
        sum += s[k];
        ++count;
      } else {
        outside = true;
        break;
      }
    }
    // Without an outlier step i itself was counted, so count is at least 1. The integer division
    // drops any fraction.
    if (!outside) {
      d[i] = static_cast<std::uint16_t>(sum / count);
    }
  }
}

}  // namespace kv::transformers
