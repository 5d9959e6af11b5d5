/*
 * Fills short runs of zero distances in place with a straight line between the non-zero distances
 * on either side.
 */
#include "kv/transformers/dropout_interp_transformer.h"

#include <algorithm>

#include "filter_support.h"

namespace kv::transformers {

void DropoutInterpTransformer::set_max_gap(std::int32_t value) {
  max_gap_ = std::clamp(value, 1, 20);
}

void DropoutInterpTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  std::size_t a = 0;
  while (a < n) {
    if (d[a] != 0) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b + 1 < n && d[b + 1] == 0) {
      ++b;
    }
    const std::size_t length = b - a + 1;
    // A run touching either end of the list has a neighbour on one side at most and stays zero, as
    // does one longer than max_gap_. Two zeros between 100 and 400 become 200 and 300.
    if (a > 0 && b + 1 < n && length <= static_cast<std::size_t>(max_gap_)) {
      const double left = d[a - 1];
      const double right = d[b + 1];
      for (std::size_t k = a; k <= b; ++k) {
        const double fraction = static_cast<double>(k - a + 1) / static_cast<double>(length + 1);
        d[k] = detail::round_to_u16(fraction * (right - left) + left, 1.0);
      }
    }
    a = b + 1;
  }
}

}  // namespace kv::transformers
