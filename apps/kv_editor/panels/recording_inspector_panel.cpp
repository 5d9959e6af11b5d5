/*
 * Draws the diagnostics of the loaded recording as a column of collapsing sections, from the
 * sensor's identity down to the histograms of the current frame. draw_recording_inspector gets the
 * recording, its analysis and the replay status and passes them on with the current frame's index
 * and the frame count. Control flows back through the service's seek, called by the marker buttons
 * and rows and by the jump buttons of the warnings. What outlasts a frame is in the view model:
 * timeline rows and labels, the warning strip and the histogram cache, which is refreshed just
 * before it is read.
 */
#include "panels/recording_inspector_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "panels/panel_readouts.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"
#include "widgets/time_series_plot.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

using kv::replay::RecordingIssue;

// The pointer may lead into `text`, so it is valid only as long as that string lives unchanged.
const char* or_dashes(const std::string& text) { return text.empty() ? "--" : text.c_str(); }

// A severity other than warning and error takes the secondary text colour.
std::uint32_t severity_color(RecordingIssue::Severity severity) {
  const ui::ThemePalette& pal = *ui::active_palette;
  switch (severity) {
    case RecordingIssue::Severity::Warning:
      return pal.warning;
    case RecordingIssue::Severity::Error:
      return pal.danger;
    default:
      return pal.text_secondary;
  }
}

// The text is not a format string, so percent signs in it, as in the echo shares, are drawn as
// they are.
void secondary_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(
                                           ui::pack_rgb(ui::active_palette->text_secondary)));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A plot of one timeline row with the current frame's value above the playhead.
void timeline_plot(const char* name, const ReplayInspectorViewModel::TimelineRow& row,
                   const ReplayInspectorViewModel::TimelineRow* lower,
                   const ReplayInspectorViewModel::TimelineRow* upper, std::uint32_t color,
                   double reference, std::string value_text,
                   const ReplayInspectorViewModel::Labels& labels, std::uint64_t index,
                   std::uint64_t count) {
  NormalizedSeries series{row.samples, row.min, row.max, row.flat};
  // The plot refers to the series and the bands by pointer; `series` therefore has to live until
  // the draw call below has returned.
  ui::TimeSeriesPlot p;
  p.series = &series;
  p.lower_band = lower != nullptr ? &lower->samples : nullptr;
  p.upper_band = upper != nullptr ? &upper->samples : nullptr;
  p.color = ui::pack_rgb(color);
  p.reference = reference;
  p.value_text = std::move(value_text);
  p.bottom_caption = labels.min;
  p.top_caption = labels.max;
  ui::draw_time_series_plot(p, index, count);
  ui::draw_series_caption_row(name, labels.summary, labels.highlight);
}

}  // namespace

// The kind is matched by its number, so these cases must follow the order of the enumerators: one
// inserted in the middle would shift the names after it. An unlisted number gives "Issue".
const char* recording_warning_name(RecordingIssue::Kind kind) {
  switch (static_cast<int>(kind)) {
    case 0:
      return "Frame gap";
    case 1:
      return "Sensor uptime wrap";
    case 2:
      return "Duplicate timestamp";
    case 3:
      return "Step count mismatch";
    case 4:
      return "Multi-echo under-utilised";
    case 5:
      return "Range clamp at max";
    case 6:
      return "Excessive no-returns";
    case 7:
      return "Wall-clock vs uptime drift";
    case 8:
      return "Intensity is zero";
    default:
      return "Issue";
  }
}

// Matched by number like the warning kinds, with the same dependence on the order of the
// enumerators.
const char* recording_capture_mode_name(kv::replay::CaptureMode mode) {
  switch (static_cast<int>(mode)) {
    case 0:
      return "Single-echo \xc2\xb7 Distance";
    case 1:
      return "Single-echo \xc2\xb7 Intensity";
    case 2:
      return "Multi-echo \xc2\xb7 Intensity";
    case 3:
      return "Multi-echo \xc2\xb7 Distance";
    default:
      return "Unknown";
  }
}

