/*
 * Holds the logic behind the canvas viewport: the colour filter window, the readout of the picked
 * step and null-tolerant access to the wired sources. The readout takes its frame from the
 * history's playhead or else from the stream, and combines it with the device profile to get the
 * step's number, angle and echoes. Each source may be left unwired, so it is tested before it is
 * called; calling an empty std::function would throw.
 */
#include "view_models/viewport_view_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::editor {
namespace {

constexpr double kReadoutRefreshSeconds = 0.2;

}  // namespace

bool cluster_set_contains(const std::unordered_set<std::uint16_t>& set, std::uint16_t id) {
  return id != 0 && set.contains(id);
}

ViewportViewModel::ViewportViewModel(Sources sources) : sources_(std::move(sources)) {}

void ViewportViewModel::set_scan_color_filter(float min_t, float max_t) {
  // A NaN would pass the clamps, be saved as null and keep the project from opening again.
  if (!std::isfinite(min_t) || !std::isfinite(max_t)) return;
  // The lower bound is settled first because it limits the upper one, and std::clamp needs its
  // limits in order. A reversed pair is not swapped: 0.8 and 0.3 become 0.8 and 0.8.
  const float lo = std::clamp(min_t, 0.0F, 1.0F);
  const float hi = std::clamp(max_t, lo, 1.0F);
  filter_min_t = lo;
  filter_max_t = hi;
  // A hook replaces the write to the document, so with one set the grid settings are not touched
  // here.
  if (filter_hook) {
    filter_hook(lo, hi);
    return;
  }
  if (!sources_.document_grid) return;
  if (kv::scene::GridSettings* grid = sources_.document_grid()) {
    grid->scan_color_filter_min_t = lo;
    grid->scan_color_filter_max_t = hi;
  }
}

void ViewportViewModel::update_step_readout() {
  if (!selected_step) {
    readout.valid = false;
    // A negative time defeats the throttle, so the next pick is read at once.
    readout.refreshed_at = -1.0;
    readout.step.reset();
    return;
  }
  const std::uint64_t index = *selected_step;
  const double now = sources_.gui_time ? sources_.gui_time() : 0.0;
  // Another step refreshes immediately, since the stored index differs. For the same step, a
  // readout taken at 10.0 s is kept at 10.1 s and renewed at 10.25 s.
  if (readout.step == index && readout.refreshed_at >= 0.0 &&
      now - readout.refreshed_at < kReadoutRefreshSeconds) {
    return;
  }

  const kv::devices::ScanFrame* frame = nullptr;
  if (const CanvasFrame* frozen = frames.frame_at_playhead()) frame = frozen->frame.get();
  if (frame == nullptr && sources_.current_frame) frame = sources_.current_frame();
  // This and the returns below leave the refresh time alone, so the throttle does not hold back
  // the next attempt.
  if (frame == nullptr) return;
  const kv::devices::ScanResult& scan = frame->result;
  if (scan.distances.empty() || index >= scan.distances.size()) return;
  const kv::devices::DeviceProfile* profile = sources_.profile ? sources_.profile() : nullptr;
  if (profile == nullptr) return;

  const auto& geometry = profile->geometry;
  // The index counts from the first measured step, the angle from the front step. With first step
  // 44, front step 384 and 0.25 degrees per step, index 344 is step 388 and lies at 1 degree.
  readout.step_number = static_cast<std::uint16_t>(geometry.first_step + index);
  // Single precision, as the beam angles themselves are computed.
  const float radians =
      (static_cast<float>(readout.step_number) - static_cast<float>(geometry.front_step)) *
      geometry.angular_resolution_deg * (std::numbers::pi_v<float> / 180.0F);
  readout.angle_deg = radians * (180.0F / std::numbers::pi_v<float>);

  // All three slots are cleared, or a step with one echo would keep the second and third values of
  // the step shown before.
  readout.distances = {};
  readout.intensities = {};
  const auto i = static_cast<std::size_t>(index);
  // Echo records are used only when there is one for each distance; otherwise the step has a
  // single echo. The count is capped at 3, the size of the readout's arrays.
  if (scan.echoes.size() == scan.distances.size()) {
    const kv::devices::EchoRecord& record = scan.echoes[i];
    readout.echo_count = std::min<std::int32_t>(record.count, 3);
    for (std::int32_t k = 0; k < readout.echo_count; ++k) {
      readout.distances[static_cast<std::size_t>(k)] = record.distance[static_cast<std::size_t>(k)];
      readout.intensities[static_cast<std::size_t>(k)] =
          record.intensity[static_cast<std::size_t>(k)];
    }
  } else {
    readout.distances[0] = scan.distances[i];
    // The intensities may be fewer than the distances; a missing one reads as 0.
    readout.intensities[0] = i < scan.intensities.size() ? scan.intensities[i] : 0;
    // A distance of 0 stands for no echo.
    readout.echo_count = scan.distances[i] != 0 ? 1 : 0;
  }
  readout.valid = true;
  readout.refreshed_at = now;
  readout.step = index;
}

std::optional<SensorPose2D> ViewportViewModel::primary_sensor_transform() const {
  const kv::ecs::Registry* registry = sources_.registry ? sources_.registry() : nullptr;
  if (registry == nullptr) return std::nullopt;
  return find_primary_sensor_pose(*registry);
}

// Canvas overlays
const kv::devices::ScanFrame* ViewportViewModel::shown_frame() const {
  if (const CanvasFrame* frozen = frames.frame_at_playhead(); frozen != nullptr && frozen->frame) {
    return frozen->frame.get();
  }
  return sources_.current_frame ? sources_.current_frame() : nullptr;
}

const kv::devices::DeviceProfile* ViewportViewModel::device_profile() const {
  return sources_.profile ? sources_.profile() : nullptr;
}

const kv::scene::GridSettings* ViewportViewModel::grid_settings() const {
  return sources_.document_grid ? sources_.document_grid() : nullptr;
}

const kv::ecs::Registry* ViewportViewModel::scene_registry() const {
  return sources_.registry ? sources_.registry() : nullptr;
}

}  // namespace kv::editor
