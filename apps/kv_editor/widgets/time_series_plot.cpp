/*
 * Draws a normalised series as a strip chart straight into the window's draw list, and a caption
 * row to go with it. The chart first keeps room for the playhead label, then paints box, reference
 * line, band and series inside a clip rectangle, and after that captions, playhead and hover
 * read-out on top. Draw-list calls do not move ImGui's cursor, so Dummy items claim the space. The
 * vertical mapping and the monospace font come from shared helpers, which keeps the parts aligned
 * with each other.
 */
#include "widgets/time_series_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"

namespace kv::editor::ui {
namespace {

constexpr float kBoxInner = 46.0F;  // the line's vertical travel inside the box
constexpr std::uint8_t kBandAlpha = 0x2E;

// Maps 0 to 1 px above the bottom edge and 1 to 47 px above it, which leaves a pixel free at both
// ends of the 48 px box. Values outside 0..1 are not clamped here; the clip rectangle cuts them
// off.
float value_y(float y1, double v) { return y1 - kBoxInner * static_cast<float>(v) - 1.0F; }

// Spreads m points from edge to edge: point 1 of 3 on a width of 400 lies at 200. A single point
// goes to the left edge, because m - 1 would divide by zero.
float point_x(float x0, float w, std::size_t i, std::size_t m) {
  return m < 2 ? x0 : x0 + static_cast<float>(i) / static_cast<float>(m - 1) * w;
}

}  // namespace

ImFont* plot_mono_font() {
  // The record outlives a GUI context: use the font only while the current atlas holds it.
  ImFont* mono = kv::editor::ui_fonts().mono;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Only addresses are compared here, so a pointer left over from an earlier atlas is not
  // dereferenced before it has been found in this one.
  for (int i = 0; mono != nullptr && i < atlas->Fonts.Size; ++i) {
    if (atlas->Fonts[i] == mono) return mono;
  }
  return ImGui::GetFont();
}

float plot_mono_size() {
  const ImFont* font = plot_mono_font();
  return font->FontSize > 0.0F ? font->FontSize : ImGui::GetFontSize();
}

std::size_t time_series_hover_index(std::size_t n, float mouse_x, float x0, float w) {
  if (n < 2 || w <= 0.0F) return 0;
  const double r = std::round((mouse_x - x0) / w * static_cast<double>(n - 1));
  return static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(n - 1)));
}

// Undoes the normalisation: 0.25 on a range of 0 to 100 reads 25. A flat series has max equal to
// min, so the drawn height drops out and the text shows min. The format must take exactly one
// double, and the text is cut at 63 characters.
std::string time_series_hover_text(const TimeSeriesPlot& p, std::size_t index) {
  const std::vector<float>& values = p.series->values;
  if (index >= values.size() || p.tooltip_format.empty()) return {};
  char text[64];
  std::snprintf(
      text, sizeof text, p.tooltip_format.c_str(),
      static_cast<double>(values[index]) * (p.series->max - p.series->min) + p.series->min);
  return text;
}

