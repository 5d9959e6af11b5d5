/*
 * Draws the timing readouts with ImGui from a LiveTimelineViewModel, building them anew on each
 * call and keeping nothing between calls. draw_timing_tab runs the sections in turn; they read
 * what the view model holds, turn numbers into text and hand the time series to the shared plot
 * widget. Input goes back to the view model in two places: the Freeze button flips vm.frozen and
 * Re-anchor calls vm.reanchor(). Colours are read through ui::active_palette, which must point to
 * a palette by then.
 */
#include "panels/timing_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "panels/panel_readouts.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"
#include "widgets/time_series_plot.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

// 36 px for the tallest bar plus 1 px above and below it. draw_dt_histogram writes that 36 as a
// literal, so the two must change together.
constexpr float kHistogramHeight = 38.0F;

ImVec4 palette_vec4(std::uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(rgb)); }

// Takes no item, so the call belongs straight after the widget it explains. The "%s" keeps a
// percent sign in the text from being read as a format.
void tooltip_after_short_delay(const char* text) {
  if (ui::item_hovered_short_delay()) ImGui::SetTooltip("%s", text);
}

// The plot borrows the series by address for this one call. The tooltip is a printf-style format
// for a value, such as "%.2f ms", not finished text.
void plot_series(const NormalizedSeries& series, std::uint32_t color,
                 const LiveTimelineViewModel::SeriesTexts& texts, const char* tooltip) {
  ui::TimeSeriesPlot p;
  p.series = &series;
  p.color = ui::pack_rgb(color);
  p.bottom_caption = texts.bottom;
  p.top_caption = texts.top;
  p.tooltip_format = tooltip;
  const std::uint64_t n = series.values.size();
  ui::draw_time_series_plot(p, n, n);
}

}  // namespace

std::string format_timing_uptime(std::int64_t uptime_ms) {
  // Whole seconds are cut, not rounded: 3,725,999 ms gives 3725 s, shown as "01:02:05". A hundred
  // hours simply takes a third digit.
  const long long s = std::max<std::int64_t>(0, uptime_ms) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

std::string format_timing_gap_clock(std::int64_t host_ns) {
  // For example 90,061,234,000,000 ns is 90,061,234 ms, or 25 h 1 min 1.234 s, shown as
  // "01:01:01.234" because the hours wrap at 24.
  const long long ms = std::max<std::int64_t>(0, host_ns / 1'000'000);
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", (ms / 3'600'000) % 24,
                (ms / 60'000) % 60, (ms / 1000) % 60, ms % 1000);
  return text;
}

const char* timing_link_state_name(kv::network::TransportState state) {
  using kv::network::TransportState;
  // With no default label, a compiler that checks enum switches can point out a state added later.
  // The return after the switch serves values that match no case.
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
  return "Unknown";
}

std::uint32_t timing_link_state_color(kv::network::TransportState state) {
  using kv::network::TransportState;
  // Looked up on each call rather than cached, so a change of palette shows the next time the
  // panel is drawn.
  const ui::ThemePalette& pal = *ui::active_palette;
  switch (state) {
    case TransportState::Connecting:
    case TransportState::Reconnecting:
      return pal.warning;
    case TransportState::Connected:
      return pal.success;
    case TransportState::Disconnected:
    case TransportState::Failed:
      return pal.danger;
  }
  return pal.text_faint;
}

void draw_timing_panel(LiveTimelineViewModel& vm) {
  const ui::ThemePalette& pal = *ui::active_palette;
  ImGui::TextUnformatted("Timing");
  const char* label = vm.frozen ? "Frozen" : "Freeze";
  // ImGui has no right alignment for a button, so its width is worked out beforehand from the
  // label and the padding on both sides. The spacer then takes the rest: with 300 px free and a
  // 60-px button it is 240 px wide. It never goes below 0 in a narrow pane.
  const float button_w = 2.0F * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(label).x;
  ImGui::SameLine();
  ImGui::Dummy(ImVec2(std::max(0.0F, ImGui::GetContentRegionAvail().x - button_w), 0.0F));
  ImGui::SameLine(0.0F, 0.0F);
  // Remembered because the click below changes vm.frozen between the push and the pop. Testing
  // vm.frozen again at the pop would take four colours off the stack that were never pushed when
  // the click freezes, and leave four on it when the click unfreezes.
  const bool was_frozen = vm.frozen;
  if (was_frozen) {
    ImGui::PushStyleColor(ImGuiCol_Button, palette_vec4(pal.warning));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette_vec4(pal.warning));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette_vec4(pal.warning));
    ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(pal.on_accent));
  }
  if (ImGui::Button(label)) vm.frozen = !vm.frozen;
  if (was_frozen) ImGui::PopStyleColor(4);
  tooltip_after_short_delay(
      "Snapshot the rolling ring so it doesn't get overwritten while you inspect a glitch.");
}

