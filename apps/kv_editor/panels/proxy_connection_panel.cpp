/*
 * Draws the proxy mode's connection pane and its tabbed workspace, which shows scan data, sensor
 * information, I/O status and a traffic log. The widgets edit the view model's fields in place,
 * while connecting, disconnecting and recording go through the proxy service. Both connect buttons
 * call apply_settings before open_upstream, and that order has to hold. The two entry points clear
 * the view model's dirty flag first and read state afterwards, so a change flagged during drawing
 * is still pending for the next frame.
 */
#include "panels/proxy_connection_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "panels/io_status_view.h"
#include "panels/panel_formatters.h"
#include "panels/panel_readouts.h"
#include "panels/proxy_log_text.h"
#include "panels/scan_data_table.h"
#include "panels/sensor_info_view.h"
#include "panels/start_card.h"
#include "panels/transport_pickers.h"
#include "services/pipeline_service.h"
#include "services/scan_stream.h"
#include "services/toast_bus.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/utf8_cut.h"
#include "view_models/viewport_view_model.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {
namespace {

using kv::network::TransportKind;
using kv::network::TransportState;

// In bytes, without the terminator; proxy_endpoint_text sizes its buffer one larger, at 96.
constexpr std::size_t kEndpointTextMax = 95;
constexpr std::uint64_t kErrorToastMs = 5000;
constexpr ToastLevel kErrorToastLevel = ToastLevel::error;

// Disconnected has no case of its own and takes the faint default, the colour the idle downstream
// label also uses.
ImVec4 upstream_state_color(TransportState state) {
  const ui::ThemePalette& p = *ui::active_palette;
  switch (state) {
    case TransportState::Connecting:
    case TransportState::Reconnecting:
      return ui::palette_color_to_float(p.warning);
    case TransportState::Connected:
      return ui::palette_color_to_float(p.success);
    case TransportState::Failed:
      return ui::palette_color_to_float(p.danger);
    default:
      return ui::palette_color_to_float(p.text_faint);
  }
}

// The text goes in as an argument to "%s", so a percent sign inside an error detail is not read as
// a format.
void danger_wrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->danger));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// The error_code overload reports failure without throwing, so a path that can't be queried counts
// as not existing.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// Edits stay in the view model until a connect button applies them. A collapsed header draws none
// of the fields and leaves their values alone.
void draw_endpoint_editor(ProxyViewModel& vm) {
  if (!ImGui::CollapsingHeader("Upstream endpoint", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // The selector has to run first because it may change vm.transport, which the second test reads.
  // The port list is refreshed on that event rather than on each frame; afterwards the picker's
  // callback does it.
  if (ui::draw_transport_selector(vm.transport) && vm.transport == TransportKind::Serial) {
    vm.refresh_serial_ports();
  }
  ImGui::Spacing();
  if (vm.transport == TransportKind::Serial) {
    ui::draw_serial_port_picker(vm.serial_port, vm.serial_ports,
                                [&vm] { vm.refresh_serial_ports(); });
    // The picker works on an unsigned value but the view model keeps a signed one. A negative rate
    // becomes 0 here, where a bare cast would turn -1 into 4294967295, and the way back stops at
    // 2147483647.
    auto baud = static_cast<std::uint32_t>(std::max(vm.baud_rate, 0));
    if (ui::draw_baud_picker(baud, nullptr)) {
      vm.baud_rate = static_cast<std::int32_t>(std::min<std::uint32_t>(baud, INT32_MAX));
    }
  } else {
    // A tiny negative width makes the field reach the right edge of the pane.
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##proxy_host", vm.host_buffer.data(), vm.host_buffer.size());
    ImGui::SetNextItemWidth(120.0F);
    ImGui::InputInt("Port", &vm.port, 1, 100);
  }
  ImGui::SetNextItemWidth(120.0F);
  ImGui::InputInt("Connect timeout (ms)", &vm.connect_timeout_ms, 1, 100);
  ImGui::SetNextItemWidth(120.0F);
  ImGui::InputInt("Attempt budget (0 = forever)", &vm.attempt_budget, 1, 100);
  ui::outlined_checkbox("Auto reconnect", &vm.auto_reconnect);
}

// Works from the caller's status copy, so a button pressed here shows its effect in a later frame.
// Disconnect is offered in each state but Disconnected, which lets the user give up a pending
// attempt or clear a failed one.
void draw_link_state(ProxyViewModel& vm, IProxyService& service, const kv::proxy::ProxyStatus& s) {
  const ui::ThemePalette& p = *ui::active_palette;
  ImGui::Spacing();
  if (s.upstream_state != TransportState::Disconnected) {
    if (ImGui::Button("\xee\x97\x8d  Disconnect")) service.close_upstream();
  } else if (ImGui::Button("\xee\xa2\x95  Connect")) {
    vm.apply_settings();
    service.open_upstream();
  }
  ImGui::SameLine();
  // The flag is passed in rather than skipping the call, so the Begin and End stay paired in both
  // cases.
  ImGui::BeginDisabled(vm.edited_settings() == vm.applied);
  if (ImGui::Button("\xee\x85\xa6  Revert")) vm.reload_settings();
  ImGui::EndDisabled();

  ImGui::Separator();
  ImGui::TextDisabled("Downstream");
  ImGui::SameLine();
  if (s.client_connected) {
    ui::state_label(ui::palette_color_to_float(p.success), "Connected");
  } else {
    ui::state_label(ui::palette_color_to_float(p.text_faint), "Idle");
  }
  if (!s.client_peer.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("%s", s.client_peer.c_str());
  }
  ImGui::TextDisabled("Upstream");
  ImGui::SameLine();
  ui::state_label(upstream_state_color(s.upstream_state),
                  proxy_upstream_state_name(s.upstream_state));
  // Not tied to the Failed state: a detail is shown beside whatever state the link is in.
  if (!s.upstream_detail.empty()) {
    ImGui::SameLine();
    danger_wrapped(s.upstream_detail);
  }

  ImGui::Spacing();
  // The casts match %llu whatever the counters' own width. The temporary string from
  // format_byte_size lives until the call ends.
  ui::label_value_row("TX", "%llu frames / %s", static_cast<unsigned long long>(s.tx_frames),
                      format_byte_size(s.tx_bytes).c_str());
  ui::label_value_row("RX", "%llu frames / %s", static_cast<unsigned long long>(s.rx_frames),
                      format_byte_size(s.rx_bytes).c_str());
  // Zero hides the row, and a negative value never reaches the unsigned cast.
  if (s.client_uptime_ms > 0) {
    ui::label_value_row("Uptime", "%s",
                        format_duration_ms(static_cast<std::uint64_t>(s.client_uptime_ms)).c_str());
  }
}

// EndChild must run whatever BeginChild returns. Since the content is a callable, an early return
// inside it still comes back here and closes the child.
template <typename Content>
void scroll_child(const char* id, Content&& content) {
  ImGui::BeginChild(id, ImVec2(0.0F, 0.0F), false, 0);
  content();
  ImGui::EndChild();
}

// The snapshot is built anew on each draw from three stored replies, and the export gets the same
// one that is shown below.
void draw_sensor_info_tab(IProxyService& service, IFileDialogs* dialogs, IToastBus* toasts) {
  const SensorInfoSnapshot snapshot = build_sensor_info_from_replies(
      service.sensor_info("VV"), service.sensor_info("PP"), service.sensor_info("II"));
  if (ImGui::Button("\xee\x85\xa1  Save to text file...##sensor_info_save") && dialogs != nullptr) {
    request_save_sensor_info_to_file(*dialogs, snapshot, toasts);
  }
  // The hover test names no item, so it has to stay between the button and the next widget.
  if (ui::item_hovered_short_delay()) {
    ImGui::SetTooltip("%s", "Export VV / PP / II info to a .txt file.");
  }
  for (const SensorInfoSection& section : snapshot.sections) {
    ImGui::Spacing();
    draw_sensor_info_section(section);
  }
}

// Switches on the raw number, so an unknown kind still gets a cell, a faint "?". Kind 2 keeps the
// faint starting colour.
void direction_cell(kv::proxy::ProxyLogKind kind) {
  const ui::ThemePalette& p = *ui::active_palette;
  const char* text = "?";
  std::uint32_t color = p.text_faint;
  switch (static_cast<std::uint8_t>(kind)) {
    case 0:
      text = "RX";
      color = p.mode_gateway;
      break;
    case 1:
      text = "TX";
      color = p.mode_simulation;
      break;
    case 2:
      text = "--";
      break;
    default:
      break;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(color));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The "#" column is the position in the rows passed in, not a number stored with the entry, so an
// entry's number can change when the filter does.
void draw_log_table(ProxyViewModel& vm, const std::vector<kv::proxy::ProxyLogEntry>& rows) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                     ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
  // A pane lower than the footer still gets a few rows rather than a negative size, which the
  // GUI would read as "all but".
  const float height =
      std::max(ImGui::GetContentRegionAvail().y - 60.0F, 3.0F * ImGui::GetFrameHeightWithSpacing());
  // EndTable may only be called when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("proxy_log", 4, kFlags, ImVec2(0.0F, height))) return;
  ImGui::TableSetupColumn("#", ImGuiTableColumnFlags_WidthFixed, 56.0F);
  ImGui::TableSetupColumn("dir", ImGuiTableColumnFlags_WidthFixed, 36.0F);
  ImGui::TableSetupColumn("summary", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("bytes", ImGuiTableColumnFlags_WidthStretch);
  // Keeps the header row in view while scrolling; it has to be set before the first row is
  // submitted.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  ImGuiListClipper clipper;
  // Only rows in view are laid out, so with 10000 entries and 20 visible about 20 payloads are
  // formatted. The clipper assumes rows of equal height, so a cell that wraps would upset the
  // scroll positions.
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const kv::proxy::ProxyLogEntry& row = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::Text("%d", i);
      ImGui::TableSetColumnIndex(1);
      direction_cell(row.kind);
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(row.text.c_str(), row.text.c_str() + row.text.size());
      ImGui::TableSetColumnIndex(3);
      const std::string bytes = format_log_payload(row.payload);
      ImGui::TextUnformatted(bytes.c_str(), bytes.c_str() + bytes.size());
    }
  }
  // Follow the tail while the view sits at its end (at the maximum, not only past it).
  if (vm.log_autoscroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) {
    // Must come before EndTable, while the table's own scrolling region is current. The cursor is
    // then below the last row, and 1.0 aligns that point with the bottom.
    ImGui::SetScrollHereY(1.0F);
  }
  ImGui::EndTable();
}

void draw_log_tab(ProxyViewModel& vm, IProxyService& service, IToastBus* toasts) {
  const kv::proxy::ProxyStatus s = service.status();
  // The filter row flows onto further lines in a narrow pane.
  const char* clear_label = "\xee\x97\x8d##proxy_filter_clear";
  // Leaves room for the clear button. With a spacing of 8 and a button of 30, a pane of 300 gives
  // 220 and one of 200 gives 162.
  ImGui::SetNextItemWidth(std::min(220.0F, ImGui::GetContentRegionAvail().x -
                                               ImGui::GetStyle().ItemSpacing.x -
                                               ui::button_width(clear_label)));
  (void)ui::input_text_with_fitted_hint("##proxy_filter", "Filter summary...", vm.log_filter.data(),
                                        vm.log_filter.size());
  (void)ui::same_line_if_fits(ui::button_width(clear_label));
  if (ImGui::Button(clear_label)) vm.log_filter.fill('\0');
  // The index is cast to and from ProxyLogDirection, so the order must follow that enum. Another
  // entry also needs the limit of 3 and the count of 4 raised.
  static const char* const kDirections[] = {"All", "RX only", "TX only", "System only"};
  int direction = std::min(static_cast<int>(vm.log_direction), 3);
  (void)ui::same_line_if_fits(120.0F + ImGui::GetStyle().ItemInnerSpacing.x +
                              ImGui::CalcTextSize("Dir").x);
  ImGui::SetNextItemWidth(120.0F);
  if (ImGui::Combo("Dir", &direction, kDirections, 4)) {
    vm.log_direction = static_cast<ProxyLogDirection>(direction);
  }
  (void)ui::same_line_if_fits(ui::checkbox_width("Autoscroll"));
  ui::outlined_checkbox("Autoscroll", &vm.log_autoscroll);

  // Runs after the filter widgets, so the rows are gathered with this frame's edits in place.
  draw_log_table(vm, vm.refresh_log());

  ImGui::Separator();
  if (service.log_recording_active()) {
    if (ImGui::Button("\xee\x97\x8d  Stop recording")) service.stop_log_recording();
    ui::text_after_disabled(service.log_recording_path().c_str());
  } else if (ImGui::Button("\xee\xa0\xb6  Start recording")) {
    const auto started = service.start_log_recording(
        proxy_log_file_name(timestamped_name("proxy", "log"), path_exists));
    // Without a toast bus a failed start goes unreported here.
    if (!started.ok() && toasts != nullptr) {
      toasts->push("Couldn't start proxy log: " + started.error().message, kErrorToastLevel,
                   kErrorToastMs);
    }
  }
  // The count comes from the status read at the top of the tab. The longest text is 7 characters
  // plus 20 digits and the terminator, 28 of the 48 bytes.
  if (s.log_drops > 0) {
    char drops[48];
    std::snprintf(drops, sizeof drops, "drops: %llu", static_cast<unsigned long long>(s.log_drops));
    ui::text_after_colored(ui::palette_color_to_float(ui::active_palette->warning), drops);
  }
}

}  // namespace

