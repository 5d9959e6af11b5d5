#include "kv/simulation/echo_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kv::simulation {

namespace {

using kv::core::Vec2;

constexpr float kDegToRad = 0.017453292F;
constexpr double kSpeedOfLight = 299792458.0;
constexpr std::uint32_t kFallbackSeed = 0x4C494441U;
constexpr std::size_t kMaxGroupSamples = 128;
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

}  // namespace

// The running sums of one group of returns that lie within a pulse width of each other.
struct EchoGroup {
  bool empty = true;
  float smallest = 0.0F;
  float largest = 0.0F;
  double sum_q = 0.0;
  double sum_qd = 0.0;
  double sum_a = 0.0;
  double sum_ap = 0.0;
  double sum_qt = 0.0;
  double sum_qf = 0.0;
  double sum_qr = 0.0;
  double sum_qc = 0.0;
  double sum_qx = 0.0;
  double sum_qy = 0.0;
  // Left uninitialised (only the first sample_count are read): clearing them cost a kilobyte
  // of stores per step.
  struct Sample {
    float distance;
    float q;
  };
  std::array<Sample, kMaxGroupSamples> samples;
  std::size_t sample_count = 0;
  bool all_direct = true;

  void reset() {
    empty = true;
    sum_q = sum_qd = sum_a = sum_ap = sum_qt = sum_qf = sum_qr = sum_qc = sum_qx = sum_qy = 0.0;
    sample_count = 0;
    all_direct = true;
  }

  void add(const ReturnCandidate& c) {
    if (empty) {
      smallest = largest = c.distance_mm;
      empty = false;
    } else {
      smallest = std::min(smallest, c.distance_mm);
      largest = std::max(largest, c.distance_mm);
    }
    const double q = c.weighted_power;
    sum_q += q;
    sum_qd += q * c.distance_mm;
    sum_a += c.weight;
    sum_ap += static_cast<double>(c.weight) * c.power;
    sum_qt += q * c.transmission;
    sum_qf += q * c.fog_depth;
    sum_qr += q * c.reflectivity;
    sum_qc += q * c.incidence_cos;
    sum_qx += q * c.point.x;
    sum_qy += q * c.point.y;
    if (sample_count < kMaxGroupSamples)
      samples[sample_count++] = {c.distance_mm, c.weighted_power};
    all_direct = all_direct && c.direct;
  }
};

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

