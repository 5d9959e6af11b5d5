/*
 * Smooths a scan by replacing each distance with a weighted mean of its neighbours, where the
 * weight falls with both step offset and distance difference, so edges are kept. A distance of 0
 * is left as it is and adds nothing to its neighbours. The setters only store clamped values; the
 * next apply rebuilds the weight tables if they changed.
 */
#include "kv/transformers/bilateral_transformer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "filter_support.h"

namespace kv::transformers {

// The lower limit keeps the divisor in refresh_weights_ away from zero, and the upper one bounds
// the radius at 45 steps.
void BilateralTransformer::set_sigma_step(float value) {
  sigma_step_ = std::clamp(value, 0.5f, 15.0f);
}

void BilateralTransformer::set_sigma_range_mm(float value) {
  sigma_range_mm_ = std::clamp(value, 5.0f, 500.0f);
}

void BilateralTransformer::refresh_weights_() {
  if (!step_weights_.empty() && weights_for_step_ == sigma_step_ &&
      weights_for_range_ == sigma_range_mm_) {
    return;
  }
  // Three sigmas on each side: a sigma of 2 gives radius 6 and a table of 7 entries for offsets 0
  // to 6.
  const auto radius = static_cast<std::int32_t>(std::ceil(3.0f * sigma_step_));
  const float ks = 0.5f / (sigma_step_ * sigma_step_);
  const float kr = 0.5f / (sigma_range_mm_ * sigma_range_mm_);
  step_weights_.resize(static_cast<std::size_t>(radius) + 1);
  for (std::int32_t k = 0; k <= radius; ++k) {
    const auto k2 = static_cast<float>(k * k);
    step_weights_[static_cast<std::size_t>(k)] = std::exp(-ks * k2);
  }
  // The range weight falls to exactly 0 in single precision well before 65535 mm; stop the
  // table there.
  range_weights_.clear();
  for (std::int64_t diff = 0; diff <= 65535; ++diff) {
    // The square is taken in 64 bits, since 65535 squared is 4294836225 and overflows a signed
    // 32-bit integer.
    const float w = std::exp(-kr * static_cast<float>(diff * diff));
    if (w == 0.0f) {
      break;
    }
    range_weights_.push_back(w);
  }
  weights_for_step_ = sigma_step_;
  weights_for_range_ = sigma_range_mm_;
}

void BilateralTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (n == 0) {
    return;
  }
  refresh_weights_();
  // Weights and sums read this copy, because d is overwritten on the way and smoothed values would
  // otherwise leak into later means.
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  const auto radius = static_cast<std::int64_t>(step_weights_.size()) - 1;
  const std::size_t range_entries = range_weights_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == 0) {
      continue;
    }
    const auto range = detail::neighbourhood(i, radius, n);
    float numerator = 0.0f;
    float denominator = 0.0f;
    for (std::size_t j = range.first; j <= range.last; ++j) {
      if (s[j] == 0) {
        continue;
      }
      const auto diff = static_cast<std::size_t>(
          std::abs(static_cast<std::int32_t>(s[j]) - static_cast<std::int32_t>(s[i])));
      if (diff >= range_entries) {
        continue;  // weight 0: adds nothing to either sum
      }
      const std::size_t offset = j > i ? j - i : i - j;
      const float w = range_weights_[diff] * step_weights_[offset];
      numerator += static_cast<float>(s[j]) * w;
      denominator += w;
    }
    if (denominator > 1e-9f) {
      d[i] = detail::round_to_u16(numerator / denominator);
    }
  }
}

}  // namespace kv::transformers
