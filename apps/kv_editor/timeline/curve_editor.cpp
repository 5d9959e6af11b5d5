/*
 * Draws the active action's curves and turns mouse and keyboard input into edits of its keys. A
 * frame collects the channels, fits the view unless it was set by hand, fixes one data-to-screen
 * mapping, draws while probing what lies under the mouse, and then handles the click or drag. That
 * order matters: clicks rely on the hover result of the drawing pass, and a zoom or pan shows in
 * the next frame. CurveViewState carries the view, the drag and the keyboard claim between frames.
 * Key drags change the document's keys directly, and end in one commit or, on Escape, in a
 * restored snapshot.
 */
#include "timeline/curve_editor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gui_keys.h"
#include "timeline/timeline_style.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {
namespace {

using animation::Interpolation;
using animation::Keyframe;

constexpr float kListWidth = 180.0F;
constexpr float kGutterWidth = 44.0F;
constexpr float kRulerHeight = 22.0F;
constexpr float kStripHeight = 26.0F;
constexpr float kHitRadius = 6.0F;
// Serves both as the narrowest range a view may have and as slack for the last tick.
constexpr double kMinSpan = 0.001;
// 97 points divide a Bezier segment into 96 equal steps of its parameter.
constexpr int kBezierPoints = 97;
// Screen coordinates far beyond any display: a key 10^30 frames off the view must not turn
// into an infinite vertex.
constexpr double kFarPixels = 1.0e9;

// Dereferences the global pointer, so a palette must be active before anything here is drawn.
const ui::ThemePalette& pal() { return *ui::active_palette; }

ImU32 interp_color(Interpolation interp) { return ui::pack_rgb(timeline_key_rgb(interp), 0xFF); }

// Compares the active item with ImGui's internal text input state. handle_keys uses it so that T,
// F or Delete typed into a field does not act on the curves.
bool text_field_active() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// The false turns key repeat off, so a held key acts once.
bool key_pressed_once(GuiKey key) { return ImGui::IsKeyPressed(static_cast<int>(key), false); }

// Converting a double outside float's range is undefined, so the value is clamped first: 1e300
// becomes the largest float. NaN becomes 0.
float to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return 0.0F;
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

// An unknown property counts as not animatable, just like a discrete one.
bool animatable(const animation::PropertyRegistry& properties, std::uint32_t property_id) {
  const animation::PropertyDescriptor* d = properties.find(property_id);
  return d != nullptr && !d->discrete;
}

bool row_visible(const AnimationPanelState& panel, std::uint64_t channel) {
  // Solo takes precedence over mute: once a channel is solo, a channel shows if it is solo, even
  // when it is also muted.
  return panel.solo.empty() ? !panel.is_muted(channel) : panel.is_solo(channel);
}

// The animatable tracks of the action: entities in ascending id, tracks in property order.
void collect_rows(CurveEditorFrame& frame, const AnimationPanelViewModel& vm,
                  const animation::Action& action) {
  frame.rows.clear();
  frame.entities.clear();
  for (const auto& entry : action.tracks) frame.entities.push_back(entry.first);
  // Sorting keeps the list order independent of the order in which the map yields its entities.
  std::sort(frame.entities.begin(), frame.entities.end());
  for (const std::uint32_t entity : frame.entities) {
    for (const animation::Track& track : action.tracks.at(entity)) {
      const auto* descriptor = vm.properties().find(track.property_id);
      if (descriptor == nullptr || descriptor->discrete) continue;
      const std::uint64_t channel = timeline_channel_key(entity, track.property_id);
      // Visibility and lock are captured here, before the channel list handles its buttons in the
      // same frame.
      frame.rows.push_back(CurveEditorRow{entity, track.property_id, descriptor,
                                          row_visible(vm.state, channel),
                                          vm.state.is_locked(channel)});
    }
  }
}

// Data to screen and back over the view of this frame.
struct CurveMapping {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float w = 0.0F;
  float h = 0.0F;
  double t_min = 0.0;
  double t_max = 1.0;
  double v_min = 0.0;
  double v_max = 1.0;

