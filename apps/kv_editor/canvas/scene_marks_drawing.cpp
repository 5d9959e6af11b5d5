/*
 * Turns measurements, scan pulses, lidar sensors and annotations into lines and triangles in the
 * caller's lists, and puts their texts on ImGui's foreground list. The scene drawing functions
 * walk the registry in the pool order of one component and skip entities that is_drawn rejects.
 * Pulses come from a PulseMarkerBuffer instead, which record fills and drop_expired empties by the
 * same clock that later supplies `now` for drawing. Geometry is in world metres, so measurements
 * derive the size of a pixel from camera and viewport to keep dots and arcs constant on screen.
 * Texts need an open ImGui frame.
 */
#include "canvas/scene_marks_drawing.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "canvas/canvas_label.h"
#include "canvas/canvas_geometry.h"
#include "canvas/canvas_palette.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_visibility.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
using namespace canvas_math;
namespace scene = kv::scene;

constexpr float kTwoPi = 2.0F * std::numbers::pi_v<float>;
// Window pixels from the anchor point to the label: right and, as window y grows downwards, up.
constexpr float kLabelOffsetX = 14.0F;
constexpr float kLabelOffsetY = -20.0F;
constexpr std::uint32_t kPulseRgb = 0xFFFFFF;

Vec2 midpoint(Vec2 a, Vec2 b) { return {(a.x + b.x) * 0.5F, (a.y + b.y) * 0.5F}; }

// The static empty vector outlives the call, so callers can loop over the returned reference even
// when the registry has no pool for T.
template <class T>
const std::vector<kv::ecs::Entity>& store_order(const kv::ecs::Registry& registry) {
  static const std::vector<kv::ecs::Entity> kNone;
  const auto* pool = registry.find_pool<T>();
  return pool != nullptr ? pool->entities() : kNone;
}

// The modulo joins the last point back to the first; an empty outline adds nothing.
void add_closed(LineList& lines, const std::vector<Vec2>& points, std::uint32_t color) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    lines.add_line(points[i], points[(i + 1) % points.size()], color);
  }
}

// From leg a to leg b around the vertex, within [-pi, pi].
float angle_sweep(const scene::Measurement& m) {
  const float start = std::atan2(m.a.y - m.vertex.y, m.a.x - m.vertex.x);
  float sweep = std::atan2(m.b.y - m.vertex.y, m.b.x - m.vertex.x) - start;
  // Both angles lie in [-pi, pi], so their difference is at most a full turn and one correction is
  // enough. With leg a at 170 degrees and leg b at -170, the difference of -340 becomes 20, and
  // the arc takes the short way round.
  if (sweep > std::numbers::pi_v<float>) sweep -= kTwoPi;
  if (sweep < -std::numbers::pi_v<float>) sweep += kTwoPi;
  return sweep;
}

}  // namespace

void PulseMarkerBuffer::record(Vec2 point, double time) {
  if (markers_.size() >= kCapacity) {
    // The first of the oldest entries goes; the later ones keep their order. Stamped by a
    // monotonic clock the oldest is the first, and the scan is skipped.
    if (in_time_order_) {
      markers_.pop_front();
    } else {
      markers_.erase(
          std::min_element(markers_.begin(), markers_.end(),
                           [](const Marker& a, const Marker& b) { return a.time < b.time; }));
    }
  }
  // While the flag holds, the last marker is the newest, so comparing with it alone is enough.
  // Equal times still count as ordered, and popping the front then removes the same marker as the
  // scan would.
  if (!markers_.empty() && time < markers_.back().time) in_time_order_ = false;
  markers_.push_back({point, time});
  // A lone marker is in order whatever came before, so the flag recovers once the buffer has been
  // emptied.
  if (markers_.size() == 1) in_time_order_ = true;
}

