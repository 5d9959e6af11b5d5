/*
 * Draws the simulated sensor's profile as immediate-mode fields, with no state of its own between
 * frames. Each section reads the active profile from the profile service and hands copies of its
 * values to widgets. A widget that reports a finished change leads to push_profile_edit, which
 * applies that change to a fresh copy of the profile and passes it on as one swap through the
 * document. The profile picker takes a similar path with a profile loaded from the library, while
 * the motor block stores its speed directly. Float fields share profile_float_drag, and integer
 * fields share integer_field with its one common range.
 */
#include "panels/sensor_inspector_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/committed_input_int.h"
#include "panels/panel_readouts.h"
#include "services/profile_swap_command.h"
#include "ui/section_header.h"
#include "widgets/editor_widgets.h"
#include "widgets/value_drag.h"

namespace kv::editor {

namespace {

using kv::devices::DeviceProfile;
using kv::devices::MeasurementPrinciple;

// The bound is also the largest std::uint16_t, so the narrowing casts of the step and RPM fields
// below lose nothing.
constexpr std::int32_t kFieldMax = 65535;

// Whether a finished edit always becomes a command, or only when it changes the value.
enum class Push : std::uint8_t { when_different, always };

// A copy of the active profile with `edit` applied, run as one undoable swap.
template <class Edit>
void push_profile_edit(SimulationPanelContext& context, const char* label, Edit&& edit) {
  // The copy starts from the service's current profile, not from the reference the caller drew
  // with, so a change already applied in the same frame is carried along instead of being
  // overwritten.
  DeviceProfile next = context.profiles.profile();
  // The edit touches only its own members; all others travel unchanged in the copy, since the swap
  // replaces the profile as a whole.
  edit(next);
  commit_profile_swap(context.profiles, context.document, std::move(next), label);
}

// The drag's value once an edit of it is finished (released, stepped, typed, reset); a step of
// 0 is taken from the format.
std::optional<float> finished_drag(ValueDragContext& drags, const char* label, float current,
                                   float min, float max, float step, const char* format,
                                   float reset) {
  // The widget writes into this local, so a drag still in progress does not reach the profile; the
  // caller sees a value only on the frame the widget reports one.
  float value = current;
  if (render_value_drag(drags, label, &value, min, max, step, format, reset)) return value;
  return std::nullopt;
}

// A float of the profile behind a drag.
template <class Field>
void profile_float_drag(SimulationPanelContext& context, const DeviceProfile& profile,
                        const char* label, Field field, float min, float max, const char* format,
                        float reset, const char* command, Push push) {
  // The accessor is a generic lambda returning a reference: called on the const profile it reads,
  // and called on the mutable copy further down it writes, so one lambda names the field for both
  // directions.
  const float current = field(profile);
  const auto value =
      finished_drag(context.value_drags, label, current, min, max, 0.0F, format, reset);
  if (!value) return;
  // The exact float comparison is enough because an untouched value comes back unchanged. A field
  // dragged from 16 and finished at 16 again leaves no undo step with when_different, but does
  // leave one with always.
  if (push == Push::when_different && *value == current) return;
  push_profile_edit(context, command, [&](DeviceProfile& next) { field(next) = *value; });
}

// Clamps before the cast, so a large unsigned value cannot turn negative: 70000 is offered to the
// widget as 65535, and 1200 stays 1200.
std::int32_t field_value(std::uint32_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(value, static_cast<std::uint32_t>(kFieldMax)));
}

// An integer field of 0..65535: the committed value, on the frame it is committed.
std::optional<std::int32_t> integer_field(const char* label, std::uint32_t current) {
  return ui::input_int_commit(label, field_value(current), 1, 100, 0, kFieldMax);
}

// The numbers follow MeasurementPrinciple's underlying values, as the picker casts both ways. 0
// has no case of its own and shares the default text with values outside 1..3.
const char* principle_name(std::int32_t principle) {
  switch (principle) {
    case 1:
      return "AMCW";
    case 2:
      return "TDC";
    case 3:
      return "ADC";
    default:
      return "Auto / Generic";
  }
}

// The motor block edits a local copy of the profile, and that copy is stored only when its
// scan_rpm differs afterwards.
void draw_motor_section(SimulationPanelContext& context, MotorPlotWindowState& plot_window) {
  if (!ui::section_header("\xEF\x81\x8E", "Motor", true)) return;
  // The pipeline's motor exists as long as the pipeline does.
  DeviceProfile copy = context.profiles.profile();
  // Has to be read before the motor block runs, because that block is given the copy to change.
  const std::uint16_t before = copy.timing.scan_rpm;
  draw_motor_control(context.value_drags, context.pipeline.pipeline().motor(), copy);
  // The set point takes effect at once, without an undo step.
  if (copy.timing.scan_rpm != before) (void)context.profiles.set_profile(std::move(copy));
  ImGui::Spacing();
  const char* toggle =
      plot_window.open ? "\xEE\x90\xA9  Close PID graph" : "\xEE\x90\xA9  Open PID graph";
  // The button is drawn even when no toggle callback is set; a press then does nothing.
  if (ui::button_fitted(toggle) && plot_window.toggle) plot_window.toggle();
}

// Lists the library's models and switches to the picked one. The choice is only noted while the
// popup is open and carried out after EndCombo, so the early returns cannot leave ImGui's Begin
// and End calls unbalanced.
void draw_profile_picker(SimulationPanelContext& context, const DeviceProfile& profile) {
  const auto& library = context.profiles.library();
  const std::vector<std::string> names = library.listed_model_names();
  std::size_t current = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == profile.identity.model) {
      current = i;
      break;
    }
  }
  // The pointer refers into names, which must therefore outlive the combo and stay unmodified
  // until it is drawn. The empty case is tested first because names[0] would not exist.
  const char* preview = names.empty() ? "<unknown>" : names[current].c_str();
  ui::label_beside_field("Profile", ui::combo_width(preview));
  std::optional<std::size_t> chosen;
  if (ImGui::BeginCombo("##profile_picker", preview)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool selected = i == current;
      // The row index goes into the ImGui ID, so two models listed under the same name remain
      // separate items.
      ImGui::PushID(static_cast<int>(i));
      // Clicking the row that is already current is not a choice, so it neither reloads the
      // profile nor adds an undo step.
      if (ImGui::Selectable(names[i].c_str(), selected) && !selected) chosen = i;
      ImGui::PopID();
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (!chosen) return;
  // A profile that no longer loads leaves the active one in place.
  auto found = library.find(names[*chosen]);
  if (!found.ok()) return;
  // The loaded profile replaces the active one entirely, so it is moved in as it is rather than
  // merged through push_profile_edit.
  commit_profile_switch(context.profiles, context.document, std::move(found).value());
}

