/*
 * Draws the inspector for the primary selected entity and sends its edits to PropertiesViewModel.
 * Most sections ask the view model for a component and draw nothing when it is absent, so the
 * entity's components decide what is shown. The usual edit path is to copy the component, let the
 * widgets change the copy, and pass the copy with a command name to a setter once the edit is
 * committed. An uncommitted copy is simply dropped, as the next frame reads the stored value
 * again. Keyframe buttons use the animation view model instead, which may be null.
 */
#include "panels/properties_inspector.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "canvas/canvas_label.h"
#include "kv/animation/animation_model.h"
#include "kv/scene/detection_zone.h"
#include "panels/chrome_tooltip.h"
#include "panels/panel_readouts.h"
#include "ui/edit_committed.h"
#include "ui/packed_color.h"
#include "view_models/scene_view_model.h"
#include "ui/string_text_field.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

// 180 divided by pi: poses hold radians, while the fields show degrees.
constexpr float kDegreesPerRadian = 57.295776F;
// Measured in frames, the unit of both the key times and the playhead.
constexpr float kKeyedTolerance = 1e-4F;
// Taken from TransformCommit, so the range the drags offer and the range used for committing
// cannot drift apart.
constexpr float kPositionLimit = TransformCommit::kPositionLimit;
constexpr float kAngleLimit = TransformCommit::kAngleLimit;

// These values index the view model's sections_open. Reordering or adding one must be matched
// there, or a header takes another section's default.
enum Section : std::size_t {
  kTransform = 0,
  kGeometry,
  kRegion,
  kDetection,
  kMeasurement,
  kMaterial,
  kAnnotation,
  kAppearance,
  kMetadata,
};

// The stored flag is only a default: ImGui applies it the first time it sees a header and
// afterwards remembers the user's own choice. Nothing here writes sections_open.
bool section(const PropertiesViewModel& vm, const char* title, Section which) {
  return ImGui::CollapsingHeader(
      title, vm.sections_open[which] ? ImGuiTreeNodeFlags_DefaultOpen : ImGuiTreeNodeFlags_None);
}

// Tracks are looked up by this hash, so changing a key string disconnects its button from
// keyframes already stored under the old one.
std::uint32_t property_id(const char* key) { return animation::fnv1a_32(key); }

// A value drag whose edit counts once it is committed.
bool committed_drag(ValueDragContext& drags, const char* label, float* value, float min, float max,
                    float step, const char* format, float default_value, bool* edited = nullptr) {
  const bool changed =
      render_value_drag(drags, label, value, min, max, step, format, default_value);
  // `edited` receives the drag's own report, while the return value says whether the edit counts
  // as committed. Callers that must know which of several fields changed need the first as well.
  if (edited != nullptr) *edited = changed;
  return ui::edit_committed(changed);
}

// A keyframe button, then the field on the same line 4 px further.
void key_then_field(AnimationPanelViewModel* animation, std::uint64_t entity, const char* key,
                    const char* label) {
  // The key button takes 32-bit entity ids, so the 64-bit id of the selection is narrowed here.
  draw_property_key_button(animation, static_cast<std::uint32_t>(entity), property_id(key), label);
  ImGui::SameLine(0.0F, 4.0F);
}

const char* shape_name(scene::ShapeKind kind) {
  switch (kind) {
    case scene::ShapeKind::line:
      return "Line";
    case scene::ShapeKind::rectangle:
      return "Rectangle";
    case scene::ShapeKind::ellipse:
      return "Ellipse";
    case scene::ShapeKind::polyline:
      return "Polyline";
  }
  // Reached only by a value that none of the cases names.
  return "Unknown";
}

float distance(kv::core::Vec2 a, kv::core::Vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

void draw_name(PropertiesViewModel& vm, const PropertiesViewModel::SelectionSummary& summary) {
  // The whole name, however long: a fixed buffer would commit a cut name on the next edit.
  std::string name = summary.name;
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->accent));
  ui::string_text_field("##entity_name", name);
  ImGui::PopStyleColor();
  // Renames once, when the field is left after an edit, not on every keystroke. The test concerns
  // the last item, so no other widget may come between it and the text field.
  if (ImGui::IsItemDeactivatedAfterEdit())
    tell_refused_rename(vm.toasts, rename_entity(vm.document(), summary.entity, name));
  ImGui::Spacing();
}

void draw_state_toggles(PropertiesViewModel& vm, AnimationPanelViewModel* animation,
                        std::uint64_t entity) {
  key_then_field(animation, entity, "visibility", "visibility");
  // The view model stores the negative states, hidden and disabled, while the boxes show the
  // positive ones. Both the read and the write therefore invert.
  bool visible = !vm.is_hidden();
  if (ui::outlined_checkbox("Visible", &visible)) vm.set_hidden(!visible);
  key_then_field(animation, entity, "enabled", "enabled");
  bool enabled = !vm.is_disabled();
  if (ui::outlined_checkbox("Enabled", &enabled)) vm.set_disabled(!enabled);
  ImGui::Spacing();
}

