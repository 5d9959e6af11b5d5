#pragma once

// The ray-casting scene: obstacle outlines as world segments with their materials, the rain and
// fog regions, and the ray-tracing structure built from the segments.
//
//   Scene::Segment  one obstacle edge with its surface material
//   Scene::Region   one rotated rectangle of rain or fog
//   Scene::View     a scan's consistent, locked view of everything above
//   Scene           owns the ray-tracing device; rebuilt by the scene model after every edit

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kv/core/vec2.h"

namespace kv::simulation {

class Scene {
 public:
  static constexpr std::uint8_t kScatterDiffuse = 0;
  static constexpr std::uint8_t kScatterRetroreflective = 1;
  static constexpr std::uint8_t kRegionRain = 0;
  static constexpr std::uint8_t kRegionFog = 1;

  // Coordinates beyond this (metres) are taken as garbage: far outside any scanner's reach,
  // and single-precision vertices there would lose the millimetres the scan reports.
  static constexpr float kMaxCoordinateM = 100000.0F;
  static constexpr float kMaxDropsPerM2PerSec = 5000.0F;
  static constexpr float kMaxDropSectionAreaMm2 = 50.0F;

  struct Segment {
    kv::core::Vec2 a;  // metres, world
    kv::core::Vec2 b;
    float reflectivity = 0.8F;
    float roughness = 0.5F;
    float absorption = 0.2F;
    float transmittance = 0.0F;  // 0 = opaque
    std::uint8_t scatter_mode = kScatterDiffuse;
    float retro_gain = 0.0F;
    float retro_cutoff_deg = 45.0F;
  };

  struct Region {
    std::uint8_t kind = kRegionRain;
    kv::core::Vec2 center;  // metres
    float half_width = 0.0F;
    float half_height = 0.0F;
    float rotation = 0.0F;  // radians
    float drops_per_m2_per_sec = 0.0F;
    float drop_section_area_mm2 = 0.0F;
    float fog_density = 0.0F;
  };

  // A stretch of a segment, as fractions of the way from its a to its b, that another segment
  // comes near (see View::crowded_near).
  struct Stretch {
    float from = 0.0F;
    float to = 0.0F;
  };

  class Impl;

  // Holds the scene's lock for as long as it lives: a scan takes one for its whole duration so
  // that a rebuild never swaps the structure out from under it.
  class View {
   public:
    explicit View(const Impl& impl);

    // Null until the first successful rebuild (every ray misses then).
    RTCScene embree() const noexcept;
    std::span<const Segment> segments() const noexcept;
    std::span<const kv::core::Vec2> normals() const noexcept;
    std::span<const std::uint64_t> owners() const noexcept;  // may be empty
    std::span<const Region> regions() const noexcept;
    // (cos, sin) of each region's rotation, same index as regions().
    std::span<const kv::core::Vec2> region_axes() const noexcept;

    // Lookups by segment index; outside the list: the default segment, normal (0, 0), owner 0.
    const Segment& segment(std::int64_t index) const noexcept;
    kv::core::Vec2 normal(std::int64_t index) const noexcept;
    std::uint64_t owner(std::int64_t index) const noexcept;
    bool has_transmissive_segment() const noexcept;
    // Whether a segment other than `index` may come within `distance` metres of `p`, a point
    // on segment `index` as a ray's hit gives it. False only when none can, single-precision
    // error of the hit and of the ray tracer included; true for any distance above a fraction
    // of a millimetre.
    bool crowded_near(std::int64_t index, kv::core::Vec2 p, float distance) const noexcept;
    // The same for any of several such points.
    bool crowded_near(std::int64_t index, std::span<const kv::core::Vec2> points,
                      float distance) const noexcept;
    // Whether no other segment comes anywhere near segment `index` (then crowded_near is false
    // along all of it for the distances it can answer for). A scene of many thousands of
    // segments crossing one another is not mapped: there every point counts as crowded.
    bool alone(std::int64_t index) const noexcept;
    // Distinct vertices of the current structure; corners shared by outlines count once.
    std::size_t vertex_count() const noexcept;

