/*
 * Builds one flat array of echoes, three slots per scan step, and derives colour ranges, cluster
 * ids and dot triangles from it. Slot k of step i sits at index i * 3 + k, and absent echoes stay
 * in the array as zeroed records, so the index alone identifies step and slot. build_scan_points
 * has to run first; the other functions take its array and step count and skip every slot whose
 * present() is false.
 */
#include "canvas/scan_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kv::editor {

ScanPointsInfo build_scan_points(const ScanPointsInput& input, std::vector<ScanEcho>& out) {
  const kv::devices::ScanResult& scan = input.scan;
  const std::size_t steps = scan.distances.size();
  ScanPointsInfo info;
  info.step_count = static_cast<std::uint32_t>(steps);
  info.intensities_present = scan.intensities.size() == steps;
  out.assign(steps * 3U, ScanEcho{});

  // With one echo record per step, positions are copied as they are and input.pose is not applied.
  // Otherwise the positions are computed below from the distances, the device geometry and the
  // pose.
  if (scan.echoes.size() == steps) {
    for (std::size_t i = 0; i < steps; ++i) {
      const kv::devices::EchoRecord& record = scan.echoes[i];
      for (std::size_t k = 0; k < 3; ++k) {
        if (record.count <= k || record.distance[k] == 0) continue;
        ScanEcho& echo = out[i * 3U + k];
        echo.x = record.position[k].first;
        echo.y = record.position[k].second;
        // Without intensities the placeholder 65535 is stored, because an intensity of 0 would
        // make present() report no echo.
        echo.intensity =
            info.intensities_present ? static_cast<float>(record.intensity[k]) : kNoIntensities;
        echo.distance = static_cast<float>(record.distance[k]);
      }
    }
    return info;
  }

  const auto& geometry = input.profile.geometry;
  const float deg_to_rad = std::numbers::pi_v<float> / 180.0F;
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint16_t d = scan.distances[i];
    if (d == 0) continue;
    // The step number wraps at 65536: a first_step of 65530 and i = 10 give step 4. The angle
    // counts from front_step, so 100 steps past it at 0.25 degrees each is 25 degrees plus the
    // pose rotation.
    const std::uint32_t step = (geometry.first_step + static_cast<std::uint32_t>(i)) % 65536U;
    const float angle = (static_cast<float>(step) - static_cast<float>(geometry.front_step)) *
                            geometry.angular_resolution_deg * deg_to_rad +
                        input.pose.rotation;
    const float metres = static_cast<float>(d) / 1000.0F;
    // A plain distance list has one echo per step, so slots 1 and 2 keep the zeros from the assign
    // above.
    ScanEcho& echo = out[i * 3U];
    echo.x = input.pose.x + std::cos(angle) * metres;
    echo.y = input.pose.y + std::sin(angle) * metres;
    echo.intensity =
        info.intensities_present ? static_cast<float>(scan.intensities[i]) : kNoIntensities;
    echo.distance = static_cast<float>(d);
  }
  return info;
}

std::pair<ValueRange, ValueRange> compute_auto_color_ranges(const std::vector<ScanEcho>& echoes,
                                                            std::uint32_t step_count) {
  ValueRange distance;
  ValueRange intensity;
  if (step_count == 0 || echoes.size() < static_cast<std::size_t>(step_count) * 3U) {
    return {distance, intensity};
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(step_count) * 3U; ++i) {
    const ScanEcho& echo = echoes[i];
    if (!echo.present()) continue;
    distance.include(echo.distance);
    intensity.include(echo.intensity);
  }
  return {distance, intensity};
}