  // With x0 = 200, w = 500 and a view of 0 to 100, time 25 maps to 200 + 0.25 * 500 = 325. A span
  // close to zero gives the left edge instead of a division by zero.
  float x(double t) const {
    const double span = t_max - t_min;
    if (span < 1e-6) return x0;
    return static_cast<float>(
        std::clamp(x0 + (t - t_min) / span * static_cast<double>(w), -kFarPixels, kFarPixels));
  }
  // Screen y grows downwards, so the fraction is inverted: v_max lands on y0 and v_min on y0 + h.
  // A span close to zero puts the value at mid-height.
  float y(double v) const {
    const double span = v_max - v_min;
    if (span < 1e-6) return y0 + h * 0.5F;
    return static_cast<float>(std::clamp(y0 + (1.0 - (v - v_min) / span) * static_cast<double>(h),
                                         -kFarPixels, kFarPixels));
  }
  // The inverse of x(), but not limited to the view: a mouse beyond the plot's edge yields a time
  // beyond t_min or t_max, which lets a drag continue outside.
  double t_at(float mouse_x) const {
    if (w < 1e-6F) return t_min;
    return t_min + static_cast<double>(mouse_x - x0) / w * (t_max - t_min);
  }
  double v_at(float mouse_y) const {
    if (h < 1e-6F) return v_min;
    return v_min + (1.0 - static_cast<double>(mouse_y - y0) / h) * (v_max - v_min);
  }
};

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

void tooltip(const char* text, ImGuiHoveredFlags flags = 0) {
  if (ui::item_hovered_short_delay(flags)) ImGui::SetTooltip("%s", text);
}

// A key's padded value span and its time span, as the automatic fit widens them.
bool fit_values(const CurveBounds& b, float& lo, float& hi) {
  // Without a finite key to fit, the values run from -1 to 1.
  if (!b.any) return order_curve_range(-1.0, 1.0, lo, hi);
  double v0 = b.v_min;
  double v1 = b.v_max;
  // A flat curve gets a height: at value 5 the span becomes 4.5 to 5.5, and the padding of a tenth
  // widens it to 4.4 to 5.6.
  if (v1 - v0 < kMinSpan) {
    v0 -= 0.5;
    v1 += 0.5;
  }
  const double pad = (v1 - v0) * 0.1;
  return order_curve_range(v0 - pad, v1 + pad, lo, hi);
}

void auto_fit(CurveViewState& s, AnimationPanelViewModel& vm, const animation::Action& action) {
  // A value range set by hand stops the whole fit, time included. A time range set by hand stops
  // just the time part below, so the values keep following the visible curves.
  if (s.manual_value) return;
  const CurveBounds b = visible_curve_bounds(action, s, vm.properties());
  float v_lo = s.v_min;
  float v_hi = s.v_max;
  // When no valid range results, the previous one stays.
  if (fit_values(b, v_lo, v_hi)) {
    s.v_min = v_lo;
    s.v_max = v_hi;
  }
  if (s.manual_time) return;
  double t0 = 0.0;
  double t1 = 0.0;
  if (b.any) {
    t0 = b.t_min;
    t1 = b.t_max;
    // A single moment is widened by half a frame each way: a lone key at 10 gives 9.5 to 10.5.
    if (t1 - t0 < kMinSpan) {
      t0 -= 0.5;
      t1 += 0.5;
    }
  } else {
    // With no keys to go by, the time axis shows the playhead's range.
    t0 = vm.playhead().start_frame();
    t1 = vm.playhead().end_frame();
  }
  (void)order_curve_range(t0, t1, s.t_min, s.t_max);
}

// The view scaled about (mt, mv); a result that is not finite is not applied.
void apply_zoom(CurveViewState& s, double mt, double mv, float wheel, bool times, bool values) {
  // Turning the wheel up by one gives 1 / 1.1, so the span shrinks. A view of 0 to 110 zoomed
  // about 55 becomes 5 to 105, and 55 stays under the mouse.
  const double factor = std::pow(1.1, -static_cast<double>(wheel));
  if (!std::isfinite(factor)) return;
  float t0 = s.t_min;
  float t1 = s.t_max;
  float v0 = s.v_min;
  float v1 = s.v_max;
  // Both ranges are worked out in locals first, so a failure in either leaves the view wholly
  // unchanged.
  if (times &&
      !order_curve_range(mt + (s.t_min - mt) * factor, mt + (s.t_max - mt) * factor, t0, t1)) {
    return;
  }
  if (values &&
      !order_curve_range(mv + (s.v_min - mv) * factor, mv + (s.v_max - mv) * factor, v0, v1)) {
    return;
  }
  s.t_min = t0;
  s.t_max = t1;
  s.v_min = v0;
  s.v_max = v1;
  // Without these flags auto_fit would undo the zoom in the next frame.
  if (times) s.manual_time = true;
  if (values) s.manual_value = true;
}

// The view while panning: the grabbed point stays under the mouse.
void apply_pan(CurveViewState& s, const CurveMapping& m, ImVec2 mouse) {
  // The mouse is read through the view as it was when grabbed. Measuring against the moving view
  // would feed each shift back into the next one.
  CurveMapping grabbed = m;
  grabbed.t_min = s.pan_view[0];
  grabbed.t_max = s.pan_view[1];
  grabbed.v_min = s.pan_view[2];
  grabbed.v_max = s.pan_view[3];
  // If frame 20 was grabbed and the mouse is now where the grabbed view had 30, dt is -10. A view
  // of 0 to 100 becomes -10 to 90, which puts frame 20 under the mouse.
  const double dt = s.pan_anchor[0] - grabbed.t_at(mouse.x);
  const double dv = s.pan_anchor[1] - grabbed.v_at(mouse.y);
  float t0 = 0.0F;
  float t1 = 0.0F;
  float v0 = 0.0F;
  float v1 = 0.0F;
  if (!order_curve_range(grabbed.t_min + dt, grabbed.t_max + dt, t0, t1) ||
      !order_curve_range(grabbed.v_min + dv, grabbed.v_max + dv, v0, v1)) {
    return;
  }
  s.t_min = t0;
  s.t_max = t1;
  s.v_min = v0;
  s.v_max = v1;
  s.manual_time = true;
  s.manual_value = true;
}

// The pan fields are left alone, since the start of a pan overwrites them.
void reset_drag_fields(CurveViewState& s) {
  s.drag_kind = CurveDragKind::none;
  s.drag_entity = kNoCurveDragEntity;
  s.drag_property = 0;
  s.drag_index = 0;
  s.drag_key = Keyframe{};
}

// Index `i` of a track after its key `from` was taken out and put back at `to`; none when the
// put-back replaced it.
std::optional<std::uint64_t> index_after_move(std::uint64_t i, std::uint64_t from, std::uint64_t to,
                                              bool replaced) {
  if (i == from) return to;
  // `to` is an index in the track with the moved key taken out, so `i` is first brought to that
  // numbering. Moving key 1 to 3 among five keys turns 2 into 1 and 3 into 2, while 4 becomes 3
  // and then 4 again to make room.
  const std::uint64_t without = i > from ? i - 1 : i;
  if (replaced) {
    // The moved key took this key's place. With from = 1 and to = 2, the old key 3 is the one that
    // vanishes, and 4 becomes 3.
    if (without == to) return std::nullopt;
    return without;
  }
  return without >= to ? without + 1 : without;
}

// The selected references of the track follow a moved key.
void follow_moved_key(KeyframeSelection& selection, std::uint32_t entity, std::uint32_t property,
                      std::uint64_t from, std::uint64_t to, bool replaced) {
  // An unchanged index can still hide a replaced neighbour, so both conditions are needed before
  // the rebuild is skipped.
  if (from == to && !replaced) return;
  // The index is part of a reference's identity in the set, so a new set is built rather than
  // changing entries in place.
  KeyframeSelection next;
  next.reserve(selection.size());
  for (const KeyframeRef& ref : selection) {
    if (ref.entity != entity || ref.property_id != property) {
      next.insert(ref);
      continue;
    }
    if (const auto index = index_after_move(ref.index, from, to, replaced)) {
      next.insert(KeyframeRef{entity, property, *index});
    }
  }
  selection = std::move(next);
}

// The screen layout of one frame: `origin` and `avail` cover the whole pane, while x0, y0, w and h
// describe the plot alone. `gutter` is the width of the value labels left of the plot, and is zero
// when the pane is too narrow for them.
struct Geometry {
  ImVec2 origin;
  ImVec2 avail;
  float gutter = 0.0F;
  float x0 = 0.0F;
  float y0 = 0.0F;
  float w = 0.0F;
  float h = 0.0F;
};

void draw_channel_list(const std::vector<CurveEditorRow>& rows, AnimationPanelViewModel& vm,
                       const animation::Action& action, const Geometry& g) {
  ImGui::SetCursorScreenPos(g.origin);
  if (ImGui::BeginChild("##anim_curve_channels", ImVec2(kListWidth, g.avail.y - kStripHeight),
                        true)) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const CurveEditorRow& row = rows[i];
      const std::uint64_t channel = timeline_channel_key(row.entity, row.property_id);
      // The row index keeps the equally labelled mute and solo buttons of different rows apart.
      ImGui::PushID(static_cast<int>(i));
      const auto* keys = action.find_track(row.entity, row.property_id);
      // The swatch takes the colour of the first key's interpolation, or the Bezier colour for a
      // track without keys.
      const Interpolation first =
          keys == nullptr || keys->empty() ? Interpolation::bezier : keys->front().interp;
      const ImVec2 p = ImGui::GetCursorScreenPos();
      draw->AddRectFilled(ImVec2(p.x, p.y + 4.0F), ImVec2(p.x + 8.0F, p.y + 14.0F),
                          interp_color(first));
      ImGui::Dummy(ImVec2(10.0F, ImGui::GetTextLineHeight()));
      ImGui::SameLine();
      ImGui::TextUnformatted(row.descriptor->label.c_str());
      ImGui::SameLine(130.0F);
      // The row's `visible` flag was captured before this click, so the curve appears or
      // disappears in the next frame, while auto_fit reads the panel state and already counts the
      // change.
      if (ImGui::SmallButton(vm.state.is_muted(channel) ? "M" : "m")) {
        vm.state.toggle(TimelineChannelSet::muted, channel);
      }
      tooltip("Mute (hide curve, no data change)");
      ImGui::SameLine();
      if (ImGui::SmallButton(vm.state.is_solo(channel) ? "S" : "s")) {
        vm.state.toggle(TimelineChannelSet::solo, channel);
      }
      tooltip("Solo (only solo'd curves render)");
      if (row.locked) {
        ImGui::SameLine();
        ImGui::TextDisabled("L");
        tooltip("Locked in Dope Sheet \xE2\x80\x94 keys can't be dragged");
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

void draw_ruler_and_axis(ImDrawList* draw, const Geometry& g, const CurveMapping& m, double step_t,
                         double step_v) {
  const ImU32 tick = ui::pack_rgb(pal().border, 0xB8);
  const ImU32 label = ui::pack_rgb(pal().text_muted, 0xE0);
  char text[64];
  draw->PushClipRect(ImVec2(g.x0, g.origin.y), ImVec2(g.x0 + g.w, g.origin.y + kRulerHeight), true);
  // Passing the width in pixels limits the ticks to about one per pixel, however small the step
  // is.
  visit_curve_ticks(m.t_min, m.t_max, step_t, g.w, [&](double t) {
    const float x = m.x(t);
    draw->AddLine(ImVec2(x, g.origin.y), ImVec2(x, g.origin.y + kRulerHeight), tick);
    std::snprintf(text, sizeof(text), "%g", t);
    draw->AddText(ImVec2(x + 3.0F, g.origin.y + 3.0F), label, text);
  });
  draw->AddLine(ImVec2(g.x0, g.origin.y + 21.5F), ImVec2(g.x0 + g.w, g.origin.y + 21.5F),
                ui::pack_rgb(pal().border, 0xD8));
  draw->PopClipRect();

  // A narrow pane has no gutter, and the value labels are then left out.
  if (g.gutter <= 0.0F) return;
  draw->PushClipRect(ImVec2(g.x0 - g.gutter, g.y0), ImVec2(g.x0, g.y0 + g.h), true);
  visit_curve_ticks(m.v_min, m.v_max, step_v, g.h, [&](double v) {
    const float y = m.y(v);
    std::snprintf(text, sizeof(text), "%g", v);
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Labels are right-aligned: they end 4 pixels before the plot and are centred on their tick.
    draw->AddText(ImVec2(g.x0 - 4.0F - size.x, y - size.y * 0.5F), label, text);
    draw->AddLine(ImVec2(g.x0 - 3.0F, y), ImVec2(g.x0, y), tick);
  });
  draw->PopClipRect();
}

// Takes the same steps as the ruler and the axis, so grid lines meet their ticks. The caller has
// already clipped drawing to the plot, which trims a line that starts before the view.
void draw_grid(ImDrawList* draw, const Geometry& g, const CurveMapping& m, double step_t,
               double step_v) {
  const ImU32 line = ui::pack_rgb(pal().border_subtle, 0xD0);
  visit_curve_ticks(m.t_min, m.t_max, step_t, g.w, [&](double t) {
    const float x = m.x(t);
    draw->AddLine(ImVec2(x, g.y0), ImVec2(x, g.y0 + g.h), line);
  });
  visit_curve_ticks(m.v_min, m.v_max, step_v, g.h, [&](double v) {
    const float y = m.y(v);
    draw->AddLine(ImVec2(g.x0, y), ImVec2(g.x0 + g.w, y), line);
  });
  // The zero line is drawn over the grid in a stronger colour, and only when zero lies within the
  // view.
  if (m.v_min <= 0.0 && 0.0 <= m.v_max) {
    const float y = m.y(0.0);
    draw->AddLine(ImVec2(g.x0, y), ImVec2(g.x0 + g.w, y), ui::pack_rgb(pal().border, 0xB8));
  }
}

// The segment from key a to key b into `points`; false when it draws nothing.
bool build_segment(std::vector<ImVec2>& points, const Keyframe& a, const Keyframe& b,
                   const CurveMapping& m) {
  points.clear();
  switch (a.interp) {
    case Interpolation::constant:
      // A constant segment holds a's value up to b's time. The jump to b's value is not drawn.
      points.emplace_back(m.x(a.t), m.y(a.v));
      points.emplace_back(m.x(b.t), m.y(a.v));
      return true;
    case Interpolation::linear:
      points.emplace_back(m.x(a.t), m.y(a.v));
      points.emplace_back(m.x(b.t), m.y(b.v));
      return true;
    case Interpolation::bezier: {
      const double p0t = a.t;
      const double p0v = a.v;
      // Tangents are offsets from their own key. With a at (0, 0), a.rt of (10, 0), b at (30, 5)
      // and b.lt of (-10, 0), the inner control points are (10, 0) and (20, 5).
      const double p1t = p0t + a.rt.x;
      const double p1v = p0v + a.rt.y;
      const double p3t = b.t;
      const double p3v = b.v;
      const double p2t = p3t + b.lt.x;
      const double p2v = p3v + b.lt.y;
      for (int i = 0; i < kBezierPoints; ++i) {
        // Dividing by one less than the point count makes the last parameter exactly 1, so the
        // curve ends on b.
        const double s = static_cast<double>(i) / (kBezierPoints - 1);
        const double u = 1.0 - s;
        const double c0 = u * u * u;
        const double c1 = 3.0 * u * u * s;
        const double c2 = 3.0 * u * s * s;
        const double c3 = s * s * s;
        points.emplace_back(m.x(c0 * p0t + c1 * p1t + c2 * p2t + c3 * p3t),
                            m.y(c0 * p0v + c1 * p1v + c2 * p2v + c3 * p3v));
      }
      return true;
    }
  }
  return false;
}

// Whether the segment's time extent (its control points bound a Bezier curve) meets the view.
bool segment_in_view(const Keyframe& a, const Keyframe& b, const CurveMapping& m) {
  double lo = std::min<double>(a.t, b.t);
  double hi = std::max<double>(a.t, b.t);
  // A Bezier curve stays within the hull of its control points, so including the two handles
  // cannot miss a part that swings beyond its keys.
  if (a.interp == Interpolation::bezier) {
    const double c1 = static_cast<double>(a.t) + a.rt.x;
    const double c2 = static_cast<double>(b.t) + b.lt.x;
    lo = std::min({lo, c1, c2});
    hi = std::max({hi, c1, c2});
  }
  return !(hi < m.t_min || lo > m.t_max);
}

enum class TangentHandle { none, left, right };

// What the drawing pass found under the mouse. Later rows overwrite earlier ones, so of several
// curves or keys within reach the one drawn last, on top, wins.
struct Hover {
  bool curve = false;
  std::uint32_t curve_entity = 0;
  std::uint32_t curve_property = 0;
  bool key = false;
  KeyframeRef key_ref;
  TangentHandle handle = TangentHandle::none;
  KeyframeRef handle_ref;
};

void draw_curves(CurveEditorFrame& frame, ImDrawList* draw, const animation::Action& action,
                 const CurveMapping& m, bool probe, ImVec2 mouse, double mt, Hover& hover) {
  std::vector<ImVec2>& points = frame.points;
  for (const CurveEditorRow& row : frame.rows) {
    if (!row.visible) continue;
    const auto* keys = action.find_track(row.entity, row.property_id);
    if (keys == nullptr) continue;
    for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
      const Keyframe& a = (*keys)[i];
      const Keyframe& b = (*keys)[i + 1];
      // Segments outside the view are skipped before their points are built; the point buffer is
      // reused from segment to segment.
      if (!segment_in_view(a, b, m) || !build_segment(points, a, b, m)) continue;
      draw->AddPolyline(points.data(), static_cast<int>(points.size()), interp_color(a.interp),
                        ImDrawFlags_None, 1.6F);
    }
    // A curve can be hit only between its first and last key, where something is drawn.
    if (probe && keys->size() >= 2 && keys->front().t <= mt && mt <= keys->back().t) {
      const float v = animation::sample_keys(*keys, static_cast<float>(mt));
      // The distance is measured straight up or down at the mouse's time, not to the nearest point
      // of the curve.
      if (std::fabs(mouse.y - m.y(v)) < kHitRadius) {
        hover.curve = true;
        hover.curve_entity = row.entity;
        hover.curve_property = row.property_id;
      }
    }
  }
}

void draw_keys(const std::vector<CurveEditorRow>& rows, ImDrawList* draw,
               const AnimationPanelViewModel& vm, const animation::Action& action,
               const CurveMapping& m, bool probe, ImVec2 mouse, Hover& hover) {
  const ImU32 outline = ui::contrast_text_color();
  const ImU32 handle_line = ui::pack_rgb(pal().text_faint, 0xB0);
  const ImU32 handle_dot = ui::pack_rgb(pal().text_secondary, 0xE0);
  const ImU32 selected_outline = ui::pack_rgb(pal().accent, 0xF0);
  for (const CurveEditorRow& row : rows) {
    if (!row.visible) continue;
    const auto* keys = action.find_track(row.entity, row.property_id);
    if (keys == nullptr) continue;
    for (std::size_t i = 0; i < keys->size(); ++i) {
      const Keyframe& k = (*keys)[i];
      // The margin of one frame keeps a key just outside the view, so the visible part of its
      // diamond is not dropped at the edge.
      if (k.t < m.t_min - 1.0 || k.t > m.t_max + 1.0) continue;
      const KeyframeRef ref{row.entity, row.property_id, i};
      const ImVec2 c(m.x(k.t), m.y(k.v));
      const bool selected = vm.selected_keys.count(ref) != 0;
      // Handles are drawn and probed for selected Bezier keys alone, so a key has to be selected
      // before its tangents can be dragged.
      if (selected && k.interp == Interpolation::bezier) {
        const ImVec2 lh(m.x(static_cast<double>(k.t) + k.lt.x),
                        m.y(static_cast<double>(k.v) + k.lt.y));
        const ImVec2 rh(m.x(static_cast<double>(k.t) + k.rt.x),
                        m.y(static_cast<double>(k.v) + k.rt.y));
        draw->AddLine(c, lh, handle_line);
        draw->AddLine(c, rh, handle_line);
        draw->AddCircleFilled(lh, 2.5F, handle_dot);
        draw->AddCircleFilled(rh, 2.5F, handle_dot);
        if (probe) {
          // The left handle is tested first and wins when both are within reach.
          if (distance(mouse, lh) <= kHitRadius) {
            hover.handle = TangentHandle::left;
            hover.handle_ref = ref;
          } else if (distance(mouse, rh) <= kHitRadius) {
            hover.handle = TangentHandle::right;
            hover.handle_ref = ref;
          }
        }
      }
      draw_keyframe_diamond(draw, c, 7.0F, interp_color(k.interp), outline);
      if (selected) {
        constexpr float r = 4.55F;
        const ImVec2 box[4] = {ImVec2(c.x, c.y - r), ImVec2(c.x + r, c.y), ImVec2(c.x, c.y + r),
                               ImVec2(c.x - r, c.y)};
        draw->AddPolyline(box, 4, selected_outline, ImDrawFlags_Closed, 2.0F);
      }
      if (probe && distance(mouse, c) <= kHitRadius) {
        hover.key = true;
        hover.key_ref = ref;
      }
    }
  }
  // A hovered handle wins over any key under it.
  if (hover.handle != TangentHandle::none) hover.key = false;
}

// Must hold before begin_drag is called, since that function uses the track and the index without
// checking them.
bool can_drag(const AnimationPanelViewModel& vm, const animation::Action& action,
              const KeyframeRef& ref) {
  if (!animatable(vm.properties(), ref.property_id)) return false;
  if (vm.state.is_locked(timeline_channel_key(ref.entity, ref.property_id))) return false;
  const auto* keys = action.find_track(ref.entity, ref.property_id);
  return keys != nullptr && ref.index < keys->size();
}

void begin_drag(AnimationPanelViewModel& vm, CurveViewState& s, const animation::Action& action,
                const KeyframeRef& ref, CurveDragKind kind) {
  // Opens the drag in the view model before a key is changed, because cancel_drag later restores
  // the tracks from its snapshot.
  vm.begin_action_drag();
  s.drag_kind = kind;
  s.drag_entity = ref.entity;
  s.drag_property = ref.property_id;
  s.drag_index = ref.index;
  // A copy of the key as it was at the start. drag_step builds the moved key from it, so
  // interpolation and tangents are carried along.
  s.drag_key = (*action.find_track(ref.entity, ref.property_id))[ref.index];
}

// The nearest whole frame, kept within 32 bits.
float whole_frame(double t) {
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(t)) return 0.0F;
  return static_cast<float>(std::clamp(std::round(t), kMin, kMax));
}

// Acts on one target in a fixed order: a tangent handle, then a key, then the curve itself, where
// a click inserts a key.
void left_click(AnimationPanelViewModel& vm, CurveViewState& s, const Hover& hover, double mt) {
  animation::Action* action = vm.document_service().document().animation.active_action();
  if (action == nullptr) return;
  if (hover.handle != TangentHandle::none) {
    if (can_drag(vm, *action, hover.handle_ref)) {
      begin_drag(vm, s, *action, hover.handle_ref,
                 hover.handle == TangentHandle::left ? CurveDragKind::left_tangent
                                                     : CurveDragKind::right_tangent);
    }
    // Returns even if the handle cannot be dragged, so the click does not fall through to a key or
    // curve beneath it.
    return;
  }
  if (hover.key) {
    if (ImGui::GetIO().KeyShift) {
      vm.toggle_key_selection(hover.key_ref);
    } else {
      vm.selected_keys.clear();
      vm.selected_keys.insert(hover.key_ref);
    }
    // A key on a locked channel can still be selected; it just does not start a drag.
    if (can_drag(vm, *action, hover.key_ref)) {
      begin_drag(vm, s, *action, hover.key_ref, CurveDragKind::move_key);
    }
    return;
  }
  if (!hover.curve) return;
  // The curve is sampled at the rounded frame, not at the mouse. A click at 12.4 inserts a key at
  // 12 with the curve's value at 12, so the key lies on the curve.
  const float frame = whole_frame(mt);
  const auto* keys = action->find_track(hover.curve_entity, hover.curve_property);
  const float value = keys == nullptr ? 0.0F : animation::sample_keys(*keys, frame);
  if (vm.state.is_locked(timeline_channel_key(hover.curve_entity, hover.curve_property))) return;
  vm.insert_key_on_curve("Insert keyframe", hover.curve_entity, hover.curve_property, frame, value,
                         Interpolation::bezier);
}

void drag_step(AnimationPanelViewModel& vm, CurveViewState& s, double mt, double mv) {
  animation::Action* action = vm.document_service().document().animation.active_action();
  if (action == nullptr) return;
  auto* keys = action->find_track(s.drag_entity, s.drag_property);
  // Checked on each step, because the action, the track or the key may have gone since the drag
  // began.
  if (keys == nullptr || s.drag_index >= keys->size()) return;
  Keyframe& k = (*keys)[s.drag_index];
  switch (s.drag_kind) {
    case CurveDragKind::move_key: {
      Keyframe moved = s.drag_key;
      moved.t = to_float(mt);
      moved.v = to_float(mv);
      const std::uint64_t from = s.drag_index;
      // The key is taken out and inserted again so that the track stays ordered by time. After the
      // erase `k` no longer refers to the dragged key and must not be used in this branch.
      keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(from));
      const std::size_t before = keys->size();
      s.drag_index = animation::upsert_key(*keys, moved);
      // If the insertion did not make the track longer, it replaced a key already there, and a
      // selection reference to that key is dropped.
      follow_moved_key(vm.selected_keys, s.drag_entity, s.drag_property, from, s.drag_index,
                       keys->size() == before);
      break;
    }
    case CurveDragKind::left_tangent:
      // The time offset is capped at 0, so the left handle cannot cross its key: with the key at
      // 10 and the mouse at 13, it stays at 0. The right handle is held at or above 0 in the same
      // way.
      k.lt = animation::Tangent{to_float(std::min(0.0, mt - k.t)), to_float(mv - k.v)};
      break;
    case CurveDragKind::right_tangent:
      k.rt = animation::Tangent{to_float(std::max(0.0, mt - k.t)), to_float(mv - k.v)};
      break;
    default:
      break;
  }
}