// A marker stamped later than `now` has a negative age and stays.
void PulseMarkerBuffer::drop_expired(double now) {
  std::erase_if(markers_, [now](const Marker& m) { return now - m.time >= kLifetimeSeconds; });
  // Dropping markers can restore the order. Of the times 5.0, 4.9 and 5.1, only 4.9 is expired at
  // 5.15; the remaining two are sorted, and record can pop the front again.
  in_time_order_ = std::is_sorted(markers_.begin(), markers_.end(),
                                  [](const Marker& a, const Marker& b) { return a.time < b.time; });
}

void append_arrow_head(LineList& triangles, Vec2 tail, Vec2 tip, float size, std::uint32_t color) {
  const Vec2 d = sub(tip, tail);
  const float len = length(d);
  // Without a direction there is nothing to normalise, and the division below would blow up. The
  // negated comparison also turns away a NaN size.
  if (len < 1e-6F || !(size > 0.0F)) return;
  const Vec2 dir = scaled(d, 1.0F / len);
  const Vec2 base = sub(tip, scaled(dir, size));
  // Perpendicular to the direction, 0.45 of the size to each side, so the base is 0.9 times as
  // wide as the head is long.
  const Vec2 across{-dir.y * 0.45F * size, dir.x * 0.45F * size};
  triangles.add_triangle(tip, add(base, across), sub(base, across), color);
}

std::vector<MeasurementLabel> measurement_labels(const scene::Measurement& m, float pixel,
                                                 std::string_view default_distance_unit,
                                                 std::string_view default_angle_unit) {
  std::vector<MeasurementLabel> labels;
  // A measurement whose b equals its vertex has a single leg: no second length and no angle.
  const bool degenerate = m.b == m.vertex;
  const float l1 = length(sub(m.a, m.vertex));
  const float l2 = degenerate ? 0.0F : length(sub(m.b, m.vertex));
  const std::string_view distance_unit =
      m.distance_unit.empty() ? default_distance_unit : std::string_view(m.distance_unit);
  const std::string_view angle_unit =
      m.angle_unit.empty() ? default_angle_unit : std::string_view(m.angle_unit);
  // The threshold is in screen pixels, so labels come and go with the zoom. At 0.005 m per pixel a
  // leg needs 0.12 m to get its label.
  const bool first_shown = l1 / pixel >= 24.0F;
  if (first_shown) labels.push_back({midpoint(m.a, m.vertex), format_distance(l1, distance_unit)});
  const bool second_shown = !degenerate && l2 / pixel >= 24.0F;
  if (second_shown) {
    labels.push_back({midpoint(m.vertex, m.b), format_distance(l2, distance_unit)});
  }
  // At extreme zoom a leg can pass the pixel test and still be too short to give a usable
  // direction, hence the extra limit in metres.
  if (first_shown && second_shown && l1 > 1e-6F && l2 > 1e-6F) {
    // The sign of the sweep only says which way the arc turns, so the text takes the magnitude.
    labels.push_back({m.vertex, format_angle(std::fabs(angle_sweep(m)), angle_unit)});
  }
  return labels;
}

