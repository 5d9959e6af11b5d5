#include "kv/simulation/echo_model.h"
#include "kv/simulation/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace kv::simulation {

namespace {

using kv::core::Vec2;

constexpr float kDegToRad = 0.017453292F;
constexpr double kSpeedOfLight = 299792458.0;
constexpr std::uint32_t kFallbackSeed = 0x4C494441U;
// Up to this many returns a step's are ordered by counting instead of sorting.
constexpr std::uint32_t kRankSortMax = 48;

// Crosstalk has no surface of its own; it returns like a mid-grey diffuse wall.
const Scene::Segment kCrosstalkMaterial{{},   {},   0.5F, 0.5F, 0.5F, 0.0F, Scene::kScatterDiffuse,
                                        0.0F, 45.0F};

std::uint32_t fold(std::uint64_t z) {
  return static_cast<std::uint32_t>(z >> 32) ^ static_cast<std::uint32_t>(z);
}

float overlap(const EchoModelSettings& m, float d) {
  if (m.intensity.overlap_k <= 0.0F) return 1.0F;
  const float x = -m.intensity.overlap_k * (d - m.intensity.overlap_r_mid_m);
  // Beyond this the exponential is under half a float step at 1, so the sum rounds to exactly
  // 1: most returns lie there, and the call is one of the dearest per return.
  if (x < -17.5F) return 1.0F;
  return 1.0F / (1.0F + std::exp(x));
}

// NaN and out-of-range values land on the nearest representable count instead of wrapping.
std::uint16_t to_u16(float v) {
  if (!(v > 0.0F)) return 0;
  if (v >= 65535.0F) return 65535;
  return static_cast<std::uint16_t>(v);
}

float atmosphere(const EchoModelSettings& m, float d) {
  if (m.intensity.atm_alpha <= 0.0F) return 1.0F;
  return std::exp(-2.0F * m.intensity.atm_alpha * d);
}

// a when `take_a`, else b, by their bits: a choice between two floats written as a branch keeps
// a loop from running as vector code (the compiler will not work out a side it may skip, lest
// it raise a floating-point exception), and one written as arithmetic would change the bits.
float choose(bool take_a, float a, float b) {
  const std::uint32_t mask = 0U - static_cast<std::uint32_t>(take_a);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// rank[i] = how many of keys[0, count) are below keys[i], for count <= N. The keys past the
// count are filled with one above every distance, and every key is compared with all N at
// once: a fixed count the compiler turns into a few vector compares per key.
template <std::size_t N>
void count_smaller(std::array<std::int32_t, kRankSortMax>& keys, std::uint32_t count,
                   std::array<std::int32_t, kRankSortMax>& rank) {
  static_assert(N <= kRankSortMax);
  for (std::size_t i = count; i < N; ++i) keys[i] = std::numeric_limits<std::int32_t>::max();
  std::array<std::int32_t, N> below{};
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::int32_t key = keys[j];
    for (std::size_t i = 0; i < N; ++i) below[i] += key < keys[i] ? 1 : 0;
  }
  std::copy(below.begin(), below.end(), rank.begin());
}

// The share of the light a surface sends back along a ray of `direction` meeting it.
float surface_lobe(const Scene::Segment& mat, Vec2 direction, Vec2 normal) {
  const float c = std::max(0.01F, std::fabs(direction.x * normal.x + direction.y * normal.y));
  if (mat.scatter_mode == Scene::kScatterRetroreflective) {
    return retro_gain_factor(c, mat.retro_gain, mat.retro_cutoff_deg);
  }
  if (mat.roughness >= 0.999F) return c;
  const float c2 = c * c;
  const float c4 = c2 * c2;
  return c4 * c4 * (1.0F - mat.roughness) + mat.roughness * c;
}

}  // namespace

std::uint32_t mix_seed32(std::uint64_t seed, std::uint64_t salt) {
  std::uint64_t z = (seed ^ salt) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z = z ^ (z >> 31);
  return fold(z);
}

std::uint32_t echo_seed(std::string_view serial, std::optional<std::uint64_t> seed) {
  if (seed && *seed != 0) return mix_seed32(*seed, 0x9E3779B97F4A7C15ULL);
  if (serial.empty()) return kFallbackSeed;
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char ch : serial) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ULL;
  }
  const std::uint32_t folded = fold(h);
  return folded == 0 ? kFallbackSeed : folded;
}

float retro_gain_factor(float incidence_cos, float retro_gain, float retro_cutoff_deg) {
  if (retro_gain <= 0.0F || retro_cutoff_deg <= 0.0F) return 0.0F;
  const float cos_cut = std::cos(retro_cutoff_deg * kDegToRad);
  if (cos_cut >= 0.9999F || incidence_cos <= cos_cut) return 0.0F;
  return (incidence_cos - cos_cut) / (1.0F - cos_cut) * retro_gain;
}

