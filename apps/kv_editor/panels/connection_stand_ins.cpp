/*
 * Small drawing helpers for connection panels: titles, label and value rows, state dots, pickers
 * for transport, serial port and baud rate, and the texts and colours of a link's state. Colours
 * go through one numbered lookup into the active palette, so a panel follows a palette change at
 * its next draw. The pickers write straight into the caller's variables and return a flag for the
 * click. Apart from the tooltip timer, nothing is kept between calls, and they need a current
 * ImGui window to draw in.
 */
#include "panels/connection_stand_ins.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "services/connection_view_model.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor::panel_stand_in {
namespace {

// Numbers without a case, such as 4 or 14, fall back to the normal text colour, so a wrong entry
// still draws something readable. The numbers are used as literals throughout this code;
// renumbering a case means changing those calls too.
std::uint32_t palette_rgb(int entry) {
  const ui::ThemePalette& p = *ui::active_palette;
  switch (entry) {
    case 0:
      return p.background;
    case 1:
      return p.surface;
    case 2:
      return p.surface_raised;
    case 3:
      return p.surface_hover;
    case 5:
      return p.border_subtle;
    case 6:
      return p.border;
    case 7:
      return p.text;
    case 8:
      return p.text_secondary;
    case 9:
      return p.text_muted;
    case 10:
      return p.text_faint;
    case 11:
      return p.accent;
    case 12:
      return p.accent_hover;
    case 13:
      return p.accent_soft;
    case 15:
      return p.on_accent;
    case 16:
      return p.warning;
    case 17:
      return p.danger;
    case 18:
      return p.success;
    case 40:
      return p.echo_first;
    default:
      return p.text;
  }
}

// In seconds, the unit of ImGui::GetTime().
constexpr float kShortHoverDelay = 0.15F;

}  // namespace

ImVec4 palette_color(int entry, float alpha) {
  return ui::color_from_rgb(palette_rgb(entry), alpha);
}

// Upper-cases a local copy of at most 127 bytes. Bytes of multi-byte UTF-8 characters lie outside
// a..z, so they pass through unchanged.
void section_title(const char* text) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", text);
  for (char* c = buf; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  ImGui::TextDisabled("%s", buf);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // After the text the cursor is back at the start of the next line, so its x plus the available
  // width is the right edge of the content.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y + 2.0F), ImVec2(right, max.y + 2.0F),
                                      ImGui::GetColorU32(palette_color(5, 0x60 / 255.0F)));
  // Draw-list lines take no layout space; this keeps the next item clear of the rule.
  ImGui::Dummy(ImVec2(0.0F, 4.0F));
}

// The minimum is applied last and wins over the cap. With a widest label of 90 and fraction 0.4,
// 200 available gives 80; with 100 available the cap is 40 and a minimum of 60 is returned.
float label_column_width(std::initializer_list<const char*> labels, float available, float minimum,
                         float fraction) {
  float widest = 0.0F;
  for (const char* label : labels) {
    if (label != nullptr) widest = std::max(widest, ImGui::CalcTextSize(label).x);
  }
  return std::max(minimum, std::min(widest, fraction * available));
}

void labelled_row(const char* label, float column_width, const std::function<void()>& control) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(column_width);
  // Applies to the next item alone, so the control's first widget stretches to the right edge
  // unless the callback sets its own width.
  ImGui::SetNextItemWidth(-1.0F);
  control();
}

void label_value_text(const char* label, const std::string& value, const ImVec4* color) {
  ImGui::TextDisabled("%s", label);
  const float width = ImGui::CalcTextSize(value.c_str()).x;
  // Right-aligns the value. One wider than the region yields 0, which SameLine reads as "directly
  // after the label" instead of an offset.
  ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - width, 0.0F));
  if (color != nullptr) {
    ImGui::TextColored(*color, "%s", value.c_str());
  } else {
    ImGui::TextUnformatted(value.c_str());
  }
}

