/*
 * Turns the camera's pan and zoom into tick marks and labels and draws them as two rulers with
 * cursor markers and a corner box. A draw call picks units for the zoom, derives the visible world
 * range, has it converted to pixel ticks and then adds lines and text to an ImGui draw list. The
 * plain variants use ImGui's background list, so they need a current ImGui frame.
 */
#include "canvas/canvas_rulers.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "canvas/canvas_palette.h"

namespace kv::editor {
namespace {

constexpr float kTickTop = 16.8F;  // ticks fill the ruler's last 7.2 pixels
// Tick indices beyond this would overflow the 64-bit arithmetic.
constexpr double kMaxTickIndex = 4611686018427387904.0;  // 2^62
// A viewport squeezed to a sliver (huge aspect) would otherwise ask for millions of ticks in a
// few pixels each frame.
constexpr double kMaxTickCount = 1048576.0;

// The format must take exactly one double; a result longer than 31 characters is cut to fit the
// buffer.
std::string format_label(const RulerUnits& units, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), units.format, value);
  return text;
}

}  // namespace

// Each hit shrinks the tolerance to its own distance, so a later guide must be at least as close
// to replace it. With guides 1 and 3, coordinate 2 and tolerance 1.5, index 0 is taken first and
// index 1 then wins the tie.
std::optional<std::size_t> find_nearest_guide(const std::vector<float>& guides, float coordinate,
                                              float tolerance) {
  std::optional<std::size_t> nearest;
  for (std::size_t i = 0; i < guides.size(); ++i) {
    const float distance = std::fabs(guides[i] - coordinate);
    if (distance <= tolerance) {
      nearest = i;
      tolerance = distance;
    }
  }
  return nearest;
}

// The bounds are strict, so a zoom of exactly 50 still gets centimetres. Above 50 the major step
// of 0.01 m times the scale 1000 reads 10, 20, 30 mm; only the half-metre majors need a decimal.
RulerUnits choose_ruler_units(float zoom) {
  if (zoom > 50.0F) return {0.001F, 0.01F, "%.0f", 1000.0F, "mm"};
  if (zoom > 10.0F) return {0.01F, 0.1F, "%.0f", 100.0F, "cm"};
  if (zoom > 2.0F) return {0.1F, 0.5F, "%.1f", 1.0F, "m"};
  if (zoom > 0.5F) return {0.5F, 1.0F, "%.0f", 1.0F, "m"};
  return {1.0F, 5.0F, "%.0f", 1.0F, "m"};
}

std::vector<RulerTick> compute_ruler_ticks(const RulerUnits& units, double low, double high,
                                           float origin, float length, bool descending) {
  std::vector<RulerTick> ticks;
  compute_ruler_ticks_into(ticks, units, low, high, origin, length, descending);
  return ticks;
}

void compute_ruler_ticks_into(std::vector<RulerTick>& ticks, const RulerUnits& units, double low,
                              double high, float origin, float length, bool descending) {
  // Cleared before the checks, so a rejected range leaves no ticks from the previous call.
  ticks.clear();
  const double minor = units.minor;
  // Written as a negated comparison, the test on minor also rejects NaN.
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || !(minor > 0.0)) {
    return;
  }
  // Rounding outwards may give one tick beyond each end; the position test in the loop drops it.
  const double first = std::floor(low / minor);
  const double last = std::ceil(high / minor);
  if (!(first >= -kMaxTickIndex) || !(last <= kMaxTickIndex)) return;
  if (last - first > kMaxTickCount) return;
  // The float quotient, such as 0.01 / 0.001, need not be exactly 10, so it is rounded to a whole
  // number of minor steps per major one.
  const auto n = static_cast<std::int64_t>(std::lround(units.major / units.minor));
  const double span = high - low;
  const double end = static_cast<double>(origin) + static_cast<double>(length);
  for (auto i = static_cast<std::int64_t>(first); i <= static_cast<std::int64_t>(last); ++i) {
    // Multiplying the index avoids the drift of a running sum. For 0 to 10 over 200 pixels from
    // origin 100, index 5 at a minor step of 1 lands at 200.
    const double world = static_cast<double>(i) * minor;
    const double fraction = descending ? (high - world) / span : (world - low) / span;
    const double position = fraction * static_cast<double>(length) + origin;
    if (position < origin || position > end) continue;
    RulerTick tick;
    tick.position = static_cast<float>(position);
    // Testing n first prevents a modulo by zero when major is less than half of minor. Negative
    // indices work too, since -10 % 5 is 0.
    tick.major = n >= 1 && i % n == 0;
    if (tick.major) tick.label = format_label(units, world * static_cast<double>(units.scale));
    ticks.push_back(std::move(tick));
  }
}