// Returns true only when the histograms were computed anew. An index past the end uses the last
// frame: 250 in a recording of 100 frames becomes 99. The cache remembers the frame number but not
// the recording, so it must be invalidated when another recording is loaded; otherwise the same
// frame number would keep the old histograms.
bool refresh_frame_stats_cache(ReplayInspectorViewModel& vm,
                               const kv::replay::LwrRecording& recording, std::uint64_t index) {
  auto& cache = vm.histogram_cache;
  const std::uint64_t frames = recording.frames.size();
  if (frames == 0) {
    // No frame to describe: the old histograms are dropped as well, so none outlive their
    // recording.
    cache = {};
    return false;
  }
  const std::uint64_t c = std::min<std::uint64_t>(index, frames - 1);
  if (cache.valid && cache.frame == c) return false;
  cache.histograms = kv::replay::frame_histograms(recording, c);
  cache.frame = c;
  cache.valid = true;
  return true;
}

void draw_recording_inspector(ReplayInspectorViewModel& vm) {
  IReplayService& replay = vm.replay();
  const auto recording = replay.recording();
  const auto analysis = replay.analysis();
  const IReplayService::Status status = replay.status();
  // All three are tested because the sections below dereference the recording and the analysis
  // without asking again.
  if (!status.loaded || !recording || !analysis) {
    ui::text_wrapped_disabled("Load a recording to see diagnostics.");
    return;
  }
  const std::uint64_t frames = recording->frames.size();
  const std::uint64_t i = status.frame_index;

  if (ImGui::CollapsingHeader("Sensor identity", ImGuiTreeNodeFlags_DefaultOpen)) {
    ui::label_value_row("Model", "%s", or_dashes(recording->model));
    ui::label_value_row("Serial", "%s", or_dashes(recording->serial_number));
    ui::label_value_row("Firmware", "%s", or_dashes(recording->firmware_version));
    ui::label_value_row("Recorded by", "%s", or_dashes(vm.recorded_by_text));
  }
  if (ImGui::CollapsingHeader("Recording", ImGuiTreeNodeFlags_DefaultOpen)) {
    ui::label_value_row("File", "%s", or_dashes(vm.file_text));
    ui::label_value_row("Frames", "%zu", static_cast<std::size_t>(frames));
    ui::label_value_row("Duration", "%s", vm.duration_text.c_str());
    const std::string wall_start =
        frames == 0 ? std::string() : std::string(recording->frames.front().logtime());
    ui::label_value_row("Wall start", "%s", or_dashes(wall_start));
    ui::label_value_row("Capture mode", "%s", recording_capture_mode_name(recording->capture_mode));
    ui::label_value_row("Grouping", "%d", recording->grouping);
    ui::label_value_row("Motor", "%d rpm", recording->motor_speed);
    ui::label_value_row("Scan", "%d ms", recording->scan_msec);
  }
  draw_recording_geometry(*recording, *analysis);
  draw_recording_timelines(vm, i, frames);
  draw_event_markers(*recording, i, frames, vm);
  draw_recording_health(analysis->issues, i, frames, vm);

  // Must run before the next line, which reads the cache. While the replay stands on one frame
  // this costs only a comparison. Without frames the cache is empty, and the section below stops
  // at its own range check.
  refresh_frame_stats_cache(vm, *recording, i);
  draw_current_frame(*recording, *analysis, vm.histogram_cache.histograms, i);
}

