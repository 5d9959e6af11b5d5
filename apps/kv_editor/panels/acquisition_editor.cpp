/*
 * Draws the controls for how the sensor measures: echo and data mode, the I/O variant, and the
 * window of steps. The mode inputs work on a copy of the current mode and hand each change to
 * store_mode, which updates the view model and, while streaming, the gateway as well. The window
 * inputs edit the view model directly, and the gateway hears of them only when Apply is pressed.
 * Layout helpers measure the labels first, so that all segment rows share one arrangement.
 */
#include "panels/acquisition_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "panels/connection_panel_adapters.h"
#include "view_models/connection_view_model.h"
#include "widgets/editor_widgets.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

namespace si = panel_adapters;

// Bits of the commands that can serve each choice (GD bit 0 .. MG bit 11).
constexpr std::uint16_t kSingleEchoCommands = 0x0F33;    // GD GE MD ME GF GG MF MG
// The exact complement of the single-echo set within the twelve bits: 0x0F33 + 0x00CC = 0x0FFF.
// Each command is thus in one of the two, never in both.
constexpr std::uint16_t kMultiEchoCommands = 0x00CC;     // HD HE ND NE
// The even bits; the intensity set below takes the odd ones. The order of the commands alternates
// between the two, so a new command has to be added to one echo set and one data set.
constexpr std::uint16_t kDistanceOnlyCommands = 0x0555;  // GD HD MD ND GF MF
constexpr std::uint16_t kIntensityCommands = 0x0AAA;     // GE HE ME NE GG MG

std::string unsupported_message(const char* what) {
  return std::string("Sensor returned 0E for every ") + what +
         " mode \xE2\x80\x94 not supported by this firmware.";
}

// One of a row's two segment buttons.
bool segment_button_(const char* option, bool selected, bool disabled, const char* group,
                     const char* suffix, float width) {
  // Builds a label such as "Distance##data_a", where the part after ## is a hidden id. Group and
  // suffix keep the ids of the rows apart. A longer text would be cut at the end, and so lose its
  // id first.
  char label[96];
  std::snprintf(label, sizeof label, "%.*s##%s_%s", static_cast<int>(std::strlen(option)), option,
                group, suffix);
  // A selected button takes the accent colours for its face, hover and text. The four pushes are
  // undone by the count of four further down.
  ImGui::PushStyleColor(ImGuiCol_Button,
                        ui::palette_color_to_float(selected ? ui::active_palette->accent
                                                            : ui::active_palette->surface_raised));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        ui::palette_color_to_float(selected ? ui::active_palette->accent_hover
                                                            : ui::active_palette->surface_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                        ui::palette_color_to_float(ui::active_palette->accent_hover));
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ui::palette_color_to_float(selected ? ui::active_palette->on_accent
                                                            : ui::active_palette->text_muted));
  if (disabled) ImGui::BeginDisabled();
  // ImGui reports no press for a disabled button, so callers need no check of their own.
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0F));
  if (disabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  return pressed;
}

void tooltip_when_rested(const char* text) {
  // Refers to the item drawn last, so the call has to follow its button or text directly.
  if (si::hovered_for_tooltip()) ImGui::SetTooltip("%s", text);
}

// Where a row's two segment buttons go: beside the label at the column while both labels fit
// at half the room left of it; else on the line below the label, side by side; else one under
// the other. One choice for all the rows, so that they stay aligned.
struct SegmentLayout {
  // Measured from the left edge of the window, as SameLine expects it.
  float column = 0.0F;
  bool below = false;
  // Has a meaning only together with below; beside the label the buttons are never stacked.
  bool stacked = false;
};

