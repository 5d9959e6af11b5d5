/*
 * Shows the state of the live sensor link as text, read-outs and a small plot.
 * draw_live_sensor_summary reads the connection phase and chooses one of three views: the
 * streaming view for a complete connection, the progress view while one is being made or restored,
 * and a hint otherwise. The streaming view colours its figures by link_health and ends with the
 * current scan and the sensor's identity. Values are read from the view model in every frame, and
 * nothing is stored here.
 */
#include "panels/live_sensor_summary.h"

#include <imgui.h>

#include <cstdio>
#include <vector>

#include "kv/devices/gateway_config.h"
#include "panels/connection_diagnostics_view.h"
#include "panels/connection_panel_adapters.h"
#include "view_models/connection_view_model.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"
#include "widgets/editor_widgets.h"
#include "widgets/line_plot.h"

namespace kv::editor {

using kv::devices::GatewayPhase;

namespace {

namespace si = panel_adapters;

void muted_text(const std::string& text) {
  // The text goes through "%s" because it is built at run time, and a percent sign in it would
  // otherwise be read as a format.
  ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text_faint), "%s",
                     text.c_str());
}

// A large read-out: the value in the monospaced font, then its unit. It follows the previous
// item on its line, or starts the next line where the pane is too narrow for it there.
void readout_tile(const char* value, const char* unit, const ImVec4& color, const char* tooltip) {
  ImFont* mono = ui_fonts().mono;
  if (mono != nullptr) ImGui::PushFont(mono);
  // The value is measured in the font it is drawn in, the unit in the default one; measuring both
  // in one font would misjudge whether the tile fits. The 4 px between them is the same as in the
  // SameLine below.
  const float value_width = ImGui::CalcTextSize(value).x;
  if (mono != nullptr) ImGui::PopFont();
  (void)ui::same_line_if_fits(value_width + 4.0F + ImGui::CalcTextSize(unit).x, 12.0F);
  if (mono != nullptr) ImGui::PushFont(mono);
  ImGui::TextColored(color, "%s", value);
  if (mono != nullptr) ImGui::PopFont();
  ImGui::SameLine(0.0F, 4.0F);
  ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text_faint), "%s", unit);
  if (tooltip != nullptr && si::hovered_for_tooltip()) ImGui::SetTooltip("%s", tooltip);
}

void draw_scan_plot(const ConnectionViewModel& vm) {
  const auto* frame = vm.scans().current();
  if (frame == nullptr || frame->result.distances.empty()) return;
  const auto& source = frame->result.distances;
  // The plot is fed floats, so the distances are copied into a vector that lives until the draw
  // call has returned.
  const std::vector<float> distances(source.begin(), source.end());
  ui::LinePlotSpec spec;
  spec.x_label = "step";
  spec.y_label = "mm";
  ui::LinePlotSeries series;
  series.label = "dist";
  series.values = distances;
  series.color = ImGui::GetColorU32(ui::palette_color_to_float(ui::active_palette->echo_first));
  spec.series.push_back(series);
  ui::draw_line_plot("##scan_summary", ImVec2(ImGui::GetContentRegionAvail().x, 100.0F), spec);
}

void draw_identity(const ConnectionViewModel& vm) {
  const auto identity = vm.gateway().identity();
  if (!identity) return;
  ImGui::Spacing();
  si::section_title("Sensor identity");
  if (!identity->product.empty()) si::label_value_text("Product", identity->product);
  if (!identity->firmware.empty()) si::label_value_text("Firmware", identity->firmware);
  if (!identity->serial.empty()) si::label_value_text("Serial", identity->serial);
  // A zero mask leaves the row out, so the "(none)" of scan_capabilities_text shows here just for
  // a mask whose bits all lie beyond the known commands.
  const std::uint16_t mask = vm.gateway().supported_scan_commands();
  if (mask != 0) {
    const float column =
        si::label_column_width({"Modes"}, ImGui::GetContentRegionAvail().x, 60.0F, 0.4F);
    const std::string modes = scan_capabilities_text(mask);
    si::labelled_row("Modes", column, [&] { ImGui::TextUnformatted(modes.c_str()); });
  }
}

