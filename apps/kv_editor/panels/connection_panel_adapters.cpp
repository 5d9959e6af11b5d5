/*
 * Forwards the panels' calls to the shared helpers in kv::editor and kv::editor::ui, converting
 * arguments where the two sides hold a value differently. Most functions only pass their arguments
 * on; the transport byte, the health number and the read-out text need real work. Nothing is
 * stored here, and a picker's result goes straight back through the caller's reference.
 */
#include "panels/connection_panel_adapters.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "panels/connection_panel_helpers.h"
#include "panels/connection_phase_color.h"
#include "panels/panel_readouts.h"
#include "panels/transport_pickers.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "ui/utf8_cut.h"
#include "view_models/connection_view_model.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor::panel_adapters {

void section_title(const char* text) { ui::section_title(text); }

float label_column_width(std::initializer_list<const char*> labels, float available, float minimum,
                         float fraction) {
  // Only the pointers are copied into the vector, so the label texts need to live just for this
  // call.
  return ui::label_column_width(std::vector<const char*>(labels), available, minimum, fraction);
}

void labelled_row(const char* label, float column_width, const std::function<void()>& control) {
  ui::labelled_row(label, column_width, control);
}

// Picks between one shared row and a label with the wrapped value below it, by measuring first.
// With 200 pixels available, a label of 50 and spacing of 8, the room is 142: a value 138 wide
// fits with its margin of 4, one of 139 wraps.
void label_value_text(const char* label, const std::string& value, const ImVec4* color) {
  // What the row shows of the value (as the shared row cuts it), and the room the row leaves
  // it beside the label.
  const std::string shown = ui::utf8_cut(value, ui::kReadoutValueLimit);
  const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(label).x -
                     ImGui::GetStyle().ItemSpacing.x;
  if (ImGui::CalcTextSize(shown.c_str()).x + 4.0F > room) {
    // Too wide to stand beside its label (a scanner's long product name in a narrow pane): the
    // value goes below the label, wrapped to the pane, instead of being cut at its edge.
    ImGui::TextDisabled("%s", label);
    // The push and the pop below test the same pointer, so the colour stack stays balanced when no
    // colour is given.
    if (color != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *color);
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopTextWrapPos();
    if (color != nullptr) ImGui::PopStyleColor();
    return;
  }
  if (color != nullptr) {
    ui::label_value_row_colored(*color, label, "%s", value.c_str());
  } else {
    // The value is passed as an argument to "%s", never as the format, so a percent sign in it
    // prints as it is.
    ui::label_value_row(label, "%s", value.c_str());
  }
}

void state_label(const ImVec4& color, const char* text) { ui::state_label(color, text); }

const char* connection_phase_name(kv::devices::GatewayPhase phase) {
  // The full qualification matters: inside this namespace the bare name would find this function
  // and call itself without end. The same holds for the forwarding functions below that share a
  // name with their target.
  return kv::editor::connection_phase_name(phase);
}

ImVec4 connection_phase_color(kv::devices::GatewayPhase phase) {
  return kv::editor::connection_phase_color(phase);
}

ImVec4 link_health_color(int health) {
  // Out-of-range numbers become 0, which has the faint colour. A plain cast would wrap instead:
  // 257 would turn into 1 and show as success.
  return kv::editor::link_health_color(
      health < 0 || health > 255 ? std::uint8_t{0} : static_cast<std::uint8_t>(health));
}

std::string connection_endpoint_summary(const ConnectionViewModel& vm) {
  return kv::editor::connection_endpoint_summary(vm);
}

bool outlined_checkbox(const char* label, bool* value) {
  return ui::outlined_checkbox(label, value);
}

bool hovered_for_tooltip() {
  return ui::item_hovered_short_delay(ImGuiHoveredFlags_AllowWhenDisabled);
}

bool draw_transport_selector(std::uint8_t& transport) {
  // Byte 1 is serial and any other value is taken as TCP. The byte is rewritten only when the
  // selector reports a change, and then always as 0 or 1.
  auto kind = transport == 1 ? kv::network::TransportKind::Serial : kv::network::TransportKind::Tcp;
  if (!ui::draw_transport_selector(kind)) return false;
  transport = kind == kv::network::TransportKind::Serial ? 1 : 0;
  return true;
}

bool draw_serial_port_picker(std::string& port, const ConnectionViewModel& vm,
                             const std::function<void()>& refresh) {
  return ui::draw_serial_port_picker(port, vm.serial_ports, refresh);
}

bool draw_baud_picker(std::uint32_t& rate, bool* auto_baud) {
  return ui::draw_baud_picker(rate, auto_baud);
}

}  // namespace kv::editor::panel_adapters
