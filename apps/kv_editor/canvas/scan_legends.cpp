/*
 * Draws the two ImGui legends at the right edge of the canvas: the colour bar with its two filter
 * knobs, and the list of clusters with clickable chips. Both read their state from the
 * ViewportViewModel on every frame and write user input straight back to it, as filter limits or
 * as hidden cluster ids. They share one panel layout and one order of calls: open the window, clip
 * to the canvas, paint the panel, add the controls, cover the panel, then pop the clip and close
 * the window. Positions and states are taken before input is applied, so a change is not drawn
 * until a later frame.
 */
#include "canvas/scan_legends.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "canvas/scan_colouring.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

constexpr ImGuiWindowFlags kLegendWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoCollapse;

constexpr int kBarSlices = 48;
constexpr float kBarWidth = 16.0F;

// Dereferences the active palette on every call, so it must be set before a legend is drawn.
// Reading it anew lets a theme switch take effect at once.
const ui::ThemePalette& theme() { return *ui::active_palette; }

ImU32 theme_color(std::uint32_t rgb, std::uint8_t alpha) { return pack_rgb(rgb, alpha); }

// Any non-finite value becomes lo, and that includes positive infinity. An upper limit that should
// fall back to the top therefore needs its own check.
float clamp_unit(float v, float lo, float hi) {
  if (!std::isfinite(v)) return lo;
  return std::clamp(v, lo, hi);
}

bool canvas_has_area(const CanvasRect& r) { return r.width > 0.0F && r.height > 0.0F; }

// The legend's window over the panel, with the panel's fill, outline and title; false when the
// window is collapsed away (it never is) so the caller skips its body.
void begin_legend_window(const char* name, const ScanLegendPanel& panel) {
  // Position and size apply to the next Begin only, so they have to be set ahead of it.
  ImGui::SetNextWindowPos(ImVec2(panel.left, panel.top));
  ImGui::SetNextWindowSize(ImVec2(panel.width, panel.height));
  // These four pushes are undone by the PopStyleVar(4) in end_legend_window; change the count
  // there when adding or removing one.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0F, 1.0F));
  ImGui::Begin(name, nullptr, kLegendWindowFlags);
}

// ImGui wants an End for each Begin of a window, whatever Begin returned, so this has to run on
// every path that opened the legend.
void end_legend_window() {
  ImGui::End();
  ImGui::PopStyleVar(4);
}

// Goes first into the draw list, since later shapes are painted over earlier ones and the fill
// would otherwise hide the legend's content.
void draw_panel_chrome(ImDrawList* list, const ScanLegendPanel& panel, const char* title) {
  const ImVec2 a(panel.left, panel.top);
  const ImVec2 b(panel.left + panel.width, panel.top + panel.height);
  list->AddRectFilled(a, b, theme_color(theme().surface, 0xD8), 4.0F);
  list->AddRect(a, b, theme_color(theme().border_subtle, 0xB0), 4.0F, 0, 1.0F);
  list->AddText(ImVec2(panel.left + 8.0F, panel.top + 8.0F), theme_color(theme().text, 0xFF),
                title);
}

// Over the whole panel, after the panel's own controls, so the pointer there stays off the
// canvas and the controls still take their clicks.
void cover_panel(const char* id, const ScanLegendPanel& panel) {
  ImGui::SetCursorScreenPos(ImVec2(panel.left, panel.top));
  ImGui::InvisibleButton(id, ImVec2(panel.width, panel.height));
}

// Asks about the item submitted last, so call it right after the knob's button. The active test
// comes first because a dragged knob stays held even when the pointer has left its area.
FilterKnobState knob_state() {
  if (ImGui::IsItemActive()) return FilterKnobState::held;
  if (ImGui::IsItemHovered()) return FilterKnobState::hovered;
  return FilterKnobState::idle;
}

std::uint32_t active_raised_rgb() {
  // The raised colour one step further, as the theme's own hover surface.
  return theme().surface_hover;
}

}  // namespace