// For a key or tangent drag this puts the whole action's tracks back as they were at the start,
// without a commit. A pan is merely ended, and the view stays where it was moved to.
void cancel_drag(AnimationPanelViewModel& vm, CurveViewState& s) {
  const auto kind = s.drag_kind;
  if (kind == CurveDragKind::move_key || kind == CurveDragKind::left_tangent ||
      kind == CurveDragKind::right_tangent) {
    if (vm.drag_active) {
      if (animation::Action* action = vm.document_service().document().animation.active_action()) {
        action->tracks = std::move(vm.drag_snapshot);
      }
      // A moved-from container has no specified content, so the snapshot is emptied explicitly.
      vm.drag_snapshot = {};
      vm.drag_active = false;
    }
  }
  reset_drag_fields(s);
}

void draw_inspector(AnimationPanelViewModel& vm, const CurveViewState& s, const Geometry& g,
                    bool hovered, double mt, double mv) {
  ImGui::SetCursorScreenPos(ImVec2(g.origin.x + kListWidth, g.origin.y + g.avail.y - kStripHeight));
  if (ImGui::BeginChild("##anim_curve_inspector", ImVec2(g.avail.x - kListWidth, kStripHeight),
                        false, ImGuiWindowFlags_NoScrollbar)) {
    const std::size_t count = vm.selected_keys.size();
    if (count == 1) {
      const KeyframeRef ref = *vm.selected_keys.begin();
      const animation::Action* action = vm.document_service().document().animation.active_action();
      const auto* keys =
          action == nullptr ? nullptr : action->find_track(ref.entity, ref.property_id);
      // The selection can refer to a key that is no longer there, in which case the hint is shown
      // instead.
      if (keys != nullptr && ref.index < keys->size()) {
        const Keyframe& k = (*keys)[ref.index];
        float time = k.t;
        float value = k.v;
        constexpr ImGuiInputTextFlags kEnter = ImGuiInputTextFlags_EnterReturnsTrue;
        ImGui::SetNextItemWidth(70.0F);
        bool entered = ImGui::InputFloat("Time##insp", &time, 0.0F, 0.0F, "%.2f", kEnter);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70.0F);
        // The field is called before `|| entered` is evaluated. The other way round, Enter in the
        // Time field would skip drawing this one for a frame.
        entered = ImGui::InputFloat("Value##insp", &value, 0.0F, 0.0F, "%.3f", kEnter) || entered;
        // Both values are reloaded from the key on each frame, so typed text takes effect only
        // through this call.
        if (entered) vm.move_key(ref.entity, ref.property_id, ref.index, time, value);
      } else {
        ImGui::TextDisabled("Select a keyframe to edit");
      }
    } else if (count > 1) {
      ImGui::TextDisabled("%zu keys selected \xE2\x80\x94 T cycles interp, Del removes", count);
    } else if (hovered && s.drag_kind == CurveDragKind::none) {
      ImGui::TextDisabled("Frame %.2f  \xC2\xB7  Value %.3f", mt, mv);
    } else {
      ImGui::TextDisabled(
          "Click a key to select  \xC2\xB7  click curve to insert  \xC2\xB7  middle-drag pan  "
          "\xC2\xB7  wheel = X zoom, Ctrl = Y, Shift = both  \xC2\xB7  F = fit");
    }
  }
  ImGui::EndChild();
}

