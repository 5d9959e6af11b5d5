/*
 * Draws the Canvas section anew each GUI frame and writes edits straight into the frame buffer,
 * grid settings, camera and picked step the caller passes in; nothing is kept here between frames.
 * The section samples the pause state once, before the playback row, so a press changes the buffer
 * at once while the layout follows a frame later. Numeric fields may hold an unfinished value
 * while being typed, and their lower limits are applied when the edit ends. Those limit checks ask
 * ImGui about the last item, so they depend on being called right after their input.
 */
#include "panels/canvas_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "panels/committed_input_int.h"
#include "panels/scan_views_widgets.h"
#include "ui/section_header.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using scan_views::hover_tooltip;
using scan_views::row_label;

// Fit view frames the fixed square from -6 m to 6 m on both axes, 12 m a side, whatever the scan
// contains.
constexpr float kFitHalfExtentM = 6.0F;

// Frame height follows the current font and padding, so the icon buttons stay as tall as the
// inputs beside them.
ImVec2 square_button_size() {
  const float h = ImGui::GetFrameHeight();
  return {h, h};
}

// A disabled ImGui button never reports a press, so callers need not test `enabled` again. The
// tooltip needs the extra flag because ImGui does not count a disabled item as hovered by default.
bool icon_button(const char* label, const char* tooltip, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, square_button_size());
  ImGui::EndDisabled();
  hover_tooltip(tooltip, ImGuiHoveredFlags_AllowWhenDisabled);
  return pressed;
}

// True the frame an edit ends: deactivated after an edit, or changed while not active (a
// keyboard or programmatic change).
bool edit_finished(bool changed) {
  return ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
}

void draw_buffer_row(ValueDragContext& drags, CanvasFrameBuffer& frames) {
  row_label("Buffer");
  // The widget reports a drag once, at release, and a typed value once it is committed, so
  // the history is resized once per edit.
  const ImVec2 bar_min = ImGui::GetCursorScreenPos();
  // The bar's rectangle is taken before the widget is drawn, since drawing moves the cursor on.
  const ImVec2 bar_max(bar_min.x + ImGui::CalcItemWidth(), bar_min.y + ImGui::GetFrameHeight());
  float value = static_cast<float>(frames.capacity());
  if (render_value_drag(drags, "frames", &value, 10.0F, 600.0F, 1.0F, "%.0f", 60.0F) &&
      std::isfinite(value)) {
    // Rounds to a whole frame count, 59.6 to 60, and keeps negatives from the buffer. The finite
    // check above must come first, as rounding NaN or infinity gives no defined number.
    frames.set_capacity(std::max<std::int64_t>(std::lround(value), 0));
  }
  // The rectangle test alone ignores windows lying on top, so the window must be hovered too. The
  // flag keeps that true while the bar itself is being dragged and is the active item.
  const bool over_bar = ImGui::IsMouseHoveringRect(bar_min, bar_max) &&
                        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  if (ui::hovered_short_delay(ImGui::GetID("frames_tooltip"), over_bar)) {
    ImGui::SetTooltip("%s",
                      "Frames retained for step-back while paused. Persists across sessions.");
  }
}

void checkbox(const char* label, bool& value) { (void)ui::outlined_checkbox(label, &value); }

// The combo index is the enumerator's numeric value, so `items` must list the labels in enumerator
// order, starting at 0 without gaps. Reordering either side alone would store the wrong choice. A
// stored value outside the list stays as it is until the user picks an entry.
template <class Enum, std::size_t N>
void enum_combo(const char* id, Enum& value, const char* const (&items)[N], const char* tooltip) {
  int index = static_cast<int>(value);
  if (ImGui::Combo(id, &index, items, static_cast<int>(N)) && index >= 0 &&
      index < static_cast<int>(N)) {
    value = static_cast<Enum>(index);
  }
  hover_tooltip(tooltip);
}

// Waits for the end of the edit so that typing "0.5" or a leading zero is not overwritten midway;
// 0.5 then becomes 1. No other widget may be drawn between the input and this call, or the wrong
// item is asked.
void raise_to_one_after_edit(float& value, bool changed) {
  if (edit_finished(changed) && value < 1.0F) value = 1.0F;
}

