/*
 * Shows one scan as a table with a row for each step, above it a summary and the details of the
 * selected step. draw_scan_data_table first settles whether the newest snapshot or the frozen copy
 * is shown, and everything below it reads that one scan. The selected step belongs to the caller
 * and is a zero-based row index, not the device's step number; the Clear button and a row click
 * both write it. The row height is computed once and must be the same for the scroll position, the
 * clipper and the rows, or the selected row ends up in the wrong place.
 */
#include "panels/scan_data_table.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "panels/canvas_frame_csv.h"
#include "panels/scan_views_widgets.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

using kv::devices::ScanResult;

// Demanding equal sizes lets the callers index echoes with any valid distance index. A scan whose
// echo list is empty or of another length is shown as single-echo.
bool is_multi_echo(const ScanResult& scan) {
  return !scan.echoes.empty() && scan.echoes.size() == scan.distances.size();
}

// The same size rule guards indexing into intensities. Two empty lists would also pass, but
// callers turn away empty scans or out-of-range indices before asking.
bool has_intensity(const ScanResult& scan) {
  return scan.intensities.size() == scan.distances.size();
}

// Takes a zero-based echo index; anything above 1 gets the third colour.
std::uint32_t echo_rgb(int echo) {
  const auto& palette = *ui::active_palette;
  return echo <= 0 ? palette.echo_first : echo == 1 ? palette.echo_second : palette.echo_third;
}

// The order is tied to the column numbers in draw_rows: echo e has its distance in column 3 + 2e
// and its intensity in 4 + 2e, so the third echo fills columns 7 and 8. The numbers are initial
// widths, as the table is resizable.
constexpr std::array<std::pair<const char*, float>, 9> kColumns{{{"Idx", 52.0F},
                                                                 {"Step", 60.0F},
                                                                 {"Echoes", 60.0F},
                                                                 {"E1 Dist", 72.0F},
                                                                 {"E1 Int", 64.0F},
                                                                 {"E2 Dist", 72.0F},
                                                                 {"E2 Int", 64.0F},
                                                                 {"E3 Dist", 72.0F},
                                                                 {"E3 Int", 64.0F}}};

void draw_rows(const kv::devices::DeviceProfile& profile, const ScanResult& scan, float row_height,
               std::optional<std::uint64_t>& selected_step) {
  const bool multi = is_multi_echo(scan);
  const bool intensity = has_intensity(scan);
  const ImVec4 selected_bg = scan_views::theme_color(ui::active_palette->accent, 40.0F / 255.0F);
  // The clipper submits just the rows in view, working out their range from the row height, so the
  // cost of a long scan does not grow with its step count.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(scan.distances.size()), row_height);
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const auto index = static_cast<std::size_t>(r);
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      ImGui::TableSetColumnIndex(0);
      // An empty selection compares unequal to every row. The flag is taken before the click is
      // handled, so a newly clicked row gets its background on the next UI frame.
      const bool selected = selected_step == static_cast<std::uint64_t>(r);
      char label[48];
      // The text after ## is hidden and serves as part of the ImGui id. At most 10 + 11 + 10
      // characters and the terminator are needed, which fits the buffer.
      std::snprintf(label, sizeof label, "%d##scan_row_%d", r, r);
      scan_views::push_row_select_colors();
      // The cell's padding comes on top of the selectable: rows stay exactly one row height
      // apart, as the clipper and the scroll to the selected row count them.
      const float padding = ImGui::GetStyle().CellPadding.y * 2.0F;
      if (ImGui::Selectable(
              label, selected,
              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
              ImVec2(0.0F, std::max(row_height - padding, 1.0F)))) {
        selected_step = static_cast<std::uint64_t>(r);
      }
      // The count must match the number of colours that push_row_select_colors puts on the stack.
      ImGui::PopStyleColor(3);
      if (selected) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(selected_bg));
      }
      ImGui::TableSetColumnIndex(1);
      // The device's step number is the row index plus the profile's first step, held to 16 bits:
      // with a first step of 44, row 10 shows step 54.
      ImGui::Text("%u", static_cast<unsigned>(
                            static_cast<std::uint16_t>(index + profile.geometry.first_step)));
      ImGui::TableSetColumnIndex(2);
      if (multi) {
        const auto& record = scan.echoes[index];
        ImGui::Text("%d", static_cast<int>(record.count));
        for (int e = 0; e < 3; ++e) {
          const auto slot = static_cast<std::size_t>(e);
          // A zero distance counts as no echo even when the record's count includes it. A record
          // with count 2 and distances 1500 and 0 shows 2 in the Echoes column, 1500 for the first
          // echo and dashes for the other two.
          const bool present = record.count > e && record.distance[slot] != 0;
          ImGui::TableSetColumnIndex(3 + 2 * e);
          draw_scan_value_cell(present, record.distance[slot], e);
          ImGui::TableSetColumnIndex(4 + 2 * e);
          // Passing -1 as the echo selects the plain text colour, which sets intensities apart
          // from distances.
          draw_scan_value_cell(present && intensity, record.intensity[slot], -1);
        }
        continue;
      }
      const std::uint16_t distance = scan.distances[index];
      // Without echo records the count is derived from the distance: 1 for a non-zero reading,
      // otherwise 0.
      ImGui::Text("%d", distance != 0 ? 1 : 0);
      ImGui::TableSetColumnIndex(3);
      draw_scan_value_cell(distance != 0, distance, 0);
      ImGui::TableSetColumnIndex(4);
      // The inner test is needed because arguments are evaluated even when the cell will show
      // dashes, and intensities may be shorter than the row index.
      draw_scan_value_cell(distance != 0 && intensity, intensity ? scan.intensities[index] : 0, -1);
      for (int column = 5; column < 9; ++column) {
        ImGui::TableSetColumnIndex(column);
        draw_scan_value_cell(false, 0, -1);
      }
    }
  }
}

}  // namespace