void draw_recording_geometry(const kv::replay::LwrRecording& rec,
                             const kv::replay::RecordingAnalysis& analysis) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (!ImGui::CollapsingHeader("Geometry & FOV", ImGuiTreeNodeFlags_DefaultOpen)) return;
  constexpr float kSize = 92.0F;
  constexpr float kRadius = 38.64F;
  constexpr float kPi = std::numbers::pi_v<float>;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 centre(a.x + kSize / 2.0F, a.y + kSize / 2.0F);
  dl->PushClipRect(a, ImVec2(a.x + kSize, a.y + kSize), true);
  dl->AddCircle(centre, kRadius, ui::pack_rgb(pal.border_subtle), 64, 1.0F);
  // Steps become angles with the front step at -pi/2, which is straight up because the screen's y
  // axis points down. With 1440 steps a turn, start 0, front 540 and end 1080, the arc runs from
  // -1.25 pi to 0.25 pi: 270 degrees, evenly on both sides of the front. Without a step count
  // there is nothing to divide by, and only the circle and the front line appear.
  if (rec.total_steps > 0) {
    const float t = static_cast<float>(rec.total_steps);
    const float a0 =
        static_cast<float>(rec.start_step - rec.front_step) * 2.0F * kPi / t - kPi / 2.0F;
    const float a1 =
        static_cast<float>(rec.end_step - rec.front_step) * 2.0F * kPi / t - kPi / 2.0F;
    dl->PathLineTo(centre);
    dl->PathArcTo(centre, kRadius, a0, a1, 64);
    dl->PathFillConvex(ui::pack_rgb(pal.accent, 0x40));
    // Filling empties the path, so the arc is laid out a second time for its outline, now without
    // the centre and thus without the two radii.
    dl->PathArcTo(centre, kRadius, a0, a1, 64);
    dl->PathStroke(ui::pack_rgb(pal.accent), ImDrawFlags_None, 1.0F);
  }
  dl->AddLine(centre, ImVec2(centre.x, centre.y - kRadius), ui::pack_rgb(pal.accent_hover), 1.2F);
  dl->AddCircleFilled(centre, 2.0F, ui::pack_rgb(pal.text));
  dl->PopClipRect();
  // Draw list calls do not move the layout cursor; this reserves the square so that the readouts
  // can stand beside it.
  ImGui::Dummy(ImVec2(kSize, kSize));
  ImGui::SameLine();
  ImGui::BeginGroup();
  // The angle is held in tenths of a degree: 2700 is shown as 270.0.
  ui::label_value_row("FOV", "%.1f\xc2\xb0", analysis.fov_tenths / 10.0);
  ui::label_value_row("Steps", "%d \xe2\x86\x92 %d", rec.start_step, rec.end_step);
  ui::label_value_row("Front", "%d (0\xc2\xb0)", rec.front_step);
  ui::label_value_row("Range", "%d mm \xe2\x80\x93 %d mm", rec.min_distance, rec.max_distance);
  ImGui::EndGroup();
}

