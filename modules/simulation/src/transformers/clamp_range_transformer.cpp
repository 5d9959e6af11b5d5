/*
 * Zeroes the non-zero distances outside an inclusive range, then empties the echo records of zero
 * steps; a maximum set below the minimum is raised to it.
 */
#include "kv/transformers/clamp_range_transformer.h"

#include <algorithm>

#include "filter_support.h"

namespace kv::transformers {

void ClampRangeTransformer::set_range(std::uint16_t min_mm, std::uint16_t max_mm) {
  min_mm_ = min_mm;
  max_mm_ = std::max(max_mm, min_mm);
}

void ClampRangeTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  for (auto& value : d) {
    if (value != 0 && (value < min_mm_ || value > max_mm_)) {
      value = 0;
    }
  }
  detail::empty_echoes_of_zero_steps(frame.result);
}

}  // namespace kv::transformers