void handle_keys(AnimationPanelViewModel& vm, CurveViewState& s) {
  const bool focused =
      ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !text_field_active();
  // Published for curve_editor_has_keyboard together with the frame number, which makes the claim
  // lapse when the editor is not drawn.
  s.last_frame.has_keyboard = focused;
  s.last_frame.keyboard_frame = ImGui::GetFrameCount();
  if (!focused) return;
  if (key_pressed_once(GuiKey::T) && !vm.selected_keys.empty()) {
    vm.cycle_selected_interpolation("Cycle interpolation");
  }
  if (key_pressed_once(GuiKey::Delete)) vm.delete_selected_keys();
  if (key_pressed_once(GuiKey::F)) {
    // Clearing both flags lets auto_fit take over again in the next frame.
    s.manual_time = false;
    s.manual_value = false;
  }
}

// Used on the early exits of the drawing, so that a claim from an earlier frame does not linger.
void no_keyboard(CurveViewState& s) {
  s.last_frame.has_keyboard = false;
  s.last_frame.keyboard_frame = ImGui::GetFrameCount();
}

}  // namespace

double nice_grid_step(double span) {
  if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
  // Aims at about eight steps over the span, rounded to 1, 2, 5 or 10 times a power of ten. A span
  // of 100 gives 12.5, so q = 1.25 and the step is 10; a span of 200 gives 25, so q = 2.5 and the
  // step is 20.
  const double r = span / 8.0;
  const double m = std::pow(10.0, std::floor(std::log10(r)));
  const double q = r / m;
  double step = 10.0 * m;
  if (q < 1.5) {
    step = m;
  } else if (q < 3.5) {
    step = 2.0 * m;
  } else if (q < 7.5) {
    step = 5.0 * m;
  }
  // Extreme spans can make the power of ten underflow or overflow; the step then falls back to 1.
  return step > 0.0 && std::isfinite(step) ? step : 1.0;
}