// Compares each present echo with the last five present ones and takes the label of the nearest
// within the split distance, or a new label if none is. Labels are never merged afterwards. A
// second pass drops small groups and closes the gaps in the numbering.
std::vector<std::uint16_t> compute_scan_clusters(const std::vector<ScanEcho>& echoes,
                                                 std::uint32_t step_count,
                                                 const ScanClusterParameters& parameters) {
  std::vector<std::uint16_t> ids(echoes.size(), 0);
  std::vector<std::uint32_t> labels(echoes.size(), 0);
  // Squared metres, to compare without a square root: 300 mm gives 0.3 * 0.3 = 0.09.
  const float threshold =
      (parameters.split_distance_mm * 0.001F) * (parameters.split_distance_mm * 0.001F);

  struct Slot {
    float x, y;
    std::uint32_t label;
  };
  std::array<Slot, 5> recent{};
  std::size_t filled = 0;
  std::size_t write = 0;
  std::uint32_t label_count = 0;

  const std::size_t end = std::min(echoes.size(), static_cast<std::size_t>(step_count) * 3U);
  for (std::size_t i = 0; i < end; ++i) {
    const ScanEcho& echo = echoes[i];
    if (!echo.present()) continue;
    std::uint32_t label = 0;
    float best = 0.0F;
    for (std::size_t s = 0; s < filled; ++s) {
      const float dx = echo.x - recent[s].x;
      const float dy = echo.y - recent[s].y;
      const float d2 = dx * dx + dy * dy;
      if (d2 <= threshold && (label == 0 || d2 <= best)) {
        best = d2;
        label = recent[s].label;
      }
    }
    if (label == 0) label = ++label_count;
    labels[i] = label;
    recent[write] = {echo.x, echo.y, label};
    // Once five entries are filled, the write position is the oldest one, which the next echo
    // replaces.
    write = (write + 1U) % recent.size();
    filled = std::min(filled + 1U, recent.size());
  }
  if (label_count == 0) return ids;

  std::vector<std::uint32_t> counts(static_cast<std::size_t>(label_count) + 1U, 0);
  // Absent echoes land in counts[0], which the renumbering below skips by starting at 1.
  for (std::uint32_t label : labels) ++counts[label];
  const std::uint32_t minimum = static_cast<std::uint32_t>(std::max(1, parameters.min_points));
  std::vector<std::uint16_t> renumbered(counts.size(), 0);
  std::uint16_t next = 0;
  // Point counts of 5, 1 and 4 with a minimum of 3 turn labels 1, 2, 3 into ids 1, 0, 2.
  for (std::size_t label = 1; label < counts.size(); ++label) {
    // Ids are 16 bits wide; a scan long enough to hold more clusters shows the rest as noise.
    if (counts[label] >= minimum && next < 0xFFFFU) renumbered[label] = ++next;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) ids[i] = renumbered[labels[i]];
  return ids;
}

void append_scan_dot_discs(const std::vector<ScanEcho>& echoes, std::uint32_t step_count,
                           const ScanColorSettings& settings, const CanvasCamera& camera,
                           float viewport_height, float dot_radius_px, LineList& triangles) {
  if (step_count == 0 || !(viewport_height > 0.0F) || !(dot_radius_px > 0.0F) ||
      echoes.size() < static_cast<std::size_t>(step_count) * 3U) {
    return;
  }
  // 12 / zoom / viewport_height is the world size of a pixel, so dots keep their screen size at
  // any zoom: 3 px at zoom 2 in a 600 px viewport is 3 * 6 / 600 = 0.03 m.
  const float radius = dot_radius_px * (12.0F / camera.zoom) / viewport_height;
  // Room for the worst case: 3 echoes of 8 triangles with 3 vertices each make 72 per step.
  triangles.vertices.reserve(triangles.vertices.size() +
                             static_cast<std::size_t>(step_count) * 72U);
  for (std::size_t step = 0; step < step_count; ++step) {
    for (int k = 0; k < 3; ++k) {
      const ScanEcho& echo = echoes[step * 3U + static_cast<std::size_t>(k)];
      if (!echo.present() || !settings.passes_filter(echo)) continue;
      triangles.append_disc({echo.x, echo.y}, radius, settings.color_for_echo(echo, k), 8);
    }
  }
}

}  // namespace kv::editor