void draw_recording_timelines(const ReplayInspectorViewModel& vm, std::uint64_t index,
                              std::uint64_t count) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (!ImGui::CollapsingHeader("Timelines", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // The minimum and maximum distance rows are not asked: they are only bands around the mean
  // distance.
  if (vm.interval_row.samples.empty() && vm.no_return_row.samples.empty() &&
      vm.mean_distance_row.samples.empty()) {
    ImGui::TextDisabled("No timeline data available for this recording.");
    return;
  }
  const auto analysis = vm.replay().analysis();
  const auto recording = vm.replay().recording();
  char text[48];
  std::string interval_text;
  std::string share_text;
  std::string distance_text;
  // Each value is read only if its array reaches the index; otherwise its text stays empty and the
  // plot is still drawn. The units differ by array: 25000 us gives "25.00 ms", 125 hundredths of a
  // percent give "1.25 %", and 250 steps of 8 mm give "2.00 m".
  if (analysis && index < analysis->gap_us.size()) {
    std::snprintf(text, sizeof text, "%.2f ms", analysis->gap_us[index] / 1000.0);
    interval_text = text;
  }
  if (analysis && index < analysis->no_return_bp.size()) {
    std::snprintf(text, sizeof text, "%.2f %%", analysis->no_return_bp[index] / 100.0);
    share_text = text;
  }
  if (analysis && index < analysis->mean_distance_8mm.size()) {
    std::snprintf(text, sizeof text, "%.2f m", analysis->mean_distance_8mm[index] * 8.0 / 1000.0);
    distance_text = text;
  }
  // NAN is passed where a plot has no reference value: here when there is no recording, and for
  // the other two plots in any case.
  const double scan_ms = recording ? static_cast<double>(recording->scan_msec) : NAN;
  timeline_plot("\xce\x94t", vm.interval_row, nullptr, nullptr, pal.accent, scan_ms, interval_text,
                vm.interval_labels, index, count);
  timeline_plot("No-return", vm.no_return_row, nullptr, nullptr, pal.warning, NAN, share_text,
                vm.no_return_labels, index, count);
  // The only plot with bands: the frame's smallest and largest distance around the mean.
  timeline_plot("Distance", vm.mean_distance_row, &vm.min_distance_row, &vm.max_distance_row,
                pal.accent_soft, NAN, distance_text, vm.distance_labels, index, count);
}

void draw_event_markers(const kv::replay::LwrRecording& rec, std::uint64_t index,
                        std::uint64_t count, ReplayInspectorViewModel& vm) {
  const ui::ThemePalette& pal = *ui::active_palette;
  // Without markers the section is left out altogether, header included.
  if (rec.event_markers.empty()) return;
  if (!ImGui::CollapsingHeader("Event markers", ImGuiTreeNodeFlags_DefaultOpen)) return;
  IReplayService& replay = vm.replay();
  // Both targets are looked up before either button is drawn, so the two buttons of a frame refer
  // to the same position.
  const auto previous = vm.previous_event_marker();
  const auto next = vm.next_event_marker();
  ImGui::BeginDisabled(!previous.has_value());
  if (ImGui::Button("\xee\x81\x85  Previous") && previous) replay.seek(*previous);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!next.has_value());
  if (ImGui::Button("\xee\x81\x84  Next") && next) replay.seek(*next);
  ImGui::EndDisabled();

  // With a single frame `last` would be 0 and the positions below would divide by it.
  if (count > 1) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + w, a.y + 14.0F);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ui::pack_rgb(pal.surface));
    dl->AddRect(a, b, ui::pack_rgb(pal.border_subtle));
    const float last = static_cast<float>(count - 1);
    // Frame 0 is at the left edge and the last frame at the right: with 101 frames on 500 px, a
    // marker at frame 50 starts at 250 px. A marker beyond the recording is held at the right
    // edge.
    for (const auto& m : rec.event_markers) {
      const float x =
          a.x + static_cast<float>(std::min<std::uint64_t>(m.frame_index, count - 1)) / last * w;
      dl->AddRectFilled(ImVec2(x, a.y + 2.0F), ImVec2(x + 4.0F, b.y - 2.0F),
                        ui::pack_rgb(pal.accent));
    }
    const float cx = a.x + static_cast<float>(index) / last * w;
    dl->AddLine(ImVec2(cx, a.y - 1.0F), ImVec2(cx, b.y + 1.0F), ui::pack_rgb(pal.text), 1.0F);
    // The bar's 14 px and 4 px of space below it.
    ImGui::Dummy(ImVec2(w, 18.0F));
  }
  for (std::size_t k = 0; k < rec.event_markers.size(); ++k) {
    const auto& m = rec.event_markers[k];
    char label[256];
    // ImGui does not show what follows "##" but counts it in the row's ID; the position keeps
    // markers of equal kind and label apart.
    std::snprintf(label, sizeof label, "%s  %s##event-marker-%zu", m.kind.c_str(), m.label.c_str(),
                  k);
    if (ImGui::Selectable(label, index == m.frame_index)) replay.seek(m.frame_index);
    ImGui::SameLine();
    ImGui::TextDisabled("#%llu", static_cast<unsigned long long>(m.frame_index));
  }
}