void draw_timing_connection(const LiveTimelineViewModel::SourceStatus& st) {
  if (!ImGui::CollapsingHeader("Connection", ImGuiTreeNodeFlags_DefaultOpen)) return;
  ui::state_label(palette_vec4(timing_link_state_color(st.link_state)),
                  timing_link_state_name(st.link_state));
  (void)ui::same_line_if_fits(ImGui::CalcTextSize(st.source.c_str()).x, 8.0F);
  // The lines wrap in a narrow pane rather than losing their ends.
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(st.source.c_str());
  ImGui::Text("Uptime: %s    Reconnects: %llu    Live: %.2f Hz",
              format_timing_uptime(st.uptime_ms).c_str(),
              static_cast<unsigned long long>(st.reconnects), st.live_rate_hz);
  // The detail goes through "%s" because it is data and may hold percent signs.
  if (!st.detail.empty()) ImGui::TextDisabled("%s", st.detail.c_str());
  ImGui::PopTextWrapPos();
}

void draw_timing_continuity(const LiveTimelineViewModel& vm) {
  if (!ImGui::CollapsingHeader("Continuity")) return;
  char line[96];
  std::snprintf(line, sizeof line, "Frames received: %llu    Gaps detected: %llu",
                static_cast<unsigned long long>(vm.frames_received),
                static_cast<unsigned long long>(vm.gaps_detected));
  ImGui::TextUnformatted(line);
  if (vm.gaps.empty()) {
    ImGui::TextDisabled("No gaps detected yet.");
    return;
  }
  // ImGui wants EndTable only after a BeginTable that returned true, hence the plain return here.
  // The 5 must match the column names below, and the cells of each row are filled in that same
  // order.
  if (!ImGui::BeginTable(
          "##timing_gaps", 5,
          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersInnerV)) {
    return;
  }
  for (const char* column : {"Time", "Source", "Expected", "Actual", "dt (ms)"}) {
    ImGui::TableSetupColumn(column);
  }
  ImGui::TableHeadersRow();
  for (const TimelineGap& g : vm.gaps) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(format_timing_gap_clock(g.host_ns).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(g.sensor ? "sensor" : "host");
    ImGui::TableNextColumn();
    ImGui::Text("%llu", static_cast<unsigned long long>(g.expected));
    ImGui::TableNextColumn();
    ImGui::Text("%llu", static_cast<unsigned long long>(g.actual));
    ImGui::TableNextColumn();
    ImGui::Text("%.1f", g.dt_ms);
  }
  ImGui::EndTable();
}

