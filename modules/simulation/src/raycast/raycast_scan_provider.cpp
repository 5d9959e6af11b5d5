#include "kv/simulation/raycast_scan_provider.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "kv/core/logging.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/scene.h"

namespace kv::simulation {

namespace {

using kv::core::Vec2;

constexpr float kCrosstalkEnergy = 0.5F;
constexpr float kMinCrosstalkDistanceM = 0.01F;

std::uint16_t fit_u16(std::uint32_t v) {
  return v > 65535U ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

// Keeps the provider's generator apart from the echo model's when both start from one seed.
constexpr std::uint64_t kProviderSeedSalt = 0x538454127B096493ULL;

float wrap_pi(float e) {
  constexpr float two_pi = 2.0F * std::numbers::pi_v<float>;
  // A heading of many turns (a project file keeps any finite rotation) comes down in one step:
  // turn by turn would take long, and past 2^24 turns a subtraction no longer changes it.
  if (std::fabs(e) > 4.0F * two_pi) e = std::remainder(e, two_pi);
  while (e > std::numbers::pi_v<float>) e -= two_pi;
  while (e < -std::numbers::pi_v<float>) e += two_pi;
  return e;
}

std::uint16_t reported(std::uint16_t distance, std::uint16_t max_mm) {
  return distance > max_mm ? std::uint16_t{0} : distance;
}

void fill_step_times(std::vector<std::uint32_t>& out, const MotorModel* motor,
                     std::uint16_t step_count, kv::devices::MotorDirection direction,
                     std::size_t n) {
  if (motor == nullptr || n == 0) return;
  const double rpm = motor->rpm();
  if (!(rpm > 1.0)) return;
  const double steps = step_count < 1 ? static_cast<double>(n) : static_cast<double>(step_count);
  const double f = 60000000.0 / rpm / steps;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double k = direction == kv::devices::MotorDirection::cw ? static_cast<double>(n - 1 - i)
                                                                  : static_cast<double>(i);
    const double t = std::max(0.0, k * f);
    out[i] = t >= 4294967295.0 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(t);
  }
}

}  // namespace

RaycastScanProvider::Params make_raycast_params(const kv::devices::DeviceProfile& p) {
  RaycastScanProvider::Params out;
  out.max_mm = fit_u16(p.range.max_mm);
  out.detection_max_mm = fit_u16(p.range.detection_max_mm);
  out.min_mm = fit_u16(p.range.min_mm);
  out.beam = p.beam;
  out.angular_error = p.angular_error;
  out.noise = p.noise;
  out.amcw = p.amcw;
  out.principle = p.measurement.principle;
  out.multipath = p.multipath;
  out.crosstalk = p.crosstalk;
  out.intensity = p.intensity;
  out.footprint = p.footprint;
  out.serial = p.identity.serial;
  out.step_count = fit_u16(p.step_count());
  out.multiecho = p.capabilities.multiecho;
  out.motor_direction = p.timing.motor_direction;
  return out;
}

RaycastScanProvider::RaycastScanProvider(ISceneProvider& scenes,
                                         std::shared_ptr<const kv::core::TimeSource> time,
                                         Params params)
    : scenes_(scenes), time_(std::move(time)), params_(std::move(params)) {
  std::random_device device;
  rng_.seed(device());
  adopt_params_();
}

RaycastScanProvider::~RaycastScanProvider() = default;

void RaycastScanProvider::set_params(Params params) {
  std::lock_guard lock(mutex_);
  params_ = std::move(params);
  ++params_version_;
}

void RaycastScanProvider::set_pose(Vec2 position, float heading) {
  std::lock_guard lock(mutex_);
  params_.position = position;
  params_.heading = heading;
}

void RaycastScanProvider::set_motor_model(const MotorModel* motor) {
  std::lock_guard lock(mutex_);
  motor_ = motor;
}

std::shared_ptr<const GroundTruthScan> RaycastScanProvider::latest_ground_truth() const {
  std::lock_guard lock(mutex_);
  return latest_truth_;
}

// Called with the provider mutex held (or before the provider is shared).
void RaycastScanProvider::adopt_params_() {
  if (warned_cut_for_ && (warned_cut_for_->serial != params_.serial ||
                          warned_cut_for_->sub_ray_count != params_.beam.sub_ray_count)) {
    warned_cut_for_.reset();  // another profile: it gets its own warning
  }
  active_ = params_;
  active_version_ = params_version_;
  beam_ = {};
  echo_ = EchoModel{};
  if (!active_.serial.empty()) {
    beam_.beam = active_.beam;
    beam_.angular_error = active_.angular_error;
    beam_.finish();
    const EchoModelSettings s{active_.noise,     active_.amcw,      active_.multipath,
                              active_.intensity, active_.principle, active_.multiecho};
    echo_.build(s, active_.serial, active_.seed);
  }
  if (active_.seed && *active_.seed != 0) {
    const std::uint32_t s32 = mix_seed32(*active_.seed, kProviderSeedSalt);
    if (s32 != 0) rng_.seed(s32);
  }
  const auto rays = static_cast<std::size_t>(std::max(1, active_.beam.sub_ray_count));
  central_.sub_rays.reserve(rays);
  records_.resize(rays * kPacketBatchSteps);
  hit_t_.resize(records_.size());
  hit_primitive_.resize(records_.size());
  walked_.resize(records_.size());
  beams_.valid = false;
}

// Called on the scanning thread with active_ current.
void RaycastScanProvider::prepare_beams_(std::span<const float> step_angles) {
  const Params& p = active_;
  BeamTable& t = beams_;
  const auto same_bits = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  };
  if (t.valid && t.version == active_version_ && same_bits(t.heading, p.heading) &&
      std::equal(t.step_angles.begin(), t.step_angles.end(), step_angles.begin(), step_angles.end(),
                 same_bits)) {
    return;
  }
  const std::size_t n = step_angles.size();
  const std::size_t per_step = records_.size() / kPacketBatchSteps;
  t.step_angles.assign(step_angles.begin(), step_angles.end());
  t.first.resize(n + 1);
  t.central.resize(n);
  t.directions.resize(n * per_step);
  t.verticals.resize(n * per_step);
  t.weights.resize(n * per_step);
  t.angles.resize(n * per_step);
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    beam_.central_ray(step_angles[i], index, p.step_count, central_);
    if (p.beam.sub_ray_count > 1) beam_.sub_rays(step_angles[i], index, p.step_count, central_);
    // The central sub-ray leads the list, so it walks first and the generator serves the
    // sub-rays in their order.
    const std::size_t rays = std::min(central_.sub_rays.size(), per_step);
    t.first[i] = total;
    for (std::size_t r = 0; r < rays; ++r) {
      const float angle = central_.angle + central_.sub_rays[r].offset;
      t.directions[total + r] = {std::cos(p.heading + angle), std::sin(p.heading + angle)};
      t.verticals[total + r] = central_.sub_rays[r].vertical;
      t.weights[total + r] = central_.sub_rays[r].weight;
      t.angles[total + r] = angle;
    }
    const float b = central_.angle + p.heading;
    t.central[i] = {std::cos(b), std::sin(b)};
    total += rays;
  }
  t.first[n] = total;

  t.cast_x.resize(total);
  t.cast_y.resize(total);
  t.cast_vertical.resize(total);
  t.cast_valid.resize(total);
  t.place.resize(total);
  for (std::size_t batch = 0; batch < n; batch += kPacketBatchSteps) {
    const std::size_t from = t.first[batch];
    const std::size_t to = t.first[std::min(n, batch + kPacketBatchSteps)];
    t.sorted.resize(to - from);
    for (std::size_t k = 0; k < to - from; ++k) t.sorted[k] = static_cast<std::uint32_t>(from + k);
    // A NaN angle (from a profile value that overflowed) sorts last instead of breaking the
    // ordering; equal angles keep their step order.
    const auto key = [&](std::uint32_t r) {
      const float a = t.angles[r];
      return std::isnan(a) ? std::numeric_limits<float>::infinity() : a;
    };
    std::stable_sort(t.sorted.begin(), t.sorted.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
    for (std::size_t k = 0; k < to - from; ++k) {
      const std::uint32_t r = t.sorted[k];
      const std::size_t at = from + k;
      t.cast_x[at] = t.directions[r].x;
      t.cast_y[at] = t.directions[r].y;
      t.cast_vertical[at] = t.verticals[r];
      t.cast_valid[at] =
          ray_is_finite({0.0F, 0.0F}, t.directions[r], t.verticals[r], 0.0F, 0.0F) ? -1 : 0;
      t.place[at] = static_cast<std::uint32_t>(r - from);
    }
  }
  t.valid = true;
  t.version = active_version_;
  t.heading = p.heading;
}

