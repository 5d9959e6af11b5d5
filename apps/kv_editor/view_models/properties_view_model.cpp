/*
 * Shows the selected entity's components and turns edits of them into undoable document commands.
 * The getters for the selection and the setters start from primary_(), and a component setter does
 * nothing when the entity lacks that component. modify_ pairs the value in the registry with the
 * new one and executes the command. Edits of properties that have an id below then call key_,
 * after the command, so that a hook for automatic keyframes finds the new value in place. The free
 * functions at the end are plain arithmetic for the input fields, the rain readout and the
 * material sliders.
 */
#include "view_models/properties_view_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "kv/animation/animation_model.h"
#include "view_models/note_text_edit.h"

namespace kv::editor {
namespace {

// Ids handed to auto_key_hook, hashed from the property names at compile time. Changing a string
// changes the id, which then no longer matches anything stored or looked up under the old one.
constexpr std::uint32_t kPositionX = animation::fnv1a_32("position_x");
constexpr std::uint32_t kPositionY = animation::fnv1a_32("position_y");
constexpr std::uint32_t kRotation = animation::fnv1a_32("rotation");
constexpr std::uint32_t kRainDrops = animation::fnv1a_32("rain_drops_per_m2_per_sec");
constexpr std::uint32_t kRainDropArea = animation::fnv1a_32("rain_drop_area_mm2");
constexpr std::uint32_t kFogDensity = animation::fnv1a_32("fog_density");
constexpr std::uint32_t kVisibility = animation::fnv1a_32("visibility");
constexpr std::uint32_t kEnabled = animation::fnv1a_32("enabled");

// Not "equal", so a NaN on either side counts as a change.
bool changed(float before, float after) { return !(before == after); }

}  // namespace

std::unique_ptr<scene::ModifyComponentCommand<scene::Transform2D>> make_reset_transform_command(
    ecs::Entity entity, const scene::Transform2D& transform) {
  // Null when there is nothing to reset, so that no empty undo step appears. Scale does not count:
  // a transform at the origin with rotation 0 and scale 2 gives null.
  if (transform.x == 0.0F && transform.y == 0.0F && transform.rotation == 0.0F) return nullptr;
  // The scale is carried over; only position and rotation go to zero.
  const scene::Transform2D reset{0.0F, 0.0F, 0.0F, transform.scale_x, transform.scale_y};
  return std::make_unique<scene::ModifyComponentCommand<scene::Transform2D>>(
      entity, transform, reset, "Reset transform");
}

PropertiesViewModel::PropertiesViewModel(IDocumentService& document, ISelectionService& selection,
                                         IIoStateService& io_state, IDetectionLiveStats& detection,
                                         IDetectionTelemetryService& telemetry)
    : document_(document),
      selection_(selection),
      io_state_(io_state),
      detection_(detection),
      telemetry_(telemetry) {}

// Gives the first selected entity, or nothing when the selection is empty or stale.
std::optional<ecs::Entity> PropertiesViewModel::primary_() const {
  const auto& ids = selection_.selection();
  // Selection ids can be wider than an entity id. The range check comes before the cast, which
  // would otherwise cut a large id down to that of some unrelated entity.
  if (ids.empty() || ids.front() > std::numeric_limits<ecs::Entity>::max()) return std::nullopt;
  const auto entity = static_cast<ecs::Entity>(ids.front());
  // The selection may still name an entity that was removed, for instance by an undo.
  if (!document_.registry().alive(entity)) return std::nullopt;
  return entity;
}

template <typename T>
void PropertiesViewModel::modify_(ecs::Entity entity, T after, const std::string& label) {
  // The entity must have a T; callers check that first. The old value is copied out before the
  // command runs, since undo needs it.
  T before = document_.registry().get<T>(entity);
  document_.execute(std::make_unique<scene::ModifyComponentCommand<T>>(entity, std::move(before),
                                                                       std::move(after), label));
}

void PropertiesViewModel::key_(std::uint32_t property_id) const {
  // The hook is optional and receives only the property id, no value. Callers therefore execute
  // their edit first and call this afterwards.
  if (auto_key_hook) auto_key_hook(property_id);
}

std::optional<PropertiesViewModel::SelectionSummary> PropertiesViewModel::selection_summary()
    const {
  const auto entity = primary_();
  if (!entity) return std::nullopt;
  // Without a pose there is no summary at all, even for a live entity.
  const auto pose = selection_.primary_pose();
  if (!pose) return std::nullopt;
  const ecs::Registry& registry = document_.registry();
  SelectionSummary summary;
  summary.entity = *entity;
  if (registry.has<scene::EntityName>(*entity)) {
    summary.name = registry.get<scene::EntityName>(*entity).name;
  }
  summary.pose = *pose;
  // The order decides the kind when an entity carries several of these components: sensor first,
  // then measurement, then shape. Among shapes a detection area wins over a weather region, and a
  // shape with neither is a plain one. An entity with none of them keeps the summary's default
  // kind.
  if (registry.has<scene::LidarSensor>(*entity)) {
    summary.kind = SelectionKind::sensor;
  } else if (registry.has<scene::Measurement>(*entity)) {
    summary.kind = SelectionKind::measurement;
  } else if (registry.has<scene::ShapeGeometry>(*entity)) {
    summary.kind = registry.has<scene::DetectionArea>(*entity)       ? SelectionKind::detection_area
                   : registry.has<scene::AtmosphericRegion>(*entity) ? SelectionKind::weather_region
                                                                     : SelectionKind::shape;
    summary.shape_kind = registry.get<scene::ShapeGeometry>(*entity).kind;
  }
  return summary;
}

std::optional<scene::ShapeGeometry> PropertiesViewModel::selected_shape() const {
  return component_<scene::ShapeGeometry>();
}

std::optional<scene::DetectionArea> PropertiesViewModel::selected_detection_area() const {
  return component_<scene::DetectionArea>();
}

std::optional<scene::AnnotationStyle> PropertiesViewModel::selected_annotation_style() const {
  return component_<scene::AnnotationStyle>();
}

std::optional<scene::TextLabel> PropertiesViewModel::selected_text_label() const {
  return component_<scene::TextLabel>();
}

// Joins three sources: the output's level from the I/O state, the statistics kept per entity, and
// the change history kept per output bit. Two areas on the same bit therefore show the same
// history.
std::optional<PropertiesViewModel::DetectionStatus> PropertiesViewModel::selected_detection_status()
    const {
  const auto entity = primary_();
  const auto area = selected_detection_area();
  if (!entity || !area) return std::nullopt;
  DetectionStatus status;
  // A cleared bit means active: with outputs 0b1011, bit 2 reads 0 and is active, while bit 3
  // reads 1 and is not. A bit of 18 or more counts as inactive and is tested before the shift, so
  // that a large number never becomes the shift count.
  status.output_bit = area->output_bit;
  // The outputs word is active-low.
  status.output_active =
      area->output_bit < 18 && ((io_state_.effective_bits().outputs >> area->output_bit) & 1U) == 0;
  status.zone_stats = detection_.area_stats(*entity);
  status.last_change = telemetry_.last_change(area->output_bit);
  const auto history = telemetry_.history(area->output_bit);
  // Copied into the status, so the caller's list does not depend on the telemetry service's
  // storage.
  status.history.assign(history.begin(), history.end());
  return status;
}

bool PropertiesViewModel::is_hidden() const {
  const auto entity = primary_();
  // The presence of the component is the flag. With nothing selected the answer is false.
  return entity && document_.registry().has<scene::Hidden>(*entity);
}

bool PropertiesViewModel::is_disabled() const {
  const auto entity = primary_();
  return entity && document_.registry().has<scene::Disabled>(*entity);
}

std::optional<SensorPose2D> PropertiesViewModel::sensor_pose() const {
  return find_primary_sensor_pose(document_.registry());
}

// Places the selected entity. One with a transform takes all three values; a measurement has no
// transform, so its points are moved and `rotation` is ignored.
void PropertiesViewModel::set_position(float x, float y, float rotation) {
  const auto entity = primary_();
  if (!entity) return;
  const ecs::Registry& registry = document_.registry();
  if (registry.has<scene::Transform2D>(*entity)) {
    // A copy, because the comparisons below run after the command has changed the registry.
    const scene::Transform2D before = registry.get<scene::Transform2D>(*entity);
    scene::Transform2D after = before;
    after.x = x;
    after.y = y;
    after.rotation = rotation;
    modify_(*entity, after, "Modify transform");
    // Only the values that differ are keyed, so dragging along x leaves no keys on y or the
    // rotation.
    if (changed(before.x, x)) key_(kPositionX);
    if (changed(before.y, y)) key_(kPositionY);
    if (changed(before.rotation, rotation)) key_(kRotation);
    return;
  }
  if (registry.has<scene::Measurement>(*entity)) {
    scene::Measurement after = registry.get<scene::Measurement>(*entity);
    // The position of a measurement is its vertex, and the other two points follow by the same
    // offset. Moving the vertex from (1, 1) to (4, 3) gives an offset of (3, 2), so a point at (0,
    // 0) ends at (3, 2).
    const float dx = x - after.vertex.x;
    const float dy = y - after.vertex.y;
    for (auto* point : {&after.a, &after.vertex, &after.b}) {
      point->x += dx;
      point->y += dy;
    }
    // Assigned outright, as adding the offset in floating point may miss the requested value by a
    // rounding error.
    after.vertex = {x, y};
    modify_(*entity, after, "Move measurement");
    return;
  }
  document_.mark_dirty();
}

void PropertiesViewModel::reset_transform() {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::Transform2D>(*entity)) return;
  const scene::Transform2D before = document_.registry().get<scene::Transform2D>(*entity);
  auto command = make_reset_transform_command(*entity, before);
  // Null means the transform was already reset, so neither an undo step nor a key is made.
  if (!command) return;
  document_.execute(std::move(command));
  // Keys just the values that the reset changed.
  if (before.x != 0.0F) key_(kPositionX);
  if (before.y != 0.0F) key_(kPositionY);
  if (before.rotation != 0.0F) key_(kRotation);
}

