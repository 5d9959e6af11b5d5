#pragma once
// The scene's outlines for the software-drawn window thumbnail, collected with the canvas
// drawing functions: the thin lines as they are, and of the filled shapes only their borders.

#include <optional>
#include <vector>

#include "canvas/line_list.h"
#include "canvas/scene_entity_drawing.h"
#include "canvas/scene_marks_drawing.h"
#include "kv/core/time_source.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "platform/scene_thumbnail.h"

namespace kv::editor {

struct ThumbnailCollectInput {
  const kv::ecs::Registry& registry;
  const kv::core::TimeSource& time;
  const kv::devices::profile::ProfileLibrary* profiles = nullptr;  // null: no sensor bodies
  const PulseMarkerBuffer* pulses = nullptr;                       // null: no pulse marks
  double now = 0.0;                                                // seconds, for the pulse marks
  bool draw_entities = true;    // off without a pipeline service and in the proxy workspace
  bool detection_only = false;  // every workspace but the simulation
};

struct ThumbnailSegmentLists {
  std::vector<ThumbnailSegment> entity_outlines;
  std::vector<ThumbnailSegment> pulse_marks;
  std::vector<ThumbnailSegment> sensor_bodies;
  std::optional<SensorPose2D> sensor_pose;
};

ThumbnailSegmentLists collect_thumbnail_segments(const ThumbnailCollectInput& input);

// Each pair of the line list, then every triangle edge that no other triangle of the list
// shares (so a quad's diagonal and a disc's spokes are left out). An incomplete pair or
// triangle at the end is ignored.
void append_outline_segments(const LineList& lines, const LineList& triangles,
                             std::vector<ThumbnailSegment>& out);

}  // namespace kv::editor