void draw_measurements(const kv::ecs::Registry& registry, const CanvasCamera& camera,
                       const CanvasViewport& viewport, LineList& lines, LineList& triangles,
                       std::string_view default_distance_unit,
                       std::string_view default_angle_unit) {
  // The height is a divisor below; an empty canvas, or one with NaN sizes, draws nothing at all,
  // legs included.
  if (!(viewport.width > 0.0F) || !(viewport.height > 0.0F)) return;
  const CanvasPalette& palette = canvas_palette();
  // Metres per pixel, with the viewport's height spanning 12 / zoom metres. Zoom 2 and 600 pixels
  // give 0.01 m, which makes the vertex dot 0.04 m and the arc 0.22 m in radius.
  const float pixel = 12.0F / camera.zoom / viewport.height;
  for (const kv::ecs::Entity e : store_order<scene::Measurement>(registry)) {
    if (!scene::is_drawn(registry, e)) continue;
    const scene::Measurement& m = registry.get<scene::Measurement>(e);
    const bool degenerate = m.b == m.vertex;
    const std::uint32_t color =
        registry.has<scene::Selected>(e) ? palette.selection : palette.measurement;
    lines.add_line(m.a, m.vertex, color);
    if (!degenerate) lines.add_line(m.vertex, m.b, color);
    triangles.append_disc(m.vertex, 4.0F * pixel, color, 12);

    const float l1 = length(sub(m.a, m.vertex));
    const float l2 = degenerate ? 0.0F : length(sub(m.b, m.vertex));
    // The arc depends only on both legs having a direction, so it is drawn even where the legs are
    // too short for labels.
    if (!degenerate && l1 > 1e-6F && l2 > 1e-6F) {
      const float start = std::atan2(m.a.y - m.vertex.y, m.a.x - m.vertex.x);
      const float sweep = angle_sweep(m);
      const float radius = 22.0F * pixel;
      Vec2 previous = add(m.vertex, {std::cos(start) * radius, std::sin(start) * radius});
      // The arc is 24 chords of equal angle, 3.75 degrees each for a right angle; a negative sweep
      // runs clockwise through the same loop.
      for (int j = 1; j <= 24; ++j) {
        const float a = start + sweep * static_cast<float>(j) / 24.0F;
        const Vec2 next = add(m.vertex, {std::cos(a) * radius, std::sin(a) * radius});
        lines.add_line(previous, next, color);
        previous = next;
      }
    }

    for (const MeasurementLabel& label :
         measurement_labels(m, pixel, default_distance_unit, default_angle_unit)) {
      draw_canvas_label(camera, label.at, viewport.x, viewport.y, viewport.width, viewport.height,
                        label.text.c_str(), kLabelOffsetX, kLabelOffsetY);
    }
  }
}

void draw_pulse_markers(const PulseMarkerBuffer& markers, double now, LineList& triangles) {
  for (const PulseMarkerBuffer::Marker& marker : markers.markers()) {
    const double age = now - marker.time;
    // Expired markers are skipped here too, so the picture does not depend on drop_expired having
    // run first. The negated test leaves out markers from the future and NaN ages.
    if (!(age >= 0.0) || age >= PulseMarkerBuffer::kLifetimeSeconds) continue;
    // Falls from 1 to 0 over the lifetime and drives both fading and growth. At 0.1 s it is 0.5:
    // alpha 127, outer radius 0.75 * 0.08 = 0.06 m, inner radius 0.054 m.
    const float b = static_cast<float>(1.0 - age / PulseMarkerBuffer::kLifetimeSeconds);
    const auto alpha = static_cast<std::uint8_t>(std::clamp(b * 255.0F, 0.0F, 255.0F));
    const float outer = (1.0F - b * b) * 0.08F;
    // At age zero the ring has no extent yet, so a marker first shows when the clock has moved on.
    if (!(outer > 0.0F)) continue;
    const float inner = 0.9F * outer;
    const std::uint32_t color = pack_rgb(kPulseRgb, alpha);
    const auto ring = [&](int i, float r) {
      const float a = kTwoPi * static_cast<float>(i) / 24.0F;
      return Vec2{marker.point.x + std::cos(a) * r, marker.point.y + std::sin(a) * r};
    };
    // Each of the 24 slices is a quad between the two radii, split into two triangles.
    for (int i = 0; i < 24; ++i) {
      triangles.add_triangle(ring(i, outer), ring(i + 1, outer), ring(i, inner), color);
      triangles.add_triangle(ring(i, inner), ring(i + 1, outer), ring(i + 1, inner), color);
    }
  }
}