void PropertiesViewModel::set_shape(const scene::ShapeGeometry& shape, const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::ShapeGeometry>(*entity)) return;
  modify_(*entity, shape, label);
}

// Replaces the whole region as one undo step, then keeps keys for those of its three animatable
// values that changed.
void PropertiesViewModel::set_atmospheric_region(const scene::AtmosphericRegion& region,
                                                 const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::AtmosphericRegion>(*entity)) return;
  // Copied before the edit, for the comparisons after it.
  const scene::AtmosphericRegion before =
      document_.registry().get<scene::AtmosphericRegion>(*entity);
  modify_(*entity, region, label);
  if (changed(before.drops_per_m2_per_sec, region.drops_per_m2_per_sec)) key_(kRainDrops);
  if (changed(before.drop_section_area_mm2, region.drop_section_area_mm2)) key_(kRainDropArea);
  if (changed(before.fog_density, region.fog_density)) key_(kFogDensity);
}

void PropertiesViewModel::set_detection_area(const scene::DetectionArea& area,
                                             const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::DetectionArea>(*entity)) return;
  modify_(*entity, area, label);
}

// Switches the frame that the area's transform is expressed in and converts the transform along
// with it, so the area stays where it is. Both components are needed; without either one nothing
// happens.
void PropertiesViewModel::set_detection_frame(scene::DetectionFrame frame,
                                              const std::string& label) {
  const auto entity = primary_();
  const ecs::Registry& registry = document_.registry();
  if (!entity || !registry.has<scene::DetectionArea>(*entity) ||
      !registry.has<scene::Transform2D>(*entity)) {
    return;
  }
  const scene::DetectionArea area = registry.get<scene::DetectionArea>(*entity);
  if (area.frame == frame) return;
  // Without a sensor in the scene the identity pose is used, so the numbers stay as they are and
  // only the frame changes.
  const SensorPose2D sensor = sensor_pose().value_or(SensorPose2D{});
  const float c = std::cos(sensor.rotation);
  const float s = std::sin(sensor.rotation);
  const scene::Transform2D before = registry.get<scene::Transform2D>(*entity);
  scene::Transform2D after = before;
  // Sensor to world: rotate by the sensor's angle, then add its position. With the sensor at (1,
  // 2) turned by 90 degrees, c is 0 and s is 1, so an area at (3, 0) lands at (1, 5).
  if (area.frame == scene::DetectionFrame::sensor && frame == scene::DetectionFrame::world) {
    after.x = c * before.x - s * before.y + sensor.x;
    after.y = s * before.x + c * before.y + sensor.y;
    after.rotation = before.rotation + sensor.rotation;
  } else if (area.frame == scene::DetectionFrame::world && frame == scene::DetectionFrame::sensor) {
    // The inverse, in reverse order: subtract the sensor's position, then rotate back. For the
    // same sensor, (1, 5) gives dx 0 and dy 3, which returns to (3, 0).
    const float dx = before.x - sensor.x;
    const float dy = before.y - sensor.y;
    after.x = c * dx + s * dy;
    after.y = -s * dx + c * dy;
    after.rotation = before.rotation - sensor.rotation;
  }
  scene::DetectionArea new_area = area;
  new_area.frame = frame;
  // One step: undoing only the frame would leave a converted transform and move the area.
  auto composite = std::make_unique<scene::CompositeCommand>(label);
  // Both commands use the values read before either one ran, so neither depends on the other's
  // effect.
  composite->add(std::make_unique<scene::ModifyComponentCommand<scene::Transform2D>>(
      *entity, before, after, label));
  composite->add(std::make_unique<scene::ModifyComponentCommand<scene::DetectionArea>>(
      *entity, area, new_area, label));
  document_.execute(std::move(composite));
}