// Places the panel 12 pixels from the right edge and centres it vertically. With a canvas 300 high
// and lines of 14, the bar is 204, the panel 242 and its top 29 below the canvas top. On a canvas
// 100 high the bar keeps its minimum of 120, the panel is 158 and starts 12 down, so it runs past
// the canvas and the callers' clip rectangle cuts it off.
ScanLegendPanel scan_legend_panel(const CanvasRect& canvas, float line_height) {
  ScanLegendPanel panel;
  panel.bar_height = std::clamp(canvas.height - 96.0F, 120.0F, 260.0F);
  panel.width = kScanLegendWidth;
  panel.height = panel.bar_height + line_height + 24.0F;
  panel.left = canvas.x + canvas.width - kScanLegendWidth - 12.0F;
  panel.top = canvas.y + std::max((canvas.height - panel.height) / 2.0F, 12.0F);
  return panel;
}

bool color_scale_legend_shown(const ViewportViewModel& viewport) {
  return viewport.legend_visible && viewport.pointer_over_canvas &&
         canvas_has_area(viewport.canvas_rect);
}

bool cluster_legend_shown(const ViewportViewModel& viewport) {
  return viewport.cluster_legend_visible && viewport.pointer_over_canvas &&
         canvas_has_area(viewport.canvas_rect);
}

// Distances arrive in millimetres and are shown in metres, so 12500 reads "12.50 m". Intensities
// are shown as whole numbers without a unit.
std::string format_filter_readout(kv::scene::ScanColorScheme scheme, float value) {
  char text[64];
  if (scheme == kv::scene::ScanColorScheme::intensity) {
    std::snprintf(text, sizeof(text), "%.0f", static_cast<double>(value));
  } else {
    std::snprintf(text, sizeof(text), "%.2f m", static_cast<double>(value) / 1000.0);
  }
  return text;
}

// With noise shown, 3 clusters and 7 noise points give "Clusters: 3  + 7 noise". A noise count of
// 0 is left out even when noise is shown.
std::string format_cluster_legend_title(std::uint32_t clusters, std::uint32_t noise,
                                        bool show_noise) {
  char text[80];
  if (show_noise && noise != 0) {
    std::snprintf(text, sizeof(text), "Clusters: %u  + %u noise", clusters, noise);
  } else {
    std::snprintf(text, sizeof(text), "Clusters: %u", clusters);
  }
  return text;
}

// Draws a marker line across the bar and a tab 15 by 13 pixels to its right, centred on y, with
// two grip lines. It only paints; the clickable area is a separate invisible button in
// draw_color_scale_legend.
void draw_filter_knob(ImDrawList* list, float bar_left, float bar_right, float y,
                      FilterKnobState state) {
  const std::uint8_t alpha = state == FilterKnobState::held      ? 0xFF
                             : state == FilterKnobState::hovered ? 0xF0
                                                                 : 0xD8;
  const ImU32 fill = theme_color(theme().accent_hover, alpha);
  const ImU32 panel = theme_color(theme().surface, 0xF0);
  const ImVec2 tab_min(bar_right + 5.0F, y - 6.5F);
  const ImVec2 tab_max(bar_right + 20.0F, y + 6.5F);
  list->AddLine(ImVec2(bar_left - 2.0F, y), ImVec2(bar_right + 4.0F, y), fill, 2.0F);
  list->AddRectFilled(tab_min, tab_max, fill, 3.0F);
  list->AddRect(tab_min, tab_max, panel, 3.0F, 0, 1.0F);
  const ImU32 grip = theme_color(theme().surface, 0xCC);
  for (const float dx : {10.5F, 14.5F}) {
    list->AddLine(ImVec2(bar_right + dx, y - 3.0F), ImVec2(bar_right + dx, y + 3.0F), grip, 1.0F);
  }
}

// The text sits 5 pixels in and 3 down. The caller sizes the box to match, with 10 added to the
// text width and 6 to the line height, so change these together.
void draw_filter_readout(ImDrawList* list, float x, float top, float width, float height,
                         const std::string& text, FilterKnobState state) {
  const std::uint32_t rgb =
      state == FilterKnobState::held ? active_raised_rgb() : theme().surface_raised;
  const std::uint8_t alpha = state == FilterKnobState::idle ? 0xCC : 0xF2;
  const ImVec2 a(x, top);
  const ImVec2 b(x + width, top + height);
  list->AddRectFilled(a, b, theme_color(rgb, alpha), 3.0F);
  list->AddRect(a, b, theme_color(theme().border_subtle, 0xA0), 3.0F, 0, 1.0F);
  list->AddText(ImVec2(x + 5.0F, top + 3.0F), theme_color(theme().text_secondary, 0xFF),
                text.c_str());
}