void draw_timing_reception(const LiveTimelineViewModel& vm) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (!ImGui::CollapsingHeader("Reception", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // draw_timing_tab comes here only with host samples, but a direct caller may not. An empty host
  // or sensor series drops its plot and caption together, while the no-return plot is drawn
  // regardless.
  if (!vm.host_series.values.empty()) {
    plot_series(vm.host_series, pal.accent, vm.host_texts, "%.2f ms");
    ui::draw_series_caption_row("dt host", vm.host_texts.stats, vm.host_texts.warning);
  }
  if (!vm.sensor_series.values.empty()) {
    plot_series(vm.sensor_series, pal.accent_soft, vm.sensor_texts, "%.2f ms");
    ui::draw_series_caption_row("dt sensor", vm.sensor_texts.stats, vm.sensor_texts.warning);
  }
  plot_series(vm.no_return_series, pal.warning, vm.no_return_texts, "%.1f %%");
  ui::draw_series_caption_row("no-return", vm.no_return_texts.stats, vm.no_return_texts.warning);
  draw_dt_histogram(vm.dt_histogram, vm.histogram_low, vm.histogram_high);
}

void draw_dt_histogram(const std::array<std::uint32_t, 16>& counts, double low, double high) {
  const ui::ThemePalette& pal = *ui::active_palette;
  const std::uint32_t peak = *std::max_element(counts.begin(), counts.end());
  // Besides giving the empty message, this keeps the bar heights below from dividing by zero.
  if (peak == 0) {
    ImGui::TextDisabled("dt distribution: no data yet.");
    return;
  }
  const ImU32 secondary = ui::pack_rgb(pal.text_secondary);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(secondary));
  ImGui::TextUnformatted("dt distribution");
  ImGui::PopStyleColor();
  const float w = ImGui::GetContentRegionAvail().x;
  if (w <= 0.0F) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + kHistogramHeight);
  dl->AddRectFilled(a, b, ui::pack_rgb(pal.surface_raised));
  dl->AddRect(a, b, ui::pack_rgb(pal.border_subtle));
  // Sixteen bars and seventeen 1-px gaps fill the width. At w = 337 each bar is 20 px wide and
  // starts 21 px after the one before; the last covers 316 to 336, leaving the final gap.
  const float t = (w - 17.0F) / 16.0F;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const float left = a.x + 1.0F + static_cast<float>(i) * (t + 1.0F);
    // Heights are relative to the fullest bin, which gets all 36 px: a count of 5 against a peak
    // of 10 gives 18 px. Screen y grows downwards, so the height is subtracted from the bottom.
    const float top = b.y - 1.0F - static_cast<float>(counts[i]) / static_cast<float>(peak) * 36.0F;
    dl->AddRectFilled(ImVec2(left, top), ImVec2(left + t, b.y - 1.0F), ui::pack_rgb(pal.accent));
  }
  // Draw-list shapes don't move ImGui's cursor. This reserves their space, so that the labels,
  // placed from the cursor next, land under the box.
  ImGui::Dummy(ImVec2(w, kHistogramHeight));

  char lo_text[32];
  char mid_text[32];
  char hi_text[32];
  std::snprintf(lo_text, sizeof lo_text, "%.1f ms", low);
  std::snprintf(mid_text, sizeof mid_text, "%.1f ms", (low + high) / 2.0);
  std::snprintf(hi_text, sizeof hi_text, "%.1f ms", high);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  dl->AddText(at, secondary, lo_text);
  // The middle label is centred by its own width and the last one ends at the right edge. With a
  // range of 0 to 40 they read "0.0 ms", "20.0 ms" and "40.0 ms".
  dl->AddText(ImVec2(at.x + (w - ImGui::CalcTextSize(mid_text).x) / 2.0F, at.y), secondary,
              mid_text);
  dl->AddText(ImVec2(at.x + w - ImGui::CalcTextSize(hi_text).x, at.y), secondary, hi_text);
  // Reserves the label row, which was also drawn past the layout; without it the next widget would
  // cover the labels.
  ImGui::Dummy(ImVec2(w, ImGui::GetFontSize() + 2.0F));
}

void draw_timing_drift(LiveTimelineViewModel& vm) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (!ImGui::CollapsingHeader("Clock drift (sensor vs PC)")) return;
  if (vm.drift_series.values.empty()) {
    ImGui::TextDisabled("Drift unavailable in this mode.");
    return;
  }
  ui::TimeSeriesPlot p;
  p.series = &vm.drift_series;
  p.color = ui::pack_rgb(pal.accent);
  p.tooltip_format = "%+.2f ms";
  const std::uint64_t n = vm.drift_series.values.size();
  ui::draw_time_series_plot(p, n, n);
  char caption[96];
  // The plus flag shows the sign of positive values too, so the direction of the drift can be
  // read: 1.5 and -0.25 give "now +1.50 ms | rate -0.25 ms/min".
  std::snprintf(caption, sizeof caption, "now %+.2f ms | rate %+.2f ms/min", vm.drift_now,
                vm.drift_rate);
  ui::draw_series_caption_row("drift", caption, "");
  if (ImGui::Button("Re-anchor")) vm.reanchor();
  tooltip_after_short_delay("Reset the drift anchor to the next frame.");
}

void draw_timing_tab(LiveTimelineViewModel& vm) {
  draw_timing_panel(vm);
  ImGui::Spacing();
  draw_timing_connection(vm.source_status());
  // The host series decides whether frames have come. The connection section is drawn before this
  // test, so the link state can be read while nothing arrives.
  if (vm.host_series.values.empty()) {
    ImGui::Spacing();
    ImGui::TextDisabled("Waiting for first frames...");
    return;
  }
  draw_timing_continuity(vm);
  draw_timing_reception(vm);
  draw_timing_drift(vm);
}

}  // namespace kv::editor
