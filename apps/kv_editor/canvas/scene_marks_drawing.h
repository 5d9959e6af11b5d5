#pragma once
// What the canvas draws over the scene's shapes: measurements, the pulse markers of scanned
// points, sensor bodies and annotations. Geometry goes into the canvas vertex lists; labels and
// annotation texts go onto the GUI's foreground draw list.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <kv/core/vec2.h>

#include "view_models/canvas_camera.h"
#include "canvas/line_list.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::editor {

struct CanvasViewport {
  float x = 0.0F;  // window pixels of the canvas's top-left corner
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};

// The points the scan lit up lately, each shown as a ring that grows and fades within 0.2 s.
class PulseMarkerBuffer {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr double kLifetimeSeconds = 0.2;

  struct Marker {
    kv::core::Vec2 point;  // world metres
    double time = 0.0;     // seconds
  };

  // Appends; when full the oldest marker gives way.
  void record(kv::core::Vec2 point, double time);
  // Drops every marker at least 0.2 s old at `now`, keeping the order of the others.
  void drop_expired(double now);
  const std::deque<Marker>& markers() const { return markers_; }
  std::size_t size() const { return markers_.size(); }

 private:
  std::deque<Marker> markers_;
  bool in_time_order_ = true;  // every marker at least as new as the one before it
};

// One filled arrow head at `tip`, `size` long, pointing away from `tail`.
void append_arrow_head(LineList& triangles, kv::core::Vec2 tail, kv::core::Vec2 tip, float size,
                       std::uint32_t color);

struct MeasurementLabel {
  kv::core::Vec2 at;  // world point the label is anchored to
  std::string text;
};

// The labels of one measurement when one pixel is `pixel` metres: each leg's length when it is at
// least 24 pixels long, and the angle when both legs are labelled.
std::vector<MeasurementLabel> measurement_labels(const kv::scene::Measurement& measurement,
                                                 float pixel,
                                                 std::string_view default_distance_unit,
                                                 std::string_view default_angle_unit);

// Measurements: legs, vertex dot, angle arc and their labels; empty units take the defaults.
void draw_measurements(const kv::ecs::Registry& registry, const CanvasCamera& camera,
                       const CanvasViewport& viewport, LineList& lines, LineList& triangles,
                       std::string_view default_distance_unit, std::string_view default_angle_unit);

void draw_pulse_markers(const PulseMarkerBuffer& markers, double now, LineList& triangles);

// Sensor housings with their heading arrows, sized from their device profiles.
void draw_sensor_bodies(const kv::ecs::Registry& registry,
                        const kv::devices::profile::ProfileLibrary& profiles, LineList& lines);

// Annotation shapes into the lists, annotation texts onto the foreground draw list.
void draw_annotations(const kv::ecs::Registry& registry, const CanvasCamera& camera,
                      const CanvasViewport& viewport, LineList& lines, LineList& triangles);

}  // namespace kv::editor