   private:
    std::unique_lock<std::mutex> lock_;
    const Impl* impl_;
    // Kept at hand: every hit of every sub-ray looks up its surface.
    std::span<const Segment> segments_;
    std::span<const kv::core::Vec2> normals_;
    // Where segments come near one another: per segment (and one past the last) the first of
    // its stretches, the stretches, and (b - a) / |b - a|^2 for the fraction of a point.
    std::span<const std::uint32_t> crowded_first_;
    std::span<const Stretch> crowded_;
    std::span<const kv::core::Vec2> along_;
    float crowding_distance_ = 0.0F;
  };

  // Throws std::runtime_error when the ray-tracing device cannot be created.
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Whether the scene takes a segment: every coordinate of both ends finite and within
  // kMaxCoordinateM. What reads a scene as the scan sees it asks the same.
  static bool within_bounds(const Segment& segment) noexcept;

  // Replaces the segments (and their owning entities; an owner list of another length is
  // dropped) and rebuilds the ray-tracing structure. Segments that are not within_bounds are
  // skipped with a warning. The new structure is built completely before it is
  // swapped in, so scans keep running on the old one meanwhile; when the build fails this throws
  // std::runtime_error and the scene keeps everything it had.
  void update_geometry(std::vector<Segment> segments, std::vector<std::uint64_t> owners);

  // Replaces the weather regions; rates are clamped to their ranges, regions with non-finite
  // placement are skipped with a warning.
  void set_regions(std::vector<Region> regions);

  // Caps the memory the ray-tracing device may allocate (0 = no cap); a rebuild that needs more
  // fails and keeps the old scene.
  void set_memory_limit(std::size_t bytes);

  View view() const;

  // The configuration with which every Scene made from now on creates its ray-tracing device
  // (empty: the tracer's own choices). The tracer picks its kernels by processor, so tests force
  // them with it ("max_isa=sse4.2", "isa=avx2") to check that what they expect holds on any
  // machine; the programs never set it.
  static void set_device_config_for_tests(std::string config);

 private:
  std::unique_ptr<Impl> impl_;
};

// What a lookup outside the segment list gives.
inline const Scene::Segment kDefaultSceneSegment{};

inline const Scene::Segment& Scene::View::segment(std::int64_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return kDefaultSceneSegment;
  return segments_[static_cast<std::size_t>(index)];
}

inline bool Scene::View::crowded_near(std::int64_t index, kv::core::Vec2 p,
                                      float distance) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return true;
  // The stretches were found with room to spare for rounding; half of their distance is what
  // they answer for.
  if (!(distance <= 0.5F * crowding_distance_)) return true;
  const auto i = static_cast<std::size_t>(index);
  const std::uint32_t first = crowded_first_[i];
  const std::uint32_t last = crowded_first_[i + 1];
  if (first == last) return false;
  const kv::core::Vec2 a = segments_[i].a;
  const float u = (p.x - a.x) * along_[i].x + (p.y - a.y) * along_[i].y;
  if (!(u >= crowded_[first].from && u <= crowded_[last - 1].to)) {
    return !(u == u);  // outside them all, or NaN
  }
  for (std::uint32_t k = first; k < last; ++k) {
    if (u >= crowded_[k].from && u <= crowded_[k].to) return true;
  }
  return false;
}

inline bool Scene::View::alone(std::int64_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return false;
  if (!(crowding_distance_ > 0.0F)) return false;  // a scene too tangled to have been mapped
  const auto i = static_cast<std::size_t>(index);
  return crowded_first_[i] == crowded_first_[i + 1];
}

inline kv::core::Vec2 Scene::View::normal(std::int64_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= normals_.size()) return {};
  return normals_[static_cast<std::size_t>(index)];
}

}  // namespace kv::simulation