float range_sigma(const EchoModelSettings& m, float power) {
  if (m.noise.repeatability_max_mm <= 0.0F) return 0.0F;
  const float s = std::sqrt(0.4F / std::max(0.001F, power));
  float spread = s * m.noise.repeatability_max_mm;
  if (m.noise.accuracy_max_mm > 0.0F) {
    spread =
        std::min(std::max(m.noise.repeatability_max_mm, m.noise.accuracy_max_mm / 2.0F), spread);
  }
  return std::max(m.noise.repeatability_max_mm / 2.0F, spread);
}

void EchoModel::build(const EchoModelSettings& settings, std::string_view serial,
                      std::optional<std::uint64_t> seed) {
  settings_ = settings;
  steps_cut_ = 0;
  if (settings.amcw.echo_pulse_width_mm > 0.0F) {
    pulse_width_mm_ = settings.amcw.echo_pulse_width_mm;
  } else {
    pulse_width_mm_ = settings.multiecho ? 100.0F : 10000.0F;
  }
  seed_value_ = echo_seed(serial, seed);
  rng_.seed(seed_value_);
  cached_normal_.reset();
  valid_ = true;
}

float EchoModel::uniform() { return uniform_float(rng_); }

double EchoModel::normal() {
  if (cached_normal_) {
    const double v = *cached_normal_;
    cached_normal_.reset();
    return v;
  }
  double u1 = 0.0;
  double u2 = 0.0;
  double s = 0.0;
  do {
    u1 = 2.0 * uniform() - 1.0;
    u2 = 2.0 * uniform() - 1.0;
    s = u1 * u1 + u2 * u2;
  } while (s >= 1.0 || u1 == 0.0 || u2 == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  cached_normal_ = f * u2;
  return f * u1;
}

void EchoModel::close_group_(std::size_t begin, std::size_t end, bool sorted) {
  if (begin >= end || echo_count_ >= echoes_.size()) return;
  const CandidateView& c = view_;
  const auto at = [&](std::size_t i) {
    return static_cast<std::size_t>(sort_keys_[i] & 0xFFFFFFFFU);
  };
  // Summed in double and in order of distance, return by return, as the echo's estimate has
  // always been: another order would round some echoes differently.
  float smallest = c.distance_mm[at(begin)];
  float largest = sorted ? c.distance_mm[at(end - 1)] : smallest;
  struct {
    double q = 0.0;
    double qd = 0.0;  // q times distance
    double a = 0.0;
    double ap = 0.0;
    double qf = 0.0;  // fog depth
    double qx = 0.0;  // point
    double qy = 0.0;
  } sum;
  bool all_direct = true;
  // When every return of the step is direct, the echo is placed on the central beam, so its
  // mean point is never read, and without fog every fog term is 0: four sums instead of
  // seven, on the path of every plain step.
  const auto add_up = [&](auto points) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t k = at(i);
      const float distance = c.distance_mm[k];
      if (!sorted) {
        smallest = std::min(smallest, distance);
        largest = std::max(largest, distance);
      }
      const double q = c.weighted_power[k];
      sum.q += q;
      sum.qd += q * distance;
      sum.a += c.weight[k];
      sum.ap += static_cast<double>(c.weight[k]) * c.power[k];
      if constexpr (decltype(points)::value) {
        // Without fog every term is 0, and so is the sum (its only reader clamps a NaN to 0).
        if (fogged_) sum.qf += q * c.fog_depth[k];
        sum.qx += q * c.x[k];
        sum.qy += q * c.y[k];
        all_direct = all_direct && c.direct[k] != 0;
      }
    }
  };
  if (all_direct_ && !fogged_) {
    add_up(std::false_type{});
  } else {
    add_up(std::true_type{});
  }
  if (sum.q <= 1e-12 || sum.a <= 1e-12) return;
  const float mean = std::clamp(static_cast<float>(sum.qd / sum.q), smallest, largest);
  float d = mean;
  const float w = pulse_width_mm_;
  switch (settings_.principle) {
    case MeasurementPrinciple::generic:
    case MeasurementPrinciple::adc:
      break;
    case MeasurementPrinciple::amcw: {
      if (end - begin < 2) break;
      const double f_mod = settings_.amcw.modulation_freq_mhz * 1e6;
      const double k = 4.0 * std::numbers::pi * f_mod / kSpeedOfLight;
      double x = 0.0;
      double y = 0.0;
      for (std::size_t i = begin; i < end; ++i) {
        const double phi = (c.distance_mm[at(i)] / 1000.0) * k;
        x += c.weighted_power[at(i)] * std::cos(phi);
        y += c.weighted_power[at(i)] * std::sin(phi);
      }
      if (std::fabs(x) <= 1e-12 && std::fabs(y) <= 1e-12) break;
      double phase = std::atan2(y, x);
      if (phase < 0.0) phase += 2.0 * std::numbers::pi;
      d = static_cast<float>(phase / k * 1000.0);
      break;
    }
    case MeasurementPrinciple::tdc: {
      if (!(w > 0.0F && w <= 1000.0F)) break;
      const double threshold = 0.35 * sum.q;
      double acc = 0.0;
      d = largest;
      for (std::size_t i = begin; i < end; ++i) {
        acc += c.weighted_power[at(i)];
        if (acc >= threshold) {
          d = c.distance_mm[at(i)];
          break;
        }
      }
      break;
    }
    default:
      d = 0.0F;
      break;
  }
  Echo& e = echoes_[echo_count_++];
  e.distance_mm = d;
  e.power = static_cast<float>(sum.ap / sum.a);
  e.intensity = 0.0F;
  e.fog_depth = static_cast<float>(sum.qf / sum.q);
  e.point = {static_cast<float>(sum.qx / sum.q), static_cast<float>(sum.qy / sum.q)};
  e.min_mm = smallest;
  e.max_mm = largest;
  e.direct = all_direct;
  e.extended = all_direct && (largest - smallest) > 0.001F;
}

