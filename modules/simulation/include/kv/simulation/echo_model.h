#pragma once

// Turning the hits of one step's sub-rays into what the scanner reports: return power, merging
// within one pulse width, the distance estimate of the measurement principle, intensity, the
// three strongest echoes, and the range noise, intensity noise and fog dropouts.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string_view>

#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/simulation/beam_geometry.h"
#include "kv/simulation/scene.h"

namespace kv::simulation {

using MeasurementPrinciple = kv::devices::MeasurementPrinciple;

inline constexpr std::size_t kMaxStepCandidates = 128;

struct Echo {
  float distance_mm = 0.0F;
  float power = 0.0F;
  float intensity = 0.0F;
  float fog_depth = 0.0F;
  kv::core::Vec2 point;
  float min_mm = 0.0F;  // spread of the merged returns
  float max_mm = 0.0F;
  bool direct = false;
  bool extended = false;
};

// The first surface of each of one step's sub-rays, in a scene without glass, weather or
// bounces, where a sub-ray records nothing else.
struct FirstHits {
  std::span<const float> t;                    // metres along the sub-ray
  std::span<const std::int32_t> primitive;     // kPrimitiveNone: nothing within range
  std::span<const kv::core::Vec2> directions;  // world, unit
  std::span<const float> weights;
  float range_m = 0.0F;  // the sub-rays were cast this far
};

struct StepEcho {
  std::uint16_t distance = 0;  // mm
  std::uint16_t intensity = 0;
  kv::core::Vec2 position;  // metres, world

  friend bool operator==(const StepEcho&, const StepEcho&) = default;
};

struct StepEchoes {
  std::array<StepEcho, 3> slots{};
  StepEcho primary;  // slot 0
  std::uint8_t count = 0;

  friend bool operator==(const StepEchoes&, const StepEchoes&) = default;
};

// Everything the echo model is built from: the profile's own sections.
struct EchoModelSettings {
  kv::devices::DeviceProfile::Noise noise;
  kv::devices::DeviceProfile::Amcw amcw;
  kv::devices::DeviceProfile::Multipath multipath;  // carried
  kv::devices::DeviceProfile::Intensity intensity;
  MeasurementPrinciple principle = MeasurementPrinciple::generic;
  bool multiecho = false;
};

class EchoModel {
 public:
  // Fills the model and restarts its generator: from the seed when present and not 0, else
  // from the serial number, so that one device's noise repeats.
  void build(const EchoModelSettings& settings, std::string_view serial,
             std::optional<std::uint64_t> seed);

  // The echoes of one step from its sub-rays' hits (weights one per record). `scene` supplies
  // the materials; `direction` is the central beam direction.
  StepEchoes form_echoes(std::span<const SubRayHits> hits, std::span<const float> weights,
                         const Scene::View& scene, float min_mm, kv::core::Vec2 position,
                         kv::core::Vec2 direction);
  // The same echoes as form_echoes given one record per sub-ray holding its first hit alone,
  // without building the records.
  StepEchoes form_echoes(const FirstHits& hits, const Scene::View& scene, float min_mm,
                         kv::core::Vec2 position, kv::core::Vec2 direction);

  const EchoModelSettings& settings() const noexcept { return settings_; }
  float pulse_width_mm() const noexcept { return pulse_width_mm_; }
  std::uint32_t seed_value() const noexcept { return seed_value_; }
  bool valid() const noexcept { return valid_; }
  // Steps since the last build that had more surface returns than kMaxStepCandidates; the
  // returns past the cap were ignored.
  std::uint64_t steps_cut() const noexcept { return steps_cut_; }

  float uniform();  // [0, 1) from the top 24 bits of one output
  double normal();  // standard normal, polar method with one cached value

 private:
  // The returns of one step, side by side so that the passes over them stay short.
  struct Candidates {
    std::array<float, kMaxStepCandidates> distance_mm;
    std::array<float, kMaxStepCandidates> power;
    std::array<float, kMaxStepCandidates> weighted_power;
    std::array<float, kMaxStepCandidates> weight;
    std::array<float, kMaxStepCandidates> fog_depth;
    std::array<float, kMaxStepCandidates> x;  // the hit, world
    std::array<float, kMaxStepCandidates> y;
    std::array<std::int32_t, kMaxStepCandidates> direct;  // 1: on its sub-ray's straight line
  };
  // Where merging reads the step's returns: the arrays above, or, for a plain step whose
  // sub-rays all return, the block they were worked out in (alive while the step is formed)
  // and the sub-rays' own weights, so that nothing is copied.
  struct CandidateView {
    const float* distance_mm;
    const float* power;
    const float* weighted_power;
    const float* weight;
    const float* fog_depth;
    const float* x;
    const float* y;
    const std::int32_t* direct;
  };
  CandidateView own_candidates_() const noexcept;
  // Appends a return; false (and nothing added) when the step holds kMaxStepCandidates already.
  bool add_candidate_(float distance_mm, float power, float weighted_power, float weight,
                      float fog_depth, kv::core::Vec2 point, bool direct);
  // Merging, choosing and the noise, once the step's returns and drops are gathered.
  StepEchoes finish_(float min_mm, kv::core::Vec2 position, kv::core::Vec2 direction);
  // Makes the returns at order positions [begin, end) one echo; `sorted`: that order is by
  // distance.
  void close_group_(std::size_t begin, std::size_t end, bool sorted);
  // Makes echoes_[index] the echo of drop (index - rain_base) of the step.
  void fill_rain_echo_(std::size_t index, std::size_t rain_base);

  EchoModelSettings settings_;
  float pulse_width_mm_ = 10000.0F;
  std::uint32_t seed_value_ = 0;
  bool valid_ = false;
  Mt19937 rng_;
  std::optional<double> cached_normal_;

  Candidates candidates_{};
  CandidateView view_ = own_candidates_();
  std::size_t candidate_count_ = 0;
  bool fogged_ = false;  // a return of the step has a fog depth
  // Every return of the step is direct: each echo then lies on the central beam, and the mean
  // of its returns' points is not needed.
  bool all_direct_ = true;
  std::array<Echo, kMaxStepCandidates> echoes_{};
  std::size_t echo_count_ = 0;
  std::array<std::uint8_t, kMaxStepCandidates> order_{};
  std::array<std::uint64_t, kMaxStepCandidates> sort_keys_{};
  // The order by distance of the last step whose returns were ranked, and how many it had.
  std::array<std::uint8_t, kMaxStepCandidates> last_order_{};
  std::size_t last_order_count_ = 0;
  std::array<const RayHit*, kMaxStepCandidates> rain_hits_{};  // the step's drop hits
  std::array<float, kMaxStepCandidates> rain_power_{};
  std::size_t rain_count_ = 0;
  std::uint64_t steps_cut_ = 0;
};

// The retroreflector's gain at an incidence cosine; 0 outside its cone.
float retro_gain_factor(float incidence_cos, float retro_gain, float retro_cutoff_deg);

// Standard deviation of the range noise (mm) of an echo of the given power.
float range_sigma(const EchoModelSettings& settings, float power);

// Spreads a 64-bit document seed into a 32-bit generator seed; `salt` keeps the generators
// that share one document seed apart.
std::uint32_t mix_seed32(std::uint64_t seed, std::uint64_t salt);

// The seed the echo model's generator starts from.
std::uint32_t echo_seed(std::string_view serial, std::optional<std::uint64_t> seed);

}  // namespace kv::simulation
