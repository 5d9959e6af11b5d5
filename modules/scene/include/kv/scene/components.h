#pragma once
// The component types of a scene entity. What an entity is follows only from the components it
// carries; the components are plain copyable values without behaviour.
//
//   placement and outline   Transform2D, ShapeGeometry (LineShape, RectangleShape, EllipseShape,
//                           PolylineShape)
//   simulation              SurfaceMaterial (+ material_presets), LidarSensor, DetectionArea,
//                           AtmosphericRegion
//   drawing and editing     Measurement, AnnotationStyle, Renderable, TextLabel, EntityName,
//                           Group, ZOrder, Visible
//   tags                    Obstacle, Annotation, Selectable, Selected, Hovered, Hidden, Disabled
//
// Units: metres and radians; `_deg` degrees, `_ms` milliseconds, `_px` pixels, `_pt` points.
// Packed colours hold red in the low byte, then green, blue and alpha.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kv/core/vec2.h"

namespace kv::scene {

using kv::core::Vec2;

// A local point is scaled, then rotated, then moved by (x, y).
struct Transform2D {
  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;
  float scale_x = 1.0F;
  float scale_y = 1.0F;

  friend bool operator==(const Transform2D&, const Transform2D&) = default;
};

enum class ShapeKind : std::int32_t { line = 0, rectangle = 1, ellipse = 2, polyline = 3 };

inline constexpr std::int32_t kEllipseMinSegments = 3;
inline constexpr std::int32_t kEllipseMaxSegments = 512;
inline constexpr std::int32_t kEllipseDefaultSegments = 32;

struct LineShape {
  Vec2 a;
  Vec2 b;
  friend bool operator==(const LineShape&, const LineShape&) = default;
};

// Full extents, centred on the local origin.
struct RectangleShape {
  float width = 1.0F;
  float height = 1.0F;
  friend bool operator==(const RectangleShape&, const RectangleShape&) = default;
};

// Corner i of the approximating polygon lies at angle i * 2*pi / segments.
struct EllipseShape {
  float semi_major = 1.0F;
  float semi_minor = 1.0F;
  std::int32_t segments = kEllipseDefaultSegments;
  friend bool operator==(const EllipseShape&, const EllipseShape&) = default;
};

// An open chain of at least 3 vertices; a 2-vertex chain is always a LineShape.
struct PolylineShape {
  std::vector<Vec2> vertices;
  friend bool operator==(const PolylineShape&, const PolylineShape&) = default;
};

// The alternative held by `geometry` always sits at the position given by `kind`; use the
// factory functions to keep the two in step.
struct ShapeGeometry {
  ShapeKind kind = ShapeKind::line;
  std::variant<LineShape, RectangleShape, EllipseShape, PolylineShape> geometry;

  static ShapeGeometry line(Vec2 a, Vec2 b) { return {ShapeKind::line, LineShape{a, b}}; }
  static ShapeGeometry rectangle(float width, float height) {
    return {ShapeKind::rectangle, RectangleShape{width, height}};
  }
  static ShapeGeometry ellipse(float semi_major, float semi_minor,
                               std::int32_t segments = kEllipseDefaultSegments) {
    return {ShapeKind::ellipse, EllipseShape{semi_major, semi_minor, segments}};
  }
  static ShapeGeometry polyline(std::vector<Vec2> vertices) {
    return {ShapeKind::polyline, PolylineShape{std::move(vertices)}};
  }

  friend bool operator==(const ShapeGeometry&, const ShapeGeometry&) = default;
};

enum class ScatterMode : std::uint8_t { diffuse = 0, retroreflective = 1 };

struct SurfaceMaterial {
  float reflectivity = 0.8F;
  float roughness = 1.0F;
  float absorption = 0.0F;
  float transmittance = 0.0F;
  ScatterMode scatter_mode = ScatterMode::diffuse;
  float retro_gain = 0.0F;
  float retro_cutoff_deg = 45.0F;
  // Id of the preset the values came from; empty for a custom material.
  std::string preset;

