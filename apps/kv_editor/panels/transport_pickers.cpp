/*
 * Draws ImGui controls for how a scanner is reached and writes each choice straight into the
 * caller's variables, returning true in the frame it is made. The selector and the port picker
 * take their colours from active_palette, which must point to a palette before they are called.
 * The widget ids are fixed strings, so two copies in one window need different ID scopes around
 * them.
 */
#include "panels/transport_pickers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "ui/packed_color.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"
#include "widgets/editor_widgets.h"

namespace kv::editor::ui {

namespace {

constexpr const char* kRefreshGlyph = "\xEE\x97\x95";  // U+E5D5

ImVec4 picker_rgb(std::uint32_t color) { return palette_color_to_float(color); }

// Reports a press even on the selected segment; the caller sorts that out. Text after ## goes into
// the id and is not shown.
bool transport_segment_button_(float width, const char* label, bool selected,
                               const char* id_suffix) {
  const ThemePalette& palette = *active_palette;
  char button_label[64];
  std::snprintf(button_label, sizeof button_label, "%s##transport_%s", label, id_suffix);
  ImGui::PushStyleColor(ImGuiCol_Button,
                        picker_rgb(selected ? palette.accent : palette.surface_raised));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        picker_rgb(selected ? palette.accent_hover : palette.surface_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, picker_rgb(palette.accent_hover));
  ImGui::PushStyleColor(ImGuiCol_Text,
                        picker_rgb(selected ? palette.on_accent : palette.text_muted));
  const bool pressed = button_fitted(button_label, ImVec2(width, 0.0F));
  ImGui::PopStyleColor(4);
  return pressed;
}

}  // namespace

// With 300 available and a spacing of 8, each segment gets 146; with 120 the half would be 56, so
// 80 is used and the pair no longer fits in one row.
float transport_segment_width(float available_width, float item_spacing) {
  return std::max(80.0F, (available_width - item_spacing) / 2.0F);
}

bool draw_transport_selector(kv::network::TransportKind& transport) {
  using kv::network::TransportKind;
  const float width =
      transport_segment_width(ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ItemSpacing.x);
  bool changed = false;
  // The button call stands first so that it always runs: with the comparison first, the selected
  // segment would not be drawn.
  if (transport_segment_button_(width, "Network", transport == TransportKind::Tcp, "tcp") &&
      transport != TransportKind::Tcp) {
    transport = TransportKind::Tcp;
    changed = true;
  }
  // Two segments that do not fit side by side are stacked.
  (void)same_line_if_fits(width);
  if (transport_segment_button_(width, "USB Serial", transport == TransportKind::Serial, "ser") &&
      transport != TransportKind::Serial) {
    transport = TransportKind::Serial;
    changed = true;
  }
  return changed;
}

bool draw_serial_port_picker(std::string& port, const std::vector<SerialPortEntry>& ports,
                             const std::function<void()>& refresh) {
  const ThemePalette& palette = *active_palette;
  const ImGuiStyle& style = ImGui::GetStyle();
  char refresh_label[32];
  std::snprintf(refresh_label, sizeof refresh_label, "%s##transport_refresh_ports", kRefreshGlyph);
  // Measures the glyph alone, because CalcTextSize by default counts the ## part of the label too.
  const float refresh_width = style.FramePadding.x * 2.0F + ImGui::CalcTextSize(kRefreshGlyph).x;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - refresh_width - style.ItemSpacing.x);
  bool picked = false;
  const char* preview = port.empty() ? "(select a USB device)" : port.c_str();
  if (ImGui::BeginCombo("##transport_serial_port", preview)) {
    const bool listed = std::any_of(ports.begin(), ports.end(),
                                    [&](const SerialPortEntry& e) { return e.port == port; });
    if (!port.empty() && !listed) {
      const std::string gone = port + "  \xE2\x80\x94  not attached";
      ImGui::PushStyleColor(ImGuiCol_Text, picker_rgb(palette.text_faint));
      ImGui::Selectable(gone.c_str(), true, ImGuiSelectableFlags_Disabled);
      ImGui::PopStyleColor();
      ImGui::Separator();
    }
    if (ports.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, picker_rgb(palette.text_faint));
      ImGui::TextWrapped("No USB serial devices detected.\nPlug in a sensor and click %s above.",
                         kRefreshGlyph);
      ImGui::PopStyleColor();
    } else {
      ImGui::PushStyleColor(ImGuiCol_Header, picker_rgb(palette.accent));
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, picker_rgb(palette.surface_hover));
      ImGui::PushStyleColor(ImGuiCol_HeaderActive, picker_rgb(palette.accent_hover));
      const float font = ImGui::GetFontSize();
      // Room for two lines of text, used also for an entry without a label so that rows stay
      // equal: a font size of 16 and a padding of 3 give 38.
      const float row_height = font * 2.0F + style.FramePadding.y * 2.0F;
      ImDrawList* draw = ImGui::GetWindowDrawList();
      for (const SerialPortEntry& entry : ports) {
        const bool selected = entry.port == port;
        // The Selectable shows no text of its own; the port and label are painted over it below.
        // The port makes the id, so two entries with the same port would share one.
        const std::string id = "##sel_" + entry.port;
        // Taken before the Selectable, which moves the cursor to the next row.
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable(id.c_str(), selected, 0, ImVec2(0.0F, row_height))) {
          port = entry.port;
          // Set even when the current port is picked again, unlike the selector and the baud
          // picker, which report only real changes.
          picked = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        const bool lit = selected || ImGui::IsItemHovered();
        const ImVec2 text_at(top_left.x + style.FramePadding.x, top_left.y + style.FramePadding.y);
        draw->AddText(text_at, pack_rgb(lit ? palette.on_accent : palette.text),
                      entry.port.c_str());
        if (!entry.label.empty()) {
          draw->AddText(ImVec2(text_at.x, text_at.y + font),
                        pack_rgb(lit ? palette.on_accent : palette.text_faint),
                        entry.label.c_str());
        }
      }
      ImGui::PopStyleColor(3);
    }
    ImGui::EndCombo();
  }
  if (item_hovered_short_delay()) {
    ImGui::SetTooltip("%s",
                      "USB serial device. On Windows usually COMx; on Linux /dev/ttyACMx. Older "
                      "TNX sensors that only ship with USB enumerate here.");
  }
  ImGui::SameLine();
  // The button comes first in the condition so that it is drawn even without a callback; calling
  // an empty std::function would throw. Nothing below reads `ports`, so the callback may rebuild
  // that list.
  if (ImGui::Button(refresh_label) && refresh) refresh();
  if (item_hovered_short_delay()) {
    ImGui::SetTooltip("%s", "Re-scan for connected USB serial devices.");
  }
  return picked;
}

