/*
 * Builds the sensor's three information sections, VV, PP and II, either from a device profile or
 * from replies to those commands, then shows them as tables or saves them as text. Both sources
 * fill the same SensorInfoSnapshot, so drawing and saving do not depend on where it came from.
 * Saving goes through a file dialog, whose callback formats the snapshot and passes it to the scan
 * export writer.
 */
#include "panels/sensor_info_view.h"

#include <imgui.h>

#include <cmath>
#include <limits>
#include <memory>

#include "panels/scan_export_file.h"
#include "services/file_dialogs.h"
#include "ui/section_header.h"

namespace kv::editor {
namespace {

using Reply = std::optional<kv::devices::ZevaReply>;

// Sections built from a profile carry the fixed status "00", as there is no reply to take one
// from.
SensorInfoSection section(const char* title,
                          std::vector<std::pair<std::string, std::string>> rows) {
  return SensorInfoSection{title, "00", std::move(rows)};
}

}  // namespace

std::string sensor_info_steps_per_turn(float angular_resolution_deg) {
  // Written as a negated test so that NaN also ends here, along with zero and negative values.
  if (!(angular_resolution_deg > 0.0F)) return "0";
  // The added 0.5 rounds to the nearest whole step when the cast cuts the fraction: 0.25 degrees
  // gives 1440.5 and so "1440".
  const double steps = 360.0 / static_cast<double>(angular_resolution_deg) + 0.5;
  // A tiny resolution is valid for a profile but its count does not fit the integer.
  if (!std::isfinite(steps) || steps >= 4294967296.0) return "0";
  return std::to_string(static_cast<std::uint32_t>(steps));
}

// Encodes the low 24 bits of the time as four characters of 6 bits each, highest first, each
// offset by 0x30. 1000 ms is 15 * 64 + 40, which gives "00?X". The value starts again from zero
// after 16777216 ms, about 4.7 hours.
std::string sensor_info_time_text(std::int64_t milliseconds) {
  const auto value =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds) & 0xFFFFFFU);
  std::string text(4, '0');
  for (int i = 0; i < 4; ++i) {
    text[static_cast<std::size_t>(i)] =
        static_cast<char>(((value >> (18 - 6 * i)) & 0x3FU) + 0x30U);
  }
  return text;
}

// Fills the sections in the order VV, PP, II, the same order the reply path uses. The time arrives
// in nanoseconds and is cut to whole milliseconds.
SensorInfoSnapshot build_sensor_info_from_profile(const kv::devices::DeviceProfile& profile,
                                                  std::int64_t steady_time_ns) {
  const auto& id = profile.identity;
  const auto& geometry = profile.geometry;
  const std::string rpm = std::to_string(profile.timing.scan_rpm);
  SensorInfoSnapshot out;
  out.sections[0] = section("VV", {{"VEND", id.vendor},
                                   {"PROD", id.product},
                                   {"FIRM", id.firmware},
                                   {"PROT", id.protocol},
                                   {"SERI", id.serial}});
  out.sections[1] =
      section("PP", {{"MODL", id.model},
                     {"DMIN", std::to_string(profile.range.min_mm)},
                     {"DMAX", std::to_string(profile.range.max_mm)},
                     {"ARES", sensor_info_steps_per_turn(geometry.angular_resolution_deg)},
                     {"AMIN", std::to_string(geometry.first_step)},
                     {"AMAX", std::to_string(geometry.last_step)},
                     {"AFRT", std::to_string(geometry.front_step)},
                     {"SCAN", rpm}});
  out.sections[2] = section("II", {{"MODL", id.model},
                                   {"LASR", "ON"},
                                   {"SCSP", rpm},
                                   {"MESM", "Measuring by Sensor"},
                                   {"SBPS", "Ethernet 100BASE-TX"},
                                   {"TIME", sensor_info_time_text(steady_time_ns / 1'000'000)},
                                   {"STAT", "000"}});
  return out;
}

