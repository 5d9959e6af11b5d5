/*
 * Draws the step statistics pane: the window size and pause controls, a picker for the steps to
 * track, and a table of per-step figures with a histogram. draw_step_stats runs these from top to
 * bottom, and StepStatsViewModel carries the state between them. The table draws from rows cached
 * in the model, which refresh_step_stats_rows recomputes at intervals or when the number of
 * tracked steps changes. Clicks and edits in a row go straight to the model, except removals,
 * which wait until the table is closed. Steps are stored as indexes; the profile's first step is
 * added for display in the table and picker.
 */
#include "panels/step_stats_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "panels/canvas_controls.h"
#include "panels/canvas_frame_csv.h"
#include "panels/committed_input_int.h"
#include "panels/scan_views_widgets.h"
#include "ui/theme_palette.h"
#include "view_models/viewport_view_model.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

constexpr const char* kDash = "\xE2\x80\x94";  // U+2014
// Equals the starting width of the Distribution column, so the plot fills its cell until the user
// resizes the column.
constexpr float kHistogramWidth = 220.0F;
constexpr float kHistogramHeight = 32.0F;

// The name is the header text and the width is the starting width in pixels, used while the model
// has no stored width for the column.
struct Column {
  const char* name;
  float width;
};
// Positions in this list are column numbers elsewhere: the cases of header_tooltip, the cell order
// in draw_row and the indexes in draw_step_stats_summary_row. Inserting or moving a column means
// changing all three.
constexpr std::array<Column, StepStatsViewModel::kColumnCount> kColumns{{{"Step", 44.0F},
                                                                         {"Angle\xC2\xB0", 64.0F},
                                                                         {"Ref (mm)", 80.0F},
                                                                         {"Count", 76.0F},
                                                                         {"Mean", 62.0F},
                                                                         {"Std", 56.0F},
                                                                         {"2\xC2\xB7Std", 56.0F},
                                                                         {"Min", 44.0F},
                                                                         {"Max", 44.0F},
                                                                         {"\xC2\xB1Max err", 62.0F},
                                                                         {"Median", 62.0F},
                                                                         {"MAD", 56.0F},
                                                                         {"IQR", 56.0F},
                                                                         {"RMS err", 62.0F},
                                                                         {"Distribution", 220.0F},
                                                                         {"", 24.0F}}};

// Used as a printf format with one double, so an edited text must keep exactly one floating-point
// conversion. The Max err and RMS err columns share it.
const char* const kAccuracyLimit = "\nDatasheet: Accuracy +/- %.0f mm.";

