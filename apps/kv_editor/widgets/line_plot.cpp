#include "widgets/line_plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv::editor::ui {
namespace {

constexpr float kTickLength = 4.0F;
constexpr float kPad = 4.0F;
// More points than pixel columns are drawn as each column's minimum and maximum.
constexpr float kColumnsPerPixel = 1.0F;

void format_tick(char* out, std::size_t size, double value, double step) {
  const int decimals =
      step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  std::snprintf(out, size, "%.*f", decimals, std::abs(value) < step * 1e-9 ? 0.0 : value);
}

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
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const float v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, static_cast<double>(v));
    hi = std::max(hi, static_cast<double>(v));
  }
  if (lo > hi) return {0.0, 1.0};
  if (lo == hi) return {lo - 0.5, hi + 0.5};
  return {lo, hi};
}

LinePlotRange fit_line_plot_x_range(const LinePlotSeries& series) {
  if (series.values.empty()) return {0.0, 1.0};
  const double a = series.x_start;
  const double b = series.x_start + static_cast<double>(series.values.size() - 1) * series.x_scale;
  if (a == b) return {a - 0.5, a + 0.5};
  return {std::min(a, b), std::max(a, b)};
}

std::vector<double> line_plot_ticks(const LinePlotRange& range, int target) {
  std::vector<double> ticks;
  const double step = tick_step(range, target);
  if (!(range.max > range.min)) return ticks;
  const double first = std::ceil(range.min / step - 1e-9) * step;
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

  // The y axis reads the series drawn against axis 0; the x axis all of them.
  LinePlotRange x_range{std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  std::vector<float> y_values;
  bool any = false;
  for (const auto& s : spec.series) {
    if (s.y_axis != 0 || s.values.empty()) continue;
    const auto r = fit_line_plot_x_range(s);
    x_range.min = std::min(x_range.min, r.min);
    x_range.max = std::max(x_range.max, r.max);
    y_values.insert(y_values.end(), s.values.begin(), s.values.end());
    any = true;
  }
  if (!any) x_range = {0.0, 1.0};
  const LinePlotRange y_range = fit_line_plot_range(y_values);

  const float line_height = ImGui::GetTextLineHeight();
  const auto y_ticks = line_plot_ticks(y_range, std::max(2, static_cast<int>(size.y / 40.0F)));
  const double y_step = y_ticks.size() > 1 ? y_ticks[1] - y_ticks[0] : 1.0;
  float y_tick_width = 0.0F;
  char text[48];
  for (const double t : y_ticks) {
    format_tick(text, sizeof text, t, y_step);
    y_tick_width = std::max(y_tick_width, ImGui::CalcTextSize(text).x);
  }
  const bool has_y_label = spec.y_label != nullptr && spec.y_label[0] != '\0';
  const bool has_x_label = spec.x_label != nullptr && spec.x_label[0] != '\0';
  ImRect plot(ImVec2(frame.Min.x + kPad + y_tick_width + kTickLength + kPad,
                     frame.Min.y + kPad + (has_y_label ? line_height : line_height * 0.5F)),
              ImVec2(frame.Max.x - kPad - 8.0F, frame.Max.y - kPad - line_height - kTickLength -
                                                    (has_x_label ? line_height : 0.0F)));
  if (plot.GetWidth() < 4.0F || plot.GetHeight() < 4.0F) return hovered;

  const auto map_x = [&](double x) {
    return plot.Min.x +
           static_cast<float>((x - x_range.min) / (x_range.max - x_range.min)) * plot.GetWidth();
  };
  const auto map_y = [&](double y) {
    return plot.Max.y -
           static_cast<float>((y - y_range.min) / (y_range.max - y_range.min)) * plot.GetHeight();
  };

  for (const double t : y_ticks) {
    const float y = map_y(t);
    draw->AddLine(ImVec2(plot.Min.x, y), ImVec2(plot.Max.x, y), grid_color);
    format_tick(text, sizeof text, t, y_step);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(plot.Min.x - kTickLength - kPad - ts.x, y - ts.y * 0.5F), text_color,
                  text);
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

  draw->PushClipRect(plot.Min, plot.Max, true);
  std::vector<ImVec2> points;
  for (const auto& s : spec.series) {
    if (s.y_axis != 0 || s.values.empty()) continue;
    points.clear();
    const std::size_t n = s.values.size();
    const float columns = plot.GetWidth() * kColumnsPerPixel;
    if (static_cast<float>(n) <= columns * 2.0F) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(s.values[i])) continue;
        points.emplace_back(map_x(s.x_start + static_cast<double>(i) * s.x_scale),
                            map_y(s.values[i]));
      }
    } else {
      // Each pixel column keeps its extremes, so spikes stay visible.
      const std::size_t per = static_cast<std::size_t>(std::ceil(static_cast<float>(n) / columns));
      for (std::size_t i = 0; i < n; i += per) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        for (std::size_t k = i; k < std::min(n, i + per); ++k) {
          if (!std::isfinite(s.values[k])) continue;
          lo = std::min(lo, s.values[k]);
          hi = std::max(hi, s.values[k]);
        }
        if (lo > hi) continue;
        const float x = map_x(s.x_start + static_cast<double>(i) * s.x_scale);
        points.emplace_back(x, map_y(lo));
        if (hi != lo) points.emplace_back(x, map_y(hi));
      }
    }
    if (points.size() == 1) {
      draw->AddCircleFilled(points[0], 1.5F, s.color);
    } else if (points.size() > 1) {
      draw->AddPolyline(points.data(), static_cast<int>(points.size()), s.color, ImDrawFlags_None,
                        1.0F);
    }
  }
  draw->PopClipRect();
  return hovered;
}

}  // namespace kv::editor::ui
