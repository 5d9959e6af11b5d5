#include "kv/transformers/median_transformer.h"

#include <algorithm>

#include "filter_support.h"

namespace kv::transformers {

void MedianTransformer::set_window(std::int32_t value) {
  window_ = std::clamp(value, 1, 21);
  if (window_ % 2 == 0) {
    ++window_;
  }
}

void MedianTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (window_ <= 1 || n == 0) {
    return;
  }
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  const std::int32_t half = window_ / 2;
  const auto need = static_cast<std::size_t>((window_ + 1) / 2);
  values_.reserve(static_cast<std::size_t>(window_));
  for (std::size_t i = 0; i < n; ++i) {
    const auto range = detail::neighbourhood(i, half, n);
    values_.clear();
    for (std::size_t k = range.first; k <= range.last; ++k) {
      if (s[k] != 0) {
        values_.push_back(s[k]);
      }
    }
    if (values_.size() < need) {
      continue;
    }
    const auto rank = values_.begin() + static_cast<std::ptrdiff_t>(values_.size() / 2);
    std::nth_element(values_.begin(), rank, values_.end());
    d[i] = *rank;
  }
}

} // namespace kv::transformers