// Draws nothing for fewer than two frames, since positions are divided by count - 1. Marks and
// labels are requested for the width of this frame, so they follow a resized panel.
void draw_warning_strip(ReplayInspectorViewModel& vm, std::uint64_t index, std::uint64_t count) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (count < 2 || !vm.has_warning_strip()) return;
  const float w = ImGui::GetContentRegionAvail().x;
  const auto& marks = vm.warning_strip_marks(w);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + 12.0F);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ui::pack_rgb(pal.surface));
  dl->AddRect(a, b, ui::pack_rgb(pal.border_subtle));
  const float last = static_cast<float>(count - 1);
  const auto x_of = [&](std::uint64_t frame) { return a.x + static_cast<float>(frame) * w / last; };
  dl->PushClipRect(a, b, true);
  // Each mark a line 2.5 px wide; lines of one colour that touch are drawn as one rectangle,
  // so a warning in every frame costs one rectangle, not one a column.
  constexpr float kHalfLine = 1.25F;
  // The merge compares neighbours only and so relies on marks in frame order. With 1001 frames on
  // 500 px, a frame is 0.5 px: marks of one severity at frames 10, 12 and 20 lie at 5, 6 and 10
  // px. The first two are 1 px apart and become one rectangle from 3.75 to 7.25 px; the third is 4
  // px further on and starts its own.
  std::size_t k = 0;
  while (k < marks.size()) {
    const float left = x_of(marks[k].frame);
    float right = left;
    std::size_t next = k + 1;
    while (next < marks.size() && marks[next].severity == marks[k].severity &&
           x_of(marks[next].frame) - right <= 2.0F * kHalfLine) {
      right = x_of(marks[next].frame);
      ++next;
    }
    dl->AddRectFilled(ImVec2(left - kHalfLine, a.y), ImVec2(right + kHalfLine, b.y),
                      ui::pack_rgb(severity_color(marks[k].severity)));
    k = next;
  }
  dl->PopClipRect();
  const ImU32 label_color = ui::pack_rgb(pal.text_secondary);
  // The labels stand below the strip, so they are drawn after its clip rectangle is gone.
  for (const auto& label : vm.warning_strip_labels(w)) {
    const float tw = ImGui::CalcTextSize(label.text.c_str()).x;
    // Centred under its frame but kept within the strip: on 500 px, a label 40 px wide for the
    // last frame starts at 460, not 480. The inner max is for a label wider than the strip, where
    // the upper bound would fall below the lower one, which std::clamp does not allow.
    const float left = std::clamp(x_of(label.frame) - tw / 2.0F, a.x, std::max(a.x, b.x - tw));
    dl->AddText(ImVec2(left, b.y + 2.0F), label_color, label.text.c_str());
  }
  if (index < count) {
    const float x = x_of(index);
    dl->AddLine(ImVec2(x, a.y - 1.0F), ImVec2(x, b.y + 1.0F), ui::pack_rgb(pal.accent_hover), 1.2F);
  }
  // Reserves the 12 px strip, the 2 px gap, the label line and 2 px more, all of it painted past
  // the layout.
  ImGui::Dummy(ImVec2(w, ImGui::GetFontSize() + 16.0F));
  ImGui::Spacing();
}

namespace {

// One line of the warnings' list, under the GUI id of its position. Its message is made only
// for the tooltip of a hovered row.
void draw_warning_row(const kv::replay::RecordingIssues& warnings, int position,
                      ReplayInspectorViewModel& vm) {
  const RecordingIssue w = warnings.peek(static_cast<std::size_t>(position));
  // Names repeat and several warnings may jump to one frame; the position in the ID keeps their
  // buttons apart.
  ImGui::PushID(position);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(at.x + 5.0F, at.y + ImGui::GetFontSize() / 2.0F), 3.5F,
      ui::pack_rgb(severity_color(w.severity)));
  // Room for the dot, which ends 8.5 px from the left.
  ImGui::Dummy(ImVec2(14.0F, 0.0F));
  ImGui::SameLine();
  ImGui::TextUnformatted(recording_warning_name(w.kind));
  // Asks about the item drawn last, so it must directly follow the warning's name.
  if (ui::item_hovered_short_delay()) {
    const std::string message = warnings.message(static_cast<std::size_t>(position));
    if (!message.empty()) ImGui::SetTooltip("%s", message.c_str());
  }
  ImGui::SameLine();
  // A warning about the whole recording has no frame to jump to.
  if (w.whole_recording) {
    ImGui::TextDisabled("(global)");
  } else {
    char jump[40];
    std::snprintf(jump, sizeof jump, "\xe2\x86\x92 #%zu", static_cast<std::size_t>(w.frame));
    if (ImGui::SmallButton(jump)) vm.replay().seek(w.frame);
  }
  ImGui::PopID();
}

}  // namespace

