#pragma once
// The legends of the live scan colouring on the canvas: the colour scale, whose two knobs set
// the scan colour filter window, and the cluster list, whose chips hide and show single
// clusters. Both show only while the pointer is over the canvas. UI thread only.

#include <imgui.h>

#include <cstdint>
#include <string>

#include "canvas/canvas_palette.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

inline constexpr float kScanLegendWidth = 96.0F;
inline constexpr int kClusterLegendMaxRows = 12;
inline constexpr PackedColor kClusterNoiseColor = 0xFF3F3F3F;

struct ScanLegendPanel {
  float left = 0.0F;
  float top = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  float bar_height = 0.0F;  // between 120 and 260 px, even when the panel outgrows the canvas

  bool contains(float x, float y) const {
    return x >= left && x < left + width && y >= top && y < top + height;
  }
};

// Where both legends sit: 12 px from the canvas's right edge, centred vertically (at least
// 12 px from the top); `line_height` is the GUI's text line height.
ScanLegendPanel scan_legend_panel(const CanvasRect& canvas, float line_height);

// Whether a legend is drawn this frame: visible, the pointer over the canvas, the canvas not
// empty.
bool color_scale_legend_shown(const ViewportViewModel& viewport);
bool cluster_legend_shown(const ViewportViewModel& viewport);

// The readout of a filter knob at value v: "%.0f" for intensity, "%.2f m" of metres otherwise.
std::string format_filter_readout(kv::scene::ScanColorScheme scheme, float value);
// "Clusters: %u", or "Clusters: %u  + %u noise" when noise is shown and there is some.
std::string format_cluster_legend_title(std::uint32_t clusters, std::uint32_t noise,
                                        bool show_noise);

enum class FilterKnobState : std::uint8_t { idle, hovered, held };

// One knob at `y`: its tab right of the bar and its line across it.
void draw_filter_knob(ImDrawList* list, float bar_left, float bar_right, float y,
                      FilterKnobState state);
// One readout box at (x, top) with its text.
void draw_filter_readout(ImDrawList* list, float x, float top, float width, float height,
                         const std::string& text, FilterKnobState state);
// One chip row from `row_top`; false when it no longer fits above `rows_end`. Ids other than 0
// toggle in the hidden set when clicked.
bool draw_cluster_chip(ViewportViewModel& viewport, std::uint16_t id, PackedColor color,
                       const std::string& label, float panel_left, float row_top, float row_height,
                       float rows_end);

void draw_color_scale_legend(ViewportViewModel& viewport);
void draw_cluster_legend(ViewportViewModel& viewport);

}  // namespace kv::editor
