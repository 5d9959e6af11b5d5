/*
 * Draws the connection pane afresh each frame as one of three faces, chosen by the link phase once
 * the view model has ticked. Endpoint and acquisition inputs edit the view model in place, and the
 * buttons call connect() and cancel() on it. The network address fields instead edit buffers that
 * the caller owns, because ImGui needs text storage that outlasts a frame. Rebooting takes two
 * steps: a button in the streaming face opens a popup by its id, and a modal pass later in the
 * same face draws that popup and passes a confirmation to the gateway.
 */
#include "panels/connection_workspace.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "panels/acquisition_editor.h"
#include "panels/connection_diagnostics_view.h"
#include "panels/connection_panel_adapters.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/accent_button_style.h"
#include "ui/modal_pass.h"
#include "ui/section_header.h"
#include "ui/utf8_cut.h"
#include "view_models/connection_view_model.h"
#include "view_models/proxy_view_model.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

using kv::devices::GatewayPhase;

namespace {

namespace si = panel_adapters;

constexpr const char* kIpFeedback = "  Expected four octets 0..255 like 192.168.0.10.";

// Cuts to 31 bytes on a character boundary, so the copy with its terminator fits the 32-byte
// buffer.
void copy_cut(std::array<char, 32>& out, const std::string& text) {
  const std::string cut = ui::utf8_cut(text, out.size() - 1);
  std::memcpy(out.data(), cut.c_str(), cut.size() + 1);
}

// The text goes through "%s", so a percent sign in it is not read as a format. The colour is
// looked up per call and follows a palette change.
void muted_wrapped(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->text_faint));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void danger_wrapped(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->danger));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Starts a row whose control begins 110 pixels from the row's left edge, whatever the label's
// width. Call it directly before the control, as the full width set at the end applies to the next
// item.
void field_label(const char* label, float& row_x) {
  row_x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine();
  ImGui::SetCursorPosX(row_x + 110.0F);
  ImGui::SetNextItemWidth(-1.0F);
}

// An address field with its feedback line; the octets are filled when the text is valid.
void draw_ipv4_field_(const char* id, const char* label, std::array<char, 32>& buffer,
                      bool show_feedback, std::array<std::uint8_t, 4>& octets, bool& valid) {
  float row_x = 0.0F;
  field_label(label, row_x);
  ImGui::InputText(id, buffer.data(), buffer.size());
  const auto parsed = parse_dotted_ipv4(buffer.data());
  // Refreshed on each draw, whether or not feedback is wanted. The octets keep their previous
  // contents when the text does not parse.
  valid = parsed.has_value();
  if (parsed) octets = *parsed;
  // An empty field is invalid but brings no message, so nothing is flagged before the user has
  // typed.
  if (show_feedback && buffer[0] != '\0' && !valid) danger_wrapped(kIpFeedback);
}