SegmentLayout segment_layout(float column, std::initializer_list<const char*> options) {
  float widest = 0.0F;
  // The widest option of all rows decides, because one layout serves them all.
  for (const char* option : options) widest = std::max(widest, ui::button_width(option));
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  SegmentLayout layout;
  layout.column = column;
  // With the right edge at 400, the column at 100 and a spacing of 8, each button gets (400 - 100
  // - 8) / 2 = 146. Options up to that width stay beside the label.
  if ((ImGui::GetContentRegionMax().x - column - spacing) / 2.0F >= widest) return layout;
  layout.below = true;
  // Below the label the whole pane width counts instead of the part right of the column. If 392 is
  // free, each button gets 192, and a wider option puts them one under the other.
  layout.stacked = (ImGui::GetContentRegionAvail().x - spacing) / 2.0F < widest;
  return layout;
}

// The label, then the column; returns each button's width.
float begin_segment_row(const char* label, const SegmentLayout& layout) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", label);
  // Without this call the cursor is already on the line below the label, which is what the other
  // two arrangements need.
  if (!layout.below) ImGui::SameLine(layout.column);
  const float available = ImGui::GetContentRegionAvail().x;
  // The floor of 48 keeps the width positive in a very narrow pane, where the buttons then run
  // past the edge.
  if (layout.stacked) return std::max(48.0F, available);
  return std::max(48.0F, (available - ImGui::GetStyle().ItemSpacing.x) / 2.0F);
}

// Between a row's two buttons.
void next_segment(const SegmentLayout& layout) {
  if (!layout.stacked) ImGui::SameLine();
}

// The label column of a form drawn at the cursor: the control starts past the widest label
// (capped as the shared rule caps it) and the gap the labelled row keeps, counted from where
// the label starts. The column alone, counted from the pane's edge, would put the control over
// the widest label and cut it.
float form_column(std::initializer_list<const char*> labels) {
  const float column =
      si::label_column_width(labels, ImGui::GetContentRegionAvail().x, 60.0F, 0.4F);
  return ImGui::GetCursorPosX() + column + ImGui::GetStyle().ItemInnerSpacing.x;
}

// The view model takes the mode in any case, so the controls show it on the next frame. The
// gateway is told only while streaming.
void store_mode(ConnectionViewModel& vm, kv::devices::GatewayScanMode mode, bool streaming) {
  vm.mode = mode;
  if (streaming) vm.gateway().set_mode(mode);
}

// Describes one row of the window form. The pointer to member lets a single loop edit all the
// fields of the scan window.
struct WindowField {
  const char* label;
  // Starts with ## so that ImGui shows no label of its own beside the one the row draws.
  const char* id;
  std::int32_t kv::devices::GatewayScanWindow::*value;
  // The only limit applied while typing; the upper bounds named in the tooltips are not enforced
  // by this form.
  std::int32_t minimum;
  const char* tooltip;
};

constexpr WindowField kWindowFields[] = {
    {"Start step", "##scan_start_step", &kv::devices::GatewayScanWindow::start_step, 0,
     "ZEVA start_step (0..N) \xE2\x80\x94 first step the sensor transmits. Clamped to the "
     "sensor's reported AMIN at apply time."},
    {"End step", "##scan_end_step", &kv::devices::GatewayScanWindow::end_step, 0,
     "ZEVA end_step (start_step..N) \xE2\x80\x94 last step the sensor transmits. Clamped to the "
     "sensor's reported AMAX at apply time."},
    {"Grouping", "##scan_cluster", &kv::devices::GatewayScanWindow::cluster, 1,
     "ZEVA cluster_count (1..99) \xE2\x80\x94 beams averaged per returned step. 1 = no grouping; "
     "4 returns ~1/4 as many readings per scan."},
    {"Scan skip", "##scan_skip", &kv::devices::GatewayScanWindow::skip, 0,
     "ZEVA scan_interval (0..9) \xE2\x80\x94 scans omitted between reports. 0 = every scan; 2 "
     "yields ~1/3 the frame rate."},
};

}  // namespace