// The header's tooltip of a column, with the profile's datasheet limit where it has one.
std::string header_tooltip(std::size_t column, const kv::devices::DeviceProfile* profile) {
  // Without a profile both limits are 0, which with_limit takes as no limit to show.
  const float accuracy = profile != nullptr ? profile->noise.accuracy_max_mm : 0.0F;
  const float repeatability = profile != nullptr ? profile->noise.repeatability_max_mm : 0.0F;
  char buffer[512];
  // Writes the base text, then formats the limit behind it in the rest of the buffer; a limit of 0
  // or less adds nothing. The base goes through "%s" because it contains bare percent signs such
  // as "68% of", while the limit is itself the format. Text beyond the 512 bytes is cut off.
  const auto with_limit = [&buffer](const char* base, const char* limit, float value) {
    if (value > 0.0F) {
      std::snprintf(buffer, sizeof buffer, "%s", base);
      const std::size_t used = std::char_traits<char>::length(buffer);
      std::snprintf(buffer + used, sizeof buffer - used, limit, static_cast<double>(value));
    } else {
      std::snprintf(buffer, sizeof buffer, "%s", base);
    }
    return std::string(buffer);
  };
  // The case numbers are positions in kColumns.
  switch (column) {
    case 0:
      return "Orvane ZEVA step index. Click a row to highlight\nthis step in the canvas and Scan "
             "Data table.";
    case 1:
      return "Beam angle in degrees, measured from the\nmotor's zero axis.";
    case 2:
      return "Reference distance for the RMS err column.\nSet the true target distance here; "
             "leave 0 to\ndisable RMS error for this step.";
    case 3:
      return "Samples in the rolling window / window capacity.\nAdjust the window size with the "
             "N control above.";
    case 4:
      return "Arithmetic mean of distance samples (mm).";
    case 5:
      // The literal is split after the plus-minus sign because a hex escape takes every hex digit
      // that follows; joined, the "1" would become part of the escape. The next case splits its
      // text for the same reason.
      return with_limit(
          "Standard deviation (mm). Repeat-accuracy proxy:\n68% of samples land within \xC2\xB1"
          "1 Std of the mean.\nCompare against the datasheet 'Std <' spec.",
          "\nDatasheet: Std < %.0f mm.", repeatability);
    case 6:
      // The limit is doubled along with the figure: a repeatability of 10 mm shows as 2·Std < 20
      // mm.
      return with_limit(
          "2\xC2\xB7Std (mm). 95% of samples land within \xC2\xB1"
          "2\xC2\xB7Std.\nUse this for a tighter compliance bound.",
          "\nDatasheet: 2\xC2\xB7Std < %.0f mm.", repeatability * 2.0F);
    case 7:
      return "Minimum sample seen in the window (mm).";
    case 8:
      return "Maximum sample seen in the window (mm).";
    case 9:
      return with_limit(
          "Peak absolute error vs the Ref value (mm).\nWorst-case |sample - Ref| in the window. "
          "Pairs with\nRMS err: RMS is the typical error, this is the peak.\nRequires Ref > 0. "
          "Compare against the datasheet\n'Accuracy \xC2\xB1' spec.",
          kAccuracyLimit, accuracy);
    case 10:
      return "Q2, the 50th percentile (mm). Robust to outliers,\nunlike the mean.";
    case 11:
      return "Median Absolute Deviation (mm). Robust spread\nestimator. Less sensitive to "
             "outliers than Std.";
    case 12:
      return "Inter-Quartile Range, Q3 - Q1 (mm). Spread of the\nmiddle 50% of samples.";
    case 13:
      return with_limit(
          "Root-mean-square error vs the Ref value (mm).\nTrueness/accuracy indicator. Requires "
          "Ref > 0.\nCompare against the datasheet 'Accuracy \xC2\xB1' spec.",
          kAccuracyLimit, accuracy);
    case 14:
      return "Sample histogram with Q1 / median / Q3 hairlines.\nHover for the full numeric "
             "breakdown.";
    default:
      return "";
  }
}

void padded_tooltip(const char* text) {
  // The padding is read when the tooltip window begins, so it must be pushed before BeginTooltip
  // and popped after the window has ended.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0F, 8.0F));
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

// Submits the headers one by one instead of using ImGui's ready-made header row, so that each can
// be tested for hover right after it is drawn.
void draw_header_row(const kv::devices::DeviceProfile* profile) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (std::size_t column = 0; column < kColumns.size(); ++column) {
    // False means that the column is not visible, for example scrolled out of view, so its header
    // and tooltip are skipped.
    if (!ImGui::TableSetColumnIndex(static_cast<int>(column))) continue;
    ImGui::TableHeader(ImGui::TableGetColumnName(static_cast<int>(column)));
    // The last column holds the remove buttons and has neither a title nor a tooltip.
    if (column + 1 < kColumns.size() && ImGui::IsItemHovered()) {
      padded_tooltip(header_tooltip(column, profile).c_str());
    }
  }
}