void draw_transform(ValueDragContext& drags, PropertiesViewModel& vm,
                    AnimationPanelViewModel* animation,
                    const PropertiesViewModel::SelectionSummary& summary) {
  if (!section(vm, "Transform", kTransform)) return;
  // A negative width makes each field end 60 px before the right edge, which leaves that space for
  // the label behind it.
  ImGui::PushItemWidth(-60.0F);
  float x = summary.pose.x;
  float y = summary.pose.y;
  // Converted for display only: a rotation of 1.5708 is shown as 90.0 degrees.
  float degrees = summary.pose.rotation * kDegreesPerRadian;
  key_then_field(animation, summary.entity, "position_x", "X");
  const bool x_done =
      committed_drag(drags, "X", &x, -kPositionLimit, kPositionLimit, 0.0F, "%.3f m", 0.0F);
  key_then_field(animation, summary.entity, "position_y", "Y");
  const bool y_done =
      committed_drag(drags, "Y", &y, -kPositionLimit, kPositionLimit, 0.0F, "%.3f m", 0.0F);
  key_then_field(animation, summary.entity, "rotation", "rotation");
  const bool r_done = committed_drag(drags, "Rotation", &degrees, -kAngleLimit, kAngleLimit, 0.0F,
                                     "%.1f\xC2\xB0", 0.0F);
  ImGui::PopItemWidth();
  if (x_done || y_done || r_done) {
    // The three flags tell transform_commit which fields were finished this frame. The stored pose
    // goes in beside the displayed values, and one set_position call then carries the whole
    // result.
    const TransformCommit c = transform_commit(summary.pose, x, y, degrees, x_done, y_done, r_done);
    vm.set_position(c.x, c.y, c.rotation);
  }
  ImGui::Spacing();
  if (ImGui::Button("Reset transform")) vm.reset_transform();
}

void draw_geometry(ValueDragContext& drags, PropertiesViewModel& vm) {
  const auto shape = vm.selected_shape();
  // section() draws the header as part of the test, so it has to come last. Asked first, it would
  // leave a header with nothing below it for an entity without a shape.
  if (!shape || !section(vm, "Geometry", kGeometry)) return;
  ui::label_value_row("Type", "%s", shape_name(shape->kind));
  ImGui::PushItemWidth(-60.0F);
  // Read-only branches look at `shape`; branches with drags take their pointer into `edited`, so a
  // drag never touches the value that was read.
  scene::ShapeGeometry edited = *shape;
  bool commit = false;
  // Lines and polylines are only read out here. Rectangles and ellipses are the kinds with
  // editable sizes.
  if (const auto* line = std::get_if<scene::LineShape>(&shape->geometry)) {
    ui::label_value_row("A", "(%.3f, %.3f)", line->a.x, line->a.y);
    ui::label_value_row("B", "(%.3f, %.3f)", line->b.x, line->b.y);
    ui::label_value_row("Length", "%.3f m", distance(line->a, line->b));
  } else if (auto* rect = std::get_if<scene::RectangleShape>(&edited.geometry)) {
    // The lower limit keeps a size above zero. The results are gathered with |= because || would
    // stop calling, and so stop drawing, the later drags once one had committed.
    commit |= committed_drag(drags, "Width", &rect->width, 0.001F, 100000.0F, 0.0F, "%.3f m", 1.0F);
    commit |=
        committed_drag(drags, "Height", &rect->height, 0.001F, 100000.0F, 0.0F, "%.3f m", 1.0F);
  } else if (auto* ellipse = std::get_if<scene::EllipseShape>(&edited.geometry)) {
    commit |= committed_drag(drags, "Semi-major", &ellipse->semi_major, 0.001F, 100000.0F, 0.0F,
                             "%.3f m", 1.0F);
    commit |= committed_drag(drags, "Semi-minor", &ellipse->semi_minor, 0.001F, 100000.0F, 0.0F,
                             "%.3f m", 1.0F);
    ui::label_value_row("Segments", "%d", ellipse->segments);
  } else if (const auto* poly = std::get_if<scene::PolylineShape>(&shape->geometry)) {
    float length = 0.0F;
    // Starting at 1 gives each segment its two ends and leaves the length at 0 for fewer than two
    // vertices. The points (0,0), (3,4), (3,5) give 5 + 1 = 6; no closing edge is added.
    for (std::size_t i = 1; i < poly->vertices.size(); ++i) {
      length += distance(poly->vertices[i - 1], poly->vertices[i]);
    }
    ui::label_value_row("Vertices", "%d", static_cast<int>(poly->vertices.size()));
    ui::label_value_row("Length", "%.3f m", length);
  }
  ImGui::PopItemWidth();
  if (commit) vm.set_shape(edited, "Modify shape");
}