void draw_network_config_(NetworkConfigBuffers& buffers, ConnectionViewModel& vm) {
  // Asks the gateway for the transport of its link, not vm.transport, which holds the choice made
  // in the form.
  const auto status = vm.gateway().status();
  if (status.transport == kv::network::TransportKind::Serial) {
    muted_wrapped(
        "Sensor IP can only be changed on a Network connection. Switch transport to Network and "
        "reconnect to edit.");
    return;
  }
  // Seeds on the first draw and again when the host changes, which replaces typed text. While the
  // host stays the same the user's edits are kept. The comparison uses the whole host, not the
  // shortened copy in the address buffer.
  if (!buffers.seeded || buffers.seeded_host != vm.host) {
    copy_cut(buffers.address, vm.host);
    if (const auto octets = parse_dotted_ipv4(vm.host)) {
      std::snprintf(buffers.gateway.data(), buffers.gateway.size(), "%u.%u.%u.1",
                    static_cast<unsigned>((*octets)[0]), static_cast<unsigned>((*octets)[1]),
                    static_cast<unsigned>((*octets)[2]));
    }
    buffers.seeded_host = vm.host;
    buffers.seeded = true;
  }

  si::section_title("Current");
  si::label_value_text("IP", vm.host);
  si::label_value_text("Netmask", "\xE2\x80\x94");
  si::label_value_text("Gateway", "\xE2\x80\x94");

  ImGui::Spacing();
  si::section_title("New address");
  float row_x = 0.0F;
  field_label("IP", row_x);
  ImGui::InputText("##new_ip", buffers.address.data(), buffers.address.size());
  // Checks the address as typed; like the two fields below, an empty one stays without a message.
  if (buffers.address[0] != '\0' && !parse_dotted_ipv4(buffers.address.data())) {
    danger_wrapped(kIpFeedback);
  }
  std::array<std::uint8_t, 4> octets{};
  bool valid = false;
  draw_ipv4_field_("##new_mask", "Netmask", buffers.netmask, true, octets, valid);
  draw_ipv4_field_("##new_gw", "Gateway", buffers.gateway, true, octets, valid);

  ImGui::Spacing();
  // Writing a new address is not offered from here.
  ImGui::BeginDisabled();
  (void)ImGui::Button("\xEE\xA2\x95  Change IP\xE2\x80\xA6");
  ImGui::EndDisabled();
  muted_wrapped(
      "Sensor must be power-cycled to apply. The editor will try to reconnect to the new IP for "
      "30 s after writing.");
}

// The host is edited in a local copy and the port as an int, and both are written back when ImGui
// reports an edit.
void draw_endpoint_inputs_tcp_(ConnectionViewModel& vm) {
  const float column =
      si::label_column_width({"Host", "Port"}, ImGui::GetContentRegionAvail().x, 60.0F, 0.4F);
  si::labelled_row("Host", column, [&] {
    char host[128];
    // Shows at most 127 bytes. Because the write-back waits for an edit, a longer host remains
    // whole in the view model until the user changes it.
    const std::string shown = ui::utf8_cut(vm.host, sizeof host - 1);
    std::memcpy(host, shown.c_str(), shown.size() + 1);
    if (ImGui::InputText("##conn_host", host, sizeof host))
      vm.host = ui::utf8_cut(host, std::strlen(host));
    if (ui::item_hovered_short_delay()) {
      ImGui::SetTooltip(
          "IP address or hostname of the Orvane sensor.\nEthernet scanners default to "
          "192.168.0.10.");
    }
  });
  si::labelled_row("Port", column, [&] {
    int port = vm.port;
    // Replaces the full width that the row helper has set for its control.
    ImGui::SetNextItemWidth(80.0F);
    if (ImGui::InputInt("##conn_port", &port, 0, 0)) {
      // Clamped before narrowing to 16 bits: 70000 becomes 65535, where a bare cast would wrap to
      // 4464. Zero and negative input become 1.
      vm.port = static_cast<std::uint16_t>(std::clamp(port, 1, 65535));
    }
    if (ui::item_hovered_short_delay()) {
      ImGui::SetTooltip("TCP port for ZEVA 2.0 over Ethernet. Orvane's stock value is 10940.");
    }
  });
}

void draw_endpoint_inputs_serial_(ConnectionViewModel& vm) {
  const float column =
      si::label_column_width({"Port", "Baud"}, ImGui::GetContentRegionAvail().x, 60.0F, 0.4F);
  si::labelled_row("Port", column, [&] {
    // The port is edited in place in the view model, which also supplies the list; the callback
    // has it list the ports again.
    si::draw_serial_port_picker(vm.serial_port, vm, [&] { vm.refresh_serial_ports(); });
  });
  si::labelled_row("Baud", column, [&] {
    si::draw_baud_picker(vm.baud_rate, &vm.serial_baud_auto);
    if (ui::item_hovered_short_delay()) {
      ImGui::SetTooltip(
          "Orvane TNX sensors come up at 115200 by default. Auto probes the standard rates "
          "starting from the last successful one.");
    }
  });
}

