#pragma once
// The model behind the properties inspector: what it shows about the primary selected entity
// and every inspector edit as an undoable command, with an auto-key hook for the animated
// properties an edit changed. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "view_models/sensor_pose.h"
#include "services/document_service_interface.h"
#include "kv/scene/components.h"
#include "kv/scene/scene_commands.h"
#include "services/detection_service.h"
#include "services/detection_telemetry.h"
#include "services/io_state_service.h"
#include "services/selection_service.h"
#include "services/toast_bus.h"

namespace kv::editor {

// Position and rotation zeroed, scales kept; nothing when the transform is already there.
std::unique_ptr<scene::ModifyComponentCommand<scene::Transform2D>> make_reset_transform_command(
    ecs::Entity entity, const scene::Transform2D& transform);

class PropertiesViewModel {
 public:
  // What the primary entity is, tested in the order sensor, measurement, then the shapes
  // (a detection area and a weather region before any other shape).
  enum class SelectionKind : std::int32_t {
    other = 0,
    sensor = 1,
    shape = 2,
    detection_area = 3,
    weather_region = 4,
    measurement = 5,
  };

  struct SelectionSummary {
    std::uint64_t entity = 0;
    std::string name;
    SelectionPose pose;
    SelectionKind kind = SelectionKind::other;
    scene::ShapeKind shape_kind = scene::ShapeKind::line;  // line (0) when not a shape
  };

  struct DetectionStatus {
    std::uint8_t output_bit = 0;
    bool output_active = false;
    std::optional<DetectionZoneStats> zone_stats;
    std::optional<std::int64_t> last_change;
    std::vector<std::uint8_t> history;
  };

  PropertiesViewModel(IDocumentService& document, ISelectionService& selection,
                      IIoStateService& io_state, IDetectionLiveStats& detection,
                      IDetectionTelemetryService& telemetry);

  std::optional<SelectionSummary> selection_summary() const;
  std::optional<scene::ShapeGeometry> selected_shape() const;
  std::optional<scene::DetectionArea> selected_detection_area() const;
  std::optional<scene::AnnotationStyle> selected_annotation_style() const;
  std::optional<scene::TextLabel> selected_text_label() const;
  std::optional<DetectionStatus> selected_detection_status() const;
  // The primary selected entity's component of type T, when it has one.
  template <typename T>
  std::optional<T> selected_component() const {
    return component_<T>();
  }
  template <typename T>
  bool selected_has() const {
    const auto entity = primary_();
    return entity && document_.registry().has<T>(*entity);
  }
  const ISelectionService& selection() const { return selection_; }
  IDocumentService& document() const { return document_; }

  bool is_hidden() const;
  bool is_disabled() const;
  std::optional<SensorPose2D> sensor_pose() const;

  void set_position(float x, float y, float rotation);
  void reset_transform();
  void set_shape(const scene::ShapeGeometry& shape, const std::string& label);
  void set_atmospheric_region(const scene::AtmosphericRegion& region, const std::string& label);
  void set_detection_area(const scene::DetectionArea& area, const std::string& label);
  void set_detection_frame(scene::DetectionFrame frame, const std::string& label);
  void set_material(const scene::SurfaceMaterial& material, const std::string& label);
  void apply_material_preset(const std::string& preset_id);
  void set_renderable(const scene::Renderable& renderable, const std::string& label);
  void set_measurement(const scene::Measurement& measurement, const std::string& label);
  void set_annotation_style(const scene::AnnotationStyle& style, const std::string& label);
  // An empty text removes the note (note_text_edit).
  void set_text_label(const scene::TextLabel& text, const std::string& label);
  void set_hidden(bool hidden);
  void set_disabled(bool disabled);

  // "Transform", "Geometry", "Region", "Detection", "Measurement", "Material", "Annotation",
  // "Appearance", "Metadata".
  std::array<bool, 9> sections_open{true, true, true, true, true, true, true, true, false};
  std::function<void(std::uint32_t)> auto_key_hook;
  // Where the inspector tells a refused rename; null tells nothing.
  IToastBus* toasts = nullptr;

 private:
  std::optional<ecs::Entity> primary_() const;
  template <typename T>
  std::optional<T> component_() const {
    const auto entity = primary_();
    const ecs::Registry& registry = document_.registry();
    if (!entity || !registry.has<T>(*entity)) return std::nullopt;
    return registry.get<T>(*entity);
  }
  template <typename T>
  void modify_(ecs::Entity entity, T after, const std::string& label);
  void key_(std::uint32_t property_id) const;

  IDocumentService& document_;
  ISelectionService& selection_;
  IIoStateService& io_state_;
  IDetectionLiveStats& detection_;
  IDetectionTelemetryService& telemetry_;
};

// What the inspector's Transform commit hands to the view model: the committed fields' values,
// each clamped into ±1000 m or ±360°, and the pose's own values for the fields not committed,
// so that an untouched coordinate or angle is passed on bit for bit.
struct TransformCommit {
  // The bounds of the inspector's fields, in metres and degrees.
  static constexpr float kPositionLimit = 1000.0F;
  static constexpr float kAngleLimit = 360.0F;

  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;  // radians
};
TransformCommit transform_commit(const SelectionPose& pose, float x, float y, float degrees,
                                 bool x_committed, bool y_committed, bool rotation_committed);

// The share of light that survives a round trip of 10 m through rain: exp(-2 * 10 * k), with
// k = 2 * drops * sqrt(area_mm2 * 1e-6 / pi) and 0 when either input is not positive.
float rain_round_trip_at_10m(float drops_per_m2_per_sec, float drop_area_mm2);

// Keeps reflectivity + absorption + transmittance within 1 after one of them was edited
// (0 reflectivity, 1 transmittance, 2 absorption): the edited value is clamped into [0, 1] and
// the other two are scaled down together when they no longer fit.
void rebalance_material_energy(scene::SurfaceMaterial& material, int edited);

}  // namespace kv::editor
