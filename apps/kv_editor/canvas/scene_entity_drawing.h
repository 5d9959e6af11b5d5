#pragma once
// The scene's shapes on the canvas: obstacles, detection areas that light up with their
// outputs, rain and fog regions with their weather particles, and hover, selection and
// disabled styling. Fills and thick outlines go into the triangle list, thin lines into the
// line list.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <kv/core/vec2.h>

#include "canvas/line_list.h"
#include "kv/core/time_source.h"
#include "kv/ecs/registry.h"
#include "view_models/sensor_pose.h"

namespace kv::editor {

inline constexpr int kOutputCount = 18;

struct SceneOutputState {
  std::uint32_t word = 0;                             // bit n set: output n is on
  std::array<double, kOutputCount> switched_on_at{};  // seconds, the time source's clock
};

// Hit count of a detection zone (entity x 65536 + segment), when the detection statistics hold
// a record for it.
using DetectionHitLookup = std::function<std::optional<std::uint32_t>(std::uint64_t zone_id)>;

struct SceneDrawInputs {
  const kv::ecs::Registry& registry;
  const kv::core::TimeSource& time;
  LineList& lines;
  LineList& triangles;
  bool detection_only = false;  // replay and live-sensor workspaces draw detection areas only
  SceneOutputState outputs;
  float pixel_width = 0.0F;           // base line width in metres; not positive means 0.015
  DetectionHitLookup detection_hits;  // may be empty
  // The theme's green of an active output and its glow alpha.
  std::uint32_t active_green_rgb = 0x38C978;
  std::uint8_t glow_alpha = 88;
};

void draw_scene_entities(const SceneDrawInputs& inputs);

// A quad of the given width along each segment; round discs at the joints when the width
// reaches the join threshold.
void append_thick_segments(LineList& triangles,
                           const std::vector<std::pair<kv::core::Vec2, kv::core::Vec2>>& segments,
                           float width, std::uint32_t color, float join_threshold);
// Dashes and gaps of equal length from p0 to p1, one line per dash.
void append_dashed_segment(LineList& lines, kv::core::Vec2 p0, kv::core::Vec2 p1,
                           std::uint32_t color, float dash_length);
// Smooth 1-D noise in [-1, 1).
float value_noise(float x, std::uint32_t seed);

// The number of static rain drops (1..5000) and of fog puff slots (4..56) of a region.
int rain_drop_count(float area_m2, float drops_per_m2_per_sec);
int fog_puff_count(float density, float area_m2);

}  // namespace kv::editor