void EchoModel::close_group(const EchoGroup& g) {
  if (g.empty || g.sum_q <= 1e-12 || g.sum_a <= 1e-12 || echo_count_ >= echoes_.size()) return;
  const float mean = std::clamp(static_cast<float>(g.sum_qd / g.sum_q), g.smallest, g.largest);
  float d = mean;
  const float w = pulse_width_mm_;
  switch (settings_.principle) {
    case MeasurementPrinciple::generic:
    case MeasurementPrinciple::adc:
      break;
    case MeasurementPrinciple::amcw: {
      if (g.sample_count < 2) break;
      const double f_mod = settings_.amcw.modulation_freq_mhz * 1e6;
      const double k = 4.0 * std::numbers::pi * f_mod / kSpeedOfLight;
      double x = 0.0;
      double y = 0.0;
      for (std::size_t i = 0; i < g.sample_count; ++i) {
        const double phi = (g.samples[i].distance / 1000.0) * k;
        x += g.samples[i].q * std::cos(phi);
        y += g.samples[i].q * std::sin(phi);
      }
      if (std::fabs(x) <= 1e-12 && std::fabs(y) <= 1e-12) break;
      double phase = std::atan2(y, x);
      if (phase < 0.0) phase += 2.0 * std::numbers::pi;
      d = static_cast<float>(phase / k * 1000.0);
      break;
    }
    case MeasurementPrinciple::tdc: {
      if (!(w > 0.0F && w <= 1000.0F)) break;
      const double threshold = 0.35 * g.sum_q;
      double acc = 0.0;
      d = g.largest;
      for (std::size_t i = 0; i < g.sample_count; ++i) {
        acc += g.samples[i].q;
        if (acc >= threshold) {
          d = g.samples[i].distance;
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
  e = {};
  e.distance_mm = d;
  e.power = static_cast<float>(g.sum_ap / g.sum_a);
  e.transmission = std::clamp(static_cast<float>(g.sum_qt / g.sum_q), 0.0F, 1.0F);
  e.fog_depth = static_cast<float>(g.sum_qf / g.sum_q);
  e.reflectivity = static_cast<float>(g.sum_qr / g.sum_q);
  e.incidence_cos = std::clamp(static_cast<float>(g.sum_qc / g.sum_q), 0.01F, 1.0F);
  e.point = {static_cast<float>(g.sum_qx / g.sum_q), static_cast<float>(g.sum_qy / g.sum_q)};
  e.min_mm = g.smallest;
  e.max_mm = g.largest;
  e.direct = g.all_direct;
  e.extended = g.all_direct && (g.largest - g.smallest) > 0.001F;
}

// Field by field: clearing the whole record first made the compiler stage it on the stack and
// stall reading it back, once per drop.
void EchoModel::fill_rain_echo_(std::size_t index, std::size_t rain_base) {
  const RayHit& hit = *rain_hits_[index - rain_base];
  Echo& e = echoes_[index];
  e.distance_mm = hit.distance_mm;
  e.power = rain_power_[index - rain_base];
  e.intensity = 0.0F;
  e.transmission = std::clamp(hit.transmission, 0.0F, 1.0F);
  e.fog_depth = std::max(0.0F, hit.fog_depth);
  e.reflectivity = hit.rain_reflectivity;
  e.incidence_cos = 1.0F;
  e.point = hit.point;
  e.min_mm = 0.0F;
  e.max_mm = 0.0F;
  e.direct = false;
  e.extended = false;
}

StepEchoes EchoModel::form_echoes(std::span<const SubRayHits> hits, std::span<const float> weights,
                                  const Scene::View& scene, float min_mm, Vec2 position,
                                  Vec2 direction) {
  StepEchoes result;
  const float dir_len = std::sqrt(direction.x * direction.x + direction.y * direction.y);
  const Vec2 dir =
      dir_len <= 1e-6F ? Vec2{1.0F, 0.0F} : Vec2{direction.x / dir_len, direction.y / dir_len};
  const EchoModelSettings& m = settings_;

  // Candidates from surface hits; rain drops echo on their own, unmerged, and only their power
  // is needed to rank them, so the rest of a drop's echo is filled in for the few reported.
  // Both are gathered in one pass over the hits, in the hits' order.
  candidate_count_ = 0;
  rain_count_ = 0;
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
      const float c = std::max(
          0.01F, std::fabs(hit.direction.x * hit.normal.x + hit.direction.y * hit.normal.y));
      float lobe = 0.0F;
      if (mat.scatter_mode == Scene::kScatterRetroreflective) {
        lobe = retro_gain_factor(c, mat.retro_gain, mat.retro_cutoff_deg);
      } else if (mat.roughness >= 0.999F) {
        lobe = c;
      } else {
        const float c2 = c * c;
        const float c4 = c2 * c2;
        lobe = c4 * c4 * (1.0F - mat.roughness) + mat.roughness * c;
      }
      const float dist = hit.distance_mm / 1000.0F;
      const float trans = std::clamp(hit.transmission, 0.0F, 1.0F);
      const float fog = std::max(0.0F, hit.fog_depth);
      const float fog_loss = fog > 0.0F ? std::exp(-0.22F * fog) : 1.0F;
      const float p = fog_loss * mat.reflectivity * rec.energy[h] * lobe / (dist * dist) *
                      overlap(m, dist) * atmosphere(m, dist) * trans;
      const float q = p * a;
      if (!(q > 0.0F)) continue;
      if (candidate_count_ >= candidates_.size()) {
        // The arrays stay fixed so a step allocates nothing; the loss is counted, so that the
        // provider can tell the user the profile asks for more returns than a step keeps.
        cut = true;
        stop_ray = r;
        stop_hit = h;
        break;
      }
      const float ex = position.x + dist * hit.direction.x - hit.point.x;
      const float ey = position.y + dist * hit.direction.y - hit.point.y;
      ReturnCandidate& cand = candidates_[candidate_count_++];
      cand.distance_mm = hit.distance_mm;
      cand.power = p;
      cand.weighted_power = q;
      cand.weight = a;
      cand.transmission = trans;
      cand.fog_depth = fog;
      cand.reflectivity = mat.reflectivity;
      cand.incidence_cos = c;
      cand.point = hit.point;
      cand.direct = dist > 0.0F && ex * ex + ey * ey < 1e-4F;
    }
  }

  for (std::size_t r = stop_ray; r < hits.size(); ++r) {
    const SubRayHits& rec = hits[r];
    for (std::size_t h = r == stop_ray ? stop_hit : 0; h < rec.count && h < rec.hits.size(); ++h) {
      if (rec.hits[h].weather) add_rain(rec, rec.hits[h]);
    }
  }
  if (cut) ++steps_cut_;

  // Merge returns within one pulse width. When they all lie within one width they form one
  // group whatever their order, and only the time-to-digital estimate reads the order.
  float nearest = 0.0F;
  float farthest = 0.0F;
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const float d = candidates_[i].distance_mm;
    nearest = i == 0 ? d : std::min(nearest, d);
    farthest = i == 0 ? d : std::max(farthest, d);
  }
  const bool one_group = pulse_width_mm_ > 0.0F && farthest - nearest <= pulse_width_mm_ &&
                         m.principle != MeasurementPrinciple::tdc;
  // Sorted as keys of (distance, index): a distance is positive, so its bits order as an
  // unsigned integer, and moving eight bytes per element instead of a whole candidate halved
  // the cost of the sort. Equal distances keep their order.
  if (one_group) {
    for (std::size_t i = 0; i < candidate_count_; ++i) sort_keys_[i] = i;
  } else if (candidate_count_ <= kRankSortMax) {
    // A step's few returns are placed by counting, for each, the returns ahead of it: no
    // branch to mispredict, where a sort of two dozen mispredicted on nearly every element.
    // The order is the sort's below, equal distances by index.
    const auto n = static_cast<std::uint32_t>(candidate_count_);
    std::array<std::int32_t, kRankSortMax> keys;
    for (std::uint32_t i = 0; i < n; ++i) {
      keys[i] = std::bit_cast<std::int32_t>(candidates_[i].distance_mm);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int32_t key = keys[i];
      std::uint32_t rank = 0;
      for (std::uint32_t j = 0; j < i; ++j) rank += keys[j] <= key ? 1U : 0U;
      for (std::uint32_t j = i + 1; j < n; ++j) rank += keys[j] < key ? 1U : 0U;
      sort_keys_[rank] = i;
    }
  } else {
    for (std::size_t i = 0; i < candidate_count_; ++i) {
      const std::uint64_t bits = std::bit_cast<std::uint32_t>(candidates_[i].distance_mm);
      sort_keys_[i] = (bits << 32U) | i;
    }
    std::sort(sort_keys_.begin(),
              sort_keys_.begin() + static_cast<std::ptrdiff_t>(candidate_count_));
  }
  echo_count_ = 0;
  EchoGroup group;
  const float w = pulse_width_mm_;
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const ReturnCandidate& c = candidates_[sort_keys_[i] & 0xFFFFFFFFU];
    if (!group.empty && w > 0.0F && c.distance_mm - group.largest > w) {
      close_group(group);
      group.reset();
    }
    group.add(c);
  }
  close_group(group);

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
    slot.position = e.direct
                        ? Vec2{position.x + d / 1000.0F * dir.x, position.y + d / 1000.0F * dir.y}
                        : e.point;
  }
  result.count = count;
  if (count >= 1) {
    result.primary = result.slots[0];
    for (std::size_t s = count; s < 3; ++s) result.slots[s] = result.slots[count - 1];
  }
  return result;
}

}  // namespace kv::simulation
