/*
 * Presents recorded frames as scan results in place of simulated ones. The header is laid over a
 * set of default device values to form a profile, and the provider cuts the requested step window
 * out of a frame. Reading a given frame and serving the current row share one extraction routine,
 * which also converts units and computes echo positions for multi-echo captures.
 */
#include "kv/replay/replay_scan_provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv::replay {
namespace {

using std::chrono::milliseconds;

std::uint16_t clamp_u16(std::uint32_t value) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535));
}

// An invalid echo reads as distance 0; valid ones beyond 65535 mm are held at that value.
std::uint16_t echo_distance(const LwrEcho& echo) {
  return echo.invalid ? std::uint16_t{0} : clamp_u16(echo.distance);
}

std::uint16_t clamp_step(std::int32_t step) {
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(step, 0, kv::devices::kMaxLastStep));
}

// The common answer when there is no recording, the frame number is past the end or the window
// misses the recorded steps.
kv::devices::ScanResult empty_result() {
  kv::devices::ScanResult out;
  out.status = kv::devices::kScanStatusNoData;
  return out;
}

}  // namespace

// Values for what a header may leave out; profile_from_header replaces those it finds.
kv::devices::DeviceProfile replay_base_profile() {
  kv::devices::DeviceProfile p;
  p.geometry.angular_resolution_deg = 0.25f;
  p.range.min_mm = 20;
  p.range.max_mm = 100000;
  p.range.detection_max_mm = 100000;
  p.timing.scan_rpm = 600;
  p.timing.scan_cycle = milliseconds{25};
  p.timing.hp_processing = milliseconds{20};
  p.beam.fast_divergence_mrad = 5.0f;
  p.beam.slow_divergence_mrad = 5.0f;
  p.beam.sub_ray_count = 1;
  return p;
}

// Only non-empty texts and positive numbers override the defaults, so a sparse header still gives
// a filled-in profile.
kv::devices::DeviceProfile profile_from_header(const LwrRecording& r) {
  kv::devices::DeviceProfile p = replay_base_profile();
  if (!r.model.empty()) p.identity.model = r.model;
  if (!r.firmware_version.empty()) p.identity.firmware = r.firmware_version;
  if (!r.serial_number.empty()) p.identity.serial = r.serial_number;
  if (p.identity.protocol.empty()) p.identity.protocol = "ZEVA 2.0";

  p.geometry.first_step = clamp_step(r.start_step);
  p.geometry.last_step = clamp_step(r.end_step);
  p.geometry.front_step = clamp_step(r.front_step);
  // 1440 steps per turn give 0.25 degrees. Without a positive count the default resolution stays.
  if (r.total_steps > 0) {
    p.geometry.angular_resolution_deg = 360.0f / static_cast<float>(r.total_steps);
  }

  if (r.min_distance > 0) p.range.min_mm = static_cast<std::uint32_t>(r.min_distance);
  // The minimum is settled first because the maximum is then pushed above it, so the range cannot
  // end up empty or inverted.
  if (p.range.min_mm < kv::devices::kMinRangeMm) p.range.min_mm = kv::devices::kMinRangeMm;
  if (r.max_distance > 0) p.range.max_mm = static_cast<std::uint32_t>(r.max_distance);
  if (p.range.max_mm <= p.range.min_mm) p.range.max_mm = p.range.min_mm + 1;
  p.range.detection_max_mm = std::max(p.range.detection_max_mm, p.range.max_mm);

  if (r.motor_speed > 0) p.timing.scan_rpm = static_cast<std::uint16_t>(r.motor_speed & 0xFFFF);
  if (r.scan_msec > 0) p.timing.scan_cycle = milliseconds{r.scan_msec};
  // One millisecond less than the scan cycle, but at least one: 25 ms gives 24.
  p.timing.hp_processing = std::max(p.timing.scan_cycle - milliseconds{1}, milliseconds{1});

  p.capabilities.intensity = capture_mode_has_intensity(r.capture_mode);
  p.capabilities.multiecho = capture_mode_is_multi_echo(r.capture_mode);
  return p;
}

// Computes cosine and sine for each header step once, so extraction can look them up per frame.
// Without a recording the table stays empty.
FileReplayScanProvider::FileReplayScanProvider(std::shared_ptr<const LwrRecording> recording,
                                               kv::devices::DeviceProfile profile)
    : recording_(std::move(recording)), profile_(std::move(profile)) {
  if (!recording_) return;
  const LwrRecording& r = *recording_;
  constexpr float kDegToRad = static_cast<float>(3.14159265358979323846 / 180.0);
  const float step_rad = profile_.geometry.angular_resolution_deg * kDegToRad;
  const std::size_t steps = r.step_count();
  step_trig_.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const auto s = static_cast<std::uint16_t>(r.start_step + static_cast<std::int32_t>(i));
    // Angles are measured from the front step, which lies at 0. At 0.25 degrees per step, the step
    // 360 after it is at 90 degrees.
    const float angle =
        static_cast<float>(static_cast<std::int32_t>(s) - profile_.geometry.front_step) * step_rad;
    step_trig_.emplace_back(std::cos(angle), std::sin(angle));
  }
}