SensorInfoSection sensor_info_section_from_reply(const char* command, const Reply& reply) {
  SensorInfoSection out;
  // A missing reply still yields a section, so the snapshot keeps all three and the user sees
  // which one is absent.
  if (!reply) {
    out.title = command;
    out.status = "--";
    out.rows.emplace_back("Reply", "Not received");
    return out;
  }
  out.title = reply->echo.empty() ? std::string(command) : reply->echo;
  out.status = reply->status;
  for (const std::string& line : reply->data) {
    std::string_view text = line;
    // Only one trailing semicolon is dropped: "DMIN:20;" becomes the field DMIN with the value 20.
    if (!text.empty() && text.back() == ';') text.remove_suffix(1);
    // Splits at the first colon, so later colons stay in the value. A line without a colon, even
    // an empty one, is kept under the name "Line".
    const auto colon = text.find(':');
    if (!text.empty() && colon != std::string_view::npos) {
      out.rows.emplace_back(std::string(text.substr(0, colon)),
                            std::string(text.substr(colon + 1)));
    } else {
      out.rows.emplace_back("Line", std::string(text));
    }
  }
  return out;
}

SensorInfoSnapshot build_sensor_info_from_replies(const Reply& vv, const Reply& pp,
                                                  const Reply& ii) {
  SensorInfoSnapshot out;
  out.sections[0] = sensor_info_section_from_reply("VV", vv);
  out.sections[1] = sensor_info_section_from_reply("PP", pp);
  out.sections[2] = sensor_info_section_from_reply("II", ii);
  return out;
}

void append_sensor_info_section(std::string& out, const SensorInfoSection& section) {
  out += "[" + section.title + "]\n";
  out += "Status: " + section.status + "\n";
  for (const auto& [field, value] : section.rows) out += field + ": " + value + "\n";
}

// A blank line stands between sections, but none follows the last.
std::string sensor_info_file_text(const SensorInfoSnapshot& snapshot) {
  std::string out;
  append_sensor_info_section(out, snapshot.sections[0]);
  out += "\n";
  append_sensor_info_section(out, snapshot.sections[1]);
  out += "\n";
  append_sensor_info_section(out, snapshot.sections[2]);
  return out;
}

void draw_sensor_info_section(const SensorInfoSection& section) {
  if (!ui::section_header("\xEE\xA2\x8E", section.title.c_str(), true)) return;  // U+E88E
  // The title is part of the table's id, which keeps the tables of differently titled sections
  // apart.
  const std::string id = "sensor_info_table_" + section.title;
  constexpr ImGuiTableFlags kFlags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingStretchProp;
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable(id.c_str(), 2, kFlags)) return;
  ImGui::TableSetupColumn("Field", ImGuiTableColumnFlags_WidthFixed, 78.0F);
  ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
  // Reply texts come from the scanner: drawn as text, never as a format.
  const auto row = [](const std::string& field, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextDisabled("%s", field.c_str());
    ImGui::TableNextColumn();
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(value.c_str(), value.c_str() + value.size());
    ImGui::PopTextWrapPos();
  };
  row("Status", section.status);
  for (const auto& [field, value] : section.rows) row(field, value);
  ImGui::EndTable();
}

void request_save_sensor_info_to_file(IFileDialogs& dialogs, SensorInfoSnapshot snapshot,
                                      IToastBus* toasts) {
  FileDialogRequest request;
  request.kind = FileDialogKind::save_text;
  request.title = "Save sensor info...";
  // The callback shares ownership of the snapshot, so it can run after this function has returned.
  // The toast bus is held as a plain pointer and must outlive the dialog.
  auto held = std::make_shared<const SensorInfoSnapshot>(std::move(snapshot));
  dialogs.show(std::move(request), [held, toasts](std::optional<std::filesystem::path> path) {
    // No path means no file was chosen, so nothing is written.
    if (!path) return;
    save_scan_export(*path, sensor_info_file_text(*held), toasts);
  });
}

}  // namespace kv::editor