void state_label(const ImVec4& color, const char* text) {
  ImGui::TextColored(color, "\xE2\x97\x8F");
  ImGui::SameLine();
  ImGui::TextUnformatted(text);
}

const char* connection_phase_name(std::uint8_t phase) {
  switch (phase) {
    case 0:
      return "Disconnected";
    case 1:
      return "Connecting";
    case 2:
      return "Handshaking";
    case 3:
      return "Streaming";
    case 4:
      return "Reconnecting";
    case 5:
      return "Failed";
    default:
      return "Unknown";
  }
}

// The bytes match those of connection_phase_name: 1 and 4, connecting and reconnecting, share the
// warning colour. Handshaking is the success colour at 82% brightness, so it stands apart from
// streaming.
ImVec4 connection_phase_color(std::uint8_t phase) {
  switch (phase) {
    case 1:
    case 4:
      return palette_color(16);
    case 2: {
      ImVec4 c = palette_color(18);
      return ImVec4(c.x * 0.82F, c.y * 0.82F, c.z * 0.82F, 1.0F);
    }
    case 3:
      return palette_color(18);
    case 5:
      return palette_color(17);
    default:
      return palette_color(10);
  }
}

ImVec4 link_health_color(int health) {
  switch (health) {
    case 1:
      return palette_color(18);
    case 2:
      return palette_color(16);
    case 3:
      return palette_color(17);
    default:
      return palette_color(10);
  }
}

std::string connection_endpoint_summary(const ConnectionViewModel& vm) {
  char buf[160];
  if (vm.transport == kv::network::TransportKind::Tcp) {
    std::snprintf(buf, sizeof buf, "%s:%u", vm.host.c_str(), static_cast<unsigned>(vm.port));
  } else {
    const char* name = vm.serial_port.empty() ? "(unset)" : vm.serial_port.c_str();
    // "Auto" appears only while the automatic rate is on and no rate is known. With the flag set
    // and a rate of 115200 the text still ends in "@ 115200".
    if (!vm.serial_baud_auto || vm.baud_rate != 0) {
      std::snprintf(buf, sizeof buf, "%s @ %u", name, static_cast<unsigned>(vm.baud_rate));
    } else {
      std::snprintf(buf, sizeof buf, "%s @ Auto", name);
    }
  }
  return buf;
}

// The one-pixel border is forced on around the box whatever the style says, and popped right after
// so later frames keep theirs.
bool outlined_checkbox(const char* label, bool* value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  const bool toggled = ImGui::Checkbox(label, value);
  ImGui::PopStyleVar();
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    // The item's rectangle covers the label as well, so the outline is a square of frame height
    // from its top left corner, which is the box alone.
    const float side = ImGui::GetFrameHeight();
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddRect(min, ImVec2(min.x + side, min.y + side),
                                        ImGui::GetColorU32(palette_color(11)),
                                        ImGui::GetStyle().FrameRounding, 0, 1.0F);
  }
  return toggled;
}

bool hovered_for_tooltip() {
  // Disabled items count as hovered too, so a greyed-out control can still explain itself.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return false;
  // One item rests under the pointer at a time: its place keys the timer.
  static ImVec2 rested_at(-1.0F, -1.0F);
  static double since = 0.0;
  static int last_frame = -1;
  const ImVec2 min = ImGui::GetItemRectMin();
  const int frame = ImGui::GetFrameCount();
  // The timer restarts when the item's corner moves or when a frame passed without a hover. Last
  // hovered in frame 100, a call in frame 101 goes on counting, while one in frame 102 starts
  // over.
  if (min.x != rested_at.x || min.y != rested_at.y || last_frame < frame - 1) {
    rested_at = min;
    since = ImGui::GetTime();
  }
  last_frame = frame;
  return ImGui::GetTime() - since >= kShortHoverDelay;
}