void draw_region(ValueDragContext& drags, PropertiesViewModel& vm,
                 AnimationPanelViewModel* animation, std::uint64_t entity) {
  const auto region = vm.selected_component<scene::AtmosphericRegion>();
  if (!region || !section(vm, "Region", kRegion)) return;
  scene::AtmosphericRegion edited = *region;
  const bool rain = region->kind == scene::AtmosphericKind::rain;
  ui::label_value_row("Type", "%s", rain ? "Rain" : "Fog");
  ImGui::PushItemWidth(-80.0F);
  // The combo's index follows the order of `kinds`: 0 for rain, 1 for fog.
  int phenomenon = rain ? 0 : 1;
  const char* kinds[] = {"Rain", "Fog"};
  // A new kind is set at once, without waiting for the commit used by the drags. The branch below
  // tests `edited`, so it already draws the new kind's fields in this same frame.
  if (ImGui::Combo("Phenomenon", &phenomenon, kinds, 2)) {
    edited.kind = phenomenon != 0 ? scene::AtmosphericKind::fog : scene::AtmosphericKind::rain;
    vm.set_atmospheric_region(edited, "Change region type");
  }
  bool commit = false;
  if (edited.kind == scene::AtmosphericKind::rain) {
    key_then_field(animation, entity, "rain_drops_per_m2_per_sec", "drops/m\xC2\xB2\xC2\xB7s");
    commit |= committed_drag(drags, "Drops/m\xC2\xB2\xC2\xB7s", &edited.drops_per_m2_per_sec,
                             0.001F, 10.0F, 0.0F, "%.3f", 0.01F);
    chrome_item_tooltip("Areal drop count density.");
    key_then_field(animation, entity, "rain_drop_area_mm2", "drop area");
    commit |= committed_drag(drags, "Drop area (mm\xC2\xB2)", &edited.drop_section_area_mm2, 0.1F,
                             50.0F, 0.1F, "%.2f", 3.0F);
    chrome_item_tooltip("Per-drop cross-section area.");
    // Worked out from the edited copy, so it reflects what the drags above have just written and
    // not only the stored region.
    ui::label_value_row(
        "Round-trip @ 10 m", "%.2fx",
        rain_round_trip_at_10m(edited.drops_per_m2_per_sec, edited.drop_section_area_mm2));
  } else {
    key_then_field(animation, entity, "fog_density", "density");
    commit |= committed_drag(drags, "Density", &edited.fog_density, 0.0F, 1.0F, 0.0F, "%.3f", 0.5F);
  }
  ImGui::PopItemWidth();
  if (commit) {
    // The command name follows the kind, so the edit is described by the field that was shown.
    vm.set_atmospheric_region(
        edited, edited.kind == scene::AtmosphericKind::rain ? "Adjust rain" : "Adjust fog density");
  }
}

// An annotation's style keeps its alpha in the file; an entity's appearance colour is stored as
// "#rrggbb" only, so its editor offers no alpha and every colour it sets is opaque.
enum class Alpha : std::uint8_t { edited, opaque };

// Returns true only when the packed colour really changes, and writes `packed` only then.
bool colour_editor(const char* label, std::uint32_t& packed, Alpha alpha) {
  ImVec4 colour = ImGui::ColorConvertU32ToFloat4(packed);
  const ImGuiColorEditFlags flags =
      ImGuiColorEditFlags_NoInputs |
      (alpha == Alpha::edited ? ImGuiColorEditFlags_AlphaBar : ImGuiColorEditFlags_NoAlpha);
  if (!ImGui::ColorEdit4(label, &colour.x, flags)) return false;
  // Sets the alpha even if the stored colour was translucent, so the first edit also makes it
  // opaque.
  if (alpha == Alpha::opaque) colour.w = 1.0F;
  const std::uint32_t next = ImGui::ColorConvertFloat4ToU32(colour);
  // The picker works in floats, so a tiny move can round to the same four bytes. Reporting that
  // would create a command that changes nothing.
  if (next == packed) return false;
  packed = next;
  return true;
}

