/*
 * Draws line series with axes, ticks, grid and a legend into the current GUI window's draw list,
 * working everything out afresh on each call. Ranges come first, from the finite data; ticks
 * follow from the ranges, and the width of the tick labels sets the margins of the plot area. Only
 * then can data be mapped to pixels, so grid, series and legend are drawn last, in that order, the
 * later over the earlier.
 */
#include "widgets/line_plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv::editor::ui {
namespace {

constexpr float kTickLength = 4.0F;
constexpr float kPad = 4.0F;
// More points than pixel columns are drawn as each column's minimum and maximum.
constexpr float kColumnsPerPixel = 1.0F;

// Prints enough decimals for the step's leading digit, at most 6: a step of 0.05 has a -log10 of
// about 1.3, so 2 decimals. A value that is only rounding noise beside the step prints as 0,
// without a minus sign.
void format_tick(char* out, std::size_t size, double value, double step) {
  const int decimals =
      step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  std::snprintf(out, size, "%.*f", decimals, std::abs(value) < step * 1e-9 ? 0.0 : value);
}

// Rounds the ideal spacing up to 1, 2, 5 or 10 times a power of ten. For a range of 0 to 10 and a
// target of 4, `raw` is 2.5 and `power` 1, so the step is 5. An empty, reversed or NaN range gives
// 1.
double tick_step(const LinePlotRange& range, int target) {
  const double span = range.max - range.min;
  if (!(span > 0.0) || target < 1) return 1.0;
  const double raw = span / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

}  // namespace

LinePlotRange fit_line_plot_range(std::span<const float> values) {
  // Starting inverted, the pair stays so when there is no finite value, which the check after the
  // loop turns into 0 to 1.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const float v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, static_cast<double>(v));
    hi = std::max(hi, static_cast<double>(v));
  }
  if (lo > hi) return {0.0, 1.0};
  // A constant series gets a range around it, so that mapping has a width to divide by: all 3
  // gives 2.5 to 3.5, a line at mid height.
  if (lo == hi) return {lo - 0.5, hi + 0.5};
  return {lo, hi};
}

LinePlotRange fit_line_plot_x_range(const LinePlotSeries& series) {
  if (series.values.empty()) return {0.0, 1.0};
  if (!series.xs.empty()) {
    // Only values that have an x count; surplus entries in either span are ignored.
    const std::size_t n = std::min(series.values.size(), series.xs.size());
    return fit_line_plot_range(series.xs.first(n));
  }
  const double a = series.x_start;
  const double b = series.x_start + static_cast<double>(series.values.size() - 1) * series.x_scale;
  if (a == b) return {a - 0.5, a + 0.5};
  // A negative `x_scale` runs the series backwards, so the ends are put in order: 5 values from 0
  // at -0.5 end at -2, giving -2 to 0.
  return {std::min(a, b), std::max(a, b)};
}

std::vector<double> line_plot_ticks(const LinePlotRange& range, int target) {
  std::vector<double> ticks;
  const double step = tick_step(range, target);
  if (!(range.max > range.min)) return ticks;
  // The first multiple of the step inside the range: from 0.3 with a step of 0.5, ceil(0.6) gives
  // 0.5. The small slack keeps a range end that misses a tick only by rounding.
  const double first = std::ceil(range.min / step - 1e-9) * step;
  // The cap of 64 ends the loop even when the step is too small to change `t`.
  for (double t = first; t <= range.max + step * 1e-9 && ticks.size() < 64; t += step) {
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  }
  return ticks;
}

