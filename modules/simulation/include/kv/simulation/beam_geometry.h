#pragma once

// The emulated scanner's beam: the step's beam angle with its sub-rays sampling the footprint,
// and the casting of those sub-rays through glass, mirrors, rain and fog.
//
//   BeamGeometry          beam angle and sub-ray pattern of one step
//   RayHit, SubRayHits    what one sub-ray met (up to three hits)
//   cast_subrays          the single-ray path: everything (glass, bounces, weather)
//   cast_subrays_packet   sub-rays in packets of up to sixteen, for scenes without glass or weather
//   cast_first_hits       the same first hits from rays laid out side by side, full packets
//   clip_to_region, path_attenuation, sample_rain_drops   the weather helpers

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/simulation/random.h"
#include "kv/simulation/scene.h"

namespace kv::simulation {

inline constexpr std::int32_t kPrimitiveNone = -1;
inline constexpr std::int32_t kPrimitiveCrosstalk = -2;
inline constexpr std::int32_t kPrimitiveRain = -3;
inline constexpr int kMaxHitsPerSubRay = 3;

struct SubRay {
  float offset = 0.0F;    // radians, added to the beam angle
  float vertical = 0.0F;  // z component of the (unnormalised) ray direction
  float weight = 0.0F;
};

// One step's beam: its angle and its sub-rays, entry 0 being the central one.
struct CentralRay {
  float angle = 0.0F;  // radians, sensor frame
  std::vector<SubRay> sub_rays;
};

struct BeamGeometry {
  // The profile's own sections, as the provider was given them.
  kv::devices::DeviceProfile::Beam beam;
  kv::devices::DeviceProfile::AngularError angular_error;
  float fast_half_angle = 0.0F;  // radians
  float slow_half_angle = 0.0F;
  bool valid = false;

  // Derives the half angles and the footprint pattern from the sections above and marks the
  // geometry valid; call it again after changing the divergences, waist or sub-ray count.
  void finish();

  // The beam angle of step `index` of `step_count` (0 counts as 1) at nominal angle `angle`.
  float beam_angle(float angle, std::uint32_t index, std::uint32_t step_count) const;

  // Clears the sub-ray list, sets the beam angle and adds the central sub-ray.
  void central_ray(float angle, std::uint32_t index, std::uint32_t step_count,
                   CentralRay& out) const;

  // Appends sub-rays 1 .. sub_ray_count - 1 on three rings around the central one.
  void sub_rays(float angle, std::uint32_t index, std::uint32_t step_count, CentralRay& out) const;

  // The footprint offsets of sub-rays 1 .. S - 1 before they turn with the beam angle: they do
  // not change from step to step.
  struct FootprintPoint {
    float fast = 0.0F;  // along the fast axis, radians
    float slow = 0.0F;  // along the slow axis
    float weight = 0.0F;
  };
  std::vector<FootprintPoint> pattern;
};

struct RayHit {
  float distance_mm = 0.0F;                 // total path length from the sensor
  std::int32_t primitive = kPrimitiveNone;  // triangle id (segment = primitive / 2) or kPrimitive*
  kv::core::Vec2 normal;      // the segment's normal as stored (rain, crosstalk: -direction)
  kv::core::Vec2 direction;   // horizontal direction of the leg the hit lies on
  kv::core::Vec2 point;       // world metres
  float transmission = 1.0F;  // product of rain transmissions along the path
  float fog_depth = 0.0F;     // sum of chord length x fog density along the path
  bool weather = false;       // a rain drop
  float rain_strength = 0.0F;
  float rain_reflectivity = 1.0F;
};

struct SubRayHits {
  std::array<RayHit, kMaxHitsPerSubRay> hits{};
  std::array<float, kMaxHitsPerSubRay> energy{};  // share of the beam energy that reached each hit
  std::uint8_t count = 0;
  float opaque_m = 0.0F;  // distance to the first opaque surface along the straight sub-ray