// The filter limits are fractions of the value range, with 1 at the top of the bar and 0 at the
// bottom. The method converts them to screen positions, lets the knobs convert a pointer position
// back, and labels both with the values they stand for.
void draw_color_scale_legend(ViewportViewModel& viewport) {
  if (!color_scale_legend_shown(viewport)) return;
  const CanvasRect& canvas = viewport.canvas_rect;
  const float line = ImGui::GetTextLineHeight();
  const ScanLegendPanel panel = scan_legend_panel(canvas, line);
  const bool intensity = viewport.scheme == kv::scene::ScanColorScheme::intensity;

  begin_legend_window("##scan_color_scale_legend", panel);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Clips to the canvas instead of the window, which matters when the panel is taller than the
  // canvas.
  list->PushClipRect(ImVec2(canvas.x, canvas.y),
                     ImVec2(canvas.x + canvas.width, canvas.y + canvas.height));
  draw_panel_chrome(list, panel, intensity ? "Intensity" : "Distance");

  const float f = clamp_unit(viewport.filter_min_t, 0.0F, 1.0F);
  // A non-finite maximum has to open the window fully, so clamp_unit will not do: it would return
  // f and close it. Bounding by f also keeps the two limits in order.
  const float g =
      std::isfinite(viewport.filter_max_t) ? std::clamp(viewport.filter_max_t, f, 1.0F) : 1.0F;
  const float lo = viewport.range_min;
  const float hi = viewport.range_max;
  // For a range of 0 to 20000, a fraction of 0.25 gives 5000, which the readout shows as "5.00 m".
  const auto value_at = [&](float t) { return lo + (hi - lo) * t; };

  const float u = panel.bar_height;
  const float bar_left = panel.left + 8.0F;
  const float bar_right = bar_left + kBarWidth;
  const float bar_top = panel.top + 16.0F + line;
  const float slice = u / static_cast<float>(kBarSlices);
  for (int i = 0; i < kBarSlices; ++i) {
    // Samples the middle of the slice, from about 0.99 in the top slice down to about 0.01 in the
    // last.
    const float t = 1.0F - (static_cast<float>(i) + 0.5F) / static_cast<float>(kBarSlices);
    const float top = bar_top + slice * static_cast<float>(i);
    // The extra pixel overlaps the next slice, so rounding leaves no gaps between them.
    list->AddRectFilled(ImVec2(bar_left, top), ImVec2(bar_right, top + slice + 1.0F),
                        sample_color_map(viewport.theme, t, 0xFF));
  }
  list->AddRect(ImVec2(bar_left, bar_top), ImVec2(bar_right, bar_top + u),
                theme_color(theme().border_subtle, 0xE0), 2.0F, 0, 1.0F);

  // With the bar starting at 100 and 200 high, a maximum of 0.75 lies at 150 and a minimum of 0.25
  // at 250. The parts outside these two lines are shaded below.
  const float upper_y = bar_top + (1.0F - g) * u;
  const float lower_y = bar_top + (1.0F - f) * u;
  const ImU32 shade = theme_color(theme().surface, 0xB8);
  if (upper_y > bar_top) {
    list->AddRectFilled(ImVec2(bar_left, bar_top), ImVec2(bar_right, upper_y), shade, 2.0F);
  }
  if (lower_y < bar_top + u) {
    list->AddRectFilled(ImVec2(bar_left, lower_y), ImVec2(bar_right, bar_top + u), shade, 2.0F);
  }

  // Submits the invisible button, reads its state and applies a drag. It works with the f and g
  // taken at the start, so the knobs, shading and readouts of this frame still show the limits
  // from before the drag.
  const auto knob = [&](const char* id, float y, bool upper) {
    ImGui::SetCursorScreenPos(ImVec2(bar_left - 6.0F, y - 11.0F));
    // The area is larger than the drawn knob to make it easier to grab: it starts 6 pixels left of
    // the bar and ends 32 right of it.
    ImGui::InvisibleButton(id, ImVec2(54.0F, 22.0F));
    const FilterKnobState state = knob_state();
    if (state != FilterKnobState::idle) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    // The threshold of 0 replaces ImGui's default drag distance, so the knob follows small
    // movements too. The test of u protects the division below.
    if (state == FilterKnobState::held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0F) &&
        u > 0.0F) {
      // Reverses the mapping used for upper_y and lower_y: a pointer at 150 on a bar from 100 to
      // 300 gives 0.75. Beyond the ends the result stays at 0 or 1.
      const float p = clamp_unit(1.0F - (ImGui::GetIO().MousePos.y - bar_top) / u, 0.0F, 1.0F);
      // A knob stops at the other one, so the minimum never passes the maximum. The limit that is
      // not being dragged is handed back in its clamped form.
      if (upper) {
        viewport.set_scan_color_filter(f, std::max(p, f));
      } else {
        viewport.set_scan_color_filter(std::min(p, g), g);
      }
    }
    return state;
  };
  const FilterKnobState upper_state = knob("##scan_color_max_knob", upper_y, true);
  const FilterKnobState lower_state = knob("##scan_color_min_knob", lower_y, false);
  draw_filter_knob(list, bar_left, bar_right, upper_y, upper_state);
  draw_filter_knob(list, bar_left, bar_right, lower_y, lower_state);

  const std::string upper_text = format_filter_readout(viewport.scheme, value_at(g));
  const std::string lower_text = format_filter_readout(viewport.scheme, value_at(f));
  // Both boxes take the width of the longer text, so they line up.
  const float widest = std::max(ImGui::CalcTextSize(upper_text.c_str()).x,
                                ImGui::CalcTextSize(lower_text.c_str()).x);
  const float box_x = bar_right + 24.0F;
  const float panel_right = panel.left + panel.width;
  // Keeps the boxes 8 pixels inside the panel's right edge, even when a text would need more room.
  const float box_w = std::min(widest + 10.0F, panel_right - 8.0F - box_x);
  const float box_h = line + 6.0F;
  const float top_limit = panel.top + 8.0F;
  const float bottom_limit = panel.top + panel.height - 8.0F - box_h;
  // Centres a box on its knob but keeps it within the panel. The inner max is needed because
  // std::clamp requires a lower bound that does not exceed the upper one.
  const auto place = [&](float y) {
    return std::clamp(y - box_h / 2.0F, top_limit, std::max(bottom_limit, top_limit));
  };
  float upper_top = place(upper_y);
  float lower_top = place(lower_y);
  // Separates boxes that would overlap. With boxes 20 high and both tops at 140, the lower one
  // moves to 162. If the bottom limit were 155, it would stop there and the upper one would move
  // up to 133 to keep the gap of 2.
  if (lower_top < upper_top + box_h + 2.0F) {
    lower_top = upper_top + box_h + 2.0F;
    if (lower_top > bottom_limit) {
      lower_top = bottom_limit;
      upper_top = lower_top - box_h - 2.0F;
    }
  }
  draw_filter_readout(list, box_x, upper_top, box_w, box_h, upper_text, upper_state);
  draw_filter_readout(list, box_x, lower_top, box_w, box_h, lower_text, lower_state);

  cover_panel("##scan_color_legend_panel", panel);
  // The clip rectangle was pushed on this window's draw list, so it is popped before the window
  // ends.
  list->PopClipRect();
  end_legend_window();
}