// Draws one step across all 16 columns. The row belongs to the model's table, so a removal is only
// noted in `removals`; erasing it here could invalidate the row and the loop that is walking the
// list.
void draw_row(StepStatsViewModel& model, const StepStatsRow& row,
              const kv::devices::DeviceProfile* profile, std::vector<std::uint16_t>& removals) {
  // The step scopes the widget ids, which keeps the "##ref" field and the "x" button of one row
  // distinct from those of the others.
  ImGui::PushID(static_cast<int>(row.step));
  ImGui::TableNextRow();
  auto& selected_step = model.viewport().selected_step;
  // With nothing selected, the optional is empty and compares unequal to every step.
  const bool selected = selected_step == static_cast<std::uint64_t>(row.step);
  const std::uint16_t first = profile != nullptr ? profile->geometry.first_step : 0;
  // Only the label and the angle use this number; selection, reference and removal use the index.
  // With a first step of 5, index 10 is shown as 15.
  const auto step_number = static_cast<std::uint16_t>(row.step + first);

  ImGui::TableSetColumnIndex(0);
  char label[16];
  std::snprintf(label, sizeof label, "%u", static_cast<unsigned>(step_number));
  scan_views::push_row_select_colors();
  // The selectable spans the whole row, so a click in any column selects the step. The overlap
  // flag lets the reference field and the remove button, drawn later on top of it, still receive
  // their own clicks.
  const bool clicked = ImGui::Selectable(
      label, selected, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap);
  // The count must equal the number of colours push_row_select_colors pushes, or ImGui's style
  // stack goes out of balance.
  ImGui::PopStyleColor(3);
  if (clicked) selected_step = row.step;
  // `selected` was read before the click, so `clicked` is tested as well to highlight the row in
  // the same frame.
  if (selected || clicked) {
    // The second background layer is blended over the alternating stripe, and the low alpha of
    // 40/255 (about 0.16) leaves the stripe visible.
    ImGui::TableSetBgColor(
        ImGuiTableBgTarget_RowBg1,
        ImGui::GetColorU32(scan_views::theme_color(ui::active_palette->accent, 40.0F / 255.0F)));
  }

  ImGui::TableSetColumnIndex(1);
  text_right_aligned(
      "%+.2f",
      static_cast<double>(profile != nullptr ? scan_step_angle_deg(*profile, step_number) : 0.0F));
  ImGui::TableSetColumnIndex(2);
  // The field edits a local copy, and the model is written only when the input reports a change.
  float reference = model.reference_mm(row.step);
  ImGui::SetNextItemWidth(76.0F);
  if (input_finite_float("##ref", reference, "%.1f")) model.set_reference(row.step, reference);
  ImGui::TableSetColumnIndex(3);
  text_right_aligned("%zu / %zu", row.count, model.window_size());

  // One sample is enough for a mean, a minimum and a median, but a spread needs at least two. The
  // two error columns carry their own flags.
  const bool any = row.count >= 1;
  const bool spread = row.count > 1;
  const float iqr = row.robust.q3 - row.robust.q1;
  // The entries stand in column order from 4 to 13, since the loop below places them by counting
  // up from 4.
  const struct {
    bool present;
    const char* format;
    float value;
  } cells[] = {{any, "%.2f", row.mean},
               {spread, "%.2f", row.std},
               {spread, "%.2f", 2.0F * row.std},
               {any, "%.0f", row.min},
               {any, "%.0f", row.max},
               {row.has_max_error, "%.2f", row.max_error},
               {any, "%.2f", row.robust.median},
               {any, "%.2f", row.robust.mad},
               {any, "%.2f", iqr},
               {row.has_rms_error, "%.2f", row.rms_error}};
  int column = 4;
  for (const auto& cell : cells) {
    ImGui::TableSetColumnIndex(column++);
    draw_stat_cell(cell.present, cell.format, cell.value);
  }
  ImGui::TableSetColumnIndex(14);
  if (row.has_histogram) {
    draw_step_histogram(row);
  } else {
    ImGui::TextDisabled("%s", kDash);
  }
  ImGui::TableSetColumnIndex(15);
  if (ImGui::SmallButton("x")) removals.push_back(row.step);
  ImGui::PopID();
}

}  // namespace

// Formats into 32 bytes, so longer text is cut to 31 characters. The cursor moves by the unused
// width: 62 px free and a 30 px text give a shift of 32. Text wider than the cell starts at the
// left edge instead of moving out of it.
void text_right_aligned(const char* format, ...) {
  char text[32];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const float free_width = ImGui::GetContentRegionAvail().x;
  const float width = ImGui::CalcTextSize(text).x;
  if (free_width > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free_width - width);
  ImGui::TextUnformatted(text);
}