// The transport passes through the selector as a plain byte and is cast back, so the selector's
// values must agree with those of TransportKind.
void draw_endpoint_section_(ConnectionViewModel& vm) {
  auto transport = static_cast<std::uint8_t>(vm.transport);
  if (si::draw_transport_selector(transport)) {
    vm.transport = static_cast<kv::network::TransportKind>(transport);
    // Lists the ports at the moment of switching to serial, so the picker below has current
    // entries without a press on refresh.
    if (vm.transport == kv::network::TransportKind::Serial) vm.refresh_serial_ports();
  }
  ImGui::Spacing();
  if (vm.transport == kv::network::TransportKind::Serial) {
    draw_endpoint_inputs_serial_(vm);
  } else {
    draw_endpoint_inputs_tcp_(vm);
  }
}

// One place for the header's arguments, so the section looks and opens alike in the connect form
// and while streaming.
bool acquisition_header(ui::DisplayDensity density) {
  return ui::section_header("\xEE\x90\xA9", "Acquisition", density == ui::DisplayDensity::advanced);
}

void draw_connect_form_(ConnectionViewModel& vm, ui::DisplayDensity density) {
  ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text_faint), "\xEE\x94\x9E");
  ImGui::SameLine();
  ImGui::TextWrapped("%s", "Connect to a Orvane sensor");
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->text_muted));
  ImGui::TextWrapped("Stream live scans from a TNX / MSR / MSF scanner over Ethernet or USB.");
  ImGui::PopStyleColor();

  ImGui::Spacing();
  si::section_title("Endpoint");
  draw_endpoint_section_(vm);

  if (density != ui::DisplayDensity::essential) {
    ImGui::Spacing();
    if (acquisition_header(density)) {
      // With no link there are no supported scan commands to pass, hence the 0; the streaming face
      // passes the gateway's set and true instead.
      draw_acquisition_mode_inputs(vm.mode, 0, vm, false);
      ImGui::Spacing();
      draw_acquisition_window_inputs(vm, false);
    }
  }

  ImGui::Spacing();
  ImGui::Separator();
  // Pushes both colours and style variables; the two pops after the button have to use the
  // matching counts.
  ui::push_accent_button_style();
  if (ui::button_fitted("\xEE\xA2\x95  Connect to Sensor", ImVec2(-1.0F, 0.0F))) vm.connect();
  ImGui::PopStyleColor(ui::kAccentButtonColors);
  ImGui::PopStyleVar(ui::kAccentButtonVars);

  // Phase and error are read after the button, so they include whatever connect() has already
  // changed in this frame.
  const GatewayPhase phase = vm.gateway().connection_phase();
  const std::string error = vm.gateway().module().status_message();
  draw_connection_error(vm, phase, error, "failed");
  if (density == ui::DisplayDensity::advanced) draw_connection_diagnostics(vm, phase);

  ImGui::Spacing();
  ImGui::Separator();
  muted_wrapped("Have a recording? Switch to Replay  \xC2\xB7  Ctrl+2");
}

// Pairs the raw numbers with derived text: the step range with its angle, and the motor speed with
// its scan rate.
void draw_geometry_readouts_(const kv::devices::GatewayGeometry& g) {
  char steps[96];
  std::snprintf(steps, sizeof steps, "%d..%d (%d total)", static_cast<int>(g.start_step),
                static_cast<int>(g.end_step), static_cast<int>(g.total_steps));
  si::label_value_text("Steps", steps);
  ImGui::TextDisabled("  %s", scan_fan_text(g).c_str());
  char rpm[32];
  std::snprintf(rpm, sizeof rpm, "%d", static_cast<int>(g.motor_speed));
  si::label_value_text("Scan RPM", rpm);
  ImGui::TextDisabled("  %s", scan_rate_text(g.motor_speed).c_str());
}

