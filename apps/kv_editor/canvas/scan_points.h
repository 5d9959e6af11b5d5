#pragma once
// One scan turned into world-space echoes, their automatic colour ranges, their clusters and
// the triangle discs drawn for them where no dot pass is available.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "view_models/canvas_camera.h"
#include "canvas/line_list.h"
#include "canvas/scan_colouring.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"

namespace kv::editor {

// One echo of one scan step in world space; the GPU passes read this record as it lies.
struct ScanEcho {
  float x = 0.0F;  // world metres
  float y = 0.0F;
  float intensity = 0.0F;   // 0: no echo; 65535 when the scan has no per-step intensities
  float distance = 0.0F;    // millimetres
  std::uint32_t color = 0;  // packed; set only by the cluster colouring
  std::uint32_t reserved[3] = {0, 0, 0};

  // An echo exists exactly when it has an intensity.
  bool present() const { return intensity > 0.0F; }
};
static_assert(sizeof(ScanEcho) == 32, "the scan passes read 32-byte echoes");
static_assert(offsetof(ScanEcho, intensity) == 8 && offsetof(ScanEcho, distance) == 12 &&
                  offsetof(ScanEcho, color) == 16,
              "the scan passes read fixed offsets");

inline constexpr float kNoIntensities = 65535.0F;

struct ScanPose {
  float x = 0.0F;  // metres
  float y = 0.0F;
  float rotation = 0.0F;  // radians
};

struct ScanPointsInput {
  const kv::devices::ScanResult& scan;
  const kv::devices::DeviceProfile& profile;
  ScanPose pose;
};

struct ScanPointsInfo {
  std::uint32_t step_count = 0;
  bool intensities_present = false;
};

// Resizes `out` to three echoes per step (first, second, third); absent echoes are all zero.
ScanPointsInfo build_scan_points(const ScanPointsInput& input, std::vector<ScanEcho>& out);

// Frame ranges of distance and intensity over the present echoes; invalid when there are none.
std::pair<ValueRange, ValueRange> compute_auto_color_ranges(const std::vector<ScanEcho>& echoes,
                                                            std::uint32_t step_count);

struct ScanClusterParameters {
  float split_distance_mm = 300.0F;
  int min_points = 3;
};

// One id per echo: clusters numbered 1, 2, ... in step order; 0 for noise and absent echoes.
std::vector<std::uint16_t> compute_scan_clusters(const std::vector<ScanEcho>& echoes,
                                                 std::uint32_t step_count,
                                                 const ScanClusterParameters& parameters);

// The triangle discs of the scan dots, for when the dot pass is not available.
void append_scan_dot_discs(const std::vector<ScanEcho>& echoes, std::uint32_t step_count,
                           const ScanColorSettings& settings, const CanvasCamera& camera,
                           float viewport_height, float dot_radius_px, LineList& triangles);

}  // namespace kv::editor