void PropertiesViewModel::set_material(const scene::SurfaceMaterial& material,
                                       const std::string& label) {
  const auto entity = primary_();
  const ecs::Registry& registry = document_.registry();
  // Detection areas are refused even when they carry a material component; apply_material_preset
  // keeps the same rule.
  if (!entity || !registry.has<scene::SurfaceMaterial>(*entity) ||
      registry.has<scene::DetectionArea>(*entity)) {
    return;
  }
  modify_(*entity, material, label);
}

void PropertiesViewModel::apply_material_preset(const std::string& preset_id) {
  const auto entity = primary_();
  const ecs::Registry& registry = document_.registry();
  if (!entity || !registry.has<scene::SurfaceMaterial>(*entity) ||
      registry.has<scene::DetectionArea>(*entity)) {
    return;
  }
  // An unknown id gives null and leaves the material alone.
  const scene::MaterialPreset* preset = scene::find_material_preset(preset_id);
  if (preset == nullptr) return;
  // Compared by id, not by values: choosing the preset that the material already names adds no
  // undo step.
  if (registry.get<scene::SurfaceMaterial>(*entity).preset == preset_id) return;
  scene::SurfaceMaterial material = preset->material;
  // Stored with the values, so that the comparison above recognises the preset next time.
  material.preset = preset_id;
  modify_(*entity, material, "Apply preset: " + std::string(preset->display_name));
}

