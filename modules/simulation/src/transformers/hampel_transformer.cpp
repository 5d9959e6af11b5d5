#include "kv/transformers/hampel_transformer.h"

#include <algorithm>
#include <cmath>

#include "filter_support.h"

namespace kv::transformers {

void HampelTransformer::set_window(std::int32_t value) {
  window_ = std::clamp(value, 3, 21);
  if (window_ % 2 == 0) {
    ++window_;
  }
}

void HampelTransformer::set_n_sigma(float value) { n_sigma_ = std::clamp(value, 1.0f, 10.0f); }

void HampelTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (n == 0) {
    return;
  }
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  const std::int32_t half = window_ / 2;
  values_.reserve(static_cast<std::size_t>(window_));
  deviations_.reserve(static_cast<std::size_t>(window_));
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == 0) {
      continue;
    }
    const auto range = detail::neighbourhood(i, half, n);
    values_.clear();
    for (std::size_t k = range.first; k <= range.last; ++k) {
      if (s[k] != 0) {
        values_.push_back(static_cast<float>(s[k]));
      }
    }
    if (values_.size() < 3) {
      continue;
    }
    deviations_.clear();
    const float median = detail::median_of(values_);
    for (const float v : values_) {
      deviations_.push_back(std::fabs(v - median));
    }
    const float mad = detail::median_of(deviations_);
    if (std::fabs(static_cast<float>(s[i]) - median) > mad * 1.4826f * n_sigma_) {
      const float replaced = std::clamp(median + 0.5f, 0.0f, 65535.0f);
      d[i] = static_cast<std::uint16_t>(replaced);
    }
  }
}

} // namespace kv::transformers
