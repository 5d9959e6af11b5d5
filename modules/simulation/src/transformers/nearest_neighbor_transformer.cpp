/*
 * Drops isolated points: a step survives when enough of its neighbours in the list lie within a
 * radius that grows with its distance. set_sensor must first supply direction tables with one
 * entry for each step of the scan, or apply leaves the frame alone. The verdicts are gathered in
 * keep_ before anything is zeroed, so a dropped point still counts as a neighbour of the others.
 */
#include "kv/transformers/nearest_neighbor_transformer.h"

#include <algorithm>

#include "filter_support.h"

namespace kv::transformers {

void NearestNeighborTransformer::set_min_neighbors(std::int32_t value) {
  min_neighbors_ = std::max(value, 1);
}

void NearestNeighborTransformer::set_radius_pct(float value) {
  radius_pct_ = std::clamp(value, 0.1f, 100.0f);
}

void NearestNeighborTransformer::set_subset_range(std::int32_t value) {
  subset_range_ = std::max(value, 1);
}

void NearestNeighborTransformer::set_sensor(simulation::SensorGeometry geometry) {
  detail::fill_direction_tables(geometry, cos_, sin_);
}

void NearestNeighborTransformer::apply(devices::ScanFrame& frame) {
  auto& result = frame.result;
  auto& d = result.distances;
  const std::size_t n = d.size();
  if (n == 0 || cos_.size() != n) {
    return;
  }
  keep_.assign(n, 1);
  const float radius_fraction = radius_pct_ / 100.0f;
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] == 0) {
      continue;
    }
    const float di = static_cast<float>(d[i]);
    const float xi = di * cos_[i];
    const float yi = di * sin_[i];
    // With radius_pct_ at 5, a point at 2000 accepts neighbours up to 100 away. Comparing squares
    // below spares a square root for each pair.
    const float r = radius_fraction * di;
    const float r2 = r * r;
    const auto range = detail::neighbourhood(i, subset_range_, n);
    // Which steps are counted does not depend on the order of the walk, only where it stops;
    // walking outward from i meets the close points first and stops soonest.
    std::int32_t count = 0;
    const auto counts = [&](std::size_t k) {
      if (d[k] == 0) {
        return false;
      }
      const float dk = static_cast<float>(d[k]);
      const float dx = dk * cos_[k] - xi;
      const float dy = dk * sin_[k] - yi;
      return dx * dx + dy * dy <= r2;
    };
    // Near an end of the list one side is shorter, so the walk runs to the longer side's length
    // and each side checks its own limit.
    const std::size_t reach = std::max(i - range.first, range.last - i);
    for (std::size_t offset = 1; offset <= reach && count < min_neighbors_; ++offset) {
      if (offset <= i - range.first && counts(i - offset)) {
        ++count;
      }
      if (offset <= range.last - i && count < min_neighbors_ && counts(i + offset)) {
        ++count;
      }
    }
    keep_[i] = count >= min_neighbors_ ? 1 : 0;
  }
  // These lists are touched only when they hold one entry a step, since k would not index them
  // otherwise.
  const bool has_intensities = result.intensities.size() == n;
  const bool has_echoes = result.echoes.size() == n;
  for (std::size_t k = 0; k < n; ++k) {
    if (keep_[k] != 0) {
      continue;
    }
    d[k] = 0;
    if (has_intensities) {
      result.intensities[k] = 0;
    }
    if (has_echoes) {
      result.echoes[k] = devices::EchoRecord{};
    }
  }
}

}  // namespace kv::transformers