void draw_time_series_plot(const TimeSeriesPlot& p, std::uint64_t index, std::uint64_t count) {
  const ThemePalette& pal = *active_palette;
  const std::vector<float>& values = p.series->values;
  const std::size_t n = values.size();
  const float w = ImGui::GetContentRegionAvail().x;
  // Returns before anything is submitted, so an empty chart takes no space in the layout.
  if (n == 0 || w <= 0.0F) return;
  ImFont* mono = plot_mono_font();
  const float mono_size = plot_mono_size();

  // Room for the playhead label, kept even when there is none so that the box does not jump as the
  // label comes and goes. The box position is read only after this.
  ImGui::Dummy(ImVec2(w, mono_size + 4.0F));
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float x0 = top_left.x;
  const float y0 = top_left.y;
  const float x1 = x0 + w;
  const float y1 = y0 + kTimeSeriesPlotHeight;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), ui::pack_rgb(pal.surface_raised));
  dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), ui::pack_rgb(pal.border_subtle), 0.0F, 0, 1.0F);
  // Keeps the band and line inside the box. It is popped before the playhead label, which stands
  // above the box and would be cut away.
  dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);

  const double lo = p.series->min;
  const double hi = p.series->max;
  // The range test also prevents a division by zero for a flat series. A reference of 25 on 0 to
  // 50 gives 0.5, and one outside the range is left out, not moved to the edge.
  if (std::isfinite(p.reference) && hi > lo) {
    const double d = (p.reference - lo) / (hi - lo);
    if (d >= 0.0 && d <= 1.0) {
      const float y = value_y(y1, d);
      // Dashes of 4 px with 4 px gaps, the last one shortened at the right border.
      for (float x = x0 + 1.0F; x < x1 - 1.0F; x += 8.0F) {
        dl->AddLine(ImVec2(x, y), ImVec2(std::min(x + 4.0F, x1 - 1.0F), y),
                    ui::pack_rgb(pal.text_secondary), 1.0F);
      }
    }
  }

  if (p.lower_band != nullptr && p.upper_band != nullptr) {
    // Uses the shorter of the two bands, so neither is read past its end. The band is spread over
    // the full width by its own length, not by that of the series.
    const std::size_t m = std::min(p.lower_band->size(), p.upper_band->size());
    const ImU32 band = ui::with_alpha(p.color, kBandAlpha);
    for (std::size_t i = 0; m > 1 && i + 1 < m; ++i) {
      const float xa = point_x(x0, w, i, m);
      const float xb = point_x(x0, w, i + 1, m);
      // The corners go clockwise, upper edge first, the winding ImGui expects for anti-aliased
      // fills.
      dl->AddQuadFilled(ImVec2(xa, value_y(y1, (*p.upper_band)[i])),
                        ImVec2(xb, value_y(y1, (*p.upper_band)[i + 1])),
                        ImVec2(xb, value_y(y1, (*p.lower_band)[i + 1])),
                        ImVec2(xa, value_y(y1, (*p.lower_band)[i])), band);
    }
  }

  // A polyline needs two points, so a single value is drawn as a line across the box. A flat
  // series takes the same path with its first value.
  if (n == 1 || p.series->flat) {
    const float y = value_y(y1, values.front());
    dl->AddLine(ImVec2(x0 + 1.0F, y), ImVec2(x1 - 1.0F, y), p.color, 1.6F);
  } else {
    std::vector<ImVec2> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      points.emplace_back(point_x(x0, w, i, n), value_y(y1, values[i]));
    dl->AddPolyline(points.data(), static_cast<int>(points.size()), p.color, ImDrawFlags_None,
                    1.6F);
  }
  dl->PopClipRect();

  const ImU32 secondary = ui::pack_rgb(pal.text_secondary);
  if (!p.top_caption.empty()) {
    const ImVec2 size = mono->CalcTextSizeA(mono_size, FLT_MAX, 0.0F, p.top_caption.c_str());
    dl->AddText(mono, mono_size, ImVec2(x1 - size.x - 6.0F, y0 + 2.0F), secondary,
                p.top_caption.c_str());
  }
  if (!p.bottom_caption.empty()) {
    const ImVec2 size = mono->CalcTextSizeA(mono_size, FLT_MAX, 0.0F, p.bottom_caption.c_str());
    dl->AddText(mono, mono_size, ImVec2(x1 - size.x - 6.0F, y1 - size.y - 2.0F), secondary,
                p.bottom_caption.c_str());
  }

  // The playhead has its own index and count, independent of the number of points: index 99 of 100
  // lies on the right edge. The test for more than one also guards the division.
  if (count > 1 && index < count) {
    const float x = x0 + static_cast<float>(index) * w / static_cast<float>(count - 1);
    dl->AddLine(ImVec2(x, y1), ImVec2(x, y0), ui::pack_rgb(pal.accent_hover), 1.0F);
    if (!p.value_text.empty()) {
      const ImVec2 size = mono->CalcTextSizeA(mono_size, FLT_MAX, 0.0F, p.value_text.c_str());
      const float label_w = size.x + 8.0F;
      // Centres the label on the playhead and pushes it back inside the box: a 60 px label at x
      // 400 of 400 starts at 340, not 370. The inner max covers a label wider than the box, where
      // the upper limit would fall below the lower one and std::clamp would be undefined.
      const float left = std::clamp(x - label_w / 2.0F, x0, std::max(x0, x1 - label_w));
      const ImVec2 a(left, y0 - 1.0F - size.y - 2.0F);
      const ImVec2 b(left + label_w, y0 - 1.0F);
      dl->AddRectFilled(a, b, ui::pack_rgb(pal.surface_hover));
      dl->AddRect(a, b, ui::pack_rgb(pal.accent));
      dl->AddText(mono, mono_size, ImVec2(a.x + 4.0F, a.y + 1.0F), ui::pack_rgb(pal.text),
                  p.value_text.c_str());
    }
  }

  if (!p.tooltip_format.empty() && ImGui::IsMouseHoveringRect(ImVec2(x0, y0), ImVec2(x1, y1)) &&
      !ImGui::IsAnyMouseDown()) {
    const float mx = ImGui::GetIO().MousePos.x;
    // The marker follows the pointer, kept a pixel inside the border, while the text belongs to
    // the nearest point.
    const float lx = std::clamp(mx, x0 + 1.0F, x1 - 1.0F);
    dl->AddLine(ImVec2(lx, y1), ImVec2(lx, y0), secondary, 1.0F);
    const std::string text = time_series_hover_text(p, time_series_hover_index(n, mx, x0, w));
    // The text goes through "%s" because it may itself contain a percent sign.
    ImGui::SetTooltip("%s", text.c_str());
  }

  // Claims the height of the box, so that the next item starts below it.
  ImGui::Dummy(ImVec2(w, kTimeSeriesPlotHeight));
}