namespace {

// Draws one half of a two-way switch, in accent colours when selected and raised-surface colours
// otherwise. The four pushed colours must match the count popped below.
bool segment(const char* label, bool selected, float width) {
  ImGui::PushStyleColor(ImGuiCol_Button, palette_color(selected ? 11 : 2));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette_color(selected ? 12 : 3));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette_color(12));
  ImGui::PushStyleColor(ImGuiCol_Text, palette_color(selected ? 15 : 9));
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0F));
  ImGui::PopStyleColor(4);
  return pressed;
}

}  // namespace

bool draw_transport_selector(std::uint8_t& transport) {
  // Two equal halves with one gap between them: 308 available and a spacing of 8 give 150 each,
  // never less than 80.
  const float w =
      std::max(80.0F, (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2);
  bool changed = false;
  // The button call stands first in the condition so that it is drawn even when its side is
  // already selected; a click on the selected side reports no change.
  if (segment("Network##transport_tcp", transport == 0, w) && transport != 0) {
    transport = 0;
    changed = true;
  }
  ImGui::SameLine();
  if (segment("USB Serial##transport_ser", transport == 1, w) && transport != 1) {
    transport = 1;
    changed = true;
  }
  return changed;
}

bool draw_serial_port_picker(std::string& port, const ConnectionViewModel& vm,
                             const std::function<void()>& refresh) {
  bool picked = false;
  // Room for the refresh button is worked out before the combo is drawn, since the combo takes its
  // width first: the icon, its padding on both sides and one item gap.
  const float refresh_w = ImGui::GetStyle().FramePadding.x * 2 +
                          ImGui::CalcTextSize("\xEE\x97\x95").x + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - refresh_w);
  if (ImGui::BeginCombo("##transport_serial_port",
                        port.empty() ? "(select a USB device)" : port.c_str())) {
    for (const auto& entry : vm.serial_ports) {
      if (ImGui::Selectable(entry.port.c_str(), entry.port == port)) {
        port = entry.port;
        // Set for a click on any entry, the current one included.
        picked = true;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // Runs after the combo has closed its loop, so a refresh that rebuilds the port list does not
  // disturb the iteration above.
  if (ImGui::Button("\xEE\x97\x95##transport_refresh_ports") && refresh) refresh();
  return picked;
}

// A null auto_baud leaves out the Auto row and its separator, and the picker then deals in fixed
// rates alone.
bool draw_baud_picker(std::uint32_t& rate, bool* auto_baud) {
  static constexpr std::uint32_t kRates[] = {19200, 57600, 115200, 250000, 500000, 750000};
  char preview[32];
  if (auto_baud != nullptr && *auto_baud) {
    std::snprintf(preview, sizeof preview, "Auto");
  } else {
    std::snprintf(preview, sizeof preview, "%u", static_cast<unsigned>(rate));
  }
  bool changed = false;
  if (ImGui::BeginCombo("##transport_baud", preview)) {
    if (auto_baud != nullptr) {
      if (ImGui::Selectable("Auto", *auto_baud)) {
        changed = !*auto_baud;
        *auto_baud = true;
      }
      ImGui::Separator();
    }
    for (const auto r : kRates) {
      char label[16];
      std::snprintf(label, sizeof label, "%u", static_cast<unsigned>(r));
      // No rate is highlighted while Auto is on. A rate outside the table shows in the preview but
      // matches no row.
      const bool selected = (auto_baud == nullptr || !*auto_baud) && r == rate;
      if (ImGui::Selectable(label, selected)) {
        if (auto_baud != nullptr) *auto_baud = false;
        changed = changed || r != rate;
        rate = r;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

// Pushes three colours, which the caller must pop after drawing its button.
void push_accent_button_style() {
  ImGui::PushStyleColor(ImGuiCol_Button, palette_color(11));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette_color(12));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette_color(12));
}

}  // namespace kv::editor::panel_stand_in