EchoModel::CandidateView EchoModel::own_candidates_() const noexcept {
  const Candidates& c = candidates_;
  return {c.distance_mm.data(), c.power.data(),     c.weighted_power.data(),
          c.weight.data(),      c.fog_depth.data(), c.x.data(),
          c.y.data(),           c.direct.data()};
}

bool EchoModel::add_candidate_(float distance_mm, float power, float weighted_power, float weight,
                               float fog_depth, Vec2 point, bool direct) {
  if (candidate_count_ >= kMaxStepCandidates) return false;
  const std::size_t i = candidate_count_++;
  candidates_.distance_mm[i] = distance_mm;
  candidates_.power[i] = power;
  candidates_.weighted_power[i] = weighted_power;
  candidates_.weight[i] = weight;
  candidates_.fog_depth[i] = fog_depth;
  fogged_ = fogged_ || fog_depth != 0.0F;
  candidates_.x[i] = point.x;
  candidates_.y[i] = point.y;
  candidates_.direct[i] = direct ? 1 : 0;
  all_direct_ = all_direct_ && direct;
  return true;
}

// Field by field: clearing the whole record first made the compiler stage it on the stack and
// stall reading it back, once per drop.
void EchoModel::fill_rain_echo_(std::size_t index, std::size_t rain_base) {
  const RayHit& hit = *rain_hits_[index - rain_base];
  Echo& e = echoes_[index];
  e.distance_mm = hit.distance_mm;
  e.power = rain_power_[index - rain_base];
  e.intensity = 0.0F;
  e.fog_depth = std::max(0.0F, hit.fog_depth);
  e.point = hit.point;
  e.min_mm = 0.0F;
  e.max_mm = 0.0F;
  e.direct = false;
  e.extended = false;
}