kv::devices::ScanResult& RaycastScanProvider::next_scan(kv::devices::ScanResult& out,
                                                        const StepWindow& /*window*/,
                                                        std::span<const float> step_angles) {
  const Scene::View view = scenes_.scene().view();
  const MotorModel* motor = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (active_version_ != params_version_) {
      adopt_params_();
    } else {
      active_.position = params_.position;
      active_.heading = params_.heading;
    }
    motor = motor_;
  }

  out.distances.clear();
  out.intensities.clear();
  out.echoes.clear();
  out.step_times_us.clear();
  out.sensor_timestamp_ms.reset();
  out.status = kv::devices::kScanStatusOk;
  out.timestamp_ns = time_ ? time_->now() : 0;
  fill_step_times(out.step_times_us, motor, active_.step_count, active_.motor_direction,
                  step_angles.size());

  // Every wall lies within the scene's coordinate bounds, so from outside them nothing is seen;
  // and the tracer cannot take an origin far beyond them (the editor and files may place the
  // sensor anywhere), so from there no ray is cast at all. A heading that is not a number
  // points every ray nowhere: the same, rather than rays of no direction.
  const float bound = Scene::kMaxCoordinateM;
  const Vec2 origin = active_.position;
  if (!(std::fabs(origin.x) <= bound && std::fabs(origin.y) <= bound) ||
      !std::isfinite(active_.heading)) {
    blind_scan_(out, step_angles.size(), beam_.valid && echo_.valid());
    return out;
  }
  if (beam_.valid && echo_.valid()) {
    full_scan_(view, out, step_angles);
  } else {
    simple_scan_(view, out, step_angles);
  }
  return out;
}