// The format must take exactly one double. A missing value becomes a dash, so it cannot be
// mistaken for a measured 0.
void draw_stat_cell(bool present, const char* format, double value) {
  if (!present) {
    const float free_width = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(kDash).x;
    if (free_width > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free_width - width);
    ImGui::TextDisabled("%s", kDash);
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  // The number is already formatted, so it is passed on as an argument, not as a format.
  text_right_aligned("%s", text);
}

// Returns whether the rows were recomputed. A change in the number of tracked steps forces this
// even while paused, so that the table follows added and removed steps; otherwise pausing freezes
// the figures.
bool refresh_step_stats_rows(StepStatsViewModel& model, double now) {
  StepStatsTable& table = model.table;
  const bool reshaped = table.rows.size() != model.tracked_count();
  // A negative computed_at means the rows were never computed, which makes them due at once.
  const bool due = !model.paused &&
                   (table.computed_at < 0.0 || now - table.computed_at >= kStepStatsRefreshSeconds);
  if (!reshaped && !due) return false;
  compute_step_stats_rows(model);
  table.computed_at = now;
  return true;
}

void draw_step_histogram(const StepStatsRow& row) {
  // Taken before the plot, because drawing it moves the cursor and the hairlines are placed from
  // the plot's left edge.
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // FLT_MAX for both scale ends lets ImGui fit the vertical scale to the bins.
  ImGui::PlotHistogram("##hist", row.bins.data(), static_cast<int>(row.bins.size()), 0, nullptr,
                       FLT_MAX, FLT_MAX, ImVec2(kHistogramWidth, kHistogramHeight));
  bool hovered = ImGui::IsItemHovered();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  const auto& palette = *ui::active_palette;
  // Identical samples can give a range of 0; the lower bound keeps the division below defined.
  const float span = std::max(row.hist_max - row.hist_min, 1e-6F);
  // Maps a value linearly onto the plot width: in a range from 1000 to 1200, a median of 1050
  // gives t = 0.25 and x = 55 px from the left. Clamping keeps the line inside the plot.
  const auto hairline = [&](float value, std::uint32_t rgb, float alpha) {
    const float t = std::clamp((value - row.hist_min) / span, 0.0F, 1.0F);
    const float x = top_left.x + t * kHistogramWidth;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, top_left.y), ImVec2(x, bottom.y),
                                        ImGui::GetColorU32(scan_views::theme_color(rgb, alpha)),
                                        1.0F);
  };
  hairline(row.robust.q1, palette.accent_soft, 0xC0 / 255.0F);
  hairline(row.robust.q3, palette.accent_soft, 0xC0 / 255.0F);
  // The median comes last so that it stays on top where the quartiles fall on the same pixel.
  hairline(row.robust.median, palette.accent, 0xE0 / 255.0F);
  const float label_width = ImGui::CalcTextSize(row.range_label.c_str()).x;
  if (kHistogramWidth > label_width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kHistogramWidth - label_width);
  }
  ImGui::TextDisabled("%s", row.range_label.c_str());
  // The plot was tested right after it was drawn, since IsItemHovered refers to the latest item;
  // the label now counts as well.
  hovered = hovered || ImGui::IsItemHovered();
  // Leaving here, before the style pushes, keeps them matched with the PopStyleVar(2) at the end.
  if (!hovered) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0F, 8.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5.0F));
  ImGui::BeginTooltip();
  const auto d = [](float v) { return static_cast<double>(v); };
  ImGui::Text("Step %u   N=%zu", static_cast<unsigned>(row.step), row.count);
  ImGui::Text("mean  %.2f +/- %.2f mm", d(row.mean), d(row.std));
  ImGui::Text("min   %.0f      Q1   %.0f", d(row.min), d(row.robust.q1));
  ImGui::Text("med   %.0f      Q3   %.0f", d(row.robust.median), d(row.robust.q3));
  ImGui::Text("max   %.0f      IQR  %.0f      range %.0f", d(row.max),
              d(row.robust.q3 - row.robust.q1), d(row.hist_max - row.hist_min));
  ImGui::EndTooltip();
  ImGui::PopStyleVar(2);
}