StepEchoes EchoModel::form_echoes(std::span<const SubRayHits> hits, std::span<const float> weights,
                                  const Scene::View& scene, float min_mm, Vec2 position,
                                  Vec2 direction) {
  const EchoModelSettings& m = settings_;

  // Candidates from surface hits; rain drops echo on their own, unmerged, and only their power
  // is needed to rank them, so the rest of a drop's echo is filled in for the few reported.
  // Both are gathered in one pass over the hits, in the hits' order.
  view_ = own_candidates_();
  candidate_count_ = 0;
  rain_count_ = 0;
  fogged_ = false;
  all_direct_ = true;
  const auto add_rain = [&](const SubRayHits& rec, const RayHit& hit) {
    if (hit.primitive == kPrimitiveNone || !(hit.distance_mm > 0.0F) ||
        hit.distance_mm > rec.opaque_m * 1000.0F + 0.001F || rain_count_ >= rain_hits_.size()) {
      return;
    }
    const float dist = hit.distance_mm / 1000.0F;
    const float fog = std::max(0.0F, hit.fog_depth);
    rain_power_[rain_count_] = (fog > 0.0F ? std::exp(-0.22F * fog) : 1.0F) * overlap(m, dist) *
                               hit.rain_strength / (dist * dist) * atmosphere(m, dist) *
                               std::clamp(hit.transmission, 0.0F, 1.0F);
    rain_hits_[rain_count_++] = &hit;
  };
  const std::size_t rays = std::min(hits.size(), weights.size());
  bool cut = false;
  // Where the pass over the surface hits stopped: the drops from there on are gathered after.
  std::size_t stop_ray = rays;
  std::size_t stop_hit = 0;
  for (std::size_t r = 0; r < rays && !cut; ++r) {
    const SubRayHits& rec = hits[r];
    const float a = weights[r];
    for (std::size_t h = 0; h < rec.count && h < rec.hits.size(); ++h) {
      const RayHit& hit = rec.hits[h];
      if (hit.weather) {
        add_rain(rec, hit);
        continue;
      }
      if (hit.primitive == kPrimitiveNone || !(hit.distance_mm > 0.0F)) continue;
      if (hit.primitive != kPrimitiveCrosstalk &&
          hit.distance_mm > rec.opaque_m * 1000.0F + 0.001F) {
        continue;
      }
      const Scene::Segment& mat = hit.primitive == kPrimitiveCrosstalk
                                      ? kCrosstalkMaterial
                                      : scene.segment(hit.primitive / 2);
      const float lobe = surface_lobe(mat, hit.direction, hit.normal);
      const float dist = hit.distance_mm / 1000.0F;
      const float trans = std::clamp(hit.transmission, 0.0F, 1.0F);
      const float fog = std::max(0.0F, hit.fog_depth);
      const float fog_loss = fog > 0.0F ? std::exp(-0.22F * fog) : 1.0F;
      const float p = fog_loss * mat.reflectivity * rec.energy[h] * lobe / (dist * dist) *
                      overlap(m, dist) * atmosphere(m, dist) * trans;
      const float q = p * a;
      if (!(q > 0.0F)) continue;
      const float ex = position.x + dist * hit.direction.x - hit.point.x;
      const float ey = position.y + dist * hit.direction.y - hit.point.y;
      if (!add_candidate_(hit.distance_mm, p, q, a, fog, hit.point,
                          dist > 0.0F && ex * ex + ey * ey < 1e-4F)) {
        // The arrays stay fixed so a step allocates nothing; the loss is counted, so that the
        // provider can tell the user the profile asks for more returns than a step keeps.
        cut = true;
        stop_ray = r;
        stop_hit = h;
        break;
      }
    }
  }

  for (std::size_t r = stop_ray; r < hits.size(); ++r) {
    const SubRayHits& rec = hits[r];
    for (std::size_t h = r == stop_ray ? stop_hit : 0; h < rec.count && h < rec.hits.size(); ++h) {
      if (rec.hits[h].weather) add_rain(rec, rec.hits[h]);
    }
  }
  if (cut) ++steps_cut_;
  return finish_(min_mm, position, direction);
}