// Gives, for example, "COM3 @ 115200 baud" for serial and "localhost : 80" otherwise. Longer text
// is cut at 95 bytes, so the end goes first: a host of 90 bytes would leave room for two digits of
// the port.
std::string proxy_endpoint_text(const ProxyViewModel& vm) {
  char text[kEndpointTextMax + 1];
  if (vm.transport == TransportKind::Serial) {
    std::snprintf(text, sizeof text, "%s @ %d baud",
                  vm.serial_port.empty() ? "(no port)" : vm.serial_port.c_str(), vm.baud_rate);
  } else {
    // The precision stops the read at the buffer's size even if the host fills it without a
    // terminator.
    std::snprintf(text, sizeof text, "%.*s : %d", static_cast<int>(vm.host_buffer.size()),
                  vm.host_buffer.data(), vm.port);
  }
  return ui::utf8_cut(text, kEndpointTextMax);
}

// The switch has no default, so compilers can warn when an enumerator is added. The results are
// string literals, which callers may keep.
const char* proxy_upstream_state_name(TransportState state) {
  switch (state) {
    case TransportState::Disconnected:
      return "Disconnected";
    case TransportState::Connecting:
      return "Connecting";
    case TransportState::Connected:
      return "Connected";
    case TransportState::Reconnecting:
      return "Reconnecting";
    case TransportState::Failed:
      return "Failed";
  }
  return "?";
}