void draw_streaming_view(ConnectionViewModel& vm, GatewayPhase p1) {
  const auto& module = vm.gateway().module();
  // One snapshot serves the tiles and the rows below, so the rate and age shown twice in a frame
  // agree.
  const auto stats = module.link_stats();
  const auto age = static_cast<std::uint64_t>(stats.ms_since_last_frame);
  const int health = link_health(p1, age);
  const ImVec4 health_color = si::link_health_color(health);
  si::state_label(health_color, si::connection_phase_name(p1));

  const auto* provider = module.provider();
  const auto frames =
      static_cast<unsigned long long>(provider != nullptr ? provider->scans_received() : 0);
  char value[32];
  // The fixed widths, with the monospaced font, keep the tiles from shifting as digits come and
  // go: 40 frames fill six places as two blanks and "40.0". The buffer can be reused because
  // readout_tile draws the text before it returns.
  std::snprintf(value, sizeof value, "%6.1f", stats.frames_last_second);
  readout_tile(value, "fps", health_color, nullptr);
  std::snprintf(value, sizeof value, "%4llu", static_cast<unsigned long long>(age));
  readout_tile(value, "ms", health_color, nullptr);
  std::snprintf(value, sizeof value, "%7llu", frames);
  readout_tile(value, "fr", health_color, "Frames received this session.");

  muted_text(si::connection_endpoint_summary(vm));

  ImGui::Spacing();
  si::section_title("Live link");
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", stats.frames_last_second);
  si::label_value_text("Frames / sec", text, &health_color);
  std::snprintf(text, sizeof text, "%llu ms", static_cast<unsigned long long>(age));
  si::label_value_text("Last frame age", text, &health_color);
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(stats.interruptions));
  si::label_value_text("Reconnects", text);
  std::snprintf(text, sizeof text, "%u ms", static_cast<unsigned>(stats.handshake_ms));
  si::label_value_text("Handshake", text);

  draw_scan_plot(vm);
  draw_identity(vm);
}

}  // namespace

// Grades the link for its colour: 0 when the phase is not Complete, whatever the age, then 1 to 3
// by the age of the last frame. 199 ms gives 1, 200 ms gives 2, and 2000 ms or more gives 3.
int link_health(GatewayPhase phase, std::uint64_t ms_since_last_frame) {
  if (phase != GatewayPhase::Complete) return 0;
  if (ms_since_last_frame < 200) return 1;
  if (ms_since_last_frame < 2000) return 2;
  return 3;
}

std::string scan_capabilities_text(std::uint16_t mask) {
  std::string text;
  for (std::size_t bit = 0; bit < kv::devices::kScanCommandCount; ++bit) {
    // The shift binds tighter than the &, so this tests the single bit. Bit numbers index the name
    // table: a mask of 5 lists names 0 and 2 with one separator between them. Bits from
    // kScanCommandCount up are ignored.
    if ((mask >> bit & 1U) == 0) continue;
    if (!text.empty()) text += " \xC2\xB7 ";
    text += kv::devices::kScanCommandNames[bit];
  }
  return text.empty() ? "(none)" : text;
}

void draw_connection_progress(ConnectionViewModel& vm, GatewayPhase phase,
                              ui::DisplayDensity density) {
  si::state_label(si::connection_phase_color(phase), si::connection_phase_name(phase));
  muted_text(si::connection_endpoint_summary(vm));
  const auto& module = vm.gateway().module();
  const auto attempts = module.transport_attempts();
  const auto budget = module.transport_attempt_budget();
  // With a budget of 5 the second attempt reads "Attempt 2 / 5"; without a budget it reads
  // "Attempt 2", and before the first attempt the line is left out.
  if (budget > 0) {
    ImGui::TextDisabled("Attempt %d / %d", static_cast<int>(attempts), static_cast<int>(budget));
  } else if (attempts > 0) {
    ImGui::TextDisabled("Attempt %d", static_cast<int>(attempts));
  }
  draw_connection_error(vm, phase, module.status_message(), "inflight");
  if (density == ui::DisplayDensity::advanced) draw_connection_diagnostics(vm, phase);
}

void draw_live_sensor_summary(ConnectionViewModel& vm, ui::DisplayDensity density) {
  const GatewayPhase p1 = vm.gateway().connection_phase();
  const GatewayPhase p2 = vm.gateway().connection_phase();
  if (p2 == GatewayPhase::Complete) {
    draw_streaming_view(vm, p1);
  } else if (p1 == GatewayPhase::Connecting || p1 == GatewayPhase::InHandshake ||
             p1 == GatewayPhase::Interrupted) {
    draw_connection_progress(vm, p1, density);
  } else {
    // TextWrapped takes no colour of its own, so the faint text colour is pushed around it; the
    // hint has to wrap in a narrow pane, which muted_text does not do.
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::TextWrapped(
        "Not connected. Open the Connection panel on the left to bring a Orvane sensor online.");
    ImGui::PopStyleColor();
  }
}

}  // namespace kv::editor