UnsupportedAcquisition unsupported_acquisition(std::uint16_t mask) {
  // A zero mask returns the default value here, because the tests below would flag all four
  // choices as unsupported.
  if (mask == 0) return {};
  // A choice is unsupported when none of its commands is in the mask. A mask of 0x0033 (GD GE MD
  // ME) has no bit in common with 0x00CC, so multi-echo alone is flagged.
  return {(mask & kSingleEchoCommands) == 0, (mask & kMultiEchoCommands) == 0,
          (mask & kDistanceOnlyCommands) == 0, (mask & kIntensityCommands) == 0};
}

void draw_acquisition_mode_inputs(kv::devices::GatewayScanMode mode, std::uint16_t supported_mask,
                                  ConnectionViewModel& vm, bool streaming) {
  const auto unsupported = unsupported_acquisition(supported_mask);
  // Taken from the mode passed in, so the rows below keep showing the old state until the next
  // frame even if the box was just ticked.
  const bool io_on = mode.with_io != 0;

  bool io = io_on;
  if (si::outlined_checkbox("I/O acquisition mode", &io)) {
    auto next = mode;
    // While streaming, each change also asks for continuous mode, here and in the echo and data
    // rows.
    if (streaming) next.continuous = 1;
    // The I/O commands exist for a single echo only, so ticking the box drops multi-echo. Clearing
    // the box does not bring it back.
    if (io) next.multi_echo = 0;
    next.with_io = io ? 1 : 0;
    store_mode(vm, next, streaming);
  }
  // Beside the box while it fits, wrapped to the pane below it otherwise.
  const char* io_hint = "(GF/GG/MF/MG; locks Echo to Single)";
  (void)ui::same_line_if_fits(ImGui::CalcTextSize(io_hint).x);
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextDisabled("%s", io_hint);
  ImGui::PopTextWrapPos();
  tooltip_when_rested(
      "Streams IO measurement variants instead of plain MD/ME. Requires firmware that exposes "
      "the 18-bit input + output data line (MWR/MPQ/MSR-C).");

  // Measured with the options of all three rows, so a long label in one row moves the buttons of
  // the others too.
  const SegmentLayout layout = segment_layout(
      form_column({"Trigger", "Echo", "Data"}),
      {"Handshake", "Continuous", "Single echo", "Multi-echo", "Distance", "Distance + I"});

  // Only the continuous trigger is offered; neither button changes anything.
  float width = begin_segment_row("Trigger", layout);
  (void)segment_button_("Handshake", false, true, "trigger", "a", width);
  tooltip_when_rested(
      "Continuous trigger only at the moment. Handshake (GD / HD) needs a BM-then-reissue loop "
      "in kv_devices that's on the roadmap.");
  next_segment(layout);
  (void)segment_button_("Continuous", true, false, "trigger", "b", width);

  const bool multi = mode.multi_echo != 0;
  width = begin_segment_row("Echo", layout);
  // I/O mode locks the whole row, the selected button included. The matching EndDisabled depends
  // on the same io_on, which does not change in between.
  if (io_on) ImGui::BeginDisabled();
  bool echo_pressed = false;
  const bool single_disabled = unsupported.single_echo;
  // A press on the choice already in force is dropped, so it sends nothing to the gateway.
  if (segment_button_("Single echo", !multi, single_disabled, "echo", "a", width) && multi) {
    echo_pressed = true;
  }
  if (single_disabled) tooltip_when_rested(unsupported_message("single-echo").c_str());
  next_segment(layout);
  const bool multi_disabled = unsupported.multi_echo || io_on;
  if (segment_button_("Multi-echo", multi, multi_disabled, "echo", "b", width) && !multi) {
    echo_pressed = true;
  }
  if (multi_disabled) {
    const std::string tip =
        unsupported.multi_echo
            ? unsupported_message("multi-echo")
            : std::string("Locked to Single \xE2\x80\x94 ZEVA has no multi-echo I/O variant.");
    tooltip_when_rested(tip.c_str());
  }
  if (io_on) ImGui::EndDisabled();
  if (echo_pressed) {
    auto next = mode;
    // Only the button that is not selected gets this far, so flipping the value selects the one
    // pressed.
    next.multi_echo = (multi || io_on) ? 0 : 1;
    if (streaming) next.continuous = 1;
    store_mode(vm, next, streaming);
  }

  const bool intensity = mode.intensity != 0;
  width = begin_segment_row("Data", layout);
  bool data_pressed = false;
  if (segment_button_("Distance", !intensity, unsupported.distance_only, "data", "a", width) &&
      intensity) {
    data_pressed = true;
  }
  // Unlike the echo row, this one explains its buttons even when they can be used.
  tooltip_when_rested((unsupported.distance_only ? unsupported_message("distance-only")
                                                 : std::string("Distance only"))
                          .c_str());
  next_segment(layout);
  if (segment_button_("Distance + I", intensity, unsupported.with_intensity, "data", "b", width) &&
      !intensity) {
    data_pressed = true;
  }
  tooltip_when_rested((unsupported.with_intensity ? unsupported_message("distance+intensity")
                                                  : std::string("Distance + intensity"))
                          .c_str());
  if (data_pressed) {
    auto next = mode;
    next.intensity = intensity ? 0 : 1;
    // Keeps the I/O rule when the mode passed in has both flags set.
    if (io_on) next.multi_echo = 0;
    if (streaming) next.continuous = 1;
    store_mode(vm, next, streaming);
  }
}

