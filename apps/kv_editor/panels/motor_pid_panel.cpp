/*
 * Draws the motor's controls and its history plot from locked snapshots of the motor model. The
 * set point travels in a loop: a drag writes it to the profile, and draw_motor_control pushes the
 * profile's value to the motor at the start of each call. Gains skip the profile and go straight
 * to the motor. While the motor is observed the push is left out and the controls are disabled.
 */
#include "panels/motor_pid_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "panels/panel_readouts.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/line_plot.h"
#include "widgets/value_drag.h"

namespace kv::editor {

namespace {

constexpr float kKickRpm = 150.0F;
constexpr float kMaxSetpointDragRpm = 2400.0F;

ImU32 palette_color(std::uint32_t rgb) { return ImGui::GetColorU32(ui::color_from_rgb(rgb, 1.0F)); }

}  // namespace

MotorHistorySnapshot snapshot_motor_history(const kv::simulation::MotorModel& motor) {
  using kv::simulation::kMotorHistorySize;
  // One locked copy, so every sample is whole and the four rings agree.
  const kv::simulation::MotorState state = motor.snapshot();
  // history_count may exceed the ring's size, so it is capped to the samples that are still
  // stored.
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(state.history_count, kMotorHistorySize));
  // In a full ring the write position holds the oldest sample, the next to be overwritten. With a
  // ring of 4 and a head of 6, start is 2 and the slots are read as 2, 3, 0, 1.
  const std::size_t start =
      n >= kMotorHistorySize ? static_cast<std::size_t>(state.history_head % kMotorHistorySize) : 0;
  MotorHistorySnapshot out;
  // The order must match the first index of state.history: time, set point, measured, output.
  std::vector<float>* rings[] = {&out.time, &out.setpoint, &out.measured, &out.output};
  for (std::size_t r = 0; r < 4; ++r) {
    rings[r]->reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      rings[r]->push_back(state.history[r][(start + k) % kMotorHistorySize]);
    }
  }
  return out;
}

void draw_motor_control(ValueDragContext& drags, kv::simulation::MotorModel& motor,
                        kv::devices::DeviceProfile& profile) {
  const bool observed = motor.observed();
  // Pushed before the snapshot below, so that the read-outs follow this frame's set point and not
  // the last one.
  if (!observed) motor.set_setpoint_rpm(static_cast<float>(profile.timing.scan_rpm));
  const kv::simulation::MotorState state = motor.snapshot();

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("\xEF\x81\x8E");
  ImGui::SameLine(0.0F, 6.0F);
  ImGui::TextUnformatted("Motor control");
  if (observed) {
    ui::text_after_colored(ui::color_from_rgb(ui::active_palette->mode_replay, 1.0F),
                           "  (Observed \xE2\x80\x94 replay)");
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  ui::label_value_row("Setpoint", "%6.1f RPM", static_cast<double>(state.setpoint_rpm));
  ui::label_value_row("Measured", "%6.1f RPM", static_cast<double>(state.rpm));
  if (!observed) {
    // Positive when the rotor is too slow: 600 set and 590 measured show +10.0 RPM.
    ui::label_value_row("Error", "%+6.1f RPM", static_cast<double>(state.setpoint_rpm - state.rpm));
    ui::label_value_row("Output", "%+6.1f %%", static_cast<double>(state.output));
  }
  ImGui::Spacing();

  ImGui::BeginDisabled(observed);
  if (ui::section_header("\xEE\x90\xA9", "PID gains", true)) {
    // The bars leave 80 px free when the pane is wide; a narrow pane gives them its whole width
    // so the longest label and the largest set point both show.
    const float avail = ImGui::GetContentRegionAvail().x;
    const float needed = value_drag_min_width("Setpoint (RPM)", "2400");
    // With 180 px needed, a 300 px pane gives bars of 220, a 200 px pane gives 180, and a 150 px
    // pane gives its full 150.
    ImGui::PushItemWidth(std::min(avail, std::max(avail - 80.0F, needed)));
    float kp = state.kp;
    float ki = state.ki;
    float kd = state.kd;
    // The drag reports only at release, but the running controller follows it while held:
    // whatever differs from what was read this frame goes back at once.
    (void)render_value_drag(drags, "Kp", &kp, 0.0F, 5.0F, 0.0F, "%.3f", 0.35F);
    (void)render_value_drag(drags, "Ki", &ki, 0.0F, 5.0F, 0.0F, "%.3f", 0.4F);
    (void)render_value_drag(drags, "Kd", &kd, 0.0F, 1.0F, 0.0F, "%.3f", 0.015F);
    // The three gains are sent together, so a change to one resends the other two as the snapshot
    // had them.
    if (kp != state.kp || ki != state.ki || kd != state.kd) motor.set_gains(kp, ki, kd);
    ImGui::Spacing();
    float setpoint = static_cast<float>(profile.timing.scan_rpm);
    if (render_value_drag(drags, "Setpoint (RPM)", &setpoint, 0.0F, kMaxSetpointDragRpm, 1.0F,
                          "%.0f", 0.0F)) {
      // Rounded and clamped before the cast, because converting a float outside the 16-bit range
      // is undefined. A drag to 1499.6 stores 1500.
      const float rounded = std::clamp(std::round(setpoint), 0.0F, 65535.0F);
      const auto rpm = static_cast<std::uint16_t>(rounded);
      if (rpm != profile.timing.scan_rpm) profile.timing.scan_rpm = rpm;
    }
    ImGui::PopItemWidth();
  }
  ImGui::Spacing();
  if (ui::button_fitted("\xEE\x87\xA2  Kick disturbance")) motor.kick(kKickRpm);
  const char* reset_label = "\xEE\xA0\xB6  Reset";
  (void)ui::same_line_if_fits(ui::button_width(reset_label));
  if (ui::button_fitted(reset_label)) motor.reset_controller();
  ImGui::EndDisabled();
}

void draw_motor_plot(const kv::simulation::MotorModel& motor) {
  const MotorHistorySnapshot history = snapshot_motor_history(motor);
  const float available = ImGui::GetContentRegionAvail().y;
  // Above 240 px the plot leaves 16 px free, so 600 gives 584. Below that it keeps 240 even if the
  // window is shorter.
  const float height = available > 240.0F ? available - 16.0F : 240.0F;
  const ui::ThemePalette& palette = *ui::active_palette;

  ui::LinePlotSpec spec;
  spec.x_label = "t (s)";
  spec.y_label = "RPM";
  spec.y2_label = "output %";
  spec.legend = true;
  ui::LinePlotSeries setpoint;
  setpoint.label = "setpoint";
  setpoint.values = history.setpoint;
  setpoint.xs = history.time;
  setpoint.color = palette_color(palette.accent);
  // Copying the first series brings the time samples along, so only what differs is replaced.
  ui::LinePlotSeries measured = setpoint;
  measured.label = "measured";
  measured.values = history.measured;
  measured.color = palette_color(palette.echo_first);
  ui::LinePlotSeries output = setpoint;
  output.label = "output (%)";
  output.values = history.output;
  output.color = palette_color(palette.success);
  // Output is a percentage, so it gets the right-hand axis instead of the RPM scale.
  output.y_axis = ui::PlotAxis::right;
  spec.series = {setpoint, measured, output};
  (void)ui::draw_line_plot("##motor_plot", ImVec2(0.0F, height), spec);
}

}  // namespace kv::editor