void visit_curve_ticks(double lo, double hi, double step, double pixels,
                       const std::function<void(double)>& tick) {
  if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(lo) || !std::isfinite(hi)) return;
  // Rounding down may put the first tick just before `lo`, so callers have to clip.
  const double first = std::floor(lo / step);
  // The small slack keeps a tick that lies exactly on `hi` from being lost to rounding.
  const double last = std::floor((hi + kMinSpan) / step);
  if (!std::isfinite(first) || !std::isfinite(last) || last < first) return;
  const double count = last - first + 1.0;
  const double room = std::max(1.0, std::floor(pixels));
  // Thins out ticks that would be denser than the pixels: 1000 ticks on 300 pixels give a stride
  // of 4, hence 250 calls.
  const double stride = count > room ? std::ceil(count / room) : 1.0;
  // Counts in integers and multiplies. Adding the step repeatedly would gather rounding errors,
  // and might not advance at all when the step is tiny beside the value.
  for (std::int64_t k = 0;; ++k) {
    const double index = static_cast<double>(k) * stride;
    if (index >= count) break;
    // + 0.0 turns a negative zero into "0" for the labels.
    tick((first + index) * step + 0.0);
  }
}

bool order_curve_range(double lo, double hi, float& out_lo, float& out_hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  if (hi < lo) std::swap(lo, hi);
  // An empty range is widened upwards: 5 to 5 becomes 5 to 5.001.
  if (hi - lo < kMinSpan) hi = lo + kMinSpan;
  constexpr double kMax = std::numeric_limits<float>::max();
  if (lo < -kMax || hi > kMax) return false;
  float a = static_cast<float>(lo);
  float b = static_cast<float>(hi);
  // Far from zero, floats lie further apart than the minimum span. At 1,000,000 the spacing is
  // 0.0625, so both ends round to the same float and the upper one moves to 1,000,000.0625.
  if (!(b > a)) {
    b = std::nextafter(a, std::numeric_limits<float>::infinity());
    // At the top of float's range there is no finite value above, so the lower end moves down
    // instead.
    if (!std::isfinite(b)) {
      b = a;
      a = std::nextafter(b, -std::numeric_limits<float>::infinity());
    }
  }
  // The outputs are written on success alone. Callers pass parts of the current view and rely on
  // it staying intact after a false result.
  out_lo = a;
  out_hi = b;
  return true;
}