// This and finish_ come in two builds, picked once at load: eight lanes to a vector where the
// processor has AVX2, four elsewhere. Their loops over a step's sub-rays then take half the
// passes. Both builds do the same IEEE operations in the same order (AVX2 alone gives the
// compiler no fused multiply-add to contract into), so a scan is the same to the bit on either.
KV_SIMULATION_SIMD_CLONES StepEchoes EchoModel::form_echoes(const FirstHits& hits,
                                                            const Scene::View& scene, float min_mm,
                                                            Vec2 position, Vec2 direction) {
  const EchoModelSettings& m = settings_;
  view_ = own_candidates_();
  candidate_count_ = 0;
  rain_count_ = 0;
  fogged_ = false;
  all_direct_ = true;
  const std::size_t rays =
      std::min({hits.t.size(), hits.primitive.size(), hits.directions.size(), hits.weights.size()});
  // The arithmetic of the records' form for one hit per record with no drop, no fog, full
  // transmission and full energy (the factors of 1 it multiplies by are left out, which
  // changes no bit), done for a block of sub-rays side by side: the surfaces are looked up
  // first, then every sub-ray's return is worked out in plain loops the compiler turns into
  // vector code, and the few that need a library call or are not returns are seen to after.
  // A step whose sub-rays fit one block and all return (nearly every step) is merged straight
  // from the block; a return without fog has no fog depth to write, since none is read while
  // the step has none.
  constexpr std::size_t kBlock = 32;
  struct Block {
    std::array<float, kBlock> nx;  // surface normal
    std::array<float, kBlock> ny;
    std::array<float, kBlock> reflectivity;
    std::array<float, kBlock> roughness;
    std::array<std::int32_t, kBlock> see_through;  // 1: the surface lets light through
    std::array<float, kBlock> dist;                // metres, from distance_mm
    std::array<std::int32_t, kBlock> steep;        // 1: near enough for the overlap to dim it
    std::array<std::int32_t, kBlock> kept;         // 1: a return
    std::array<const Scene::Segment*, kBlock> material;
    // As the step's returns hold them.
    std::array<float, kBlock> distance_mm;
    std::array<float, kBlock> power;
    std::array<float, kBlock> weighted_power;
    std::array<float, kBlock> x;  // the hit
    std::array<float, kBlock> y;
    std::array<std::int32_t, kBlock> direct;
  };
  alignas(32) Block b;
  const float overlap_k = m.intensity.overlap_k;
  const float overlap_mid = m.intensity.overlap_r_mid_m;
  const bool atmospheric = m.intensity.atm_alpha > 0.0F;
  for (std::size_t base = 0; base < rays; base += kBlock) {
    const std::size_t count = std::min(kBlock, rays - base);
    const float* const t = hits.t.data() + base;
    const std::int32_t* const primitive = hits.primitive.data() + base;
    const Vec2* const d = hits.directions.data() + base;
    const float* const weight = hits.weights.data() + base;
    bool retro = false;
    // Most of a step's sub-rays meet the surface the one before met, so its values are looked
    // up once and kept while the segment stays the same. The key is the primitive with its low
    // bit set: both triangles of a segment share it (sub-rays above and below its diagonal
    // alternate at random, and a key per triangle missed on every change), and no surface
    // shares kPrimitiveNone's.
    std::int32_t last = kPrimitiveNone - 1;  // no segment's
    const Scene::Segment* mat = nullptr;
    Vec2 n;
    std::int32_t see_through = 0;
    const auto look_up = [&](std::int32_t key) {
      last = key;
      // A sub-ray without a surface takes the default one and is dropped below.
      const std::int64_t seg_index = last / 2;
      mat = last == kPrimitiveNone ? &kDefaultSceneSegment : &scene.segment(seg_index);
      n = scene.normal(seg_index);
      see_through = mat->transmittance <= 0.0F ? 0 : 1;
      retro = retro || mat->scatter_mode == Scene::kScatterRetroreflective;
    };
    // Often every sub-ray of the block meets one segment: its values then go to every place
    // at once.
    std::int32_t differ = 0;
    const std::int32_t first_key = primitive[0] | 1;
    for (std::size_t r = 0; r < count; ++r) differ |= (primitive[r] | 1) ^ first_key;
    if (differ == 0) {
      look_up(first_key);
      // Whole rows: a fixed length becomes a few vector stores.
      b.material.fill(mat);
      b.see_through.fill(see_through);
      b.nx.fill(n.x);
      b.ny.fill(n.y);
      b.reflectivity.fill(mat->reflectivity);
      b.roughness.fill(mat->roughness);
    } else {
      for (std::size_t r = 0; r < count; ++r) {
        if ((primitive[r] | 1) != last) look_up(primitive[r] | 1);
        b.material[r] = mat;
        b.see_through[r] = see_through;
        b.nx[r] = n.x;
        b.ny[r] = n.y;
        b.reflectivity[r] = mat->reflectivity;
        b.roughness[r] = mat->roughness;
      }
    }
    std::int32_t any_steep = 0;
    for (std::size_t r = 0; r < count; ++r) {
      const float cosine = std::fabs(d[r].x * b.nx[r] + d[r].y * b.ny[r]);
      const float c = choose(0.01F < cosine, cosine, 0.01F);  // std::max(0.01F, cosine)
      const float c2 = c * c;
      const float c4 = c2 * c2;
      const float glossy = c4 * c4 * (1.0F - b.roughness[r]) + b.roughness[r] * c;
      const float lobe = choose(b.roughness[r] >= 0.999F, c, glossy);
      b.distance_mm[r] = 1000.0F * t[r];
      b.dist[r] = b.distance_mm[r] / 1000.0F;
      b.power[r] = b.reflectivity[r] * lobe / (b.dist[r] * b.dist[r]);
      // Where the overlap's exponential rounds it to exactly 1 (see overlap()), it is left out.
      b.steep[r] = static_cast<std::int32_t>(!(-overlap_k * (b.dist[r] - overlap_mid) < -17.5F));
      any_steep |= b.steep[r];
      b.x[r] = position.x + d[r].x * t[r];
      b.y[r] = position.y + d[r].y * t[r];
      const float ex = position.x + b.dist[r] * d[r].x - b.x[r];
      const float ey = position.y + b.dist[r] * d[r].y - b.y[r];
      b.direct[r] = static_cast<std::int32_t>(b.dist[r] > 0.0F) &
                    static_cast<std::int32_t>(ex * ex + ey * ey < 1e-4F);
    }
    if (retro) {
      for (std::size_t r = 0; r < count; ++r) {
        const Scene::Segment& mat = *b.material[r];
        if (mat.scatter_mode != Scene::kScatterRetroreflective) continue;
        const float lobe = surface_lobe(mat, d[r], {b.nx[r], b.ny[r]});
        b.power[r] = mat.reflectivity * lobe / (b.dist[r] * b.dist[r]);
      }
    }
    if (atmospheric) {
      for (std::size_t r = 0; r < count; ++r) {
        b.power[r] = b.power[r] * overlap(m, b.dist[r]) * atmosphere(m, b.dist[r]);
      }
    } else if (overlap_k > 0.0F && any_steep != 0) {
      for (std::size_t r = 0; r < count; ++r) {
        if (b.steep[r] != 0) b.power[r] = b.power[r] * overlap(m, b.dist[r]);
      }
    }
    std::int32_t all_kept = 1;
    std::int32_t all_direct = 1;
    for (std::size_t r = 0; r < count; ++r) {
      // Beyond the first opaque surface nothing returns; a pane is no such surface.
      const float opaque_m = choose(b.see_through[r] != 0, hits.range_m, t[r]);
      b.weighted_power[r] = b.power[r] * weight[r];
      b.kept[r] = static_cast<std::int32_t>(primitive[r] != kPrimitiveNone) &
                  static_cast<std::int32_t>(b.distance_mm[r] > 0.0F) &
                  static_cast<std::int32_t>(!(b.distance_mm[r] > opaque_m * 1000.0F + 0.001F)) &
                  static_cast<std::int32_t>(b.weighted_power[r] > 0.0F);
      all_kept &= b.kept[r];
      // A sub-ray that is no return does not count.
      all_direct &= b.direct[r] | (b.kept[r] ^ 1);
    }
    if (all_kept != 0 && count == rays) {
      // One block holding every sub-ray, each a return: the block is the step's returns.
      view_ = {b.distance_mm.data(),
               b.power.data(),
               b.weighted_power.data(),
               weight,
               candidates_.fog_depth.data(),
               b.x.data(),
               b.y.data(),
               b.direct.data()};
      candidate_count_ = count;
      all_direct_ = all_direct != 0;
      return finish_(min_mm, position, direction);
    }
    Candidates& c = candidates_;
    if (candidate_count_ + count <= kMaxStepCandidates) {
      // Every sub-ray written to the next free place, which only a return takes.
      for (std::size_t r = 0; r < count; ++r) {
        const std::size_t i = candidate_count_;
        c.distance_mm[i] = b.distance_mm[r];
        c.power[i] = b.power[r];
        c.weighted_power[i] = b.weighted_power[r];
        c.weight[i] = weight[r];
        c.x[i] = b.x[r];
        c.y[i] = b.y[r];
        c.direct[i] = b.direct[r];
        candidate_count_ += static_cast<std::size_t>(b.kept[r]);
      }
      all_direct_ = all_direct_ && all_direct != 0;
      continue;
    }
    for (std::size_t r = 0; r < count; ++r) {
      if (b.kept[r] == 0) continue;
      if (!add_candidate_(b.distance_mm[r], b.power[r], b.weighted_power[r], weight[r], 0.0F,
                          {b.x[r], b.y[r]}, b.direct[r] != 0)) {
        ++steps_cut_;
        return finish_(min_mm, position, direction);
      }
    }
  }
  return finish_(min_mm, position, direction);
}