void draw_acquisition_window_inputs(ConnectionViewModel& vm, bool with_apply_button) {
  const float column = form_column({"Start step", "End step", "Grouping", "Scan skip"});
  for (const auto& field : kWindowFields) {
    si::labelled_row(field.label, column, [&] {
      // Refers straight to the view model's window, so an edit counts as pending at once and needs
      // no copying back.
      std::int32_t& value = vm.window.*field.value;
      int edited = value;
      ImGui::SetNextItemWidth(96.0F);
      // Steps of zero leave out the plus and minus buttons.
      if (ImGui::InputInt(field.id, &edited, 0, 0)) {
        // Raises a value that is too low while it is typed: 0 or -3 under Grouping becomes 1.
        value = std::max<std::int32_t>(edited, field.minimum);
        // Set on real edits only, never by drawing, which tells the user's values apart from
        // others written to the window.
        vm.window_user_edited = true;
      }
      if (si::hovered_for_tooltip()) ImGui::SetTooltip("%s", field.tooltip);
    });
  }

  const auto& window = vm.window;
  // An end step of zero is exempt: 100 to 0 passes, while 500 to 400 is an error. Equal steps are
  // allowed and select a single step.
  const bool range_error = window.end_step > 0 && window.start_step > window.end_step;
  if (range_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->danger));
    ImGui::TextWrapped("Start step is past end step \xE2\x80\x94 fix the range before applying.");
    ImGui::PopStyleColor();
  }
  if (!with_apply_button) return;

  const bool pending = !(window == vm.applied_window);
  // Computed before the button and used again after it, so the disabled block stays balanced and a
  // press counts only under the same condition.
  const bool disabled = !pending || range_error;
  if (disabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button("\xEE\xA1\xAC  Apply");
  if (disabled) ImGui::EndDisabled();
  // A disabled item reports no hovering unless asked to, and this tip is shown just when the
  // button is disabled. A range error needs none, as its warning already stands above.
  if (!pending && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("No pending changes.");
  }
  if (pressed && !disabled) {
    // Marks the window as applied when it is handed over, so Apply is disabled from the next frame
    // until another edit. In contrast to the mode, it is sent whether or not the sensor is
    // streaming.
    vm.applied_window = window;
    vm.gateway().set_scan_window(window);
  }
}

}  // namespace kv::editor