// The existence test is passed in, so the naming rule can run without a disk. A free name is
// returned unchanged; only a taken one goes on to the sequential search.
std::filesystem::path proxy_log_file_name(
    const std::string& timestamped,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  const std::filesystem::path name(timestamped);
  return exists(name) ? next_unused_sequential_path(name, exists) : name;
}

// An idle link shows the start card, with the editor and link state below it only once the card's
// link has opened them. An active link skips the card and shows both.
void draw_proxy_connection(ProxyViewModel& vm, IProxyService& service) {
  vm.dirty.store(false);
  const kv::proxy::ProxyStatus s = service.status();
  // A Failed upstream counts as active too, so its state and the Disconnect button stay on screen
  // instead of the card.
  const bool active = s.client_connected || s.upstream_state != TransportState::Disconnected ||
                      s.client_uptime_ms != 0;
  if (active) {
    // Closed while active, so the card comes back with the editor hidden when the link goes idle.
    vm.endpoint_editor_open = false;
  } else {
    // Held in a named local because the items take its character pointer, which must stay valid
    // until the card is drawn.
    const std::string endpoint = proxy_endpoint_text(vm);
    const ui::StartCardItem items[] = {
        {"Sensor", endpoint.c_str(), "upstream"},
        {"Mode", "Forward + capture", "default"},
    };
    ui::StartCard card;
    card.icon = "\xee\xa4\x95";
    card.title = "Bridge a sensor to a ZEVA client";
    card.body =
        "Forward bytes between an upstream Orvane and a downstream client. Useful for sniffing, "
        "testing, or A/B'ing firmware.";
    card.items = items;
    card.item_count = 2;
    card.primary_label = "\xee\xa2\x95  Connect to Sensor";
    card.link_label = vm.endpoint_editor_open ? "Hide endpoint \xc2\xab" : "Edit endpoint \xc2\xbb";
    card.footer = "Just want to read a sensor? Gateway is simpler.";
    card.footer_hint = "Ctrl+3";
    const ui::StartCardResult result = ui::draw_start_card(card);
    if (result.primary_pressed) {
      vm.apply_settings();
      service.open_upstream();
    }
    // The flip takes effect for the layout below in this same frame, while the link's label,
    // chosen earlier, follows in the next.
    if (result.link_clicked) vm.endpoint_editor_open = !vm.endpoint_editor_open;
    if (!vm.endpoint_editor_open) {
      // With the editor closed draw_link_state is not reached, so the upstream detail has to be
      // shown here.
      if (!s.upstream_detail.empty()) {
        ImGui::Spacing();
        danger_wrapped(s.upstream_detail);
      }
      return;
    }
  }
  draw_endpoint_editor(vm);
  draw_link_state(vm, service, s);
}