void RaycastScanProvider::full_scan_(const Scene::View& view, kv::devices::ScanResult& out,
                                     std::span<const float> step_angles) {
  const std::size_t n = step_angles.size();
  const Params& p = active_;
  out.distances.resize(n);
  out.intensities.resize(n);
  if (p.multiecho) out.echoes.assign(n, kv::devices::EchoRecord{});
  pending_rain_.points.clear();
  pending_rain_.points.reserve(2 * n);
  std::shared_ptr<GroundTruthScan> truth;
  if (p.collect_ground_truth) {
    truth = std::make_shared<GroundTruthScan>();
    truth->points.assign(n, GroundTruthPoint{});
  }

  const CastPose pose{p.position, p.heading, static_cast<float>(p.detection_max_mm) / 1000.0F};
  const Footprint& footprint = p.footprint;
  const MultipathSettings* bounces = p.multipath.enabled ? &p.multipath : nullptr;

  others_.clear();
  if (p.sensor_registry != nullptr && p.crosstalk.enabled) {
    const auto poses = p.sensor_registry->sensors(p.self_entity);
    others_.assign(poses.begin(), poses.end());
  }
  const bool crosstalk = !others_.empty();
  const float tolerance = p.crosstalk.angular_tolerance_deg * std::numbers::pi_v<float> / 180.0F;
  // Without weather every sub-ray's first hit comes from packets; only the sub-rays that meet
  // a pane first, or bounce into a leg that can record something, walk on ray by ray.
  const bool first_hits = view.regions().empty();
  const bool packet = !p.multipath.enabled && !view.has_transmissive_segment();
  // Whether any sub-ray can walk on past its first hit at all.
  const bool walks = bounces != nullptr || view.has_transmissive_segment();

  // What a step reports.
  const auto report = [&](std::size_t i, const StepEchoes& echoes) {
    out.distances[i] = reported(echoes.primary.distance, p.max_mm);
    out.intensities[i] = echoes.primary.intensity;
    if (p.multiecho) {
      kv::devices::EchoRecord& rec = out.echoes[i];
      rec.count = echoes.count;
      for (std::size_t s = 0; s < 3; ++s) {
        rec.distance[s] = reported(echoes.slots[s].distance, p.max_mm);
        rec.intensity[s] = echoes.slots[s].intensity;
        rec.position[s] = {echoes.slots[s].position.x, echoes.slots[s].position.y};
      }
    }
  };

  // Ground truth of step i from its central sub-ray's first hit.
  const auto record_truth = [&](std::size_t i, float distance_mm, std::int32_t primitive,
                                Vec2 normal, Vec2 direction) {
    if (!truth || primitive == kPrimitiveNone) return;
    GroundTruthPoint& g = truth->points[i];
    g.distance_mm = distance_mm;
    g.segment = static_cast<std::int32_t>(static_cast<std::uint32_t>(primitive) / 2U);
    g.normal = normal;
    const float cosine = std::fabs(direction.x * normal.x + direction.y * normal.y);
    g.incidence_rad = std::acos(std::clamp(cosine, 0.0F, 1.0F));
    g.owner = view.owner(g.segment);
  };

  // The distance to the sensor whose beam points here in step i, drawing fresh phases for
  // every other sensor first; nothing when none does (or crosstalk is off).
  const auto crosstalk_source = [&]() -> std::optional<float> {
    if (!crosstalk) return std::nullopt;
    p.sensor_registry->randomize_phases(others_);
    for (const auto& other : others_) {
      // A sensor without a place or a direction points at no one.
      if (!std::isfinite(other.x) || !std::isfinite(other.y) ||
          !std::isfinite(other.angle + other.phase)) {
        continue;
      }
      const float dx = p.position.x - other.x;
      const float dy = p.position.y - other.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d < kMinCrosstalkDistanceM) continue;
      const float e = wrap_pi(other.phase + other.angle - std::atan2(dy, dx));
      if (std::fabs(e) >= tolerance) continue;
      return d;
    }
    return std::nullopt;
  };
  const auto add_crosstalk = [&](std::size_t i, float d, SubRayHits& central_hits) {
    if (central_hits.count >= kMaxHitsPerSubRay) return;
    const float a = p.heading + step_angles[i];
    const Vec2 dir{std::cos(a), std::sin(a)};
    const auto k = static_cast<std::size_t>(central_hits.count);
    RayHit& h = central_hits.hits[k];
    h = RayHit{};
    h.distance_mm = d * 1000.0F;
    h.primitive = kPrimitiveCrosstalk;
    h.direction = dir;
    h.normal = {-dir.x, -dir.y};
    h.point = {p.position.x + d * dir.x, p.position.y + d * dir.y};
    central_hits.energy[k] = kCrosstalkEnergy;
    ++central_hits.count;
  };

  // The echoes of step i from its sub-rays' records.
  const auto form_from_records = [&](std::size_t i, SubRayHits* const step_records) {
    const std::size_t rays = beams_.first[i + 1] - beams_.first[i];
    const float* const step_weights = beams_.weights.data() + beams_.first[i];
    report(i, echo_.form_echoes(std::span<const SubRayHits>(step_records, rays),
                                std::span<const float>(step_weights, rays), view,
                                static_cast<float>(p.min_mm), p.position, beams_.central[i]));
  };

  // Everything after the casts, for step i whose records start at `step_records`.
  const auto form_step = [&](std::size_t i, SubRayHits* const step_records) {
    SubRayHits& central_hits = step_records[0];
    if (central_hits.count > 0) {
      const RayHit& h = central_hits.hits[0];
      record_truth(i, h.distance_mm, h.primitive, h.normal, h.direction);
    }
    if (const auto d = crosstalk_source()) add_crosstalk(i, *d, central_hits);
    form_from_records(i, step_records);
  };

  // The same for a step of a scene without weather, whose sub-rays have their first hits at
  // `t` and `primitive`; the sub-rays marked in `walked` have walked on into `step_records`.
  const auto form_first_hit_step = [&](std::size_t i, const float* t, const std::int32_t* primitive,
                                       bool any_walked, const std::uint8_t* walked,
                                       SubRayHits* step_records) {
    const std::size_t from = beams_.first[i];
    const std::size_t rays = beams_.first[i + 1] - from;
    if (primitive[0] != kPrimitiveNone) {
      record_truth(i, 1000.0F * t[0], primitive[0], view.normal(primitive[0] / 2),
                   beams_.directions[from]);
    }
    const auto source = crosstalk_source();
    if (any_walked || source) {
      // Records for those that kept their first hit alone, beside the walked ones.
      for (std::size_t r = 0; r < rays; ++r) {
        if (any_walked && walked[r] != 0) continue;
        first_hit_record(view, pose, beams_.directions[from + r], t[r], primitive[r],
                         step_records[r]);
      }
      if (source) add_crosstalk(i, *source, step_records[0]);
      form_from_records(i, step_records);
      return;
    }
    const FirstHits hits{std::span<const float>(t, rays),
                         std::span<const std::int32_t>(primitive, rays),
                         std::span<const Vec2>(beams_.directions.data() + from, rays),
                         std::span<const float>(beams_.weights.data() + from, rays), pose.range_m};
    report(i, echo_.form_echoes(hits, view, static_cast<float>(p.min_mm), p.position,
                                beams_.central[i]));
  };

  // The sub-rays of a batch of steps share packets, so packets run full, and go out sorted by
  // angle (the first hits, and the walks' opaque searches), so that each packet holds
  // neighbours. The walks themselves run ray by ray in step order, so this generator serves
  // the steps one after another as before; forming a step's echoes draws only from the echo
  // model's own generator (and crosstalk from the registry's), so doing it after the batch's
  // walks changes no draw.
  prepare_beams_(step_angles);
  const std::size_t batch_steps = kPacketBatchSteps;
  for (std::size_t first = 0; first < n; first += batch_steps) {
    const std::size_t steps = std::min(batch_steps, n - first);
    const std::size_t from = beams_.first[first];
    const std::size_t total = beams_.first[first + steps] - from;
    const std::span<const Vec2> directions(beams_.directions.data() + from, total);
    const std::span<const float> verticals(beams_.verticals.data() + from, total);
    if (first_hits) {
      const PacketRays rays{std::span<const float>(beams_.cast_x.data() + from, total),
                            std::span<const float>(beams_.cast_y.data() + from, total),
                            std::span<const float>(beams_.cast_vertical.data() + from, total),
                            std::span<const std::int32_t>(beams_.cast_valid.data() + from, total)};
      cast_first_hits(view.embree(), pose.position, pose.range_m, rays,
                      std::span<const std::uint32_t>(beams_.place.data() + from, total),
                      std::span<float>(hit_t_.data(), total),
                      std::span<std::int32_t>(hit_primitive_.data(), total));
      for (std::size_t k = 0; k < steps; ++k) {
        const std::size_t at = beams_.first[first + k] - from;
        const std::size_t rays = beams_.first[first + k + 1] - beams_.first[first + k];
        // In step order, so that the generator serves the steps' walks one after another.
        const std::size_t walked =
            walks ? walk_from_first_hits(
                        view, pose, directions.subspan(at, rays), verticals.subspan(at, rays),
                        std::span<const float>(hit_t_.data() + at, rays),
                        std::span<const std::int32_t>(hit_primitive_.data() + at, rays), bounces,
                        rng_, std::span<SubRayHits>(records_.data() + at, rays),
                        std::span<std::uint8_t>(walked_.data() + at, rays))
                  : 0;
        form_first_hit_step(first + k, hit_t_.data() + at, hit_primitive_.data() + at, walked > 0,
                            walked_.data() + at, records_.data() + at);
      }
      continue;
    }
    const std::span<SubRayHits> records(records_.data(), total);
    if (packet) {
      cast_subrays_packet(view, pose, directions, verticals, records);
    } else {
      cast_subrays(view, pose, directions, verticals, records, bounces, rng_, footprint,
                   pending_rain_.points,
                   std::span<const std::uint32_t>(beams_.place.data() + from, total));
    }
    for (std::size_t k = 0; k < steps; ++k) {
      form_step(first + k, records_.data() + (beams_.first[first + k] - from));
    }
  }

  if (echo_.steps_cut() > 0 && !warned_cut_for_) {
    // Once per profile: the cap is a fixed part of the model, not a fault of this scan.
    warned_cut_for_ = WarnedProfile{p.serial, p.beam.sub_ray_count};
    kv::core::logger()->warn(
        "echo formation keeps at most {} returns per step; the profile's {} sub-rays give more, "
        "and the rest are ignored",
        kMaxStepCandidates, p.beam.sub_ray_count);
  }

  if (truth) {
    truth->capture_time = out.timestamp_ns;
    std::lock_guard lock(mutex_);
    truth->sequence = ++truth_counter_;
    latest_truth_ = std::move(truth);
  }
  pending_rain_.capture_time = out.timestamp_ns;
  out.status = kv::devices::kScanStatusOk;
}

