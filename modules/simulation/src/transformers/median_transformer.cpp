/*
 * Replaces distances with the median of the non-zero distances around them, sliding a sorted
 * window over a copy of the scan.
 */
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
  if (window_ <= 1 || d.empty()) {
    return;
  }
  input_.assign(d.begin(), d.end());
  // More than half of a full window must be non-zero, 3 steps of 5; a zero step with enough such
  // neighbours is filled too.
  const auto need = static_cast<std::size_t>((window_ + 1) / 2);
  detail::SortedWindow<std::uint16_t> window_values;
  window_values.slide(input_, static_cast<std::size_t>(window_ / 2), [&](std::size_t i) {
    if (window_values.size() >= need) {
      d[i] = window_values[window_values.size() / 2];
    }
  });
}

}  // namespace kv::transformers