void draw_step_stats_summary_row(const StepStatsSummary& summary, bool maxima) {
  ImGui::TableNextRow();
  // Replaces the stripe layer with the header colour, which sets the summary apart from the step
  // rows.
  ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
  ImGui::TableSetColumnIndex(0);
  ImGui::TextDisabled("%s", maxima ? "Max" : "Min");
  const auto pick = [maxima](const StepStatsSummary::Span& span) {
    return static_cast<double>(maxima ? span.max : span.min);
  };
  const auto cell = [](int column, bool present, const char* format, double value) {
    ImGui::TableSetColumnIndex(column);
    // An absent value leaves the cell blank here, whereas a step row shows a dash.
    if (present) draw_stat_cell(true, format, value);
  };
  cell(4, true, "%.2f", pick(summary.mean));
  cell(5, summary.any_std, "%.2f", pick(summary.std));
  // Doubling keeps the order of values, so the extreme of 2·Std is twice the extreme of Std and
  // needs no span of its own.
  cell(6, summary.any_std, "%.2f", 2.0 * pick(summary.std));
  cell(7, true, "%.0f", pick(summary.min));
  cell(8, true, "%.0f", pick(summary.max));
  cell(9, summary.any_max_error, "%.2f", pick(summary.max_error));
  cell(10, true, "%.2f", pick(summary.median));
  cell(11, true, "%.2f", pick(summary.mad));
  cell(12, true, "%.2f", pick(summary.iqr));
  cell(13, summary.any_rms_error, "%.2f", pick(summary.rms_error));
}

void draw_step_stats_table(StepStatsViewModel& model) {
  // Comes first so that the cached rows match the tracked steps before anything is drawn from
  // them.
  refresh_step_stats_rows(model, ImGui::GetTime());
  if (model.tracked_count() == 0) {
    ImGui::TextDisabled("No steps tracked yet.");
    return;
  }
  const kv::devices::DeviceProfile* profile =
      model.profile_source ? model.profile_source() : nullptr;
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                     ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                     ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  // When BeginTable returns false, EndTable must not be called, hence the direct return.
  if (!ImGui::BeginTable("##step_stats_table", static_cast<int>(kColumns.size()), kFlags)) {
    return;
  }
  // Keeps the step and angle columns and the header row in place while the rest scrolls. ImGui
  // needs this and the column setup before the first row.
  ImGui::TableSetupScrollFreeze(2, 1);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const float stored = model.column_widths[i];
    // A width saved from an earlier frame wins over the default; 0 means none is stored.
    ImGui::TableSetupColumn(kColumns[i].name, ImGuiTableColumnFlags_WidthFixed,
                            stored > 0.0F ? stored : kColumns[i].width);
  }
  draw_header_row(profile);
  // The GUI has no public getter for a column's width.
  if (const ImGuiTable* table = ImGui::GetCurrentTable()) {
    // The widths are read after the header row because starting the first row settles the column
    // layout. The smaller of the two counts bounds the index into both arrays.
    const int count = std::min<int>(table->ColumnsCount, static_cast<int>(kColumns.size()));
    for (int i = 0; i < count; ++i) {
      model.column_widths[static_cast<std::size_t>(i)] = table->Columns[i].WidthGiven;
    }
  }
  std::vector<std::uint16_t> removals;
  const auto& rows = model.table.rows;
  // Only the rows in view are submitted, so a long list costs little per frame.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      draw_row(model, rows[static_cast<std::size_t>(i)], profile, removals);
    }
  }
  // Both rows follow the clipped list, so they scroll with it and appear at its end.
  if (model.table.summary.any) {
    draw_step_stats_summary_row(model.table.summary, false);
    draw_step_stats_summary_row(model.table.summary, true);
  }
  ImGui::EndTable();
  // By now nothing refers to the rows any more, so the model may change its list. The changed
  // count then makes the next refresh rebuild the rows, even when paused.
  for (const std::uint16_t step : removals) model.remove_step(step);
}