bool draw_line_plot(const char* id, ImVec2 size, const LinePlotSpec& spec) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (size.x <= 0.0F) size.x = std::max(avail.x, 1.0F);
  if (size.y <= 0.0F) size.y = std::max(avail.y, 1.0F);
  const ImVec2 origin = window->DC.CursorPos;
  const ImRect frame(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  const ImGuiID item_id = window->GetID(id);
  // The layout advances before the visibility test, so a plot scrolled out of view still takes up
  // its room.
  ImGui::ItemSize(frame);
  if (!ImGui::ItemAdd(frame, item_id)) return false;
  const bool hovered = ImGui::ItemHoverable(frame, item_id);

  ImDrawList* draw = window->DrawList;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 faint_color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 grid_color = ImGui::GetColorU32(ImGuiCol_Border);
  draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg),
                      style.FrameRounding);

  // The points of a series: its values, paired with its own x values when it has them.
  const auto point_count = [](const LinePlotSeries& s) {
    return s.xs.empty() ? s.values.size() : std::min(s.values.size(), s.xs.size());
  };
  const auto x_of = [](const LinePlotSeries& s, std::size_t i) {
    return s.xs.empty() ? s.x_start + static_cast<double>(i) * s.x_scale
                        : static_cast<double>(s.xs[i]);
  };

  // Each y axis reads the series drawn against it; the x axis all of them.
  LinePlotRange x_range{std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  std::array<std::vector<float>, 2> axis_values;
  bool any = false;
  // A label alone is enough for a right axis; without series of its own it runs from 0 to 1.
  bool right_axis = spec.y2_label != nullptr && spec.y2_label[0] != '\0';
  for (const auto& s : spec.series) {
    if (s.y_axis == PlotAxis::right) right_axis = true;
    const std::size_t n = point_count(s);
    if (n == 0) continue;
    const auto r = fit_line_plot_x_range(s);
    x_range.min = std::min(x_range.min, r.min);
    x_range.max = std::max(x_range.max, r.max);
    auto& values = axis_values[s.y_axis == PlotAxis::right ? 1 : 0];
    // Collected per axis so that one range covers all its series; values beyond the last x are
    // left out, as they are not drawn.
    values.insert(values.end(), s.values.begin(),
                  s.values.begin() + static_cast<std::ptrdiff_t>(n));
    any = true;
  }
  // With nothing to plot, x falls back to 0 to 1, as the empty value lists make y do, and the axes
  // still draw.
  if (!any) x_range = {0.0, 1.0};
  const std::array<LinePlotRange, 2> y_range = {fit_line_plot_range(axis_values[0]),
                                                fit_line_plot_range(axis_values[1])};

  const float line_height = ImGui::GetTextLineHeight();
  const int y_tick_target = std::max(2, static_cast<int>(size.y / 40.0F));
  std::array<std::vector<double>, 2> y_ticks;
  std::array<double, 2> y_step{1.0, 1.0};
  std::array<float, 2> y_tick_width{0.0F, 0.0F};
  char text[48];
  // Labels are measured before the plot area exists, since the widest one decides how far its side
  // moves in. Without a right axis its tick list stays empty, so the loop that draws it does
  // nothing.
  for (int axis = 0; axis < (right_axis ? 2 : 1); ++axis) {
    y_ticks[axis] = line_plot_ticks(y_range[axis], y_tick_target);
    if (y_ticks[axis].size() > 1) y_step[axis] = y_ticks[axis][1] - y_ticks[axis][0];
    for (const double t : y_ticks[axis]) {
      format_tick(text, sizeof text, t, y_step[axis]);
      y_tick_width[axis] = std::max(y_tick_width[axis], ImGui::CalcTextSize(text).x);
    }
  }
  const bool has_y_label = spec.y_label != nullptr && spec.y_label[0] != '\0';
  const bool has_y2_label = spec.y2_label != nullptr && spec.y2_label[0] != '\0';
  const bool has_x_label = spec.x_label != nullptr && spec.x_label[0] != '\0';
  const float right_margin = right_axis ? kTickLength + kPad + y_tick_width[1] : 8.0F;
  // What the margins leave. The top keeps at least half a text line, because the label of a tick
  // at the upper edge is centred on it and reaches that far above.
  ImRect plot(
      ImVec2(frame.Min.x + kPad + y_tick_width[0] + kTickLength + kPad,
             frame.Min.y + kPad + (has_y_label || has_y2_label ? line_height : line_height * 0.5F)),
      ImVec2(frame.Max.x - kPad - right_margin,
             frame.Max.y - kPad - line_height - kTickLength - (has_x_label ? line_height : 0.0F)));
  // Too small for a plot: only the background shows, but hovering is still reported.
  if (plot.GetWidth() < 4.0F || plot.GetHeight() < 4.0F) return hovered;

  const auto map_x = [&](double x) {
    return plot.Min.x +
           static_cast<float>((x - x_range.min) / (x_range.max - x_range.min)) * plot.GetWidth();
  };
  // Screen y grows downwards, so the range's maximum lands on the top edge.
  const auto map_y = [&](double y, int axis) {
    const LinePlotRange& r = y_range[axis];
    return plot.Max.y - static_cast<float>((y - r.min) / (r.max - r.min)) * plot.GetHeight();
  };

  for (const double t : y_ticks[0]) {
    const float y = map_y(t, 0);
    draw->AddLine(ImVec2(plot.Min.x, y), ImVec2(plot.Max.x, y), grid_color);
    format_tick(text, sizeof text, t, y_step[0]);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(plot.Min.x - kTickLength - kPad - ts.x, y - ts.y * 0.5F), text_color,
                  text);
  }
  // The right axis has tick marks of its own but no grid: two grids would cross.
  for (const double t : y_ticks[1]) {
    const float y = map_y(t, 1);
    draw->AddLine(ImVec2(plot.Max.x, y), ImVec2(plot.Max.x + kTickLength, y), text_color);
    format_tick(text, sizeof text, t, y_step[1]);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(plot.Max.x + kTickLength + kPad, y - ts.y * 0.5F), text_color, text);
  }
  const auto x_ticks = line_plot_ticks(x_range, std::max(2, static_cast<int>(size.x / 80.0F)));
  const double x_step = x_ticks.size() > 1 ? x_ticks[1] - x_ticks[0] : 1.0;
  for (const double t : x_ticks) {
    const float x = map_x(t);
    draw->AddLine(ImVec2(x, plot.Min.y), ImVec2(x, plot.Max.y), grid_color);
    draw->AddLine(ImVec2(x, plot.Max.y), ImVec2(x, plot.Max.y + kTickLength), text_color);
    format_tick(text, sizeof text, t, x_step);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(x - ts.x * 0.5F, plot.Max.y + kTickLength), text_color, text);
  }
  draw->AddRect(plot.Min, plot.Max, faint_color);
  if (has_x_label) {
    const ImVec2 ts = ImGui::CalcTextSize(spec.x_label);
    draw->AddText(ImVec2(plot.GetCenter().x - ts.x * 0.5F, frame.Max.y - kPad - ts.y), text_color,
                  spec.x_label);
  }
  if (has_y_label) {
    draw->AddText(ImVec2(frame.Min.x + kPad, frame.Min.y + kPad), text_color, spec.y_label);
  }
  if (has_y2_label) {
    const ImVec2 ts = ImGui::CalcTextSize(spec.y2_label);
    draw->AddText(ImVec2(frame.Max.x - kPad - ts.x, frame.Min.y + kPad), text_color, spec.y2_label);
  }

  // Keeps lines and legend inside the plot area; nothing returns before the matching pop.
  draw->PushClipRect(plot.Min, plot.Max, true);
  std::vector<ImVec2> points;
  for (const auto& s : spec.series) {
    const std::size_t n = point_count(s);
    if (n == 0) continue;
    const int axis = s.y_axis == PlotAxis::right ? 1 : 0;
    points.clear();
    const float columns = plot.GetWidth() * kColumnsPerPixel;
    // Up to two points per column go in unreduced, since a minimum and maximum per column would be
    // as many. A non-finite point is dropped and its neighbours are joined.
    if (static_cast<float>(n) <= columns * 2.0F) {
      for (std::size_t i = 0; i < n; ++i) {
        const double x = x_of(s, i);
        if (!std::isfinite(s.values[i]) || !std::isfinite(x)) continue;
        points.emplace_back(map_x(x), map_y(s.values[i], axis));
      }
    } else {
      // Each pixel column keeps its extremes, so spikes stay visible.
      const std::size_t per = static_cast<std::size_t>(std::ceil(static_cast<float>(n) / columns));
      // Groups are runs of `per` samples by index, drawn at the x of their first: 10000 points
      // over 400 columns make groups of 25 and at most 800 points.
      for (std::size_t i = 0; i < n; i += per) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        for (std::size_t k = i; k < std::min(n, i + per); ++k) {
          if (!std::isfinite(s.values[k])) continue;
          lo = std::min(lo, s.values[k]);
          hi = std::max(hi, s.values[k]);
        }
        const double xi = x_of(s, i);
        if (lo > hi || !std::isfinite(xi)) continue;
        const float x = map_x(xi);
        points.emplace_back(x, map_y(lo, axis));
        if (hi != lo) points.emplace_back(x, map_y(hi, axis));
      }
    }
    // A lone point has no line to draw, so it shows as a dot.
    if (points.size() == 1) {
      draw->AddCircleFilled(points[0], 1.5F, s.color);
    } else if (points.size() > 1) {
      draw->AddPolyline(points.data(), static_cast<int>(points.size()), s.color, ImDrawFlags_None,
                        1.0F);
    }
  }

  if (spec.legend && !spec.series.empty()) {
    constexpr float kSwatch = 14.0F;
    constexpr float kInset = 6.0F;
    float label_width = 0.0F;
    for (const auto& s : spec.series) {
      label_width = std::max(label_width, ImGui::CalcTextSize(s.label != nullptr ? s.label : "").x);
    }
    const ImVec2 box_min(plot.Min.x + kInset, plot.Min.y + kInset);
    // One text line per series plus padding: 3 series at a line height of 13 make a box 47 px
    // high.
    const ImVec2 box_max(
        box_min.x + kPad + kSwatch + kPad + label_width + kPad,
        box_min.y + kPad + line_height * static_cast<float>(spec.series.size()) + kPad);
    draw->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImGuiCol_WindowBg, 0.85F));
    draw->AddRect(box_min, box_max, grid_color);
    float y = box_min.y + kPad;
    for (const auto& s : spec.series) {
      const float mid = y + line_height * 0.5F;
      draw->AddLine(ImVec2(box_min.x + kPad, mid), ImVec2(box_min.x + kPad + kSwatch, mid), s.color,
                    2.0F);
      draw->AddText(ImVec2(box_min.x + kPad + kSwatch + kPad, y), text_color,
                    s.label != nullptr ? s.label : "");
      y += line_height;
    }
  }
  draw->PopClipRect();
  return hovered;
}

}  // namespace kv::editor::ui