void draw_horizontal_ruler_on(ImDrawList& list, float x, float y, float length,
                              const CanvasCamera& camera, float viewport_width,
                              float viewport_height) {
  const CanvasPalette& palette = canvas_palette();
  list.AddRectFilled({x, y}, {x + length, y + kRulerDepth}, palette.ruler_background);
  list.AddLine({x, y + kRulerDepth}, {x + length, y + kRulerDepth}, palette.ruler_border, 1.0F);
  const RulerUnits units = choose_ruler_units(camera.zoom);
  // Without a usable viewport both ends stay equal, which yields no ticks, and only the background
  // and border are drawn.
  double left = camera.pan_x;
  double right = camera.pan_x;
  if (viewport_width > 0.0F && viewport_height > 0.0F) {
    const double aspect = static_cast<double>(viewport_width) / viewport_height;
    // The view is 12 / zoom world units tall, so at zoom 1 a viewport of 800 by 400 shows 24 units
    // across.
    const double half_height = 6.0 / static_cast<double>(camera.zoom);
    left = camera.pan_x - aspect * half_height;
    right = camera.pan_x + aspect * half_height;
  }
  // Kept between frames (UI thread only), so a steady ruler allocates nothing.
  thread_local std::vector<RulerTick> ticks;
  compute_ruler_ticks_into(ticks, units, left, right, x, length, false);
  for (const RulerTick& tick : ticks) {
    const ImU32 color = tick.major ? palette.ruler_tick_major : palette.ruler_tick_minor;
    list.AddLine({tick.position, y + kTickTop}, {tick.position, y + kRulerDepth}, color, 1.0F);
    if (tick.label.empty()) continue;
    const ImVec2 size = ImGui::CalcTextSize(tick.label.c_str());
    const float left_edge = tick.position - size.x / 2.0F;
    // A label that would run past either end of the ruler is left out, not cut.
    if (left_edge < x || left_edge + size.x > x + length) continue;
    list.AddText({left_edge, y + (kTickTop - size.y) / 2.0F}, palette.ruler_tick_major,
                 tick.label.c_str());
  }
}

void draw_vertical_ruler_on(ImDrawList& list, float x, float y, float length,
                            const CanvasCamera& camera) {
  const CanvasPalette& palette = canvas_palette();
  list.AddRectFilled({x, y}, {x + kRulerDepth, y + length}, palette.ruler_background);
  list.AddLine({x + kRulerDepth, y}, {x + kRulerDepth, y + length}, palette.ruler_border, 1.0F);
  const RulerUnits units = choose_ruler_units(camera.zoom);
  const double half_height = 6.0 / static_cast<double>(camera.zoom);
  const double top = camera.pan_y + half_height;
  const double bottom = camera.pan_y - half_height;
  thread_local std::vector<RulerTick> ticks;
  // World y grows upwards while screen y grows downwards, so the top value goes to the ruler's
  // start.
  compute_ruler_ticks_into(ticks, units, bottom, top, y, length, true);
  for (const RulerTick& tick : ticks) {
    const ImU32 color = tick.major ? palette.ruler_tick_major : palette.ruler_tick_minor;
    list.AddLine({x + kTickTop, tick.position}, {x + kRulerDepth, tick.position}, color, 1.0F);
    if (tick.label.empty()) continue;
    const ImVec2 size = ImGui::CalcTextSize(tick.label.c_str());
    const float top_edge = tick.position - size.y / 2.0F;
    if (top_edge < y || top_edge + size.y > y + length) continue;
    list.AddText({x + (kTickTop - size.x) / 2.0F, top_edge}, palette.ruler_tick_major,
                 tick.label.c_str());
  }
}

void draw_horizontal_ruler(float x, float y, float length, const CanvasCamera& camera,
                           float viewport_width, float viewport_height) {
  draw_horizontal_ruler_on(*ImGui::GetBackgroundDrawList(), x, y, length, camera, viewport_width,
                           viewport_height);
}

void draw_vertical_ruler(float x, float y, float length, const CanvasCamera& camera) {
  draw_vertical_ruler_on(*ImGui::GetBackgroundDrawList(), x, y, length, camera);
}

void draw_horizontal_ruler_marker(float x, float y, float length, float cursor_x) {
  // Both ends count as inside, and a NaN cursor draws nothing.
  if (!(x <= cursor_x && cursor_x <= x + length)) return;
  ImGui::GetBackgroundDrawList()->AddLine({cursor_x, y}, {cursor_x, y + kRulerDepth},
                                          canvas_palette().selection, 1.0F);
}

void draw_vertical_ruler_marker(float x, float y, float length, float cursor_y) {
  if (!(y <= cursor_y && cursor_y <= y + length)) return;
  ImGui::GetBackgroundDrawList()->AddLine({x, cursor_y}, {x + kRulerDepth, cursor_y},
                                          canvas_palette().selection, 1.0F);
}

void draw_ruler_corner(float x, float y, const char* text) {
  const CanvasPalette& palette = canvas_palette();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->AddRectFilled({x, y}, {x + kRulerDepth, y + kRulerDepth}, palette.ruler_background);
  list->AddRect({x, y}, {x + kRulerDepth, y + kRulerDepth}, palette.ruler_border, 0.0F, 0, 1.0F);
  list->AddText({x + 4.0F, y + 4.0F}, palette.ruler_tick_major, text != nullptr ? text : "");
}

}  // namespace kv::editor