// Covers the header's full step range and passes no angles, so positions come from the table.
std::shared_ptr<const kv::devices::ScanResult> FileReplayScanProvider::frame_scan(
    std::uint64_t k) const {
  if (!recording_) return std::make_shared<const kv::devices::ScanResult>(empty_result());
  return std::make_shared<const kv::devices::ScanResult>(
      extract_(k, recording_->start_step, recording_->end_step, {}));
}

// Serves whichever row is current at the time of the call and replaces the whole of out, including
// results from an earlier scan.
kv::devices::ScanResult& FileReplayScanProvider::next_scan(kv::devices::ScanResult& out,
                                                           const kv::simulation::StepWindow& window,
                                                           std::span<const float> step_angles) {
  out = extract_(current_row_.load(), window.first_step, window.last_step, step_angles);
  return out;
}

// Builds the result for the part of the window that was recorded. A window of 100 to 200 over
// recorded steps 0 to 150 yields the 51 steps from 100 to 150.
kv::devices::ScanResult FileReplayScanProvider::extract_(std::uint64_t k, std::int32_t first,
                                                         std::int32_t last,
                                                         std::span<const float> angles) const {
  if (!recording_ || k >= recording_->frames.size()) return empty_result();
  const LwrRecording& r = *recording_;
  const std::int32_t lo = std::max(first, r.start_step);
  const std::int32_t hi = std::min(last, r.end_step);
  if (hi < lo) return empty_result();
  const LwrFrameView frame = r.frames[k];
  const auto n = static_cast<std::size_t>(hi - lo) + 1;
  const bool intensity = capture_mode_has_intensity(r.capture_mode);
  const bool multi = capture_mode_is_multi_echo(r.capture_mode);
  // The caller's angles match step for step only if there is exactly one for each extracted step.
  // If the window was clipped, their count differs and the table is used instead.
  const bool own_angles = angles.size() == n;

  kv::devices::ScanResult out;
  out.distances.reserve(n);
  if (intensity) out.intensities.reserve(n);
  if (multi) out.echoes.reserve(n);
  // Frame data and the angle table both start at start_step, so this offset serves for either.
  const auto first_index = static_cast<std::size_t>(lo - r.start_step);
  auto next = frame.steps(first_index).begin();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t index = first_index + i;
    // A frame assembled by hand may hold fewer steps than the header promises; such a step
    // reads as no return rather than as memory past the frame's end.
    const LwrStep step = index < frame.step_count() ? *next++ : LwrStep{};
    out.distances.push_back(echo_distance(step.echoes[0]));
    if (intensity) out.intensities.push_back(clamp_u16(step.echoes[0].intensity));
    // Positions and per-echo records are needed only for multi-echo captures; the others skip the
    // trigonometry.
    if (!multi) continue;
    float c = 1.0f;
    float s = 0.0f;
    if (own_angles) {
      c = std::cos(angles[i]);
      s = std::sin(angles[i]);
    } else if (index < step_trig_.size()) {
      c = step_trig_[index].first;
      s = step_trig_[index].second;
    }
    kv::devices::EchoRecord record;
    // An invalid echo has distance 0 and therefore sits at the origin, yet it keeps its recorded
    // intensity.
    for (std::size_t slot = 0; slot < 3; ++slot) {
      const std::uint16_t d = echo_distance(step.echoes[slot]);
      record.distance[slot] = d;
      record.intensity[slot] = intensity ? clamp_u16(step.echoes[slot].intensity) : 0;
      record.position[slot] = {static_cast<float>(d) * c, static_cast<float>(d) * s};
    }
    record.count = step.count;
    out.echoes.push_back(record);
  }
  // Time runs from the recording's first frame. The difference is unsigned, so it survives one
  // wrap of the sensor's counter; 25 ms become 25000000 ns.
  const std::uint32_t since_start = frame.timestamp_ms() - r.frames.timestamp_ms(0);
  out.timestamp_ns = static_cast<std::int64_t>(since_start) * 1'000'000;
  // A stamp of 0 is taken as not provided, leaving the field as initialised.
  if (frame.timestamp_ms() != 0) out.sensor_timestamp_ms = frame.timestamp_ms();
  out.status = kv::devices::kScanStatusOk;
  return out;
}

}  // namespace kv::replay
