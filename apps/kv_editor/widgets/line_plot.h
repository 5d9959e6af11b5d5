#pragma once
// A small line plot drawn on the window's draw list: float series over an x of
// start + index x scale, both axes fitted to the data every frame, tick values and axis labels,
// no legend and no pointer read-out. A series names the y axis it is read against, so a second
// axis and a legend can join later without changing callers. UI thread.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kv::editor::ui {

struct LinePlotSeries {
  const char* label = "";  // the series' name (for a legend; not drawn yet)
  std::span<const float> values;
  double x_start = 0.0;
  double x_scale = 1.0;
  ImU32 color = IM_COL32_WHITE;
  int y_axis = 0;  // only axis 0 is drawn for now
};

struct LinePlotSpec {
  const char* x_label = "";
  const char* y_label = "";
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
// The x range the series cover: start to start + (count - 1) x scale.
LinePlotRange fit_line_plot_x_range(const LinePlotSeries& series);
// Round tick values (1, 2 or 5 times a power of ten apart) inside the range, at most about
// `target` of them.
std::vector<double> line_plot_ticks(const LinePlotRange& range, int target);

// A plot item of `size` (a width or height of 0 or less fills the available room); true when
// hovered.
bool draw_line_plot(const char* id, ImVec2 size, const LinePlotSpec& spec);

}  // namespace kv::editor::ui