std::string baud_picker_preview(std::uint32_t baud_rate, const bool* auto_baud) {
  if (auto_baud != nullptr && *auto_baud) return "Auto";
  return std::to_string(baud_rate);
}

bool draw_baud_picker(std::uint32_t& baud_rate, bool* auto_baud) {
  const bool is_auto = auto_baud != nullptr && *auto_baud;
  const std::string preview = baud_picker_preview(baud_rate, auto_baud);
  bool changed = false;
  // EndCombo may be called only when BeginCombo returned true, hence the return right here.
  if (!ImGui::BeginCombo("##transport_baud", preview.c_str())) return false;
  if (auto_baud != nullptr) {
    if (ImGui::Selectable("Auto", is_auto)) {
      // Read before the flag is set, so choosing Auto again is no change. The stored rate is left
      // as it is.
      changed = !*auto_baud;
      *auto_baud = true;
    }
    if (is_auto) ImGui::SetItemDefaultFocus();
    ImGui::Separator();
  }
  for (const std::uint32_t rate : kPickerBaudRates) {
    char label[16];
    std::snprintf(label, sizeof label, "%u", static_cast<unsigned>(rate));
    // A rate outside the list, such as 9600, marks no row, though the closed box still shows it.
    const bool selected = !is_auto && rate == baud_rate;
    if (ImGui::Selectable(label, selected)) {
      if (auto_baud != nullptr) *auto_baud = false;
      // Leaving Auto for a fixed rate is a change even when the stored rate was that one.
      changed = changed || rate != baud_rate || is_auto;
      // Assigned after the comparison above, which would otherwise compare the rate with itself.
      baud_rate = rate;
    }
    if (selected) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
  return changed;
}

}  // namespace kv::editor::ui