void PropertiesViewModel::set_renderable(const scene::Renderable& renderable,
                                         const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::Renderable>(*entity)) return;
  modify_(*entity, renderable, label);
}

void PropertiesViewModel::set_measurement(const scene::Measurement& measurement,
                                          const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::Measurement>(*entity)) return;
  modify_(*entity, measurement, label);
}

void PropertiesViewModel::set_annotation_style(const scene::AnnotationStyle& style,
                                               const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::AnnotationStyle>(*entity)) return;
  modify_(*entity, style, label);
}

// Goes through note_text_edit, so emptying the text removes the note instead of leaving a blank
// label. Only the content of `text` is used.
void PropertiesViewModel::set_text_label(const scene::TextLabel& text, const std::string& label) {
  const auto entity = primary_();
  if (!entity || !document_.registry().has<scene::TextLabel>(*entity)) return;
  const std::string before = document_.registry().get<scene::TextLabel>(*entity).content;
  document_.execute(note_text_edit(document_.registry(), *entity, before, text.content, label));
}

void PropertiesViewModel::set_hidden(bool hidden) {
  const auto entity = primary_();
  if (!entity) return;
  // Hiding is stored as the presence of a component, so the command takes the old and the new
  // state as flags. Asking for the present state adds neither an undo step nor a key.
  const bool before = document_.registry().has<scene::Hidden>(*entity);
  if (before == hidden) return;
  document_.execute(std::make_unique<scene::SetHiddenCommand>(
      *entity, before, hidden, hidden ? "Hide entity" : "Show entity"));
  key_(kVisibility);
}

