#pragma once
// Sits in the scene, above the simulation: it reads the scene's detection zones.
//
// Counting scan steps inside detection zones. Both functions are pure, so the detection worker
// runs them on its own copies without locks; debouncing and output switching are its business.

#include <cstdint>
#include <span>
#include <vector>

#include "kv/core/vec2.h"
#include "kv/scene/detection_zone.h"

namespace kv::simulation {

struct ScanPoint {
  float angle = 0.0F;  // world radians: heading + step angle
  float range_m = 0.0F;
  float x = 0.0F;  // world metres; the sensor position when there is no return
  float y = 0.0F;
  bool hit = false;  // distance != 0
};

struct AreaHitCount {
  std::uint64_t zone_id = 0;
  std::uint8_t output_bit = 0;
  std::int32_t run = 0;  // longest run of consecutive steps that satisfy the zone
  std::uint16_t min_step_count = 0;
  std::uint16_t on_delay_ms = 0;
  std::uint16_t off_delay_ms = 0;
};

// One point per step, for the first min(distances, step angles) steps.
std::vector<ScanPoint> scan_to_points(std::span<const std::uint16_t> distances_mm,
                                      core::Vec2 sensor, float heading,
                                      std::span<const float> step_angles);

// One count per zone whose output bit is below 18, in zone order.
std::vector<AreaHitCount> count_area_hits(std::span<const scene::DetectionZone> zones,
                                          core::Vec2 sensor, std::span<const ScanPoint> points);

}  // namespace kv::simulation
