/*
 * Blends each non-zero distance with the output kept for the same step from earlier frames,
 * weighting the new value by alpha_.
 */
#include "kv/transformers/lowpass_transformer.h"

#include <algorithm>
#include <cmath>

#include "filter_support.h"

namespace kv::transformers {

void LowpassTransformer::set_alpha(float value) { alpha_ = std::clamp(value, 0.0f, 1.0f); }

void LowpassTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (n == 0) {
    return;
  }
  // The first frame, or one with another step count, only seeds the history and passes unchanged.
  if (previous_.size() != n) {
    previous_.assign(d.begin(), d.end());
    return;
  }
  const float keep = 1.0f - alpha_;
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] == 0) {
      continue;
    }
    // With alpha_ at 0.25, a kept 1000 and a new 2000 give 1250.
    const float y = static_cast<float>(previous_[i]) * keep + static_cast<float>(d[i]) * alpha_;
    const std::uint16_t value = detail::round_to_u16(y);
    d[i] = value;
    previous_[i] = value;
  }
}

}  // namespace kv::transformers