void draw_polar_rows(kv::scene::GridSettings& view) {
  scan_views::sub_title("Polar overlay");
  checkbox("Range circles##grid", view.polar_visible);
  // With the circles off, the spokes and cap are greyed but keep their values.
  ImGui::BeginDisabled(!view.polar_visible);
  checkbox("Angular spokes##grid", view.polar_radials);
  row_label("Cap (m)");
  const bool changed = input_finite_float("##polar_cap", view.polar_cap_default_m, "%.1f");
  hover_tooltip("Maximum range shown by polar circles.");
  raise_to_one_after_edit(view.polar_cap_default_m, changed);
  ImGui::EndDisabled();
}

void draw_data_rows(kv::scene::GridSettings& view, std::uint64_t* color_range_resets) {
  using kv::scene::ScanColorScalePolicy;
  using kv::scene::ScanColorScheme;
  scan_views::sub_title("Data");
  static const char* const kViews[] = {"Lines", "Dots", "Polylines"};
  static const char* const kSchemes[] = {"Echo number", "Distance", "Intensity", "Cluster"};
  static const char* const kPolicies[] = {"Auto session", "Auto frame", "Fixed"};
  static const char* const kThemes[] = {"Red lava", "Blue-green-yellow-red", "Cool to warm",
                                        "Rainbow", "Greyscale"};
  row_label("View");
  enum_combo("##data_view", view.data_view, kViews,
             "How live scan samples are drawn on the canvas.");
  row_label("Color");
  enum_combo("##scan_color_scheme", view.scan_color_scheme, kSchemes,
             "Which scan-return value controls point and line color.");
  // Evaluated after the colour combo, so a newly chosen scheme changes the rows below in the same
  // frame. Echo number has no further rows.
  const bool scalar = view.scan_color_scheme == ScanColorScheme::distance ||
                      view.scan_color_scheme == ScanColorScheme::intensity;
  row_label("Scale");
  ImGui::BeginDisabled(!scalar);
  enum_combo("##scan_color_scale_policy", view.scan_color_scale_policy, kPolicies,
             "How Distance and Intensity colors map values into the ramp.");
  ImGui::EndDisabled();

  if (scalar) {
    if (view.scan_color_scale_policy == ScanColorScalePolicy::auto_session) {
      row_label("Range");
      // The button stands first in the condition so that it is drawn even when no counter was
      // given; the press is then ignored.
      if (ImGui::SmallButton("Reset scale##scan_color_reset") && color_range_resets != nullptr) {
        ++*color_range_resets;
      }
      hover_tooltip("Clear the accumulated session color range.");
    } else if (view.scan_color_scale_policy == ScanColorScalePolicy::fixed) {
      const bool intensity = view.scan_color_scheme == ScanColorScheme::intensity;
      // Distance and intensity have separate bounds, so switching the scheme does not overwrite
      // the other pair.
      float& low = intensity ? view.scan_intensity_min : view.scan_distance_min_mm;
      float& high = intensity ? view.scan_intensity_max : view.scan_distance_max_mm;
      // Applied on commit only: each keystroke of "2000" typed into Max is not a bound, and
      // swapping the bounds at the "2" would lose the Min.
      row_label("Min");
      const auto typed_low = ui::input_float_commit("##scan_color_fixed_min", low, "%.1f");
      row_label("Max");
      const auto typed_high = ui::input_float_commit("##scan_color_fixed_max", high, "%.1f");
      if (typed_low) low = *typed_low;
      if (typed_high) high = *typed_high;
      // Bounds entered the wrong way round are exchanged: with Max at 2000, a Min of 3000 ends as
      // 2000 to 3000. This keeps low no greater than high, though the two may be equal.
      if (low > high) std::swap(low, high);
    }
    row_label("Theme");
    enum_combo("##scan_color_theme", view.scan_color_theme, kThemes,
               "Scalar color ramp used by Distance and Intensity.");
    row_label("Legend");
    checkbox("Show##scan_color_legend", view.scan_color_legend_visible);
  } else if (view.scan_color_scheme == ScanColorScheme::cluster) {
    row_label("Split (mm)");
    const bool changed = input_finite_float("##cluster_split_mm", view.cluster_split_mm, "%.0f");
    hover_tooltip("Start a new cluster when adjacent points are farther than this.");
    raise_to_one_after_edit(view.cluster_split_mm, changed);
    row_label("Min steps");
    // Writes directly to the setting, so it can be below 1 during the edit. Pressing minus at 1
    // gives 0, which the check below puts back to 1 when the edit ends.
    const bool steps_changed =
        ImGui::InputInt("##cluster_min_steps", &view.cluster_min_steps, 1, 1);
    hover_tooltip("Clusters smaller than this are treated as noise.");
    if (edit_finished(steps_changed) && view.cluster_min_steps < 1) view.cluster_min_steps = 1;
    row_label("Noise");
    checkbox("Show##cluster_show_noise", view.cluster_show_noise);
    hover_tooltip("Show points that did not join any cluster (dim gray).");
    row_label("Legend");
    // The same flag and ID as in the scalar branch: the legend choice carries over between
    // schemes, and the IDs cannot clash because one branch runs per frame.
    checkbox("Show##scan_color_legend", view.scan_color_legend_visible);
  }
}

}  // namespace

