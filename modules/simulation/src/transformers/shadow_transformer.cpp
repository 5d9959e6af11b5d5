/*
 * Removes points whose line to a nearby step runs almost along their own beam, as happens where a
 * beam grazes an edge and the reading falls between two surfaces. set_sensor must first supply one
 * direction for each step of the scan, or apply does nothing. Marks are gathered in remove_ and
 * applied after the loop, so a removed point still serves in its neighbours' tests.
 */
#include "kv/transformers/shadow_transformer.h"

#include <algorithm>
#include <cmath>

#include "filter_support.h"

namespace kv::transformers {

void ShadowTransformer::set_min_angle_deg(float value) {
  // Staying below 90 degrees keeps the tangent positive and finite, which the comparison in apply
  // relies on.
  min_angle_deg_ = std::clamp(value, 1.0f, 89.0f);
}

void ShadowTransformer::set_neighbors(std::int32_t value) { neighbors_ = std::clamp(value, 1, 4); }

void ShadowTransformer::set_sensor(simulation::SensorGeometry geometry) {
  detail::fill_direction_tables(geometry, cos_, sin_);
}

void ShadowTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  if (n == 0 || cos_.size() != n) {
    return;
  }
  remove_.assign(n, 0);
  const float min_angle_rad = min_angle_deg_ * 0.017453292f;
  // The angle test compares tangents first: an arc tangent per neighbour pair would cost more
  // than the rest of the filter. Only pairs within a hair of the limit take the exact path.
  const float tan_limit = std::tan(min_angle_rad);
  const auto grazes = [&](float across, float along) {
    const float bound = tan_limit * along;
    if (across < bound * 0.999f) {
      return true;
    }
    if (across > bound * 1.001f) {
      return false;
    }
    return min_angle_rad > std::atan2(across, along);
  };
  const auto last = static_cast<std::int64_t>(n) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] == 0) {
      continue;
    }
    const float di = static_cast<float>(d[i]);
    const float ci = cos_[i];
    const float si = sin_[i];
    for (std::int32_t j = -neighbors_; j <= neighbors_; ++j) {
      if (j == 0) {
        continue;
      }
      // Past an end of the list the index sticks to the end step; testing that step again changes
      // nothing, and when it is i itself it is skipped.
      const auto e = static_cast<std::size_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(i) + j, 0, last));
      if (e == i || d[e] == 0) {
        continue;
      }
      const float de = static_cast<float>(d[e]);
      const float dx = de * cos_[e] - di * ci;
      const float dy = de * sin_[e] - di * si;
      // These are the parts of the offset square to the beam and along it, from the cross and dot
      // products with its unit vector. 10 across and 100 along make about 5.7 degrees, which
      // grazes under a limit of 10.
      const float across = std::fabs(dx * si - dy * ci);
      const float along = std::fabs(dx * ci + dy * si);
      if (grazes(across, along)) {
        remove_[i] = 1;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (remove_[i] != 0) {
      d[i] = 0;
    }
  }
  detail::empty_echoes_of_zero_steps(frame.result);
}

}  // namespace kv::transformers
