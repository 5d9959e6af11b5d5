/*
 * Turns beam settings into a small fan of weighted rays for each firing angle. finish() runs
 * first, and again after a change to the beam settings, because it caches the half angles and the
 * unrotated footprint that sub_rays() later reads. For each step, central_ray() clears the output
 * and writes the axis ray, then sub_rays() appends the rotated footprint around it. Both derive
 * the angle through beam_angle(), so they agree on the centre.
 */
#include "kv/simulation/beam_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::simulation {

namespace {

constexpr float kDegToRad = 0.017453292F;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Ring {
  float radius;
  float phase;
  float weight;
};

}  // namespace

void BeamGeometry::finish() {
  // Full divergence in mrad becomes a half angle in radians: 3 mrad gives 0.0015.
  fast_half_angle = beam.fast_divergence_mrad * 0.5F * 0.001F;
  slow_half_angle = beam.slow_divergence_mrad * 0.5F * 0.001F;
  pattern.clear();
  if (beam.sub_ray_count >= 2) {
    const int e = beam.sub_ray_count - 1;
    // One ray is reserved for the centre and the last ring absorbs rounding, so 16 rays split as 1
    // + 3 + 6 + 6.
    const int m0 = static_cast<int>(std::lround(0.2 * e));
    const int m1 = static_cast<int>(std::lround(0.4 * e));
    const int m2 = std::max(0, e - m0 - m1);
    // Weights follow exp(-2r²) relative to the central ray's 1.0, about 0.67, 0.24 and 0.04, and
    // are not normalised to sum to one.
    static const std::array<Ring, 3> rings{{
        {0.45F, 0.0F, static_cast<float>(std::exp(-2.0 * 0.45 * 0.45))},
        {0.85F, static_cast<float>(std::numbers::pi / 6.0),
         static_cast<float>(std::exp(-2.0 * 0.85 * 0.85))},
        {1.25F, static_cast<float>(std::numbers::pi / 12.0),
         static_cast<float>(std::exp(-2.0 * 1.25 * 1.25))},
    }};
    const std::array<int, 3> members{m0, m1, m2};
    const float gx = fast_half_angle * beam.gaussian_waist_factor;
    const float gy = slow_half_angle * beam.gaussian_waist_factor;
    pattern.reserve(static_cast<std::size_t>(e));
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const int m = members[r];
      for (int j = 0; j < m; ++j) {
        const float theta = static_cast<float>(j * kTwoPi / m) + rings[r].phase;
        pattern.push_back({rings[r].radius * gx * std::cos(theta),
                           rings[r].radius * gy * std::sin(theta), rings[r].weight});
      }
    }
  }
  valid = true;
}

float BeamGeometry::beam_angle(float angle, std::uint32_t index, std::uint32_t step_count) const {
  // A profile without steps would divide by zero; one step is the nearest meaningful count.
  const double n = step_count == 0 ? 1.0 : static_cast<double>(step_count);
  // The error completes one sine cycle over n indices; with zero phase it peaks at index n/4.
  const double periodic =
      std::sin(kTwoPi * index / n + angular_error.step_error_phase_deg * kDegToRad) *
      (angular_error.step_error_amplitude_deg * kDegToRad);
  const double fov = (angular_error.fov_error_deg / n) * kDegToRad;
  return static_cast<float>(angle + periodic + fov);
}

void BeamGeometry::central_ray(float angle, std::uint32_t index, std::uint32_t step_count,
                               CentralRay& out) const {
  out.sub_rays.clear();
  out.angle = beam_angle(angle, index, step_count);
  // The offset is zero when the angle equals the wobble phase and largest a quarter turn later.
  const float z0 = std::sin(out.angle - beam.wobble_phase_deg * kDegToRad) *
                   std::sin(beam.wobble_alpha_deg * kDegToRad);
  out.sub_rays.push_back({0.0F, z0, 1.0F});
}

void BeamGeometry::sub_rays(float angle, std::uint32_t index, std::uint32_t step_count,
                            CentralRay& out) const {
  const float c = beam_angle(angle, index, step_count);
  out.angle = c;
  if (beam.sub_ray_count < 2) return;
  const float z0 =
      std::sin(c - beam.wobble_phase_deg * kDegToRad) * std::sin(beam.wobble_alpha_deg * kDegToRad);
  // The elliptical footprint turns with the beam angle, fast axis in the scan plane at angle 0.
  const float cos_c = std::cos(c);
  const float sin_c = std::sin(c);
  for (const FootprintPoint& f : pattern) {
    // Adding z0 after the rotation keeps the rings centred on the central ray.
    out.sub_rays.push_back(
        {f.fast * cos_c - f.slow * sin_c, f.fast * sin_c + f.slow * cos_c + z0, f.weight});
  }
}

}  // namespace kv::simulation