void draw_recording_health(const kv::replay::RecordingIssues& warnings, std::uint64_t index,
                           std::uint64_t count, ReplayInspectorViewModel& vm) {
  const ui::ThemePalette& pal = *ui::active_palette;
  char title[48];
  if (warnings.empty()) {
    std::snprintf(title, sizeof title, "Health  OK");
  } else {
    std::snprintf(title, sizeof title, "Health  (%zu)", warnings.size());
  }
  if (!ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) return;
  if (warnings.empty()) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(pal.success)), "%s",
                       "All checks passed.");
    return;
  }
  draw_warning_strip(vm, index, count);
  // Rows out of view are only stepped over: a recording may have a warning in every frame.
  const int rows =
      static_cast<int>(std::min<std::size_t>(warnings.size(), std::numeric_limits<int>::max()));
  // The clipper counts in int, hence the cap above, and works out the visible range from one row
  // height, so each row must stay a single line.
  ImGuiListClipper clipper;
  clipper.Begin(rows);
  while (clipper.Step()) {
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      draw_warning_row(warnings, k, vm);
    }
  }
  clipper.End();
}

void draw_histogram_caption(const char* title, const char* right_text) {
  // Measured before the title is drawn, since both values depend on the cursor. With 300 px
  // available, a right text of 80 px starts 220 px from the left; one wider than the panel starts
  // at the left edge.
  const float avail = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorPosX();
  secondary_text(title);
  ImGui::SameLine();
  ImGui::SetCursorPosX(left + std::max(0.0F, avail - ImGui::CalcTextSize(right_text).x));
  secondary_text(right_text);
}

// `peak` has to be the largest of `counts`: it sets the scale, and a smaller one would push bars
// into the clip edge. A peak of 0 leaves the box empty and avoids the division.
void draw_frame_histogram(const std::array<std::uint32_t, 32>& counts, std::uint32_t peak,
                          std::uint32_t color, const char* left_text, const char* right_text) {
  const ui::ThemePalette& pal = *ui::active_palette;
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + 70.0F);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ui::pack_rgb(pal.surface));
  dl->AddRect(a, b, ui::pack_rgb(pal.border_subtle));
  if (peak > 0) {
    dl->PushClipRect(a, b, true);
    for (std::size_t k = 0; k < counts.size(); ++k) {
      // Each bin gets 1/32 of the width less 1 px on both sides: at 320 px, bars 8 px wide with
      // gaps of 2 px.
      const float x0 = a.x + static_cast<float>(k) * w / 32.0F + 1.0F;
      const float x1 = a.x + static_cast<float>(k + 1) * w / 32.0F - 1.0F;
      // The highest bar takes 68 of the 70 px, which leaves the border visible above and below; 30
      // of a peak of 60 gives 34 px.
      const float h = static_cast<float>(counts[k]) / static_cast<float>(peak) * 68.0F;
      dl->AddRectFilled(ImVec2(x0, b.y - 1.0F - h), ImVec2(x1, b.y - 1.0F), ui::pack_rgb(color));
    }
    dl->PopClipRect();
  }
  ImGui::Dummy(ImVec2(w, 70.0F));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImU32 secondary = ui::pack_rgb(pal.text_secondary);
  dl->AddText(at, secondary, left_text);
  dl->AddText(ImVec2(at.x + w - ImGui::CalcTextSize(right_text).x, at.y), secondary, right_text);
  ImGui::Dummy(ImVec2(w, ImGui::GetFontSize() + 2.0F));
}