void draw_streaming_face_(NetworkConfigBuffers& buffers, ConnectionViewModel& vm,
                          ui::DisplayDensity density) {
  IGatewayService& gateway = vm.gateway();
  if (density == ui::DisplayDensity::advanced) {
    ImGui::Spacing();
    if (ui::section_header("\xEE\xA1\xB5", "Network config", false))
      draw_network_config_(buffers, vm);
  }
  if (density != ui::DisplayDensity::essential) {
    ImGui::Spacing();
    if (acquisition_header(density)) {
      draw_acquisition_mode_inputs(vm.mode, gateway.supported_scan_commands(), vm, true);
      ImGui::Spacing();
      draw_acquisition_window_inputs(vm, true);
      // Geometry is optional; without it the inputs above are still drawn and the readouts are
      // left out.
      if (const auto g = gateway.geometry()) draw_geometry_readouts_(*g);
    }
  }

  ImGui::Spacing();
  if (ImGui::Button("\xEE\x97\x8D  Disconnect")) vm.cancel();
  if (density == ui::DisplayDensity::advanced) {
    // The pane is narrow at its default width: a button that does not fit goes to the next
    // line instead of being clipped out of reach.
    const char* copy_label = "\xEE\x85\x8D  Copy Diagnostics";
    const char* reboot_label = "\xEE\x97\x95  Reboot\xE2\x80\xA6";
    (void)ui::same_line_if_fits(ui::button_width(copy_label));
    if (ImGui::Button(copy_label)) {
      const std::string text = vm.diagnostics_text();
      // An empty report leaves the clipboard as it was.
      if (!text.empty()) ImGui::SetClipboardText(text.c_str());
    }
    (void)ui::same_line_if_fits(ui::button_width(reboot_label));
    // The phase is read once and stored, so the disable and enable calls around the button stay
    // paired even if the link changes in between.
    const bool can_reboot = gateway.connection_phase() == GatewayPhase::Complete;
    if (!can_reboot) ImGui::BeginDisabled();
    if (ImGui::Button(reboot_label)) ImGui::OpenPopup("##reboot_confirm");
    if (!can_reboot) ImGui::EndDisabled();
  }
  // Stands outside the density check: an open confirmation goes on being drawn after the user
  // picks a simpler density, although its button is gone.
  ui::draw_in_modal_pass([&gateway] {
    if (draw_reboot_confirm()) gateway.reboot_sensor();
  });
  ImGui::Dummy(ImVec2(0.0F, 24.0F));
}

}  // namespace

// Works on step differences: 180..900 of 1440 steps is 720 x 360 / 1440, shown as "~180.0° fan".
// Steps outside the revolution are clamped and a reversed range is swapped, so the angle is never
// negative.
std::string scan_fan_text(const kv::devices::GatewayGeometry& g) {
  // Also guards the code below: from two steps on, the clamp has a valid range and the division a
  // nonzero divisor.
  if (g.total_steps < 2) return "\xE2\x80\x94";
  const int n = g.total_steps - 1;
  int first = std::clamp(g.start_step, 0, n);
  int last = std::clamp(g.end_step, 0, n);
  if (last < first) std::swap(first, last);
  // A step is one revolution's 1/total, so the fan is steps x 360 / total.
  const float degrees =
      static_cast<float>(last - first) * 360.0F / static_cast<float>(g.total_steps);
  char text[48];
  // A full range spans one step less than a turn, 0..1439 of 1440 being 359.75°, and is printed
  // without decimals as 360.
  if (first == 0 && last == n) {
    std::snprintf(text, sizeof text, "full %.0f\xC2\xB0 fan", static_cast<double>(degrees));
  } else {
    std::snprintf(text, sizeof text, "~%.1f\xC2\xB0 fan", static_cast<double>(degrees));
  }
  return text;
}