// The echo number here counts from 1, unlike the index used for colours. Echo 2 at 1500 with
// intensity 320 gives "E2  1500 mm  I 320", the same without intensity stops after "mm", and an
// absent echo gives "E2  --".
std::string format_echo_line(int echo_number, bool present, std::uint16_t distance,
                             std::uint16_t intensity, bool with_intensity) {
  char text[64];
  if (!present) {
    std::snprintf(text, sizeof text, "E%d  --", echo_number);
  } else if (with_intensity) {
    std::snprintf(text, sizeof text, "E%d  %u mm  I %u", echo_number,
                  static_cast<unsigned>(distance), static_cast<unsigned>(intensity));
  } else {
    std::snprintf(text, sizeof text, "E%d  %u mm", echo_number, static_cast<unsigned>(distance));
  }
  return text;
}

// Returns a heading with step number and angle, followed by the echo lines. An index beyond the
// scan gives an empty list, so a selection kept from a longer scan is harmless here.
std::vector<std::string> selected_step_lines(const kv::devices::DeviceProfile& profile,
                                             const ScanResult& scan, std::uint64_t index) {
  std::vector<std::string> lines;
  if (index >= scan.distances.size()) return lines;
  const auto i = static_cast<std::size_t>(index);
  const auto step = static_cast<std::uint16_t>(index + profile.geometry.first_step);
  char heading[64];
  std::snprintf(heading, sizeof heading, "Step %u  %.2f\xC2\xB0", static_cast<unsigned>(step),
                static_cast<double>(scan_step_angle_deg(profile, step)));
  lines.emplace_back(heading);
  const bool intensity = has_intensity(scan);
  if (!is_multi_echo(scan)) {
    const std::uint16_t distance = scan.distances[i];
    lines.push_back(format_echo_line(1, distance != 0, distance,
                                     intensity ? scan.intensities[i] : 0, intensity));
    return lines;
  }
  const auto& record = scan.echoes[i];
  for (int e = 0; e < 3; ++e) {
    const auto slot = static_cast<std::size_t>(e);
    // Uses the same presence rule as the table rows, so the details and the table agree on which
    // echoes exist.
    const bool present = record.count > e && record.distance[slot] != 0;
    // The first echo always has a line; further ones only when present.
    if (e > 0 && !present) continue;
    lines.push_back(
        format_echo_line(e + 1, present, record.distance[slot], record.intensity[slot], intensity));
  }
  return lines;
}

// The value is ignored when the cell is not present. Echo indices 0 to 2 pick an echo colour, and
// any other number prints in the normal text colour.
void draw_scan_value_cell(bool present, std::uint16_t value, int echo) {
  if (!present) {
    ImGui::TextDisabled("--");
    return;
  }
  if (echo >= 0 && echo <= 2) {
    ImGui::TextColored(scan_views::theme_color(echo_rgb(echo)), "%u", static_cast<unsigned>(value));
  } else {
    ImGui::Text("%u", static_cast<unsigned>(value));
  }
}