// Two builds, as form_echoes above.
KV_SIMULATION_SIMD_CLONES StepEchoes EchoModel::finish_(float min_mm, Vec2 position,
                                                        Vec2 direction) {
  StepEchoes result;
  const EchoModelSettings& m = settings_;
  const CandidateView& cands = view_;

  // Merge returns within one pulse width. When they all lie within one width they form one
  // group whatever their order, and only the time-to-digital estimate reads the order.
  const std::size_t n = candidate_count_;
  bool one_group = pulse_width_mm_ > 0.0F && m.principle != MeasurementPrinciple::tdc && n > 0;
  if (one_group) {
    float nearest = cands.distance_mm[0];
    float farthest = nearest;
    for (std::size_t i = 1; i < n; ++i) {
      nearest = std::min(nearest, cands.distance_mm[i]);
      farthest = std::max(farthest, cands.distance_mm[i]);
    }
    one_group = farthest - nearest <= pulse_width_mm_;
  }
  // Sorted as keys of (distance, index): a distance is positive, so its bits order as an
  // unsigned integer, and moving eight bytes per element instead of a whole candidate halved
  // the cost of the sort. Equal distances keep their order.
  // Whether the step's returns all lie within one width of the nearest; then the pass below
  // that splits them into groups would split nothing.
  const float w = pulse_width_mm_;
  bool within_one_width = false;
  const auto spread_within = [&](float nearest, float farthest) {
    return !(w > 0.0F) || farthest - nearest <= w;
  };
  if (one_group) {
    for (std::size_t i = 0; i < n; ++i) sort_keys_[i] = i;
    within_one_width = true;
  } else if (n <= kRankSortMax) {
    // A step's few returns are placed by counting, for each, the returns ahead of it: no
    // branch to mispredict, where a sort of two dozen mispredicted on nearly every element.
    // The order is the sort's below, equal distances by index.
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    alignas(32) std::array<std::int32_t, kRankSortMax> keys;
    for (std::uint32_t i = 0; i < count; ++i) {
      keys[i] = std::bit_cast<std::int32_t>(cands.distance_mm[i]);
    }
    // The returns of a step usually lie in the order of the step before (one footprint
    // moving along one surface), so that order is checked first, pair by pair with equal
    // distances by index; only when it does not hold are they ranked.
    bool ordered = count >= 2 && count == last_order_count_;
    if (ordered) {
      // The keys in that order, side by side, compared pair by pair in a loop the compiler
      // turns into vector compares; equal distances (rare) must also keep their order by index.
      alignas(32) std::array<std::int32_t, kRankSortMax> in_order;
      for (std::uint32_t i = 0; i < count; ++i) in_order[i] = keys[last_order_[i]];
      std::int32_t falling = 0;
      std::int32_t equal = 0;
      for (std::uint32_t i = 0; i + 1 < count; ++i) {
        falling |= static_cast<std::int32_t>(in_order[i] > in_order[i + 1]);
        equal |= static_cast<std::int32_t>(in_order[i] == in_order[i + 1]);
      }
      ordered = falling == 0;
      for (std::uint32_t i = 0; ordered && equal != 0 && i + 1 < count; ++i) {
        ordered = !(in_order[i] == in_order[i + 1] && last_order_[i] > last_order_[i + 1]);
      }
    }
    if (ordered) {
      for (std::uint32_t i = 0; i < count; ++i) sort_keys_[i] = last_order_[i];
    } else {
      alignas(32) std::array<std::int32_t, kRankSortMax> rank;
      if (count <= 24) {
        count_smaller<24>(keys, count, rank);
      } else {
        count_smaller<kRankSortMax>(keys, count, rank);
      }
      // Counting the smaller keys alone places every return unless two distances are equal;
      // two returns given one place show that, and the count then breaks ties by index.
      std::uint64_t placed = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        placed |= std::uint64_t{1} << static_cast<unsigned>(rank[i]);
      }
      if (placed != (std::uint64_t{1} << count) - 1U) {
        for (std::uint32_t i = 0; i < count; ++i) {
          for (std::uint32_t j = 0; j < i; ++j) rank[i] += keys[j] == keys[i] ? 1 : 0;
        }
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        sort_keys_[static_cast<std::size_t>(rank[i])] = i;
        last_order_[static_cast<std::size_t>(rank[i])] = static_cast<std::uint8_t>(i);
      }
      last_order_count_ = count;
    }
    within_one_width = count > 0 && spread_within(cands.distance_mm[sort_keys_[0]],
                                                  cands.distance_mm[sort_keys_[count - 1]]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t bits = std::bit_cast<std::uint32_t>(cands.distance_mm[i]);
      sort_keys_[i] = (bits << 32U) | i;
    }
    std::sort(sort_keys_.begin(), sort_keys_.begin() + static_cast<std::ptrdiff_t>(n));
    within_one_width = spread_within(cands.distance_mm[sort_keys_[0] & 0xFFFFFFFFU],
                                     cands.distance_mm[sort_keys_[n - 1] & 0xFFFFFFFFU]);
  }
  echo_count_ = 0;
  std::size_t begin = 0;
  float largest = 0.0F;
  for (std::size_t i = 0; i < n && !within_one_width; ++i) {
    const float d = cands.distance_mm[sort_keys_[i] & 0xFFFFFFFFU];
    if (i > begin && w > 0.0F && d - largest > w) {
      close_group_(begin, i, true);
      begin = i;
    }
    largest = i == begin ? d : std::max(largest, d);
  }
  close_group_(begin, n, !one_group);

  // The drops' echoes follow the groups, as many as there is room for.
  const std::size_t rain_base = echo_count_;
  const std::size_t rain_kept = std::min(rain_count_, echoes_.size() - rain_base);

  // Intensity, and the three strongest echoes that are bright enough to be reported.
  auto intensity_of = [&](Echo& e) {
    const float v = (m.intensity.gamma != 1.0F && e.power > 0.0F)
                        ? std::pow(e.power, m.intensity.gamma)
                        : e.power;
    e.intensity = std::clamp(v * m.intensity.scale, 0.0F, 65535.0F);
    return e.intensity >= m.amcw.min_return_intensity;
  };
  auto stronger = [&](std::uint8_t x, std::uint8_t y) {
    return echoes_[x].power > echoes_[y].power;
  };
  auto first = order_.begin();
  std::size_t chosen = 0;
  if (m.intensity.gamma > 0.0F && m.intensity.scale >= 0.0F) {
    // Intensity grows with power here, so the strongest bright echoes are the bright ones among
    // the strongest: only those need an intensity.
    // One pass keeping the three strongest, earlier first among equals.
    std::array<float, 3> best{};
    std::size_t top = 0;
    auto offer = [&](std::size_t index, float power) {
      if (top == 3 && !(power > best[2])) return;
      std::size_t slot = top < 3 ? top++ : 2;
      for (; slot > 0 && power > best[slot - 1]; --slot) {
        best[slot] = best[slot - 1];
        order_[slot] = order_[slot - 1];
      }
      best[slot] = power;
      order_[slot] = static_cast<std::uint8_t>(index);
    };
    for (std::size_t i = 0; i < rain_base; ++i) offer(i, echoes_[i].power);
    for (std::size_t j = 0; j < rain_kept; ++j) offer(rain_base + j, rain_power_[j]);
    echo_count_ = rain_base + rain_kept;
    for (std::size_t s = 0; s < top; ++s) {
      if (order_[s] >= rain_base) fill_rain_echo_(order_[s], rain_base);
    }
    while (chosen < top && intensity_of(echoes_[order_[chosen]])) ++chosen;
  } else {
    for (std::size_t j = 0; j < rain_kept; ++j) fill_rain_echo_(rain_base + j, rain_base);
    echo_count_ = rain_base + rain_kept;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < echo_count_; ++i) {
      if (intensity_of(echoes_[i])) order_[kept++] = static_cast<std::uint8_t>(i);
    }
    chosen = std::min<std::size_t>(3, kept);
    std::partial_sort(first, first + static_cast<std::ptrdiff_t>(chosen),
                      first + static_cast<std::ptrdiff_t>(kept), stronger);
  }
  if (chosen == 0) return result;
  if (chosen > 1)
    std::sort(first, first + static_cast<std::ptrdiff_t>(chosen),
              [&](std::uint8_t x, std::uint8_t y) {
                return echoes_[x].distance_mm < echoes_[y].distance_mm;
              });

  std::uint8_t count = 0;
  for (std::size_t s = 0; s < chosen; ++s) {
    const Echo& e = echoes_[order_[s]];
    float d = e.distance_mm;
    if (e.extended) d = std::clamp(d, e.min_mm, e.max_mm);
    const float sigma = range_sigma(m, e.power);
    if (sigma > 0.0F) d += static_cast<float>(sigma * normal());
    if (d < min_mm) continue;
    const float x = 0.015F * std::max(0.0F, e.fog_depth);
    const float dropout = x <= 0.0F ? 0.0F : 1.0F - std::exp(-x);
    if (dropout > uniform()) continue;
    float intensity = e.intensity;
    if (m.noise.intensity_repeatability_counts > 0.0F) {
      intensity += static_cast<float>(m.noise.intensity_repeatability_counts * normal());
    }
    intensity = std::max(intensity, m.amcw.min_return_intensity);
    StepEcho& slot = result.slots[count++];
    slot.distance = to_u16(d);
    slot.intensity = to_u16(intensity);
    slot.position = e.point;
    if (e.direct) {
      // Along the central beam; its unit direction is only worked out for the echoes placed
      // on it.
      const float dir_len = std::sqrt(direction.x * direction.x + direction.y * direction.y);
      const Vec2 dir =
          dir_len <= 1e-6F ? Vec2{1.0F, 0.0F} : Vec2{direction.x / dir_len, direction.y / dir_len};
      slot.position = {position.x + d / 1000.0F * dir.x, position.y + d / 1000.0F * dir.y};
    }
  }
  result.count = count;
  if (count >= 1) {
    result.primary = result.slots[0];
    for (std::size_t s = count; s < 3; ++s) result.slots[s] = result.slots[count - 1];
  }
  return result;
}

}  // namespace kv::simulation
