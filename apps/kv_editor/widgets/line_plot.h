#pragma once
// A small line plot drawn on the window's draw list: float series over an x of
// start + index x scale (or over x values of their own), every axis fitted to the data every
// frame, tick values and axis labels, no pointer read-out. A series is read against the left
// y axis (0) or a second one on the right (1); a legend can sit in the plot's north-west
// corner. UI thread.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kv::editor::ui {

// The y axis a series is drawn against.
enum class PlotAxis { left, right };

struct LinePlotSeries {
  const char* label = "";  // the series' name in the legend
  std::span<const float> values;
  double x_start = 0.0;
  double x_scale = 1.0;
  ImU32 color = IM_COL32_WHITE;
  PlotAxis y_axis = PlotAxis::left;
  // When not empty, point i lies at xs[i] instead of start + i x scale; the points are the
  // first min(values, xs) pairs.
  std::span<const float> xs = {};
};

struct LinePlotSpec {
  const char* x_label = "";
  const char* y_label = "";
  // The right axis, drawn when a series reads against it or this label is not empty.
  const char* y2_label = "";
  // Every series' colour and label, top left inside the plot area, drawn also for a series
  // without points.
  bool legend = false;
  std::vector<LinePlotSeries> series;
};

struct LinePlotRange {
  double min = 0.0;
  double max = 1.0;
  friend bool operator==(const LinePlotRange&, const LinePlotRange&) = default;
};

// The smallest range holding every finite value; a single value or none gets a unit-wide range
// around it (0..1 for none).
LinePlotRange fit_line_plot_range(std::span<const float> values);
// The x range the series cover: start to start + (count - 1) x scale, or the finite values of
// its own x values.
LinePlotRange fit_line_plot_x_range(const LinePlotSeries& series);
// Round tick values (1, 2 or 5 times a power of ten apart) inside the range, at most about
// `target` of them.
std::vector<double> line_plot_ticks(const LinePlotRange& range, int target);

// A plot item of `size` (a width or height of 0 or less fills the available room); true when
// hovered.
bool draw_line_plot(const char* id, ImVec2 size, const LinePlotSpec& spec);

}  // namespace kv::editor::ui