// Only the keys themselves are measured; a Bezier curve that swings beyond them has just the
// padding of fit_values as room.
CurveBounds visible_curve_bounds(const animation::Action& action, const CurveViewState& state,
                                 const animation::PropertyRegistry& properties) {
  CurveBounds b;
  for (const auto& [entity, tracks] : action.tracks) {
    for (const animation::Track& track : tracks) {
      if (!animatable(properties, track.property_id)) continue;
      // Until a view model has been set there is no mute or solo state to ask, and each animatable
      // track counts.
      if (state.view_model != nullptr &&
          !row_visible(state.view_model->state, timeline_channel_key(entity, track.property_id))) {
        continue;
      }
      for (const Keyframe& k : track.keys) {
        // One infinite or NaN key would otherwise spoil the bounds for the whole view.
        if (!std::isfinite(k.t) || !std::isfinite(k.v)) continue;
        if (!b.any) {
          b = CurveBounds{true, k.t, k.t, k.v, k.v};
          continue;
        }
        b.t_min = std::min(b.t_min, k.t);
        b.t_max = std::max(b.t_max, k.t);
        b.v_min = std::min(b.v_min, k.v);
        b.v_max = std::max(b.v_max, k.v);
      }
    }
  }
  return b;
}

// Commits a key or tangent drag once, under a label for its kind, and then clears the drag. A pan
// changes no keys, so it passes through without a commit.
void end_curve_drag(CurveViewState& state) {
  if (state.view_model != nullptr) {
    switch (state.drag_kind) {
      case CurveDragKind::move_key:
        state.view_model->commit_action_drag("Move keyframe");
        break;
      case CurveDragKind::left_tangent:
      case CurveDragKind::right_tangent:
        state.view_model->commit_action_drag("Edit tangents");
        break;
      default:
        break;
    }
  }
  reset_drag_fields(state);
}