// Edits a copy, so a rejected entry leaves the last good value in place and reports no change. The
// zero steps leave out ImGui's plus and minus buttons.
bool input_finite_float(const char* id, float& value, const char* format) {
  float typed = value;
  if (!ImGui::InputFloat(id, &typed, 0.0F, 0.0F, format)) return false;
  if (!std::isfinite(typed)) return false;
  value = typed;
  return true;
}

void draw_canvas_playback_row(CanvasFrameBuffer& frames, bool was_paused) {
  row_label("Control");
  ImGui::SetNextItemWidth(0.0F);
  // Pausing needs a frame to hold, so the button is greyed while live and empty. When paused it
  // stays enabled, so the user can always resume.
  const bool waiting = !frames.paused() && frames.live().empty();
  ImGui::BeginDisabled(waiting);
  const bool pressed = ImGui::Button(
      was_paused ? "\xEE\x80\xB7##canvas_play" : "\xEE\x80\xB4##canvas_play",  // U+E037, U+E034
      square_button_size());
  ImGui::EndDisabled();
  if (waiting) {
    hover_tooltip("Waiting for the first scan frame.", ImGuiHoveredFlags_AllowWhenDisabled);
  } else {
    hover_tooltip(was_paused ? "Resume canvas updates"
                             : "Pause canvas (hold a single frame for measurement)");
  }
  if (pressed) {
    // Decided by the state at the start of the section, which is also what the icon showed when it
    // was pressed.
    if (!was_paused && !frames.live().empty()) {
      frames.set_paused(true);
    } else if (was_paused) {
      frames.set_paused(false);
    }
  }

  if (was_paused) {
    const int size = static_cast<int>(frames.frozen().size());
    // The playhead is 0 at the newest frame and negative going back: five held frames give -4 as
    // the oldest. An empty history gives 0 instead of 1.
    const int oldest = size == 0 ? 0 : 1 - size;
    ImGui::SameLine();
    // Asks the buffer again rather than `was_paused`, so both step buttons are already grey in the
    // frame that resumes.
    if (icon_button("\xEE\x97\x8B##canvas_prev", "Previous buffered frame",  // U+E5CB
                    frames.paused() && frames.playhead() > oldest)) {
      frames.set_playhead(std::clamp(frames.playhead() - 1, oldest, 0));
    }
    ImGui::SameLine();
    if (icon_button("\xEE\x97\x8C##canvas_next", "Next buffered frame",  // U+E5CC
                    frames.paused() && frames.playhead() < 0)) {
      frames.set_playhead(frames.playhead() + 1);
    }
  }
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  if (!was_paused) {
    ImGui::TextDisabled("Live");
  } else if (frames.playhead() == 0) {
    ImGui::TextDisabled("Frame 0 (newest)");
  } else {
    ImGui::TextDisabled("Frame %d", frames.playhead());
  }

  if (!was_paused) return;
  // If play was pressed above, the buffer is live again although this row is still drawn, so the
  // count comes from the live history.
  const auto held =
      static_cast<int>(frames.paused() ? frames.frozen().size() : frames.live().size());
  // A single frame would make the slider run from 0 to 0.
  if (held < 2) return;
  row_label("Scrub");
  int playhead = frames.playhead();
  if (ImGui::SliderInt("##canvas_playhead", &playhead, 1 - held, 0, "Frame %d")) {
    frames.set_playhead(playhead);
  }
  hover_tooltip("Step back through recently captured frames.");
}

