/*
 * Lays out titles and labelled rows for the connection panels, and turns link state into names,
 * colours and a one-line endpoint summary. The layout functions measure text with the current
 * ImGui font, so they must run inside a window during a frame. A panel first gets a column width
 * from label_column_width, then passes it to each labelled_row so that the controls line up. The
 * text functions section_title_text and endpoint_summary_text make no ImGui calls of their own.
 */
#include "panels/connection_panel_helpers.h"

#include <algorithm>

#include "ui/packed_color.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/utf8_cut.h"
#include "view_models/connection_view_model.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

namespace ui {

namespace {

constexpr std::size_t kTitleLimit = 127;

}  // namespace

std::string section_title_text(std::string_view text) {
  std::string title = utf8_cut(text, kTitleLimit);
  for (auto& c : title) {
    // Changes only ASCII letters. The bytes of a multi-byte UTF-8 character all lie outside a to
    // z, so accented letters stay intact and keep their case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return title;
}

void section_title(const char* text) {
  const std::string title = section_title_text(text != nullptr ? text : "");
  // Position and width are read before the text is drawn, because the text item moves the cursor
  // to the next line.
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::TextDisabled("%s", title.c_str());
  const float y = ImGui::GetItemRectMax().y + 2.0F;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(left + width, y),
                                      pack_rgb(active_palette->border_subtle, 0x60), 1.0F);
  // A draw-list line takes no room in the layout, so this empty item keeps the next widget clear
  // of it.
  ImGui::Dummy(ImVec2(0.0F, 4.0F));
}

float label_column_width(const std::vector<const char*>& labels, float available, float minimum,
                         float fraction) {
  float widest = 0.0F;
  for (const char* label : labels) {
    if (label != nullptr) widest = std::max(widest, ImGui::CalcTextSize(label).x);
  }
  // The minimum is applied last and wins over the share of the pane: a widest label of 120 with
  // 200 available and a fraction of 0.4 gives 80, which a minimum of 90 raises to 90. An empty
  // list gives the minimum.
  return std::max(std::min(widest, fraction * available), minimum);
}

void labelled_row(const char* label, float column_width, const std::function<void()>& draw) {
  const char* text = label != nullptr ? label : "";
  const float room = std::max(column_width - ImGui::GetStyle().ItemInnerSpacing.x, 0.0F);
  if (ImGui::CalcTextSize(text).x <= room) {
    ImGui::TextDisabled("%s", text);
  } else {
    const std::string shown = fit_label_with_ellipsis(text, room);
    ImGui::TextDisabled("%s", shown.c_str());
    // Only a shortened label gets the tooltip with its full text. The test is about the item just
    // drawn, so it has to follow the label directly.
    if (item_hovered_short_delay()) ImGui::SetTooltip("%s", text);
  }
  // The control keeps room for an address or a number: in a pane too narrow for that beside
  // the label, it takes the next line whole.
  const float control_min = ImGui::GetFontSize() * 8.0F;
  // With a font size of 13 the control needs 104 pixels. In a content region ending at 200, a
  // column of 80 leaves 120 and stays on the line; a column of 100 leaves 100 and moves the
  // control below.
  if (ImGui::GetWindowContentRegionMax().x - column_width >= control_min) {
    ImGui::SameLine(column_width);
  }
  // A negative width is measured back from the right edge, and it holds only for the next item, so
  // `draw` should put its main control first.
  ImGui::SetNextItemWidth(-1.0F);
  if (draw) draw();
}

}  // namespace ui

const char* connection_phase_name(kv::devices::GatewayPhase phase) {
  using kv::devices::GatewayPhase;
  switch (phase) {
    case GatewayPhase::NotStarted:
      return "Disconnected";
    case GatewayPhase::Connecting:
      return "Connecting";
    case GatewayPhase::InHandshake:
      return "Handshaking";
    case GatewayPhase::Complete:
      return "Streaming";
    case GatewayPhase::Interrupted:
      return "Reconnecting";
    case GatewayPhase::Failed:
      return "Failed";
    default:
      return "Unknown";
  }
}

ImVec4 link_health_color(std::uint8_t health) {
  const ui::ThemePalette& palette = *ui::active_palette;
  switch (health) {
    case 1:
      return ui::palette_color_to_float(palette.success);
    case 2:
      return ui::palette_color_to_float(palette.warning);
    case 3:
      return ui::palette_color_to_float(palette.danger);
    default:
      // Takes 0 and every other number without a colour of its own.
      return ui::palette_color_to_float(palette.text_faint);
  }
}

std::string endpoint_summary_text(const EndpointFields& endpoint) {
  constexpr std::size_t kSummaryLimit = 159;  // what a 160-byte buffer holds before its zero
  std::string summary;
  if (endpoint.transport == kv::network::TransportKind::Tcp) {
    summary.append(endpoint.host).append(":").append(std::to_string(endpoint.port));
  } else {
    summary =
        endpoint.serial_port.empty() ? std::string("(unset)") : std::string(endpoint.serial_port);
    // "Auto" appears only while the rate is automatic and still 0. With automatic on and a rate of
    // 115200, the summary ends in " @ 115200".
    if (!endpoint.serial_baud_auto || endpoint.baud_rate != 0) {
      summary.append(" @ ").append(std::to_string(endpoint.baud_rate));
    } else {
      summary.append(" @ Auto");
    }
  }
  // Host and port name are outside text: never end in half a character.
  return ui::utf8_cut(summary, kSummaryLimit);
}

std::string connection_endpoint_summary(const ConnectionViewModel& connection) {
  // The values are matched to EndpointFields by position, so this order must follow the order of
  // its fields.
  return endpoint_summary_text({connection.transport, connection.host, connection.port,
                                connection.serial_port, connection.baud_rate,
                                connection.serial_baud_auto});
}

}  // namespace kv::editor