// True only when asked after the editor was drawn in the same frame; a claim from an earlier frame
// does not count. The context is tested before GetFrameCount, which needs one.
bool curve_editor_has_keyboard(const CurveViewState& state) {
  return state.last_frame.has_keyboard && ImGui::GetCurrentContext() != nullptr &&
         state.last_frame.keyboard_frame == ImGui::GetFrameCount();
}

// Must name the same keys that handle_keys and the Escape test in the drawing respond to; a
// shortcut added there belongs here too.
bool curve_editor_takes_key(int key) {
  switch (static_cast<GuiKey>(key)) {
    case GuiKey::T:
    case GuiKey::Delete:
    case GuiKey::F:
    case GuiKey::Escape:
      return true;
    default:
      return false;
  }
}

void draw_animation_curve_editor(AnimationPanelViewModel& vm, CurveViewState& s) {
  // Set before anything else, because visible_curve_bounds and end_curve_drag reach the view model
  // through this pointer. It stays in the state after the call.
  s.view_model = &vm;
  const animation::Action* action = vm.document_service().document().animation.active_action();
  if (action == nullptr || action->tracks.empty()) {
    no_keyboard(s);
    ui::draw_empty_state("\xEE\xA4\xA2", "No curves yet",
                         "Insert a keyframe in the Dope Sheet, then switch back here to shape it.");
    return;
  }
  Geometry g;
  g.origin = ImGui::GetCursorScreenPos();
  g.avail = ImGui::GetContentRegionAvail();
  // 260 leaves 80 pixels of plot beside the 180 pixel list, and 68 leaves 20 below the ruler and
  // above the strip.
  if (g.avail.x < 260.0F || g.avail.y < 68.0F) {
    no_keyboard(s);
    ImGui::TextUnformatted("(panel too small)");
    return;
  }
  // 304 is the width at which the list and the 44 pixel gutter still leave the same 80 pixels of
  // plot.
  g.gutter = g.avail.x >= 304.0F ? kGutterWidth : 0.0F;
  g.x0 = g.origin.x + kListWidth + g.gutter;
  g.w = g.avail.x - kListWidth - g.gutter;
  g.y0 = g.origin.y + kRulerHeight;
  // 48 is the ruler's 22 pixels plus the bottom strip's 26, so a change to either height must be
  // made here too.
  g.h = g.avail.y - 48.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();

  draw->AddLine(ImVec2(g.origin.x + kListWidth - 0.5F, g.origin.y),
                ImVec2(g.origin.x + kListWidth - 0.5F, g.origin.y + g.avail.y),
                ui::pack_rgb(pal().border, 0xD0));
  collect_rows(s.last_frame, vm, *action);
  draw_channel_list(s.last_frame.rows, vm, *action, g);

  // Comes after the channel list, so a mute or solo click is already counted, and before the
  // mapping, which then stays fixed for the rest of the frame.
  auto_fit(s, vm, *action);
  const CurveMapping m{g.x0, g.y0, g.w, g.h, s.t_min, s.t_max, s.v_min, s.v_max};

  draw->AddRectFilled(ImVec2(g.x0, g.y0), ImVec2(g.x0 + g.w, g.y0 + g.h),
                      ui::pack_rgb(pal().surface_raised, 0xFF));
  draw->AddRect(ImVec2(g.x0, g.y0), ImVec2(g.x0 + g.w, g.y0 + g.h),
                ui::pack_rgb(pal().border, 0xD8));
  draw->AddRectFilled(ImVec2(g.x0, g.origin.y), ImVec2(g.x0 + g.w, g.origin.y + kRulerHeight),
                      ui::pack_rgb(pal().surface_raised, 0xFF));
  const double step_t = nice_grid_step(m.t_max - m.t_min);
  const double step_v = nice_grid_step(m.v_max - m.v_min);
  draw_ruler_and_axis(draw, g, m, step_t, step_v);

  ImGui::SetCursorScreenPos(ImVec2(g.x0 + g.w - 40.0F, g.origin.y + 2.0F));
  if (ImGui::SmallButton("Fit##anim_curve_fit")) {
    s.manual_time = false;
    s.manual_value = false;
  }
  tooltip("Reset zoom \xE2\x80\x94 refit view to visible curves (F)",
          ImGuiHoveredFlags_AllowWhenDisabled);

  const ImVec2 mouse = io.MousePos;
  const double mt = m.t_at(mouse.x);
  const double mv = m.v_at(mouse.y);
  ImGui::SetCursorScreenPos(ImVec2(g.x0, g.origin.y));
  // The ruler stops 44 pixels short of the right edge, which leaves the Fit button there
  // clickable. The minimum of 1 is needed because ImGui rejects a button of zero width.
  ImGui::InvisibleButton("##anim_curve_ruler", ImVec2(std::max(g.w - 44.0F, 1.0F), kRulerHeight));
  // The item stays active while the button is held, so the playhead follows the mouse even after
  // it leaves the ruler.
  if (ImGui::IsItemActive()) vm.playhead().set_current_frame(to_float(mt));

  draw->PushClipRect(ImVec2(g.x0, g.y0), ImVec2(g.x0 + g.w, g.y0 + g.h), true);
  draw_grid(draw, g, m, step_t, step_v);

  ImGui::SetCursorScreenPos(ImVec2(g.x0, g.y0));
  // Claims left and middle presses on the plot, so that dragging there does not move the window
  // around it.
  ImGui::InvisibleButton("##anim_curve_canvas", ImVec2(g.w, g.h),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  // The wheel zooms here; the window around must not scroll with it.
  if (hovered) ImGui::SetItemUsingMouseWheel();

  if (hovered && s.drag_kind == CurveDragKind::none &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
    s.drag_kind = CurveDragKind::pan;
    // Keeps the grabbed point and the view at that moment; apply_pan measures against both until
    // the button is released.
    s.pan_anchor = {to_float(mt), to_float(mv)};
    s.pan_view = {s.t_min, s.t_max, s.v_min, s.v_max};
  }
  if (s.drag_kind == CurveDragKind::pan) {
    apply_pan(s, m, mouse);
    // Asks for the button's state, not for hovering, so releasing outside the plot also ends the
    // pan.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) end_curve_drag(s);
  }

  if (hovered && io.MouseWheel != 0.0F) {
    // Shift is tested first, so Shift together with Ctrl zooms both axes.
    if (io.KeyShift) {
      apply_zoom(s, mt, mv, io.MouseWheel, true, true);
    } else if (io.KeyCtrl) {
      apply_zoom(s, mt, mv, io.MouseWheel, false, true);
    } else {
      apply_zoom(s, mt, mv, io.MouseWheel, true, false);
    }
  }

  // Nothing is probed during a drag, so passing over other keys or curves does not pick them up.
  const bool probe = hovered && s.drag_kind == CurveDragKind::none;
  Hover hover;
  draw_curves(s.last_frame, draw, *action, m, probe, mouse, mt, hover);
  draw_keys(s.last_frame.rows, draw, vm, *action, m, probe, mouse, hover);

  if (probe && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) left_click(vm, s, hover, mt);

  // Read after left_click, so a drag that began in this frame is handled at once.
  const auto kind = s.drag_kind;
  const bool key_drag = kind == CurveDragKind::move_key || kind == CurveDragKind::left_tangent ||
                        kind == CurveDragKind::right_tangent;
  if (key_drag) {
    if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      // A click that selects a key without moving the mouse leaves the key where it is.
      if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0F)) drag_step(vm, s, mt, mv);
    } else {
      end_curve_drag(s);
    }
  }
  // Comes after the drag step, so Escape also takes back the movement made in this frame.
  if (s.drag_kind != CurveDragKind::none &&
      ImGui::IsKeyPressed(static_cast<int>(GuiKey::Escape), false)) {
    cancel_drag(vm, s);
  }

  // Drawn after the curves and keys, so the playhead stays visible on top of them.
  const float playhead_x = m.x(vm.playhead().current_frame());
  if (g.x0 <= playhead_x && playhead_x <= g.x0 + g.w) {
    draw->AddLine(ImVec2(playhead_x, g.y0), ImVec2(playhead_x, g.y0 + g.h),
                  ui::pack_rgb(pal().accent, 0xEE), 2.0F);
  }
  draw->PopClipRect();

  // Follows the drag handling, so the fields show the key's values as just changed.
  draw_inspector(vm, s, g, hovered, mt, mv);
  handle_keys(vm, s);
  // The drawing above moved the cursor around freely. Going back and submitting one item of the
  // full size tells the surrounding layout how much room the editor takes.
  ImGui::SetCursorScreenPos(g.origin);
  ImGui::Dummy(g.avail);
}

}  // namespace kv::editor