void draw_scan_data_table(const kv::devices::DeviceProfile& profile,
                          const kv::simulation::SnapshotHandle::Latest& newest,
                          ScanDataTableState& state, std::optional<std::uint64_t>& selected_step) {
  // Freezing needs a frame to hold on to, but unfreezing has to stay possible after the live
  // source has stopped delivering.
  const bool can_freeze = state.freeze || newest.frame != nullptr;
  ImGui::BeginDisabled(!can_freeze);
  const bool was_frozen = state.freeze;
  const bool toggled = ImGui::Checkbox("Freeze##scan_data", &state.freeze);
  if (!can_freeze) {
    state.freeze = was_frozen;  // keyboard activation reaches disabled items too
  } else if (toggled && state.freeze && !was_frozen) {
    // The snapshot is copied once, at the change from live to frozen, so its frame and version
    // stay together while newer ones arrive.
    state.frozen = newest;
  }
  ImGui::EndDisabled();
  scan_views::vertical_rule();
  // Chosen after the checkbox has been handled, so a toggle takes effect in the same UI frame.
  const kv::simulation::SnapshotHandle::Latest& shown = state.freeze ? state.frozen : newest;
  if (state.freeze) {
    if (shown.frame != nullptr) {
      ImGui::TextDisabled("Frozen  Bus #%llu", static_cast<unsigned long long>(shown.version));
    } else {
      ImGui::TextDisabled("Frozen  No frame captured");
    }
  } else if (shown.frame != nullptr) {
    ImGui::TextDisabled("Live  Bus #%llu", static_cast<unsigned long long>(shown.version));
  } else {
    ui::text_fitted_disabled("Live  Waiting for scan");
  }

  if (shown.frame == nullptr || shown.frame->result.distances.empty()) {
    ImGui::Spacing();
    scan_views::empty_note(
        "\xEF\x81\x8E", "No scan data yet",  // U+F04E
        state.freeze ? "Unfreeze or wait for a fresh scan from the active source."
                     : "Switch to a source that produces scans or wait for the next frame.");
    return;
  }
  const ScanResult& scan = shown.frame->result;
  const std::size_t steps = scan.distances.size();
  ImGui::Spacing();
  ImGui::TextDisabled("%zu steps", steps);
  scan_views::vertical_rule();
  ImGui::TextDisabled("%s", is_multi_echo(scan) ? "Multi-echo" : "Single-echo");
  scan_views::vertical_rule();
  ui::text_fitted_disabled(has_intensity(scan) ? "With intensity" : "Distance only");
  ImGui::Spacing();

  if (!selected_step) {
    ImGui::TextDisabled("No step selected.");
  } else {
    // A selection outside this scan is reported but kept, so it applies again once a scan with
    // enough steps arrives.
    if (*selected_step < steps) {
      const auto lines = selected_step_lines(profile, scan, *selected_step);
      const auto& palette = *ui::active_palette;
      for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::uint32_t rgb = n == 0 ? palette.text : echo_rgb(static_cast<int>(n) - 1);
        ImGui::TextColored(scan_views::theme_color(rgb), "%s", lines[n].c_str());
      }
    } else {
      ImGui::TextDisabled("Selected step is not present in this frame.");
    }
    ImGui::SameLine();
    // Clearing happens before the table is drawn, so the rows below already appear without a
    // selection.
    if (ImGui::SmallButton("Clear##scan_step_selection")) selected_step.reset();
  }

  ImGui::Spacing();
  const float row_height = ImGui::GetTextLineHeightWithSpacing() + 4.0F;
  // The table does its own scrolling in both directions, so the child window hides its scrollbar.
  // EndChild must be called whatever BeginChild returns, whereas EndTable belongs only to a
  // successful BeginTable.
  if (ImGui::BeginChild("scan_table_scroll", ImVec2(0.0F, 0.0F), false,
                        ImGuiWindowFlags_NoScrollbar)) {
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                       ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                       ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("scan_data_table", static_cast<int>(kColumns.size()), kFlags)) {
      // Keeps the Idx and Step columns and the header row in view while the rest scrolls.
      ImGui::TableSetupScrollFreeze(2, 1);
      for (const auto& [name, width] : kColumns) {
        ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthFixed, width);
      }
      ImGui::TableHeadersRow();
      // The scroll belongs to the table's own window, which exists only after BeginTable.
      if (selected_step && *selected_step < steps) {
        // Scrolls once per new selection, a row click included, and then leaves the user free to
        // scroll away. The row is placed about half a window down: row 100 at 20 pixels in a
        // window 400 high scrolls to 2000 - 200 = 1800, while row 5 would give a negative value
        // and stays at 0.
        if (state.last_scrolled_step != selected_step) {
          const float middle = std::max(ImGui::GetWindowHeight(), 1.0F) * 0.5F;
          ImGui::SetScrollY(
              std::max(0.0F, static_cast<float>(*selected_step) * row_height - middle));
          state.last_scrolled_step = selected_step;
        }
      } else {
        // Forgetting the last step when nothing valid is selected lets the same step be scrolled
        // to again when it is reselected or reappears.
        state.last_scrolled_step.reset();
      }
      draw_rows(profile, scan, row_height, selected_step);
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
}

}  // namespace kv::editor