void RaycastScanProvider::simple_scan_(const Scene::View& view, kv::devices::ScanResult& out,
                                       std::span<const float> step_angles) const {
  const Params& p = active_;
  const RTCScene rtc = view.embree();
  const float range_m = static_cast<float>(p.detection_max_mm) / 1000.0F;
  out.distances.reserve(step_angles.size());
  for (const float angle : step_angles) {
    std::uint16_t distance = 0;
    const float a = p.heading + angle;
    const Vec2 direction{std::cos(a), std::sin(a)};
    if (rtc != nullptr && ray_is_finite(p.position, direction, 0.0F, 0.0F, range_m)) {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      RTCRayHit rh = make_ray_hit(p.position, direction, 0.0F, 0.0F, range_m);
      rtcIntersect1(rtc, &context, &rh);
      if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID && rh.ray.tfar >= 0.0F) {
        const float mm = std::min(rh.ray.tfar * 1000.0F, static_cast<float>(p.detection_max_mm));
        distance = static_cast<std::uint16_t>(mm);
      }
    }
    out.distances.push_back(reported(distance == 0 ? std::uint16_t{0} : distance, p.max_mm));
  }
  out.status = out.distances.size() == step_angles.size() ? kv::devices::kScanStatusOk
                                                          : kv::devices::kScanStatusIncomplete;
}