// Returns false without drawing anything when the row would pass rows_end, which tells the caller
// to stop. Otherwise it draws the colour square and label, dimmed for a hidden cluster, and
// handles the click that toggles the id in hidden_clusters.
bool draw_cluster_chip(ViewportViewModel& viewport, std::uint16_t id, PackedColor color,
                       const std::string& label, float panel_left, float row_top, float row_height,
                       float rows_end) {
  if (row_top + row_height > rows_end) return false;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Taken before the click is handled, so the square, label and tooltip agree within one frame and
  // the toggle shows in the next.
  const bool hidden = cluster_set_contains(viewport.hidden_clusters, id);
  const ImVec2 square(panel_left + 8.0F, row_top + (row_height - 12.0F) / 2.0F);
  list->AddRectFilled(square, ImVec2(square.x + 12.0F, square.y + 12.0F),
                      hidden ? ui::with_alpha(color, 0x40) : color);
  list->AddRect(square, ImVec2(square.x + 12.0F, square.y + 12.0F),
                theme_color(theme().border_subtle, 0xC0), 2.0F, 0, 1.0F);
  const float text_h = ImGui::GetTextLineHeight();
  list->AddText(ImVec2(panel_left + 28.0F, row_top + (row_height - text_h) / 2.0F),
                theme_color(theme().text_secondary, hidden ? 0x60 : 0xFF), label.c_str());
  // Id 0 is the noise row, which gets no button and so cannot be hidden from here.
  if (id != 0) {
    char button[24];
    // The id makes the button's name unique; rows sharing a name would share one ImGui item. The
    // leading ## keeps the name from being displayed.
    std::snprintf(button, sizeof(button), "##chip_%u", static_cast<unsigned>(id));
    ImGui::SetCursorScreenPos(ImVec2(panel_left + 8.0F, row_top));
    if (ImGui::InvisibleButton(button, ImVec2(80.0F, row_height))) {
      if (hidden) {
        viewport.hidden_clusters.erase(id);
      } else {
        viewport.hidden_clusters.insert(id);
      }
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", hidden ? "Click to show cluster" : "Click to hide cluster");
    }
  }
  return true;
}