// Picks the principle by its number: the enum value is turned into an index, compared with the
// rows, and the chosen index is cast back inside the edit.
void draw_measurement_picker(SimulationPanelContext& context, const DeviceProfile& profile) {
  const auto current = static_cast<std::int32_t>(profile.measurement.principle);
  ui::label_beside_field("Measurement", ui::combo_width(principle_name(current)));
  std::optional<std::int32_t> chosen;
  if (ImGui::BeginCombo("##measurement_principle", principle_name(current))) {
    // The four rows are the values 0 to 3 that principle_name tells apart. Their texts differ, so
    // they need no pushed ID.
    for (std::int32_t i = 0; i < 4; ++i) {
      const bool selected = i == current;
      if (ImGui::Selectable(principle_name(i), selected) && !selected) chosen = i;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (!chosen) return;
  push_profile_edit(context, "Set measurement principle", [&](DeviceProfile& next) {
    next.measurement.principle = static_cast<MeasurementPrinciple>(*chosen);
  });
}

// Edits both ends of the step range as one command and then shows the resulting count.
void draw_step_fields(SimulationPanelContext& context, const DeviceProfile& profile) {
  const auto first = integer_field("First step", profile.geometry.first_step);
  const auto last = integer_field("Last step", profile.geometry.last_step);
  // Usually only one field commits in a frame, and the other end is then filled in from the
  // profile. With a range of 10 to 20, committing 12 as the first step gives 12 and 20.
  if (first || last) {
    const auto new_first =
        static_cast<std::uint16_t>(first.value_or(field_value(profile.geometry.first_step)));
    const auto new_last =
        static_cast<std::uint16_t>(last.value_or(field_value(profile.geometry.last_step)));
    // Committing the number that is already stored changes neither end, so no undo step is made.
    if (new_first != profile.geometry.first_step || new_last != profile.geometry.last_step) {
      push_profile_edit(context, "Set step range", [&](DeviceProfile& next) {
        next.geometry.first_step = new_first;
        next.geometry.last_step = new_last;
      });
    }
  }
  // Fetched again because the edit above may just have replaced the profile; the count then
  // matches the new range in the same frame.
  const DeviceProfile& shown = context.profiles.profile();
  const std::uint32_t a = shown.geometry.first_step;
  const std::uint32_t b = shown.geometry.last_step;
  ImGui::TextDisabled("Steps:");
  ImGui::SameLine();
  // Both ends belong to the range, so 10 to 20 counts 11 steps. A last step below the first prints
  // 0, where the unsigned subtraction would wrap to a huge number.
  ImGui::Text("%u", b < a ? 0U : b - a + 1U);
}

// All three fields are drawn before anything is decided, so a commit in one never keeps the others
// from appearing in that frame.
void draw_range_fields(SimulationPanelContext& context, const DeviceProfile& profile) {
  const auto min_mm = integer_field("Min range (mm)", profile.range.min_mm);
  const auto max_mm = integer_field("Max range (mm)", profile.range.max_mm);
  const auto detection = integer_field("Detection max (mm)", profile.range.detection_max_mm);
  if (!min_mm && !max_mm && !detection) return;
  // Every finished edit is a step, also one that leaves the three values as they were.
  const auto next_min =
      static_cast<std::uint32_t>(min_mm.value_or(field_value(profile.range.min_mm)));
  const auto next_max =
      static_cast<std::uint32_t>(max_mm.value_or(field_value(profile.range.max_mm)));
  const auto next_detection =
      static_cast<std::uint32_t>(detection.value_or(field_value(profile.range.detection_max_mm)));
  // The three limits are written in one edit, so a single undo brings them back together.
  push_profile_edit(context, "Set range", [&](DeviceProfile& next) {
    next.range.min_mm = next_min;
    next.range.max_mm = next_max;
    next.range.detection_max_mm = next_detection;
  });
}

// Shows the identity and noise figures as read-only rows, followed by the editable fields. Rows
// with an empty text or a figure that is not positive are left out instead of being shown blank.
void draw_sensor_section(SimulationPanelContext& context) {
  if (!ui::section_header("\xEE\xA7\xBE", "Sensor", true)) return;
  const DeviceProfile& profile = context.profiles.profile();
  draw_profile_picker(context, profile);
  if (!profile.identity.vendor.empty()) {
    ui::label_value_row("Vendor", "%s", profile.identity.vendor.c_str());
  }
  if (!profile.identity.firmware.empty()) {
    ui::label_value_row("Firmware", "%s", profile.identity.firmware.c_str());
  }
  if (!profile.identity.protocol.empty()) {
    ui::label_value_row("Protocol", "%s", profile.identity.protocol.c_str());
  }
  // This figure and the next are only displayed here; their drags are in the Physics section.
  if (profile.noise.accuracy_max_mm > 0.0F) {
    ui::label_value_row("Accuracy", "+/- %.0f mm",
                        static_cast<double>(profile.noise.accuracy_max_mm));
  }
  if (profile.noise.repeatability_max_mm > 0.0F) {
    ui::label_value_row("Repeatability", "Std < %.0f mm",
                        static_cast<double>(profile.noise.repeatability_max_mm));
  }
  ImGui::Spacing();
  draw_measurement_picker(context, profile);
  ImGui::Spacing();
  profile_float_drag(
      context, profile, "Angular resolution (\xC2\xB0)",
      [](auto& d) -> auto& { return d.geometry.angular_resolution_deg; }, 0.0F, 10.0F, "%.4f", 0.0F,
      "Set angular resolution", Push::when_different);
  draw_step_fields(context, profile);
  ImGui::Spacing();
  draw_range_fields(context, profile);
  ImGui::Spacing();
  // This is the same scan_rpm that the motor block sets, but a commit here goes through a swap and
  // can be undone. The field's range makes the cast to 16 bits lossless.
  if (const auto rpm = integer_field("Scan RPM", profile.timing.scan_rpm)) {
    if (*rpm != profile.timing.scan_rpm) {
      push_profile_edit(context, "Set scan RPM", [&](DeviceProfile& next) {
        next.timing.scan_rpm = static_cast<std::uint16_t>(*rpm);
      });
    }
  }
  ImGui::Spacing();
  // The checkbox flips this local, and the edit then copies it into the new profile; the active
  // profile itself is not modified by the widget.
  bool intensity = profile.capabilities.intensity;
  if (ui::outlined_checkbox("Intensity", &intensity)) {
    push_profile_edit(context, "Toggle intensity",
                      [&](DeviceProfile& next) { next.capabilities.intensity = intensity; });
  }
  bool multiecho = profile.capabilities.multiecho;
  if (ui::outlined_checkbox("Multi-echo", &multiecho)) {
    push_profile_edit(context, "Toggle multi-echo",
                      [&](DeviceProfile& next) { next.capabilities.multiecho = multiecho; });
  }
  ImGui::Spacing();
  ui::text_wrapped_disabled("Beam opening (1/e\xC2\xB2, mrad)");
  // The two axes are separate fields with their own limits and reset values: 16 for the fast axis,
  // 3 for the slow one.
  profile_float_drag(
      context, profile, "Fast axis (mrad)",
      [](auto& d) -> auto& { return d.beam.fast_divergence_mrad; }, 0.0F, 200.0F, "%.2f", 16.0F,
      "Set fast-axis divergence", Push::when_different);
  profile_float_drag(
      context, profile, "Slow axis (mrad)",
      [](auto& d) -> auto& { return d.beam.slow_divergence_mrad; }, 0.0F, 100.0F, "%.2f", 3.0F,
      "Set slow-axis divergence", Push::when_different);
}

// Holds the noise, multipath, crosstalk and AMCW parameters. Its float drags use Push::always, so
// finishing one is an undo step even at the old value; the bounce count alone is compared first.
void draw_physics_section(SimulationPanelContext& context) {
  if (!ui::section_header("\xEE\x90\xA9", "Physics", true)) return;
  const DeviceProfile& profile = context.profiles.profile();
  ImGui::TextDisabled("Noise");
  profile_float_drag(
      context, profile, "Accuracy +/- (mm)",
      [](auto& d) -> auto& { return d.noise.accuracy_max_mm; }, 0.0F, 200.0F, "%.0f", 40.0F,
      "Set accuracy", Push::always);
  profile_float_drag(
      context, profile, "Repeatability Std < (mm)",
      [](auto& d) -> auto& { return d.noise.repeatability_max_mm; }, 0.0F, 100.0F, "%.0f", 30.0F,
      "Set repeatability", Push::always);
  profile_float_drag(
      context, profile, "Grazing cos threshold",
      [](auto& d) -> auto& { return d.noise.grazing_cos_threshold; }, 0.0F, 1.0F, "%.2f", 0.0F,
      "Set grazing threshold", Push::always);

  ImGui::Spacing();
  ImGui::TextDisabled("Multipath");
  bool multipath = profile.multipath.enabled;
  // ImGui hides what follows the two hash signs but keeps it in the ID, which separates this box
  // from the crosstalk box with the same visible text.
  if (ui::outlined_checkbox("Enabled##mp", &multipath)) {
    push_profile_edit(context, "Toggle multipath",
                      [&](DeviceProfile& next) { next.multipath.enabled = multipath; });
  }
  profile_float_drag(
      context, profile, "Reflectivity threshold",
      [](auto& d) -> auto& { return d.multipath.reflectivity_threshold; }, 0.0F, 1.0F, "%.2f", 0.7F,
      "Set reflectivity threshold", Push::always);
  // The count is an integer edited through the float drag, hence the step of 1 and a format
  // without decimals.
  const auto bounces = finished_drag(context.value_drags, "Max bounces",
                                     static_cast<float>(profile.multipath.max_bounces), 0.0F, 8.0F,
                                     1.0F, "%.0f", 1.0F);
  if (bounces) {
    // Rounds to the nearest count and compares as integers: from 1, a finished value of 1.3
    // becomes 1 and pushes nothing, while 2.6 becomes 3 and is stored.
    const auto rounded = static_cast<std::int32_t>(std::lround(*bounces));
    if (rounded != profile.multipath.max_bounces) {
      push_profile_edit(context, "Set max bounces",
                        [&](DeviceProfile& next) { next.multipath.max_bounces = rounded; });
    }
  }

  ImGui::Spacing();
  ImGui::TextDisabled("Crosstalk");
  bool crosstalk = profile.crosstalk.enabled;
  if (ui::outlined_checkbox("Enabled##xt", &crosstalk)) {
    push_profile_edit(context, "Toggle crosstalk",
                      [&](DeviceProfile& next) { next.crosstalk.enabled = crosstalk; });
  }
  profile_float_drag(
      context, profile, "Angular tolerance (\xC2\xB0)",
      [](auto& d) -> auto& { return d.crosstalk.angular_tolerance_deg; }, 0.0F, 30.0F, "%.2f", 2.0F,
      "Set crosstalk tolerance", Push::always);

  ImGui::Spacing();
  ImGui::TextDisabled("AMCW");
  // The lower limit of 0.1 keeps this drag from reaching a frequency of zero.
  profile_float_drag(
      context, profile, "Modulation (MHz)",
      [](auto& d) -> auto& { return d.amcw.modulation_freq_mhz; }, 0.1F, 100.0F, "%.1f", 5.0F,
      "Set modulation", Push::always);
  profile_float_drag(
      context, profile, "Min return intensity",
      [](auto& d) -> auto& { return d.amcw.min_return_intensity; }, 0.0F, 100.0F, "%.1f", 1.0F,
      "Set min return intensity", Push::always);
}

}  // namespace

// Draws the three sections in order. Sensor and Physics fetch the profile only after the motor
// block has run, so they read whatever set point it has just stored.
void draw_sensor_inspector(SimulationPanelContext& context, MotorPlotWindowState& plot_window) {
  // The fields take the pane's whole width: a narrow pane has no room to leave beside them.
  ImGui::PushItemWidth(-FLT_MIN);
  draw_motor_section(context, plot_window);
  ImGui::Spacing();
  draw_sensor_section(context);
  ImGui::Spacing();
  draw_physics_section(context);
  // Balances the push above. The sections return early only from their own functions when
  // collapsed, so this line is still reached.
  ImGui::PopItemWidth();
}

}  // namespace kv::editor