void RaycastScanProvider::blind_scan_(kv::devices::ScanResult& out, std::size_t steps, bool full) {
  out.distances.assign(steps, 0);
  if (!full) return;
  out.intensities.assign(steps, 0);
  if (active_.multiecho) out.echoes.assign(steps, kv::devices::EchoRecord{});
  pending_rain_.points.clear();
  pending_rain_.capture_time = out.timestamp_ns;
  if (active_.collect_ground_truth) {
    auto truth = std::make_shared<GroundTruthScan>();
    truth->points.assign(steps, GroundTruthPoint{});
    truth->capture_time = out.timestamp_ns;
    std::lock_guard lock(mutex_);
    truth->sequence = ++truth_counter_;
    latest_truth_ = std::move(truth);
  }
}

std::optional<RainGroundTruth> RaycastScanProvider::take_ground_truth() {
  if (pending_rain_.points.empty()) return std::nullopt;
  // A copy, so that the scan's own list keeps its capacity: heavy rain puts tens of thousands
  // of drops in one scan, and growing a fresh list every scan cost more than the casting.
  RainGroundTruth out;
  out.points.assign(pending_rain_.points.begin(), pending_rain_.points.end());
  out.capture_time = pending_rain_.capture_time;
  pending_rain_.points.clear();
  return out;
}

}  // namespace kv::simulation