// Lists the clusters from id 1 upwards, then a count of those beyond the row limit, then the noise
// row. Once a row does not fit, nothing further is added, so the later rows are the first to go on
// a small panel.
void draw_cluster_legend(ViewportViewModel& viewport) {
  if (!cluster_legend_shown(viewport)) return;
  const CanvasRect& canvas = viewport.canvas_rect;
  const float line = ImGui::GetTextLineHeight();
  const ScanLegendPanel panel = scan_legend_panel(canvas, line);
  const bool noise = viewport.show_noise && viewport.noise_count != 0;

  begin_legend_window("##scan_cluster_legend", panel);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(ImVec2(canvas.x, canvas.y),
                     ImVec2(canvas.x + canvas.width, canvas.y + canvas.height));
  const std::string title = format_cluster_legend_title(viewport.cluster_count,
                                                        viewport.noise_count, viewport.show_noise);
  draw_panel_chrome(list, panel, title.c_str());

  // At least 12, the size of the colour square, so squares do not overlap with a small font.
  const float row_height = std::max(12.0F, line);
  const float rows_end = panel.top + panel.height - 8.0F;
  float row_top = panel.top + line + 16.0F;
  bool fits = true;
  const std::uint32_t listed =
      std::min<std::uint32_t>(viewport.cluster_count, kClusterLegendMaxRows);
  for (std::uint32_t i = 1; i <= listed && fits; ++i) {
    const auto id = static_cast<std::uint16_t>(i);
    fits = draw_cluster_chip(viewport, id, cluster_color(id, true), "#" + std::to_string(i),
                             panel.left, row_top, row_height, rows_end);
    // Moves on only after a row was drawn, so row_top marks the next free position for the rows
    // that follow the loop.
    if (fits) row_top += row_height + 4.0F;
  }
  // The condition also keeps the unsigned subtraction below from wrapping. Five clusters over the
  // limit give "+ 5 more".
  if (fits && viewport.cluster_count > kClusterLegendMaxRows) {
    if (row_top + row_height <= rows_end) {
      char more[48];
      std::snprintf(more, sizeof(more), "+ %u more",
                    viewport.cluster_count - kClusterLegendMaxRows);
      list->AddText(ImVec2(panel.left + 8.0F, row_top + (row_height - line) / 2.0F),
                    theme_color(theme().text_secondary, 0xFF), more);
      row_top += row_height + 4.0F;
    } else {
      fits = false;
    }
  }
  if (fits && noise) {
    draw_cluster_chip(viewport, 0, kClusterNoiseColor, "noise", panel.left, row_top, row_height,
                      rows_end);
  }

  cover_panel("##scan_cluster_legend_panel", panel);
  list->PopClipRect();
  end_legend_window();
}

}  // namespace kv::editor