void draw_annotation(ValueDragContext& drags, PropertiesViewModel& vm, std::uint64_t entity) {
  if (!vm.selected_has<scene::Annotation>() || !section(vm, "Annotation", kAnnotation)) return;
  // Ties widget ids to the entity, so state ImGui holds for one annotation's widgets is not
  // carried over to the next one selected.
  ImGui::PushID(static_cast<int>(entity));
  auto style = vm.selected_annotation_style();
  const auto text = vm.selected_text_label();
  const auto shape = vm.selected_shape();
  if (style) {
    // Applied on each reported change, while the stroke and font drags below wait for their
    // commit.
    if (colour_editor("Color", style->color_abgr, Alpha::edited)) {
      vm.set_annotation_style(*style, "Recolor annotation");
    }
    // Stroke width is offered for annotations with a shape, font size and content for those with a
    // text. Without a style the colour, stroke and font are all left out, yet the content stays
    // editable.
    if (shape) {
      ImGui::PushItemWidth(-80.0F);
      scene::AnnotationStyle edited = *style;
      if (committed_drag(drags, "Stroke (px)", &edited.stroke_px, 0.5F, 16.0F, 0.0F, "%.2f",
                         2.0F)) {
        vm.set_annotation_style(edited, "Set annotation stroke");
      }
      ImGui::PopItemWidth();
    }
  }
  if (text) {
    if (style) {
      ImGui::PushItemWidth(-80.0F);
      scene::AnnotationStyle edited = *style;
      if (committed_drag(drags, "Font (pt)", &edited.font_pt, 4.0F, 96.0F, 0.0F, "%.1f", 14.0F)) {
        vm.set_annotation_style(edited, "Set annotation font size");
      }
      ImGui::PopItemWidth();
    }
    // The whole note: a fixed buffer would cut a long one on its next edit.
    std::string content = text->content;
    const bool changed = ui::string_text_area("Content", content, ImVec2(-FLT_MIN, 80.0F));
    // The comparison skips an edit that ends with the text it began with, for example a letter
    // typed and deleted again.
    if (ui::edit_committed(changed) && content != text->content) {
      vm.set_text_label(scene::TextLabel{content}, "Edit annotation text");
    }
  }
  ImGui::PopID();
}

// `then_ns` must be nanoseconds on the steady clock's own scale; a wall-clock time would give a
// meaningless difference.
std::string format_since(std::int64_t then_ns) {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
  // A time slightly ahead of now counts as 0 seconds instead of printing negative parts. 3725
  // seconds read "1:02:05 ago".
  long long seconds = std::max<long long>(0, (now_ns - then_ns) / 1000000000LL);
  char out[64];
  std::snprintf(out, sizeof(out), "%lld:%02lld:%02lld ago", seconds / 3600, (seconds / 60) % 60,
                seconds % 60);
  return out;
}

bool integer_drag(const char* label, int* value, int min, int max, const char* format) {
  // The limits given to DragInt hold for dragging but not for a number typed after Ctrl+click, so
  // the clamp below is what really keeps the range.
  const bool changed = ImGui::DragInt(label, value, 1.0F, min, max, format);
  *value = std::clamp(*value, min, max);
  return changed;
}

void draw_live_detection(PropertiesViewModel& vm) {
  // A closed node returns false and must not be popped, so TreePop runs only on the path that goes
  // past this test.
  if (!ImGui::TreeNodeEx("Live",
                         ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_SpanAvailWidth)) {
    return;
  }
  const auto status = vm.selected_detection_status();
  if (status) {
    const bool stats = status->zone_stats.has_value();
    // A running timer means the output is about to switch. The two facts are separate: statistics
    // may be missing while the output state is still known.
    const bool pending = stats && status->zone_stats->timer_ms > 0.0;
    const char* state = nullptr;
    std::uint32_t rgb = 0;
    if (pending) {
      // The label names the coming change: an output that is on can only be waiting to go off, and
      // the other way round.
      state = status->output_active ? "Pending Off" : "Pending On";
      rgb = ui::active_palette->warning;
    } else if (status->output_active) {
      state = "Active";
      rgb = ui::active_palette->success;
    } else {
      state = "Inactive";
      rgb = ui::active_palette->text_muted;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(rgb));
    // The row's label uses the disabled text colour, so both colours are pushed to tint label and
    // value alike. The pop below removes both.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::palette_color_to_float(rgb));
    ui::label_value_row("State", "%s", state);
    ImGui::PopStyleColor(2);
    if (pending) {
      // The delay shown is the one now running: off-delay while the output is on, on-delay while
      // it is off. An inactive output with a timer of 120.4 and an on-delay of 500 shows "120 /
      // 500 ms".
      const int delay = status->output_active ? status->zone_stats->off_delay_ms
                                              : status->zone_stats->on_delay_ms;
      ui::label_value_row("Pending", "%d / %d ms",
                          static_cast<int>(std::lround(status->zone_stats->timer_ms)), delay);
    } else {
      // Zeros mean that nothing is pending; the dash means there are no statistics to tell.
      ui::label_value_row("Pending", "%s", stats ? "0 / 0 ms" : "\xE2\x80\x94");
    }
    if (stats) {
      ui::label_value_row("Steps this scan", "%u",
                          static_cast<unsigned>(status->zone_stats->hit_count));
    } else {
      ui::label_value_row("Steps this scan", "%s", "\xE2\x80\x94");
    }
    // The temporary string lives until the end of this statement, so the pointer from c_str stays
    // valid for the whole call.
    ui::label_value_row(
        "Last trigger", "%s",
        status->last_change ? format_since(*status->last_change).c_str() : "\xE2\x80\x94");
    if (!status->history.empty()) {
      // PlotHistogram reads floats, so the history is converted first. The fixed scale of 0 to 1
      // keeps a bar's height independent of the other samples.
      std::vector<float> samples(status->history.begin(), status->history.end());
      ImGui::PlotHistogram("##det_bit_history", samples.data(), static_cast<int>(samples.size()), 0,
                           nullptr, 0.0F, 1.0F, ImVec2(-FLT_MIN, 32.0F));
    }
  }
  ImGui::TreePop();
}