void draw_proxy_workspace(ProxyViewModel& vm, IProxyService& service, ContextualViewModel& cvm,
                          ViewportViewModel& viewport, ContextualTab tab, IToastBus* toasts) {
  vm.dirty.store(false);
  switch (tab) {
    case ContextualTab::scan_data:
      scroll_child("##proxy_scan_data_scroll", [&] {
        // Taken once, so the whole table is drawn from one result; without a stream an empty one
        // stands in.
        const kv::simulation::SnapshotHandle::Latest latest =
            cvm.scan_stream != nullptr ? cvm.scan_stream->latest()
                                       : kv::simulation::SnapshotHandle::Latest{};
        // The callable may be unset, so it is tested before the call and a default profile is used
        // instead.
        const kv::devices::DeviceProfile profile =
            cvm.active_profile ? cvm.active_profile() : kv::devices::DeviceProfile{};
        draw_scan_data_table(profile, latest, cvm.scan_table, viewport.selected_step);
      });
      return;
    case ContextualTab::sensor_info:
      scroll_child("##proxy_sensor_info_scroll",
                   [&] { draw_sensor_info_tab(service, cvm.file_dialogs, toasts); });
      return;
    case ContextualTab::io_status:
      scroll_child("##proxy_io_status_scroll", [&] {
        // Leaves only the lambda; scroll_child still closes its region.
        if (cvm.io_state == nullptr) return;
        const kv::runtime::ModeId mode =
            cvm.pipeline != nullptr ? cvm.pipeline->mode() : kv::runtime::ModeId::Proxy;
        draw_io_status(*cvm.io_state, mode);
      });
      return;
    default:
      // Relies on the enum's order: tabs numbered after timing show the log, and the remaining
      // ones draw nothing. A tab added after timing would show the log unless it gets its own
      // case.
      if (static_cast<std::int32_t>(tab) > static_cast<std::int32_t>(ContextualTab::timing)) {
        draw_log_tab(vm, service, toasts);
      }
      return;
  }
}

}  // namespace kv::editor
