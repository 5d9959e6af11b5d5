#pragma once
// Helpers shared by the built-in filters.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/simulation/transformer.h"

namespace kv::transformers::detail {

// Rounds halves away from zero and stores the value as a 16-bit distance.
inline std::uint16_t round_to_u16(double value, double low = 0.0) {
  const double clamped = std::clamp(value, low, 65535.0);
  return static_cast<std::uint16_t>(std::round(clamped));
}

// The beam direction of every step. A negative step count gives empty tables.
inline void fill_direction_tables(const simulation::SensorGeometry& geometry,
                                  std::vector<float>& cos_table, std::vector<float>& sin_table) {
  const auto count = static_cast<std::size_t>(std::max(geometry.step_count, 0));
  cos_table.resize(count);
  sin_table.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float theta = geometry.angle_min_rad + static_cast<float>(i) * geometry.step_angle_rad;
    cos_table[i] = std::cos(theta);
    sin_table[i] = std::sin(theta);
  }
}

// Clears the echo records of the steps that have no distance, when the scan carries one
// record a step.
inline void empty_echoes_of_zero_steps(devices::ScanResult& result) {
  const std::size_t n = result.distances.size();
  if (n == 0 || result.echoes.size() != n) {
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (result.distances[i] == 0 && result.echoes[i].count != 0) {
      result.echoes[i] = devices::EchoRecord{};
    }
  }
}

// The step range [i - half, i + half] cut to the list.
struct Neighbourhood {
  std::size_t first;
  std::size_t last;
};
inline Neighbourhood neighbourhood(std::size_t i, std::int64_t half, std::size_t n) {
  const auto index = static_cast<std::int64_t>(i);
  const auto count = static_cast<std::int64_t>(n);
  const std::int64_t first = std::max<std::int64_t>(0, index - half);
  const std::int64_t last = std::min<std::int64_t>(count - 1, index + half);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The median of a non-empty buffer (reordered): the middle value, or the mean of the two
// middle values for an even count.
inline float median_of(std::vector<float>& values) {
  const std::size_t count = values.size();
  const auto upper = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(values.begin(), upper, values.end());
  if (count % 2 == 1) {
    return *upper;
  }
  const float lower = *std::max_element(values.begin(), upper);
  return (lower + *upper) / 2.0f;
}

} // namespace kv::transformers::detail