void draw_current_frame(const kv::replay::LwrRecording& rec,
                        const kv::replay::RecordingAnalysis& analysis,
                        const kv::replay::FrameHistograms& stats, std::uint64_t index) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (!ImGui::CollapsingHeader("Current frame", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // Checked before the frame's timestamp is read; it also covers a recording without frames.
  if (index >= rec.frames.size()) {
    ImGui::TextDisabled("Frame index out of range.");
    return;
  }
  // An analysis array shorter than the recording yields 0 instead of a read past its end.
  const auto at = [index](const auto& v) {
    return index < v.size() ? static_cast<double>(v[index]) : 0.0;
  };
  ui::label_value_row("Index", "%llu", static_cast<unsigned long long>(index));
  ui::label_value_row("Sensor uptime", "%u ms", rec.frames.timestamp_ms(index));
  ui::label_value_row("\xce\x94t prev", "%.2f ms", at(analysis.gap_us) / 1000.0);
  // Start and end step both count: 0 to 1080 are 1081 steps.
  ui::label_value_row("Steps parsed", "%u / %d", static_cast<unsigned>(at(analysis.step_count)),
                      rec.end_step - rec.start_step + 1);
  ui::label_value_row("No-return", "%.2f %%", at(analysis.no_return_bp) / 100.0);
  ImGui::Spacing();

  char right[64];
  // The bins are a fixed array of 32, so there is an element to point to even when the counts are
  // all zero.
  const std::uint32_t distance_peak =
      *std::max_element(stats.distance_bins.begin(), stats.distance_bins.end());
  std::snprintf(right, sizeof right, "peak %u \xc2\xb7 n %u", distance_peak, stats.returns);
  draw_histogram_caption("Distance histogram", right);
  char lo[32];
  char hi[32];
  std::snprintf(lo, sizeof lo, "%d mm", rec.min_distance);
  std::snprintf(hi, sizeof hi, "%d mm", rec.max_distance);
  draw_frame_histogram(stats.distance_bins, distance_peak, pal.accent, lo, hi);
  ImGui::Spacing();

  // n counts the samples drawn: every echo the intensity bins hold.
  const std::uint32_t intensity_peak =
      *std::max_element(stats.intensity_bins.begin(), stats.intensity_bins.end());
  std::uint64_t samples = 0;
  // Summed in 64 bits, as the total of 32 counters may exceed one counter's range.
  for (const auto v : stats.intensity_bins) samples += v;
  std::snprintf(right, sizeof right, "peak %u \xc2\xb7 n %llu", intensity_peak,
                static_cast<unsigned long long>(samples));
  draw_histogram_caption("Intensity histogram", right);
  std::snprintf(hi, sizeof hi, "%u", stats.max_intensity);
  draw_frame_histogram(stats.intensity_bins, intensity_peak, pal.accent_soft, "0", hi);
  ImGui::Spacing();

  secondary_text("Echo utilisation");
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float x = a.x;
  // These shares describe the whole recording, unlike the histograms above, and do not change with
  // the index.
  const double shares[3] = {analysis.one_echo_pct, analysis.two_echo_pct, analysis.three_echo_pct};
  const std::uint32_t colors[3] = {pal.accent, pal.accent_soft, pal.success};
  for (int k = 0; k < 3; ++k) {
    // The shares are percentages laid end to end: on 300 px, 80, 15 and 5 give 240, 45 and 15 px.
    // If they add up to less than 100, the rest of the row stays unpainted.
    const float seg = static_cast<float>(shares[k]) * w / 100.0F;
    dl->AddRectFilled(ImVec2(x, a.y), ImVec2(x + seg, a.y + 14.0F), ui::pack_rgb(colors[k]));
    x += seg;
  }
  ImGui::Dummy(ImVec2(w, 14.0F));
  char line[96];
  std::snprintf(line, sizeof line, "1: %.1f%%  \xc2\xb7  2: %.1f%%  \xc2\xb7  3: %.1f%%", shares[0],
                shares[1], shares[2]);
  secondary_text(line);
  ImGui::Dummy(ImVec2(w, 2.0F));
}

}  // namespace kv::editor