void draw_canvas_zoom_row(CanvasCamera& camera, float width, float height) {
  row_label("Level");
  // Presses are collected and applied after the row, so the read-out shows the zoom from before
  // this frame's press.
  int steps = 0;
  if (icon_button("\xEE\xA4\x80##zoom_out", "Zoom out", true)) --steps;  // U+E900
  // The row flows onto a further line when the pane is too narrow for it.
  char level[32];
  std::snprintf(level, sizeof level, "%.0f%%", static_cast<double>(camera.zoom * 100.0F));
  (void)ui::same_line_if_fits(ImGui::CalcTextSize(level).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(level);
  hover_tooltip("Current camera zoom.");
  const float square = square_button_size().x;
  (void)ui::same_line_if_fits(square);
  if (icon_button("\xEE\xA3\xBF##zoom_in", "Zoom in", true)) ++steps;  // U+E8FF
  (void)ui::same_line_if_fits(square);
  if (icon_button("\xEE\x8F\x82##zoom_fit", "Fit view", true)) {  // U+E3C2
    camera.fit_bounds(-kFitHalfExtentM, -kFitHalfExtentM, kFitHalfExtentM, kFitHalfExtentM, width,
                      height);
  }
  (void)ui::same_line_if_fits(square);
  if (icon_button("\xEE\x95\x9C##zoom_100", "Reset to 100%", true)) camera.zoom = 1.0F;  // U+E55C
  // Zooming in and out use reciprocal factors, so a pair of steps cancels: 100% to 120% and back.
  if (steps > 0) camera.zoom_about(width / 2.0F, height / 2.0F, kCanvasZoomStep, width, height);
  if (steps < 0) {
    camera.zoom_about(width / 2.0F, height / 2.0F, 1.0F / kCanvasZoomStep, width, height);
  }
}

void draw_canvas_controls(ValueDragContext& drags, kv::scene::GridSettings& view,
                          CanvasCamera& camera, std::optional<std::uint64_t>& selected_step,
                          float width, float height, CanvasFrameBuffer& frames,
                          const std::function<void()>& export_action,
                          std::uint64_t* color_range_resets) {
  if (!ui::section_header("\xEE\x8F\xAC", "Canvas", true)) return;  // U+E3EC
  scan_views::sub_title("Playback");
  // Must be read before the playback row, which may change it; the export button then matches the
  // row drawn above it.
  const bool was_paused = frames.paused();
  draw_canvas_playback_row(frames, was_paused);
  if (was_paused && export_action) {
    if (ImGui::Button("\xEE\x85\xA1  Export frame CSV##canvas_export_csv")) {  // U+E161
      export_action();
    }
    hover_tooltip("Save the held frame's per-step data (multi-echo) as CSV.");
  }
  draw_buffer_row(drags, frames);

  ImGui::Spacing();
  scan_views::sub_title("Snap & Pick");
  checkbox("Snap to grid##grid", view.snap);
  // The checkbox has already written the flag when the second test reads it, so the picked step is
  // dropped just when picking is switched off.
  if (ui::outlined_checkbox("Pick scan step on click##grid", &view.step_select_on_click) &&
      !view.step_select_on_click) {
    selected_step.reset();
  }
  checkbox("Show obstacle labels##grid", view.show_obstacle_labels);

  ImGui::Spacing();
  draw_polar_rows(view);
  ImGui::Spacing();
  draw_data_rows(view, color_range_resets);
  ImGui::Spacing();
  scan_views::sub_title("Zoom");
  draw_canvas_zoom_row(camera, width, height);
}

}  // namespace kv::editor
