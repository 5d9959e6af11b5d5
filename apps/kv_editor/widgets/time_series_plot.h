#pragma once
// The 48-px strip chart of a normalised series that the timing tab and the recording inspector
// draw, with its caption row. Draw-list code on the UI thread; no state of its own.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/packed_color.h"
#include "view_models/live_timeline_view_model.h"

namespace kv::editor::ui {

struct TimeSeriesPlot {
  const NormalizedSeries* series = nullptr;
  const std::vector<float>* lower_band = nullptr;  // both or neither, values in [0, 1]
  const std::vector<float>* upper_band = nullptr;
  ImU32 color = IM_COL32_WHITE;
  double reference = std::numeric_limits<double>::quiet_NaN();  // dashed line; NaN for none
  std::string value_text;                                       // above the playhead
  std::string bottom_caption;
  std::string top_caption;
  std::string tooltip_format;  // printf format of the hovered value; empty: no read-out
};

inline constexpr float kTimeSeriesPlotHeight = 48.0F;

// A playhead at `index` is drawn only when count > 1 and index < count.
void draw_time_series_plot(const TimeSeriesPlot& plot, std::uint64_t index, std::uint64_t count);
// The hover read-out's index under the mouse and its text, for a box from x0 that is w wide.
std::size_t time_series_hover_index(std::size_t n, float mouse_x, float x0, float w);
std::string time_series_hover_text(const TimeSeriesPlot& plot, std::size_t index);
// The series name, and right-aligned on its line `a` in secondary text and `b` in warning.
void draw_series_caption_row(const char* name, const std::string& a, const std::string& b);

// The editor's monospace font when loaded, else the current font; and its size.
ImFont* plot_mono_font();
float plot_mono_size();

}  // namespace kv::editor::ui