// 2400 rpm is 40 turns a second, giving "40 Hz · 25 ms / scan". The early return keeps zero and
// negative speeds out of the division.
std::string scan_rate_text(int rpm) {
  if (rpm < 1) return "\xE2\x80\x94";
  const double hz = rpm / 60.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.0f Hz \xC2\xB7 %.0f ms / scan", hz, 1000.0 / hz);
  return text;
}

// Call it in every frame in which the popup may be open. Cancel and Reboot both close it, so a
// confirmation is returned once. The id has to equal the one given to OpenPopup.
bool draw_reboot_confirm() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Centres the popup on the main viewport when it appears; the 0.5 pivot refers to the popup's
  // own middle. Its width is fixed and a height of 0 fits the content.
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5F, viewport->Pos.y + viewport->Size.y * 0.5F),
      ImGuiCond_Appearing, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(ImVec2(440.0F, 0.0F));
  ImGui::PushStyleColor(ImGuiCol_PopupBg,
                        ui::palette_color_to_float(ui::active_palette->surface_hover));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::palette_color_to_float(ui::active_palette->border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0F, 16.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0F);
  bool confirmed = false;
  if (ImGui::BeginPopupModal("##reboot_confirm", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 pos = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(
        pos, ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + 3.0F),
        ImGui::GetColorU32(ui::palette_color_to_float(ui::active_palette->warning)));
    ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->warning), "\xEE\x80\x82");
    ImGui::SameLine(0.0F, 8.0F);
    ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text), "Reboot sensor?");
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_secondary));
    ImGui::TextWrapped(
        "Sends RB to the sensor (twice, as Orvane ZEVA requires) and drops the streaming "
        "session. The sensor typically comes back within ~10 seconds, after which the editor "
        "will reconnect and resume streaming automatically.");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0F, 12.0F));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    if (ImGui::Button("Cancel", ImVec2(110.0F, 0.0F))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // Pushes the button to the right edge: with 290 pixels left the cursor moves 180 and the
    // button fills the last 110. In a tighter row it stays beside Cancel.
    const float room = ImGui::GetContentRegionAvail().x - 110.0F;
    if (room > 0.0F) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
    const ImVec4 danger = ui::palette_color_to_float(ui::active_palette->danger);
    ImGui::PushStyleColor(ImGuiCol_Button, danger);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(danger.x, danger.y, danger.z, 0.85F));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, danger);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->on_accent));
    if (ImGui::Button("Reboot", ImVec2(110.0F, 0.0F))) {
      ImGui::CloseCurrentPopup();
      confirmed = true;
    }
    ImGui::PopStyleColor(4);
    // EndPopup belongs inside the branch, as ImGui allows it only after a successful begin; the
    // styles pushed before the begin are popped in either case.
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  return confirmed;
}

NetworkConfigBuffers::NetworkConfigBuffers() {
  std::snprintf(netmask.data(), netmask.size(), "255.255.255.0");
}

void draw_connection_workspace(NetworkConfigBuffers& buffers, ConnectionViewModel& vm,
                               ui::DisplayDensity density) {
  // Runs before the phase is read, so the face drawn reflects what the tick has changed.
  vm.tick();
  const GatewayPhase p1 = vm.gateway().connection_phase();
  const GatewayPhase p2 = vm.gateway().connection_phase();
  if (p2 == GatewayPhase::Complete) {
    draw_streaming_face_(buffers, vm, density);
  } else if (p1 == GatewayPhase::Connecting || p1 == GatewayPhase::InHandshake ||
             p1 == GatewayPhase::Interrupted) {
    if (ImGui::Button("\xEE\x97\x8D  Cancel")) vm.cancel();
  } else {
    // Phases not named above end up here, a failed link among them, so the user sees the error
    // next to the inputs for another try.
    draw_connect_form_(vm, density);
  }
}

}  // namespace kv::editor