void draw_sensor_bodies(const kv::ecs::Registry& registry,
                        const kv::devices::profile::ProfileLibrary& profiles, LineList& lines) {
  const CanvasPalette& palette = canvas_palette();
  // The draw order is that of the transforms, not of the sensors.
  for (const kv::ecs::Entity e : store_order<scene::Transform2D>(registry)) {
    if (!registry.has<scene::LidarSensor>(e) || !registry.has<scene::Renderable>(e) ||
        !scene::is_drawn(registry, e)) {
      continue;
    }
    const scene::LidarSensor& sensor = registry.get<scene::LidarSensor>(e);
    // Used when the sensor names no profile or the library lookup fails, so the sensor stays
    // visible as a 50 mm square.
    float depth_mm = 50.0F;
    float width_mm = 50.0F;
    if (!sensor.device_profile.empty()) {
      if (auto profile = profiles.find(sensor.device_profile); profile.ok()) {
        depth_mm = profile.value().body.depth_mm;
        width_mm = profile.value().body.width_mm;
      }
    }
    const scene::Transform2D& t = registry.get<scene::Transform2D>(e);
    const std::uint32_t color = registry.get<scene::Renderable>(e).color;
    const Vec2 position{t.x, t.y};
    const Vec2 heading{std::cos(t.rotation), std::sin(t.rotation)};
    const Vec2 side{-heading.y, heading.x};
    const auto box = [&](float e_half, float f_half, std::uint32_t box_color) {
      const Vec2 he = scaled(heading, e_half);
      const Vec2 sf = scaled(side, f_half);
      add_closed(lines,
                 {add(add(position, he), sf), add(sub(position, he), sf),
                  sub(sub(position, he), sf), sub(add(position, he), sf)},
                 box_color);
    };
    // Half the size and millimetres to metres in one factor: 50 mm becomes 0.025 m.
    const float half_depth = depth_mm * 0.0005F;
    const float half_width = width_mm * 0.0005F;
    box(half_depth, half_width, color);
    // The shaft starts at the centre and ends 0.1 m beyond the front edge, so it sticks out of a
    // housing of any depth.
    const Vec2 tip = add(position, scaled(heading, half_depth + 0.1F));
    lines.add_line(position, tip, color);
    // 2.6 rad is about 149 degrees from the heading, so both barbs point backwards from the tip.
    for (const float turn : {2.6F, -2.6F}) {
      const float a = t.rotation + turn;
      lines.add_line(tip, add(tip, {std::cos(a) * 0.06F, std::sin(a) * 0.06F}), color);
    }
    if (registry.has<scene::Selected>(e)) {
      box(half_depth + 0.015F, half_width + 0.015F, palette.selection);
    }
  }
}