  friend bool operator==(const SurfaceMaterial&, const SurfaceMaterial&) = default;
};

struct MaterialPreset {
  std::string_view id;
  std::string_view display_name;
  SurfaceMaterial material;  // its `preset` is empty
};

// The built-in presets in display order.
extern const std::array<MaterialPreset, 4> material_presets;

// Exact, case-sensitive match on the id; null for an unknown or empty id.
const MaterialPreset* find_material_preset(std::string_view id);

// Marks the entity as a simulated scanner; its pose is the entity's Transform2D.
struct LidarSensor {
  std::string device_profile;
  // When set, replace the device profile's scan-plane tilt and its phase for this sensor.
  std::optional<float> scan_plane_tilt_deg;
  std::optional<float> scan_plane_phase_deg;

  friend bool operator==(const LidarSensor&, const LidarSensor&) = default;
};

// Two arms meeting at `vertex`, in scene coordinates (a measurement has no Transform2D).
struct Measurement {
  Vec2 a;
  Vec2 vertex;
  Vec2 b;
  std::string distance_unit;  // "mm", "cm", "m" or empty for automatic
  std::string angle_unit;     // "deg", "rad" or empty for automatic

  friend bool operator==(const Measurement&, const Measurement&) = default;
};

enum class DetectionComparison : std::uint8_t { less = 0, greater = 1 };
enum class DetectionFrame : std::uint8_t { world = 0, sensor = 1 };

inline constexpr std::uint8_t kMaxOutputBit = 17;

// Turns the entity's shape into a zone that drives one output bit of the emulated scanner.
struct DetectionArea {
  std::uint8_t output_bit = 0;
  // Line and polyline areas: less fires when an object is closer than the line.
  DetectionComparison comparison = DetectionComparison::less;
  std::uint16_t min_step_count = 1;
  std::uint16_t on_delay_ms = 0;
  std::uint16_t off_delay_ms = 0;
  DetectionFrame frame = DetectionFrame::world;

  friend bool operator==(const DetectionArea&, const DetectionArea&) = default;
};

enum class AtmosphericKind : std::uint8_t { rain = 0, fog = 1 };

// A rain or fog volume over the entity's rectangle. All three numbers are kept whatever the
// kind; only those of the kind are saved.
struct AtmosphericRegion {
  AtmosphericKind kind = AtmosphericKind::fog;
  float drops_per_m2_per_sec = 0.01F;
  float drop_section_area_mm2 = 3.0F;
  float fog_density = 0.5F;

  friend bool operator==(const AtmosphericRegion&, const AtmosphericRegion&) = default;
};

struct AnnotationStyle {
  std::uint32_t color_abgr = 0xFFFFD54FU;
  float stroke_px = 2.0F;
  float font_pt = 14.0F;

  friend bool operator==(const AnnotationStyle&, const AnnotationStyle&) = default;
};

inline constexpr std::uint32_t kDefaultRenderColor = 0xFF808080U;

struct Renderable {
  std::uint32_t color = kDefaultRenderColor;
  std::int32_t layer = 0;

  friend bool operator==(const Renderable&, const Renderable&) = default;
};

struct TextLabel {
  std::string content;
  friend bool operator==(const TextLabel&, const TextLabel&) = default;
};

struct EntityName {
  std::string name;
  friend bool operator==(const EntityName&, const EntityName&) = default;
};

// All members of a group carry a Group with the same id (1 or more).
struct Group {
  std::uint32_t id = 0;
  std::string name;  // empty shows as "Group <id>"
  bool hidden = false;

  friend bool operator==(const Group&, const Group&) = default;
};

// Stored and saved as read; nothing else reads it.
struct ZOrder {
  float z = 0.0F;
  friend bool operator==(const ZOrder&, const ZOrder&) = default;
};

// Animated visibility; an entity without it counts as visible. Neither saved nor captured.
struct Visible {
  bool visible = true;
  friend bool operator==(const Visible&, const Visible&) = default;
};

// Tags: presence is the information.
struct Obstacle {
  friend bool operator==(const Obstacle&, const Obstacle&) = default;
};
struct Annotation {
  friend bool operator==(const Annotation&, const Annotation&) = default;
};
struct Selectable {
  friend bool operator==(const Selectable&, const Selectable&) = default;
};
struct Selected {
  friend bool operator==(const Selected&, const Selected&) = default;
};
struct Hovered {
  friend bool operator==(const Hovered&, const Hovered&) = default;
};
struct Hidden {
  friend bool operator==(const Hidden&, const Hidden&) = default;
};
struct Disabled {
  friend bool operator==(const Disabled&, const Disabled&) = default;
};

}  // namespace kv::scene
