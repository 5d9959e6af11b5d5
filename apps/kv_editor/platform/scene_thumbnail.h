#pragma once
// The scene drawn in software for the taskbar's window thumbnail and live preview: the image
// fitted to the scene's outlines, sensor reach and scan, entity outlines, sensor bodies, the
// scan's first echoes and the sensor's mark. The caller collects the outlines with the canvas
// drawing functions and hands them in; this part only rasterises.

#include <cstdint>
#include <optional>
#include <vector>

#include "kv/devices/scan_frame.h"

namespace kv::editor {

struct ThumbnailSegment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // world metres
};

// A sensor whose model has a known maximum range, in millimetres (0 counts as unknown).
struct ThumbnailSensorReach {
  double x = 0, y = 0;
  std::uint32_t max_range_mm = 0;
};

struct ThumbnailSensorPose {
  double x = 0, y = 0;
  double rotation = 0;  // radians
};

// The step geometry of the device profile in force.
struct ThumbnailStepGeometry {
  int first_step = 0;
  int front_step = 0;
  double angular_step_deg = 0;
};

// 0x00RRGGBB colours from the theme palette in force.
struct ThumbnailColors {
  std::uint32_t background = 0;
  std::uint32_t entity_default = 0;
  std::uint32_t text = 0;
  std::uint32_t echo_first = 0;
};

struct SceneThumbnailInput {
  std::vector<ThumbnailSegment> entity_outlines;
  std::vector<ThumbnailSegment> pulse_marks;
  std::vector<ThumbnailSegment> sensor_bodies;
  std::vector<ThumbnailSensorReach> sensor_reaches;
  std::optional<ThumbnailSensorPose> sensor_pose;
  const kv::devices::ScanResult* scan = nullptr;  // the latest frame's scan, or null
  ThumbnailStepGeometry steps;
  ThumbnailColors colors;
};

// width × height pixels of blue, green, red, alpha, rows from the top; nothing when a side is
// below 1. Non-finite points take no part.
std::optional<std::vector<std::uint8_t>> render_scene_thumbnail(const SceneThumbnailInput& input,
                                                                int width, int height);

}  // namespace kv::editor