  void reset(float range_m) {
    hits = {};
    energy = {};
    count = 0;
    opaque_m = range_m;
  }
};

struct CastPose {
  kv::core::Vec2 position;  // metres, world
  float heading = 0.0F;     // radians
  float range_m = 0.0F;     // rays are cast this far
};

// Bounces are on when the casts are given these settings at all; their enabled flag is not read.
using MultipathSettings = kv::devices::DeviceProfile::Multipath;

// Beam footprint radius at range r: base_m + growth_per_m * r.
using Footprint = kv::devices::DeviceProfile::Footprint;

struct RainDrop {
  float distance = 0.0F;  // along the leg, metres
  float diameter = 0.0F;  // metres
};

// Whether a ray may be handed to the tracer at all. A NaN or infinite origin, direction or near
// bound (from a profile or pose value that overflowed on its way to the ray) makes the tracer
// abort or wander instead of missing, so such a ray is never cast and counts as no hit.
inline bool ray_is_finite(kv::core::Vec2 origin, kv::core::Vec2 direction, float vertical,
                          float tnear, float tfar) {
  return std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(direction.x) &&
         std::isfinite(direction.y) && std::isfinite(vertical) && std::isfinite(tnear) &&
         !std::isnan(tfar);
}

// A ray in the scan plane's frame, ready for one intersection call. The direction is not
// normalised: its horizontal part is a unit vector, so hit distances are horizontal distances
// whatever the vertical component.
inline RTCRayHit make_ray_hit(kv::core::Vec2 origin, kv::core::Vec2 direction, float vertical,
                              float tnear, float tfar) {
  RTCRayHit rh{};
  rh.ray.org_x = origin.x;
  rh.ray.org_y = origin.y;
  rh.ray.dir_x = direction.x;
  rh.ray.dir_y = direction.y;
  rh.ray.dir_z = vertical;
  rh.ray.tnear = tnear;
  rh.ray.tfar = tfar;
  rh.ray.mask = 0xFFFFFFFFU;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  return rh;
}

// The single-ray path for every given sub-ray (angles in the sensor frame). `multipath` null
// means bounces are off. Drops that return an echo are appended to `rain_points`. The opaque
// searches of up to sixteen sub-rays share one coherent packet call; walks run ray by ray.
void cast_subrays(const Scene::View& scene, const CastPose& pose, std::span<const float> angles,
                  std::span<const float> verticals, std::span<SubRayHits> records,
                  const MultipathSettings* multipath, Mt19937& rng, const Footprint& footprint,
                  std::vector<kv::core::Vec2>& rain_points);

// Up to sixteen sub-rays per coherent packet call; equals the single-ray path when there is no
// glass, no weather region and no multipath.
void cast_subrays_packet(const Scene::View& scene, const CastPose& pose,
                         std::span<const float> angles, std::span<const float> verticals,
                         std::span<SubRayHits> records);

// Both paths with the sub-rays' world directions worked out beforehand, each as
// (cos(heading + angle), sin(heading + angle)): the same casts without a sine per ray. The
// single-ray path's opaque searches go out sixteen to a packet in `search_order` when it is a
// permutation of the sub-rays' indices (rays close in angle next to each other), else in the
// sub-rays' order; the results are the same either way.
void cast_subrays(const Scene::View& scene, const CastPose& pose,
                  std::span<const kv::core::Vec2> directions, std::span<const float> verticals,
                  std::span<SubRayHits> records, const MultipathSettings* multipath, Mt19937& rng,
                  const Footprint& footprint, std::vector<kv::core::Vec2>& rain_points,
                  std::span<const std::uint32_t> search_order = {});
void cast_subrays_packet(const Scene::View& scene, const CastPose& pose,
                         std::span<const kv::core::Vec2> directions,
                         std::span<const float> verticals, std::span<SubRayHits> records);

// Rays from one origin for cast_first_hits, side by side: the horizontal direction (a unit
// vector) and vertical component of each, and whether it may be cast at all (-1, else 0: see
// ray_is_finite).
struct PacketRays {
  std::span<const float> x;
  std::span<const float> y;
  std::span<const float> vertical;
  std::span<const std::int32_t> valid;
};

// The first surface along each ray from `origin` up to `range_m`: its distance into t[place[k]]
// for ray k and its triangle into primitive[place[k]] (kPrimitiveNone and t untouched when
// none, when the ray may not be cast, and for all when the origin or range is not finite;
// `place` is a permutation of the rays' indices). Sixteen rays go to a packet call in the order
// given, so rays close in angle should lie next to each other. In a scene without glass,
// weather or bounces this is the first hit of the single-ray path.
void cast_first_hits(RTCScene scene, kv::core::Vec2 origin, float range_m, const PacketRays& rays,
                     std::span<const std::uint32_t> place, std::span<float> t,
                     std::span<std::int32_t> primitive);

// The record of a sub-ray along `direction` (world, unit) whose first hit, at t on `primitive`
// (kPrimitiveNone: none), is all it records, as cast_subrays_packet gives it.
void first_hit_record(const Scene::View& scene, const CastPose& pose, kv::core::Vec2 direction,
                      float t, std::int32_t primitive, SubRayHits& out);

// The single-ray path's walks carried on from the sub-rays' first hits as cast_first_hits gives
// them, in a scene without weather regions, in the sub-rays' order. A sub-ray whose first hit is
// opaque and whose walk would record nothing more keeps it alone: walked[i] = 0, records[i] is
// left as it was, and the numbers its walk would draw are drawn and dropped. Every other sub-ray
// is walked into records[i] (walked[i] = 1) exactly as cast_subrays walks it, drawing the same
// numbers. Returns how many were walked.
std::size_t walk_from_first_hits(const Scene::View& scene, const CastPose& pose,
                                 std::span<const kv::core::Vec2> directions,
                                 std::span<const float> verticals, std::span<const float> t,
                                 std::span<const std::int32_t> primitive,
                                 const MultipathSettings* multipath, Mt19937& rng,
                                 std::span<SubRayHits> records, std::span<std::uint8_t> walked);

// Entry and exit distances along p0 -> p1 inside the region, when it takes part and is crossed.
std::optional<std::pair<float, float>> clip_to_region(const Scene::Region& region,
                                                      kv::core::Vec2 p0, kv::core::Vec2 p1);

// Resets `transmission` to 1 and adds to `fog_depth` for every region the segment crosses.
void path_attenuation(std::span<const Scene::Region> regions, kv::core::Vec2 p0, kv::core::Vec2 p1,
                      float& transmission, float& fog_depth);

// Rain drops on the leg from `start` to `end` along `direction` from `origin`, at most
// out.size(), sorted by distance. Returns how many were written.
std::size_t sample_rain_drops(std::span<const Scene::Region> regions, kv::core::Vec2 origin,
                              kv::core::Vec2 direction, float start, float end, Mt19937& rng,
                              const Footprint& footprint, std::span<RainDrop> out);

// Draws from the generator the way the simulation does everywhere.
float uniform_float(Mt19937& rng);    // [0, 1) from the top 24 bits of one output
double uniform_double(Mt19937& rng);  // [0, 1) from two outputs
// min(n, cap) for a Poisson count n of the given mean, by inversion with one uniform draw. Only
// the first few drops of a leg can ever be kept, so the tail is folded into `cap`.
std::uint32_t poisson_capped(Mt19937& rng, double mean, std::uint32_t cap);
// The same count for the uniform draw u, by the inversion search alone.
std::uint32_t poisson_count(double u, double mean, std::uint32_t cap);

}  // namespace kv::simulation