void PropertiesViewModel::set_disabled(bool disabled) {
  const auto entity = primary_();
  // Unlike hiding, which works on any entity, disabling is limited to those with a shape.
  if (!entity || !document_.registry().has<scene::ShapeGeometry>(*entity)) return;
  const bool before = document_.registry().has<scene::Disabled>(*entity);
  if (before == disabled) return;
  document_.execute(std::make_unique<scene::SetDisabledCommand>(
      *entity, before, disabled, disabled ? "Disable entity" : "Enable entity"));
  key_(kEnabled);
}

// Merges the fields a person has committed into the present pose. The pose's rotation is in
// radians, while the field is in degrees.
TransformCommit transform_commit(const SelectionPose& pose, float x, float y, float degrees,
                                 bool x_committed, bool y_committed, bool rotation_committed) {
  constexpr float kPosition = TransformCommit::kPositionLimit;
  constexpr float kAngle = TransformCommit::kAngleLimit;
  // Starts from the exact pose, so a field that was not committed cannot bring in its own, perhaps
  // rounded, value.
  TransformCommit out{pose.x, pose.y, pose.rotation};
  if (x_committed) out.x = std::clamp(x, -kPosition, kPosition);
  if (y_committed) out.y = std::clamp(y, -kPosition, kPosition);
  if (rotation_committed) {
    // The clamp applies to degrees, before the conversion: 90 becomes about 1.5708.
    out.rotation = std::clamp(degrees, -kAngle, kAngle) * std::numbers::pi_v<float> / 180.0F;
  }
  return out;
}

// The share of light left after 10 m out and 10 m back through rain, by exponential attenuation
// with coefficient k per metre.
float rain_round_trip_at_10m(float drops_per_m2_per_sec, float drop_area_mm2) {
  double k = 0.0;
  // Without drops, or with drops of no size, k stays 0 and the result is 1, meaning no loss.
  if (drops_per_m2_per_sec > 0.0F && drop_area_mm2 > 0.0F) {
    // The square root turns the drop's cross-section, converted from mm2 to m2, into its radius.
    // With 10 drops and an area of pi mm2 the radius is 0.001 m, so k is 0.02 and the result is
    // exp(-0.4), about 0.67.
    k = 2.0 * drops_per_m2_per_sec * std::sqrt(drop_area_mm2 * 1e-6 / std::numbers::pi);
  }
  return static_cast<float>(std::exp(-2.0 * 10.0 * k));
}

// Keeps the three shares from adding up to more than 1 after one was edited. `edited` must be 0, 1
// or 2, for reflectivity, transmittance or absorption, as it indexes the array unchecked.
void rebalance_material_energy(scene::SurfaceMaterial& material, int edited) {
  float* values[3] = {&material.reflectivity, &material.transmittance, &material.absorption};
  float& kept = *values[edited];
  // The edited share takes precedence: it is limited to 0..1, and the other two give way to it.
  kept = std::clamp(kept, 0.0F, 1.0F);
  float* others[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (i != edited) others[n++] = values[i];
  }
  const float sum = *others[0] + *others[1];
  // Only an excess is corrected; a total below 1 is left as it is. The test for a positive sum
  // rules out a division by zero.
  if (sum > 1.0F - kept && sum > 0.0F) {
    // Both shrink by one factor, which keeps their ratio. With 0.6 kept and the others at 0.5 and
    // 0.3, the factor is 0.4 / 0.8 = 0.5, giving 0.25 and 0.15 and a total of 1. Keeping 1 sets
    // both to 0.
    const float scale = (1.0F - kept) / sum;
    *others[0] *= scale;
    *others[1] *= scale;
  }
}

}  // namespace kv::editor