void draw_detection(PropertiesViewModel& vm, const PropertiesViewModel::SelectionSummary& summary) {
  const auto area = vm.selected_detection_area();
  if (!area || !section(vm, "Detection", kDetection)) return;
  ImGui::Spacing();
  ImGui::PushItemWidth(-80.0F);
  // One copy serves the widgets below. An edit made by an earlier widget is therefore still in it
  // when a later one commits, and is not overwritten.
  scene::DetectionArea edited = *area;
  char preview[16];
  std::snprintf(preview, sizeof(preview), "Bit %d", area->output_bit);
  if (ImGui::BeginCombo("Output bit", preview)) {
    // The limit is a valid bit itself, hence <=.
    for (int bit = 0; bit <= scene::kMaxOutputBit; ++bit) {
      char item[16];
      std::snprintf(item, sizeof(item), "Bit %d", bit);
      const bool current = bit == area->output_bit;
      // Picking the bit that is already set closes the list without issuing a command.
      if (ImGui::Selectable(item, current) && !current) {
        edited.output_bit = static_cast<std::uint8_t>(bit);
        vm.set_detection_area(edited, "Set detection output bit");
      }
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  // Integer drags commit at every step they take.
  const auto count_drag = [&](const char* label, std::uint16_t scene::DetectionArea::*field,
                              int min, int max, const char* format, const char* command,
                              const char* tooltip) {
    // The member pointer chooses which 16-bit setting this drag edits, so the three drags share
    // one body.
    int value = edited.*field;
    if (integer_drag(label, &value, min, max, format)) {
      // The cast loses nothing, because integer_drag has clamped the value and the calls below
      // keep their limits within 0 to 65535.
      edited.*field = static_cast<std::uint16_t>(value);
      vm.set_detection_area(edited, command);
    }
    chrome_item_tooltip(tooltip);
  };
  count_drag(
      "Min step count", &scene::DetectionArea::min_step_count, 1, 65535, "%d step(s)",
      "Set detection min step count",
      "Consecutive scan-step indices that must fire inside the shape for the shape to be "
      "considered active this scan. Filters out single-beam speckle returns. 1 = no filter.");
  count_drag("On delay", &scene::DetectionArea::on_delay_ms, 0, 20000, "%d ms",
             "Set detection on-delay",
             "Detection must persist this long before the output bit turns ON. 0 = instant, max "
             "20 s. Debounces transient intrusions.");
  count_drag("Off delay", &scene::DetectionArea::off_delay_ms, 0, 20000, "%d ms",
             "Set detection off-delay",
             "Detection must be lost this long before the output bit turns OFF. 0 = instant, max "
             "20 s. Bridges momentary occlusions and missed returns.");
  int frame = edited.frame == scene::DetectionFrame::sensor ? 1 : 0;
  const char* frames[] = {"World", "Sensor"};
  // Choosing the frame that is already set does nothing. The change has a setter of its own and
  // leaves `edited` as it was, so the world read-out below follows only once the area is read
  // again.
  if (ImGui::Combo("Frame", &frame, frames, 2) &&
      (frame == 1) != (edited.frame == scene::DetectionFrame::sensor)) {
    vm.set_detection_frame(
        frame == 1 ? scene::DetectionFrame::sensor : scene::DetectionFrame::world,
        "Set detection frame");
  }
  chrome_item_tooltip(
      "Sensor: shape moves with the scanner.\nWorld: shape stays fixed in the scene.");
  // In the sensor frame the entity's pose is relative to the scanner, so the Transform section's
  // numbers do not say where the area lies in the scene. This line adds the world pose.
  if (edited.frame == scene::DetectionFrame::sensor) {
    if (const auto sensor = vm.sensor_pose()) {
      const scene::Transform2D local{summary.pose.x, summary.pose.y, summary.pose.rotation, 1.0F,
                                     1.0F};
      // The entity's pose goes in as the local transform, with both scales at 1, and the current
      // sensor pose as what it is relative to.
      const scene::Transform2D world = scene::resolve_transform(
          local, true, scene::SensorPose{sensor->x, sensor->y, sensor->rotation, 0.0F});
      ImGui::TextDisabled("World: x = %.3f m, y = %.3f m, theta = %.1f deg", world.x, world.y,
                          world.rotation * kDegreesPerRadian);
    } else {
      ImGui::TextDisabled("World: (no sensor pose available)");
    }
  }
  // The comparison is offered for lines and polylines only; the other kinds show no trigger
  // setting.
  const auto shape = vm.selected_shape();
  if (shape &&
      (shape->kind == scene::ShapeKind::line || shape->kind == scene::ShapeKind::polyline)) {
    int comparison = edited.comparison == scene::DetectionComparison::greater ? 1 : 0;
    const char* modes[] = {"d < line", "d > line"};
    if (ImGui::Combo("Trigger when", &comparison, modes, 2)) {
      edited.comparison =
          comparison == 1 ? scene::DetectionComparison::greater : scene::DetectionComparison::less;
      vm.set_detection_area(edited, "Set detection trigger mode");
    }
    chrome_item_tooltip(
        "Compares the measured distance to the shape's distance at each azimuth (per segment for "
        "a polyline; any segment firing trips the bit).\n  d < line: object closer than the line "
        "(safety-zone convention)\n  d > line: object farther than the line");
  }
  ImGui::PopItemWidth();
  ImGui::Spacing();
  draw_live_detection(vm);
}

int unit_index(const std::string& unit, const char* const* units, int count) {
  // The search starts at 1 because entry 0 is the automatic choice. "cm" gives 2 in the distance
  // table, and a unit that is not listed falls back to 0, shown as "Auto".
  for (int i = 1; i < count; ++i) {
    if (unit == units[i]) return i;
  }
  return 0;
}

void draw_measurement(PropertiesViewModel& vm, std::uint64_t entity) {
  const auto m = vm.selected_component<scene::Measurement>();
  if (!m || !section(vm, "Measurement", kMeasurement)) return;
  ImGui::PushID(static_cast<int>(entity));
  // A measurement whose B lies exactly on the vertex is a plain distance: it has a single arm and
  // no angle, so those rows are left out.
  const bool plain = m->b == m->vertex;
  ui::label_value_row("A", "(%.3f, %.3f)", m->a.x, m->a.y);
  ui::label_value_row("Vertex", "(%.3f, %.3f)", m->vertex.x, m->vertex.y);
  if (!plain) ui::label_value_row("B", "(%.3f, %.3f)", m->b.x, m->b.y);
  ui::label_value_row("Arm A", "%s",
                      format_distance(distance(m->a, m->vertex), m->distance_unit).c_str());
  if (!plain) {
    ui::label_value_row("Arm B", "%s",
                        format_distance(distance(m->vertex, m->b), m->distance_unit).c_str());
    // The difference of two atan2 results can lie beyond half a turn, so it is brought back by one
    // full turn. Arms at 170 and -170 degrees give -340, which becomes 20.
    double angle = std::atan2(m->b.y - m->vertex.y, m->b.x - m->vertex.x) -
                   std::atan2(m->a.y - m->vertex.y, m->a.x - m->vertex.x);
    if (angle > std::numbers::pi) angle -= 2.0 * std::numbers::pi;
    if (angle < -std::numbers::pi) angle += 2.0 * std::numbers::pi;
    // The sign only tells the direction of turning from A to B, so it is dropped.
    ui::label_value_row("Angle", "%s", format_angle(std::fabs(angle), m->angle_unit).c_str());
  }
  ImGui::Spacing();
  ImGui::PushItemWidth(-80.0F);
  // The two tables run in parallel: the first holds what is stored, the second what the combo
  // shows. An entry added to one needs its partner at the same index, and the count passed along
  // must grow too.
  static const char* const kDistanceUnits[] = {"", "mm", "cm", "m"};
  static const char* const kDistanceItems[] = {"Auto", "mm", "cm", "m"};
  int distance_unit = unit_index(m->distance_unit, kDistanceUnits, 4);
  if (ImGui::Combo("Distance unit", &distance_unit, kDistanceItems, 4)) {
    scene::Measurement edited = *m;
    edited.distance_unit = kDistanceUnits[distance_unit];
    // Comparing the whole measurement avoids a command when the chosen unit is the stored one.
    if (edited != *m) vm.set_measurement(edited, "Set measurement distance unit");
  }
  static const char* const kAngleUnits[] = {"", "deg", "rad"};
  static const char* const kAngleItems[] = {"Auto", "deg", "rad"};
  int angle_unit = unit_index(m->angle_unit, kAngleUnits, 3);
  if (ImGui::Combo("Angle unit", &angle_unit, kAngleItems, 3)) {
    scene::Measurement edited = *m;
    edited.angle_unit = kAngleUnits[angle_unit];
    if (edited != *m) vm.set_measurement(edited, "Set measurement angle unit");
  }
  ImGui::PopItemWidth();
  ImGui::PopID();
}

void draw_material(ValueDragContext& drags, PropertiesViewModel& vm, std::uint64_t entity) {
  const auto material = vm.selected_component<scene::SurfaceMaterial>();
  // Detection areas get no material section even if they carry the component; draw_appearance
  // makes the same exception.
  if (!material || vm.selected_has<scene::DetectionArea>() || !section(vm, "Material", kMaterial)) {
    return;
  }
  ImGui::PushID(static_cast<int>(entity));
  // No match gives null, and the combo then previews "Custom".
  const scene::MaterialPreset* current = scene::find_material_preset(material->preset);
  const std::string preview = current != nullptr ? std::string(current->display_name) : "Custom";
  if (ImGui::BeginCombo("Preset", preview.c_str())) {
    for (const scene::MaterialPreset& preset : scene::material_presets) {
      // This compares addresses, so it relies on find_material_preset returning an element of the
      // very table walked here.
      const bool selected = current == &preset;
      const std::string name(preset.display_name);
      if (ImGui::Selectable(name.c_str(), selected) && !selected) {
        vm.apply_material_preset(std::string(preset.id));
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    // Shown but not selectable: a material becomes custom by editing one of its values, not by
    // picking this entry.
    ImGui::Selectable("Custom", material->preset.empty(), ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  ImGui::PushItemWidth(-80.0F);
  scene::SurfaceMaterial edited = *material;
  // These flags remember which drag changed its value, because the rebalancing has to wait until
  // all the drags have been drawn.
  bool edited_r = false;
  bool edited_rough = false;
  bool edited_a = false;
  bool edited_t = false;
  bool commit = false;
  commit |= committed_drag(drags, "Reflectivity", &edited.reflectivity, 0.0F, 1.0F, 0.0F, "%.3f",
                           0.8F, &edited_r);
  commit |= committed_drag(drags, "Roughness", &edited.roughness, 0.0F, 1.0F, 0.0F, "%.3f", 0.5F,
                           &edited_rough);
  commit |= committed_drag(drags, "Absorption", &edited.absorption, 0.0F, 1.0F, 0.0F, "%.3f", 0.2F,
                           &edited_a);
  commit |= committed_drag(drags, "Transmittance", &edited.transmittance, 0.0F, 1.0F, 0.0F, "%.3f",
                           0.0F, &edited_t);
  bool edited_retro = false;
  // The retro values appear only in the retroreflective scatter mode. In other modes they stay in
  // the copy untouched.
  if (edited.scatter_mode == scene::ScatterMode::retroreflective) {
    bool gain = false;
    bool cutoff = false;
    commit |= committed_drag(drags, "Retro gain", &edited.retro_gain, 0.0F, 3000.0F, 0.0F, "%.0f",
                             0.0F, &gain);
    commit |= committed_drag(drags, "Retro cutoff (\xC2\xB0)", &edited.retro_cutoff_deg, 0.0F,
                             90.0F, 0.0F, "%.1f", 45.0F, &cutoff);
    edited_retro = gain || cutoff;
  }
  ImGui::PopItemWidth();
  // The number tells the rebalancing which value was just set: 0 reflectivity, 1 transmittance, 2
  // absorption. Only one runs per frame, with reflectivity first. Roughness and the retro values
  // take no part in it.
  if (edited_r) {
    rebalance_material_energy(edited, 0);
  } else if (edited_t) {
    rebalance_material_energy(edited, 1);
  } else if (edited_a) {
    rebalance_material_energy(edited, 2);
  }
  // A value changed by hand no longer matches the preset, so its name is cleared, which is also
  // what marks "Custom" as selected in the list.
  if (edited_r || edited_rough || edited_a || edited_t || edited_retro) edited.preset.clear();
  // Until the commit, the rebalanced values exist only in this frame's copy and the stored
  // material is unchanged.
  if (commit) vm.set_material(edited, "Modify material");
  ImGui::PopID();
}

void draw_appearance(ValueDragContext& drags, PropertiesViewModel& vm) {
  const auto renderable = vm.selected_component<scene::Renderable>();
  if (!renderable || vm.selected_has<scene::DetectionArea>() ||
      !section(vm, "Appearance", kAppearance)) {
    return;
  }
  scene::Renderable edited = *renderable;
  const bool recoloured = colour_editor("Color", edited.color, Alpha::opaque);
  ImGui::PushItemWidth(-60.0F);
  // The layer is an integer edited through a float drag. Whole numbers in this range are exact in
  // a float, so the round trip loses nothing.
  float layer = static_cast<float>(renderable->layer);
  const bool layer_done =
      committed_drag(drags, "Layer", &layer, -1024.0F, 1024.0F, 1.0F, "%.0f", 0.0F);
  ImGui::PopItemWidth();
  // A drag that stops at 2.6 gives layer 3. Comparing the rounded number with the stored one keeps
  // a small move from issuing a command.
  const auto rounded = static_cast<std::int32_t>(std::lround(layer));
  if (recoloured) {
    // A layer that differs by now travels with the new colour, so one command covers both and
    // neither overwrites the other.
    if (rounded != renderable->layer) edited.layer = rounded;
    vm.set_renderable(edited, "Recolor");
  } else if (layer_done && rounded != renderable->layer) {
    edited.layer = rounded;
    vm.set_renderable(edited, "Restack");
  }
}

void draw_metadata(PropertiesViewModel& vm, const PropertiesViewModel::SelectionSummary& summary) {
  if (!section(vm, "Metadata", kMetadata)) return;
  ImGui::Text("Id:   %llu", static_cast<unsigned long long>(summary.entity));
  std::string type;
  // Named up front for the three kinds below that print it; the remaining kinds ignore it.
  const char* shape = shape_name(summary.shape_kind);
  using Kind = PropertiesViewModel::SelectionKind;
  switch (summary.kind) {
    case Kind::sensor:
      type = "Sensor";
      break;
    case Kind::shape:
      type = std::string("Obstacle (") + shape + ")";
      break;
    case Kind::detection_area:
      type = std::string("Detection area (") + shape + ")";
      break;
    case Kind::weather_region:
      type = std::string("Region (") + shape + ")";
      break;
    case Kind::measurement:
      type = "Measurement";
      break;
    case Kind::other:
      type = "Entity";
      break;
  }
  ImGui::Text("Type: %s", type.c_str());
}

}  // namespace

bool property_keyed_at_playhead(AnimationPanelViewModel* animation, std::uint32_t entity,
                                std::uint32_t property_id) {
  // A missing view model, no active action and no track for the property all count as not keyed.
  if (animation == nullptr) return false;
  const animation::Action* action =
      animation->document_service().document().animation.active_action();
  if (action == nullptr) return false;
  const auto* keys = action->find_track(static_cast<ecs::Entity>(entity), property_id);
  if (keys == nullptr) return false;
  const float frame = animation->playhead().current_frame();
  // Key times and the playhead are floats, so equality would be too strict. With the playhead at
  // 12, a key at 12.00005 counts and one at 12.001 does not.
  return std::any_of(keys->begin(), keys->end(), [&](const animation::Keyframe& key) {
    return std::fabs(key.t - frame) <= kKeyedTolerance;
  });
}

void draw_property_key_button(AnimationPanelViewModel* animation, std::uint32_t entity,
                              std::uint32_t property_id, const char* label) {
  const bool keyed = property_keyed_at_playhead(animation, entity, property_id);
  const float side = ImGui::GetFrameHeight();
  // The diamond follows the row height within limits: a height of 20 gives 9.2, 14 is raised to 7,
  // and 24 is held at 10.
  const float size = std::clamp(0.46F * side, 7.0F, 10.0F);
  // Every button has the same label, so the property id is what keeps the buttons of one window
  // apart.
  ImGui::PushID(static_cast<int>(property_id));
  // Without an animation view model the button is still laid out but cannot be clicked, so the
  // fields beside it keep their places.
  ImGui::BeginDisabled(animation == nullptr);
  const bool clicked = ImGui::InvisibleButton("##property_key", ImVec2(side, side));
  ImGui::EndDisabled();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 centre(min.x + side * 0.5F, min.y + side * 0.5F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (keyed) {
    draw_keyframe_diamond(draw, centre, size, kKeyedDiamondFill, ui::contrast_text_color());
  } else {
    // A fill of 0 is fully transparent, which leaves only the outline for a property without a key
    // here.
    draw_keyframe_diamond(draw, centre, size, 0,
                          ui::pack_rgb(ui::active_palette->text_muted, 0xB0));
  }
  if (animation != nullptr) {
    char tooltip[160];
    // Both texts hold exactly one %s for the label, which the shared argument list depends on.
    std::snprintf(tooltip, sizeof(tooltip),
                  keyed ? "Replace %s keyframe at the current frame."
                        : "Insert %s keyframe at the current frame.",
                  label);
    chrome_item_tooltip(tooltip);
    // The same call serves both cases in the tooltip, inserting a key and replacing the one at
    // this frame.
    if (clicked) animation->insert_keyframe(entity, property_id);
  }
  ImGui::PopID();
}

void draw_properties_inspector(ValueDragContext& drags, PropertiesViewModel& properties,
                               AnimationPanelViewModel* animation) {
  const auto& ids = properties.selection().selection();
  if (ids.empty()) {
    ImGui::TextDisabled("\xE2\x80\x94  No selection");
    ImGui::Spacing();
    ImGui::TextWrapped("Select an entity to edit its properties.");
    return;
  }
  // Only a notice: the sections below still show and edit the primary entity alone.
  if (ids.size() > 1) {
    ImGui::TextDisabled("%zu entities selected (showing primary)", ids.size());
    ImGui::Spacing();
  }
  const auto summary = properties.selection_summary();
  // There can be a selection without a summary; the panel then ends here, since everything below
  // needs one.
  if (!summary) return;

  draw_name(properties, *summary);
  // The visibility and enabled boxes belong to plain shapes; other kinds go straight from the name
  // to the transform.
  if (summary->kind == PropertiesViewModel::SelectionKind::shape)
    draw_state_toggles(properties, animation, summary->entity);
  draw_transform(drags, properties, animation, *summary);
  draw_geometry(drags, properties);
  draw_region(drags, properties, animation, summary->entity);
  draw_annotation(drags, properties, summary->entity);
  draw_detection(properties, *summary);
  draw_measurement(properties, summary->entity);
  draw_material(drags, properties, summary->entity);
  draw_appearance(drags, properties);
  draw_metadata(properties, *summary);
}

}  // namespace kv::editor