// Single mode offers the step selected in the canvas and returns early; range mode offers two
// number fields. The mode and both range ends live in the model, so they survive from frame to
// frame.
void draw_step_picker(StepStatsViewModel& model) {
  if (ImGui::RadioButton("Single", model.picker_mode == StepPickerMode::single)) {
    model.picker_mode = StepPickerMode::single;
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("Range", model.picker_mode == StepPickerMode::range)) {
    model.picker_mode = StepPickerMode::range;
  }
  if (model.picker_mode == StepPickerMode::single) {
    const auto& selected = model.viewport().selected_step;
    if (selected) {
      const kv::devices::DeviceProfile* profile =
          model.profile_source ? model.profile_source() : nullptr;
      const std::uint16_t first = profile != nullptr ? profile->geometry.first_step : 0;
      char text[64];
      // Shows both numberings: with a first step of 5 and index 10 the text reads "Selected step:
      // 15 (idx 10)". The index is what gets tracked.
      std::snprintf(text, sizeof text, "Selected step: %u (idx %u)",
                    static_cast<unsigned>(static_cast<std::uint16_t>(*selected + first)),
                    static_cast<unsigned>(*selected));
      (void)ui::same_line_if_fits(ImGui::CalcTextSize(text).x, 24.0F);
      ImGui::AlignTextToFramePadding();
      ui::text_fitted(text);
      (void)ui::same_line_if_fits(ui::button_width("+ Add##single"));
      // The button comes first in the condition so that it is drawn whatever the selection. The
      // bound protects the 16-bit cast: index 65536 would otherwise be tracked as 0.
      if (ImGui::Button("+ Add##single") && *selected <= 0xFFFFU) {
        model.track(static_cast<std::uint16_t>(*selected));
      }
    } else {
      ui::text_wrapped_disabled("Click a step in the canvas to select, then press Add.");
    }
    return;
  }
  // ImGui puts the label to the right of the field, so the fitting width is the field, the inner
  // spacing and the label's text.
  const float field = 80.0F + ImGui::GetStyle().ItemInnerSpacing.x;
  ImGui::SetNextItemWidth(80.0F);
  // A step of 0 leaves out the plus and minus buttons, so the full 80 px go to the number.
  ImGui::InputInt("first##range", &model.range_first, 0, 100);
  (void)ui::same_line_if_fits(field + ImGui::CalcTextSize("last").x);
  ImGui::SetNextItemWidth(80.0F);
  ImGui::InputInt("last##range", &model.range_last, 0, 100);
  (void)ui::same_line_if_fits(ui::button_width("Add Range"));
  // Both ends are passed on as typed, as plain ints and without the first-step offset.
  if (ImGui::Button("Add Range")) model.track_range(model.range_first, model.range_last);
}

void draw_step_stats(StepStatsViewModel& model) {
  ImGui::SetNextItemWidth(120.0F);
  // A window change trims every history, so only a committed value applies: typing 250 must not
  // cut them to the 2 typed first.
  const auto window =
      ui::input_int_commit("Window N", static_cast<std::int32_t>(model.window_size()), 1, 100,
                           static_cast<std::int32_t>(StepStatsViewModel::kEditWindowMin),
                           static_cast<std::int32_t>(StepStatsViewModel::kEditWindowMax));
  // Setting the size it already has is skipped, since applying a window touches the histories.
  if (window && *window != static_cast<std::int32_t>(model.window_size())) {
    model.set_window_from_edit(*window);
  }
  char bounds[48];
  std::snprintf(bounds, sizeof bounds, "[%zu..%zu]",
                static_cast<std::size_t>(StepStatsViewModel::kEditWindowMin),
                static_cast<std::size_t>(StepStatsViewModel::kEditWindowMax));
  ui::text_after_disabled(bounds);
  // A narrow pane takes the row on further lines rather than hiding its end.
  (void)ui::same_line_if_fits(ui::checkbox_width("Pause"), 24.0F);
  (void)ui::outlined_checkbox("Pause", &model.paused);
  (void)ui::same_line_if_fits(ui::button_width("Clear All"));
  if (ImGui::Button("Clear All")) model.clear_histories();
  ImGui::Separator();
  // Runs before the table, so a step added here changes the tracked count in time for the table's
  // refresh and gets its row in the same frame.
  draw_step_picker(model);
  ImGui::Separator();
  draw_step_stats_table(model);
}

}  // namespace kv::editor