void draw_annotations(const kv::ecs::Registry& registry, const CanvasCamera& camera,
                      const CanvasViewport& viewport, LineList& lines, LineList& triangles) {
  const CanvasPalette& palette = canvas_palette();
  const scene::AnnotationStyle default_style{};
  // Returns a reference, so the default style has to live in the enclosing function and outlast
  // both loops.
  const auto style_of = [&](kv::ecs::Entity e) -> const scene::AnnotationStyle& {
    return registry.has<scene::AnnotationStyle>(e) ? registry.get<scene::AnnotationStyle>(e)
                                                   : default_style;
  };
  const std::vector<kv::ecs::Entity>& annotations = store_order<scene::Annotation>(registry);

  for (const kv::ecs::Entity e : annotations) {
    if (!registry.has<scene::Transform2D>(e) || !registry.has<scene::ShapeGeometry>(e) ||
        !scene::is_drawn(registry, e)) {
      continue;
    }
    const scene::AnnotationStyle& style = style_of(e);
    const scene::Transform2D& t = registry.get<scene::Transform2D>(e);
    const scene::ShapeGeometry& shape = registry.get<scene::ShapeGeometry>(e);
    const bool selected = registry.has<scene::Selected>(e);
    std::vector<Vec2> outline;
    if (const auto* rect = std::get_if<scene::RectangleShape>(&shape.geometry)) {
      const float hw = rect->width * 0.5F;
      const float hh = rect->height * 0.5F;
      outline = {place(t, {-hw, -hh}), place(t, {hw, -hh}), place(t, {hw, hh}),
                 place(t, {-hw, hh})};
    } else if (const auto* ellipse = std::get_if<scene::EllipseShape>(&shape.geometry)) {
      // Segment counts below 1 mean 32, which also keeps the division below away from zero.
      const int n = ellipse->segments < 1 ? 32 : ellipse->segments;
      for (int i = 0; i < n; ++i) {
        const float a = kTwoPi * static_cast<float>(i) / static_cast<float>(n);
        outline.push_back(
            place(t, {ellipse->semi_major * std::cos(a), ellipse->semi_minor * std::sin(a)}));
      }
    } else if (const auto* line = std::get_if<scene::LineShape>(&shape.geometry)) {
      const Vec2 a = place(t, line->a);
      const Vec2 b = place(t, line->b);
      lines.add_line(a, b, style.color_abgr);
      // The selection line is added on top of the styled one; the arrow head keeps the style's
      // colour.
      if (selected) lines.add_line(a, b, palette.selection);
      // The head grows with the stroke, 0.06 m for a stroke of 2, and vanishes for a stroke of
      // zero.
      append_arrow_head(triangles, a, b, style.stroke_px * 0.03F, style.color_abgr);
      continue;
    }
    if (outline.empty()) continue;  // polylines draw nothing
    add_closed(lines, outline, style.color_abgr);
    if (selected) add_closed(lines, outline, palette.selection);
  }

  // Only the texts need a screen position, so the shapes above are added even for an empty
  // viewport.
  if (!(viewport.width > 0.0F) || !(viewport.height > 0.0F)) return;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  ImFont* font = ImGui::GetFont();
  for (const kv::ecs::Entity e : annotations) {
    if (!registry.has<scene::Transform2D>(e) || !registry.has<scene::TextLabel>(e) ||
        !scene::is_drawn(registry, e)) {
      continue;
    }
    const std::string& text = registry.get<scene::TextLabel>(e).content;
    const scene::AnnotationStyle& style = style_of(e);
    // Taken as the pixel size without regard to the zoom, so texts keep their size on screen.
    const float size = style.font_pt;
    if (text.empty() || !(size > 0.0F)) continue;
    const scene::Transform2D& t = registry.get<scene::Transform2D>(e);
    const Vec2 screen = camera.world_to_screen({t.x, t.y}, viewport.width, viewport.height);
    const ImVec2 anchor{viewport.x + screen.x, viewport.y + screen.y};

    std::vector<std::string_view> text_lines;
    // Each newline ends a line and the rest forms the last one, so "a\n\nb" gives three entries
    // and a trailing newline an empty last one. The views point into the component's text and copy
    // nothing.
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\n', start);
      text_lines.emplace_back(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }

    if (registry.has<scene::Selected>(e)) {
      float width = 4.0F * size;
      float height = size;
      if (font != nullptr) {
        float widest = 0.0F;
        for (std::string_view line : text_lines) {
          widest = std::max(
              widest,
              font->CalcTextSizeA(size, FLT_MAX, 0.0F, line.data(), line.data() + line.size()).x);
        }
        // The lower bound keeps the box visible when the text consists of newlines only.
        width = std::max(size / 2.0F, widest);
        height = std::max(size, static_cast<float>(text_lines.size()) * size);
      }
      // The 3 pixel minimum applies to sizes under about 16.7: size 12 would give 2.16, size 20
      // gives 3.6.
      const float pad = std::max(0.18F * size, 3.0F);
      const ImVec2 box_min{anchor.x - pad, anchor.y - pad};
      const ImVec2 box_max{anchor.x + width + pad, anchor.y + height + pad};
      // Added before the text so that the text lies on top.
      list->AddRectFilled(box_min, box_max, ui::with_alpha(palette.selection, 34), 3.0F);
      list->AddRect(box_min, box_max, palette.selection, 3.0F, 0, 1.5F);
    }
    // Without a font the selection box, sized by the estimate above, is still drawn.
    if (font == nullptr) continue;
    for (std::size_t k = 0; k < text_lines.size(); ++k) {
      const std::string_view line = text_lines[k];
      // Rows are placed by index, so a skipped empty line still leaves its gap.
      if (line.empty()) continue;
      list->AddText(font, size, {anchor.x, anchor.y + static_cast<float>(k) * size},
                    style.color_abgr, line.data(), line.data() + line.size());
    }
  }
}

}  // namespace kv::editor