void draw_series_caption_row(const char* name, const std::string& a, const std::string& b) {
  const ThemePalette& pal = *active_palette;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(pal.text_secondary)));
  ImGui::TextUnformatted(name);
  ImGui::PopStyleColor();
  ImFont* mono = plot_mono_font();
  const float size = plot_mono_size();
  const float wa = a.empty() ? 0.0F : mono->CalcTextSizeA(size, FLT_MAX, 0.0F, a.c_str()).x;
  const float wb = b.empty() ? 0.0F : mono->CalcTextSizeA(size, FLT_MAX, 0.0F, b.c_str()).x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float name_w = ImGui::CalcTextSize(name).x;
  // Both texts share the name's line only if all of it fits: a 60 px name, 8 px spacing and texts
  // of 100 and 40 px need 208 px. In a 300 px pane they then start at 160 and 260 and end at the
  // right edge.
  if (name_w + ImGui::GetStyle().ItemSpacing.x + wa + wb <= avail) {
    const float x = left + avail - wa - wb;
    const float y = ImGui::GetCursorScreenPos().y - ImGui::GetFontSize();
    if (!a.empty())
      dl->AddText(mono, size, ImVec2(x, y), ui::pack_rgb(pal.text_secondary), a.c_str());
    if (!b.empty())
      dl->AddText(mono, size, ImVec2(x + wa, y), ui::pack_rgb(pal.warning), b.c_str());
  } else {
    // Too long to stand beside the name in a narrow pane: below it, wrapped at the edge.
    const float top = ImGui::GetCursorScreenPos().y;
    float y = top;
    // Draws one text wrapped to the pane and moves y down by its wrapped height, so the second
    // starts under the first. An empty text takes no line.
    const auto wrapped = [&](const std::string& text, ImU32 color) {
      if (text.empty()) return;
      dl->AddText(mono, size, ImVec2(left, y), color, text.c_str(), nullptr, avail);
      y += mono->CalcTextSizeA(size, FLT_MAX, avail, text.c_str()).y;
    };
    wrapped(a, ui::pack_rgb(pal.text_secondary));
    wrapped(b, ui::pack_rgb(pal.warning));
    // Reserves the height the wrapped texts took, since drawing them did not move the cursor.
    ImGui::Dummy(ImVec2(avail, y - top));
  }
  ImGui::Spacing();
}

}  // namespace kv::editor::ui
