/*
 * Draws the texts and marks that lie over the canvas: entity names, the selected scan step, the
 * pointer tooltip, the step card and the paused badge. draw_canvas_overlays runs them in a fixed
 * order each frame, and each part checks for itself whether it has anything to show. Scan
 * positions go from a step index through scan_step_world_point to the world and through to_screen
 * to pixels. The functions share the viewport's state: the card's close mark clears selected_step,
 * which also removes the step marker.
 */
#include "canvas/canvas_overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "canvas/canvas_palette.h"
#include "canvas/scan_legends.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_visibility.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

namespace sc = kv::scene;
using kv::core::Vec2;

constexpr float kPointerOffset = 16.0F;

bool has_area(const CanvasRect& r) { return r.width > 0.0F && r.height > 0.0F; }

// The right and bottom edges are outside, so a pointer on the border between two adjoining
// rectangles belongs to just one of them.
bool inside(const CanvasRect& r, ImVec2 p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

void push_canvas_clip(ImDrawList* list, const CanvasRect& r) {
  // The last argument intersects this rectangle with the clip already in force. Each call needs a
  // matching PopClipRect, so callers do their early returns before pushing.
  list->PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x + r.width, r.y + r.height), true);
}

// The camera works in canvas-local pixels, while ImGui draws in window coordinates, so the canvas
// corner is added.
ImVec2 to_screen(const ViewportViewModel& viewport, Vec2 world) {
  const CanvasRect& r = viewport.canvas_rect;
  const Vec2 local = viewport.camera.world_to_screen(world, r.width, r.height);
  return ImVec2(r.x + local.x, r.y + local.y);
}

// The shared label: the text in a rounded box with 6 / 4 px of room around it.
void draw_label_box(ImDrawList* list, ImVec2 at, ImVec2 box, const char* text) {
  const CanvasPalette& palette = canvas_palette();
  const ImVec2 end(at.x + box.x, at.y + box.y);
  list->AddRectFilled(at, end, palette.label_background, 4.0F);
  list->AddRect(at, end, palette.label_border, 4.0F, 0, 1.0F);
  list->AddText(ImVec2(at.x + 6.0F, at.y + 4.0F), palette.label_text, text);
}

// Adds twice the 6 and 4 pixel margins used by draw_label_box; the two must change together or the
// text sits off centre.
ImVec2 label_box_size(const char* text) {
  const ImVec2 t = ImGui::CalcTextSize(text);
  return ImVec2(t.x + 12.0F, t.y + 8.0F);
}

// Lines in one label box at pointer + (16, 16), kept inside the canvas.
bool overlaps(ImVec2 at, ImVec2 size, const CanvasRect& r) {
  // The comparisons are strict, so boxes that merely share an edge do not overlap.
  return at.x < r.x + r.width && at.x + size.x > r.x && at.y < r.y + r.height &&
         at.y + size.y > r.y;
}

bool clear_of(ImVec2 at, ImVec2 size, const std::vector<CanvasRect>& keep_clear) {
  return std::none_of(keep_clear.begin(), keep_clear.end(),
                      [&](const CanvasRect& r) { return overlaps(at, size, r); });
}

// Needs at least one line, since the height counts the gaps between lines. With a spacing of 17
// and a line height of 13, three lines take 2 * 17 + 13 + 8 = 55 pixels.
void draw_pointer_box(ImDrawList* list, const CanvasRect& canvas, ImVec2 pointer,
                      const std::vector<std::string>& lines,
                      const std::vector<CanvasRect>& keep_clear) {
  float widest = 0.0F;
  for (const auto& line : lines) widest = std::max(widest, ImGui::CalcTextSize(line.c_str()).x);
  const float spacing = ImGui::GetTextLineHeightWithSpacing();
  const ImVec2 size(widest + 12.0F, spacing * static_cast<float>(lines.size() - 1) +
                                        ImGui::GetTextLineHeight() + 8.0F);
  // Below right of the pointer, unless that lies under something floating over the canvas:
  // then the first of the other corners that is clear of it.
  const float o = kPointerOffset;
  const ImVec2 corners[] = {ImVec2(pointer.x + o, pointer.y + o),
                            ImVec2(pointer.x - o - size.x, pointer.y + o),
                            ImVec2(pointer.x + o, pointer.y - o - size.y),
                            ImVec2(pointer.x - o - size.x, pointer.y - o - size.y)};
  // This is the fallback when no corner is clear: the box then stays below right of the pointer,
  // over whatever floats there.
  ImVec2 at = clamp_box_into_canvas(corners[0], size, canvas);
  for (const ImVec2& corner : corners) {
    // Clamping comes before the test because it can push a box back under something it had
    // cleared.
    const ImVec2 candidate = clamp_box_into_canvas(corner, size, canvas);
    if (clear_of(candidate, size, keep_clear)) {
      at = candidate;
      break;
    }
  }
  const CanvasPalette& palette = canvas_palette();
  const ImVec2 end(at.x + size.x, at.y + size.y);
  list->AddRectFilled(at, end, palette.label_background, 4.0F);
  list->AddRect(at, end, palette.label_border, 4.0F, 0, 1.0F);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    list->AddText(ImVec2(at.x + 6.0F, at.y + 4.0F + spacing * static_cast<float>(i)),
                  palette.label_text, lines[i].c_str());
  }
}

bool live_or_paused(const ViewportViewModel& viewport) {
  return viewport.live() || viewport.frames.paused();
}

bool step_select_on(const ViewportViewModel& viewport) {
  const sc::GridSettings* grid = viewport.grid_settings();
  return grid != nullptr && grid->step_select_on_click;
}

// Rounds to the nearest millimetre, so 1.2346 m gives 1235. A value that is not finite gives 0,
// and the clamp keeps the cast within the range of long long.
long long whole_millimetres(float metres) {
  const double mm = std::round(static_cast<double>(metres) * 1000.0);
  if (!std::isfinite(mm)) return 0;
  constexpr double kLimit = 9.0e18;
  return static_cast<long long>(std::clamp(mm, -kLimit, kLimit));
}

// The records are used only when there is exactly one per distance entry, so one index fits both
// arrays. Otherwise readers fall back to the plain distances and intensities.
bool echo_records_per_step(const kv::devices::ScanResult& scan) {
  return !scan.echoes.empty() && scan.echoes.size() == scan.distances.size();
}

// The index must already be checked against the distances; nothing is checked here. Without
// records, a distance of 0 stands for no return.
bool step_has_return(const kv::devices::ScanResult& scan, std::size_t index) {
  if (echo_records_per_step(scan)) return scan.echoes[index].count > 0;
  return scan.distances[index] != 0;
}

// Array indices start at 0 but step numbers start at the profile's first step: with a first_step
// of 44, index 10 is step 54.
std::uint16_t step_number_of(std::size_t index, const kv::devices::DeviceProfile& profile) {
  return static_cast<std::uint16_t>(index + profile.geometry.first_step);
}

}  // namespace

std::string format_paused_badge(std::uint64_t version, int offset) {
  char text[96];
  // At offset 0 the second part is left out. Otherwise the offset is printed with its sign, as in
  // "PAUSED · frame #120 · -3".
  if (offset == 0) {
    std::snprintf(text, sizeof(text), "PAUSED \xC2\xB7 frame #%llu",
                  static_cast<unsigned long long>(version));
  } else {
    std::snprintf(text, sizeof(text), "PAUSED \xC2\xB7 frame #%llu \xC2\xB7 %d",
                  static_cast<unsigned long long>(version), offset);
  }
  return text;
}

std::string format_hover_position(Vec2 world) {
  char text[96];
  std::snprintf(text, sizeof(text), "X %lld  Y %lld mm", whole_millimetres(world.x),
                whole_millimetres(world.y));
  return text;
}

std::vector<std::string> step_hud_lines(const StepReadout& readout) {
  std::vector<std::string> lines;
  char text[96];
  std::snprintf(text, sizeof(text), "Step %u", static_cast<unsigned>(readout.step_number));
  lines.emplace_back(text);
  std::snprintf(text, sizeof(text), "Angle %.2f deg", static_cast<double>(readout.angle_deg));
  lines.emplace_back(text);
  // At most three echoes are listed, whatever the count says, and a negative count lists none. The
  // step and angle lines are there in either case, so the result has two to five lines.
  const int count = std::clamp(readout.echo_count, 0, 3);
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    std::snprintf(text, sizeof(text), "E%d %u mm  I%d %u", i + 1,
                  static_cast<unsigned>(readout.distances[k]), i + 1,
                  static_cast<unsigned>(readout.intensities[k]));
    lines.emplace_back(text);
  }
  return lines;
}

// Keeps a 4 pixel margin to the canvas edges. For a canvas from 0 to 100 and a box 40 wide, the
// left edge may lie between 4 and 56. A box 120 wide would give an upper bound of -24; it is
// raised to 4, because std::clamp needs ordered bounds, and the box then sticks to the left or top
// margin.
ImVec2 clamp_box_into_canvas(ImVec2 top_left, ImVec2 size, const CanvasRect& canvas) {
  const float left_min = canvas.x + 4.0F;
  const float left_max = std::max(canvas.x + canvas.width - size.x - 4.0F, left_min);
  const float top_min = canvas.y + 4.0F;
  const float top_max = std::max(canvas.y + canvas.height - size.y - 4.0F, top_min);
  return ImVec2(std::clamp(top_left.x, left_min, left_max),
                std::clamp(top_left.y, top_min, top_max));
}

// Uses the first echo's recorded position as it is, without applying the pose, when there are
// records; otherwise it computes the point from angle and distance. With a front_step of 540, a
// first_step of 0 and 0.25 degrees per step, index 900 lies 360 steps or 90 degrees from the
// front, so 2000 mm from an unrotated sensor at the origin gives (0, 2). A distance of 0 yields
// the sensor's own position, which is why callers ask step_has_return first.
std::optional<Vec2> scan_step_world_point(const kv::devices::ScanResult& scan, std::size_t index,
                                          const SensorPose2D& pose,
                                          const kv::devices::DeviceProfile& profile) {
  if (index >= scan.distances.size()) return std::nullopt;
  if (echo_records_per_step(scan)) {
    const auto& [x, y] = scan.echoes[index].position[0];
    return Vec2{x, y};
  }
  const auto& geometry = profile.geometry;
  // Both numbers become floats before the subtraction, so steps before the front give negative
  // angles.
  const float steps_from_front =
      static_cast<float>(step_number_of(index, profile)) - static_cast<float>(geometry.front_step);
  const float theta =
      steps_from_front * geometry.angular_resolution_deg * (std::numbers::pi_v<float> / 180.0F) +
      pose.rotation;
  const float metres = static_cast<float>(scan.distances[index]) / 1000.0F;
  return Vec2{pose.x + std::cos(theta) * metres, pose.y + std::sin(theta) * metres};
}

// Maps intensity to a weight on a logarithmic curve that reaches 1 at the scale. With a scale of
// 900 the denominator is ln 10: an intensity of 216 gives about 0.5, and 900 or more gives 1. The
// lower bound of 0.08 keeps the weakest return faintly visible.
float step_intensity_weight(float intensity, float scale) {
  const float denominator = std::log(1.0F + scale / 100.0F);
  float v = 0.0F;
  // A scale of 0 makes the denominator 0, and one below -100 makes it NaN; both skip the division
  // and end at the lowest weight.
  if (std::isfinite(denominator) && denominator > 1e-6F) {
    v = std::log(1.0F + std::max(intensity, 0.0F) / 100.0F) / denominator;
  }
  if (!std::isfinite(v)) v = 0.0F;
  return std::clamp(v, 0.08F, 1.0F);
}

bool draw_hud_card(const HudCard& card) {
  const CanvasRect& r = card.rect;
  if (card.lines.empty() || !has_area(r)) return false;
  float widest = 0.0F;
  for (const auto& line : card.lines) {
    widest = std::max(widest, ImGui::CalcTextSize(line.c_str()).x);
  }
  const float spacing = ImGui::GetTextLineHeightWithSpacing();
  // The extra 14 pixels leave room for the close mark beside the longest line. The card is never
  // wider than the canvas less 8 pixels on each side, and the inner max keeps that bound positive
  // on a tiny canvas.
  const float width = std::min(std::max(r.width - 16.0F, 1.0F), widest + 12.0F + 14.0F);
  const float height = std::min(std::max(r.height - 16.0F, 1.0F),
                                static_cast<float>(card.lines.size()) * spacing + 12.0F);
  // The top-left corner, moved beside (or, when there is no room beside, below) whatever it
  // would lie under.
  ImVec2 at(r.x + 8.0F, r.y + 8.0F);
  const ImVec2 size(width, height);
  // Moving away from one rectangle can put the card under another, so the whole list is tested
  // again until a pass moves nothing. The pass limit ends the search when the rectangles keep
  // sending the card back and forth.
  for (std::size_t pass = 0; pass <= card.keep_clear.size() * 2; ++pass) {
    bool moved = false;
    for (const CanvasRect& k : card.keep_clear) {
      if (!overlaps(at, size, k)) continue;
      // On a canvas from 0 to 800, a rectangle 300 wide at the left edge sends a card 150 wide to
      // x = 308, because 458 still fits within 792. If it did not fit, the card would return to
      // the left margin below the rectangle.
      if (k.x + k.width + 8.0F + width <= r.x + r.width - 8.0F) {
        at.x = k.x + k.width + 8.0F;
      } else {
        at = ImVec2(r.x + 8.0F, k.y + k.height + 8.0F);
      }
      moved = true;
    }
    if (!moved) break;
  }
  const ImVec2 end(at.x + width, at.y + height);
  const CanvasPalette& palette = canvas_palette();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->AddRectFilled(at, end, palette.label_background, 6.0F);
  list->AddRect(at, end, palette.label_border, 6.0F, 0, 1.0F);
  // Cuts off lines that are longer than a card narrowed to fit the canvas.
  list->PushClipRect(at, end, true);
  for (std::size_t i = 0; i < card.lines.size(); ++i) {
    list->AddText(ImVec2(at.x + 6.0F, at.y + 6.0F + spacing * static_cast<float>(i)),
                  palette.label_text, card.lines[i].c_str());
  }
  list->AddText(ImVec2(end.x - 14.0F, at.y + 1.0F), palette.label_text_secondary, "x");
  list->PopClipRect();
  // The card is plain drawing, not an ImGui item, so the click is tested by hand against a 14
  // pixel square in the top right corner. The callback runs within this call, after the card has
  // been drawn, so the card disappears on the next frame at the earliest.
  if (card.on_close && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (m.x >= end.x - 16.0F && m.x <= end.x - 2.0F && m.y >= at.y + 2.0F && m.y <= at.y + 16.0F) {
      card.on_close();
    }
  }
  return true;
}

void draw_obstacle_labels(ViewportViewModel& viewport) {
  const sc::GridSettings* grid = viewport.grid_settings();
  const kv::ecs::Registry* registry = viewport.scene_registry();
  const CanvasRect& canvas = viewport.canvas_rect;
  if (grid == nullptr || !grid->show_obstacle_labels || registry == nullptr || !has_area(canvas)) {
    return;
  }
  const auto* shapes = registry->find_pool<sc::ShapeGeometry>();
  if (shapes == nullptr) return;
  // The background list is painted behind the ImGui windows, so panels cover these labels.
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  push_canvas_clip(list, canvas);
  for (const auto e : shapes->entities()) {
    if (!registry->has<sc::Transform2D>(e) || !registry->has<sc::EntityName>(e)) continue;
    const std::string& name = registry->get<sc::EntityName>(e).name;
    if (name.empty() || !sc::is_drawn(*registry, e)) continue;
    const sc::Transform2D& t = registry->get<sc::Transform2D>(e);
    const ImVec2 centre = to_screen(viewport, Vec2{t.x, t.y});
    const ImVec2 box = label_box_size(name.c_str());
    // The label is centred on the transform's position. Clamping also applies to shapes outside
    // the view, whose names then show at the nearest canvas edge.
    const ImVec2 at = clamp_box_into_canvas(
        ImVec2(centre.x - box.x / 2.0F, centre.y - box.y / 2.0F), box, canvas);
    draw_label_box(list, at, box, name.c_str());
  }
  list->PopClipRect();
}

void draw_hover_name_label(ViewportViewModel& viewport) {
  const kv::ecs::Registry* registry = viewport.scene_registry();
  const CanvasRect& canvas = viewport.canvas_rect;
  if (registry == nullptr || !has_area(canvas)) return;
  const auto* hovered = registry->find_pool<sc::Hovered>();
  if (hovered == nullptr || hovered->entities().empty()) return;
  // One name is shown even if several entities carry the Hovered tag: that of the first in the
  // pool.
  const auto e = *hovered->entities().begin();
  if (!registry->has<sc::EntityName>(e)) return;
  const std::string& name = registry->get<sc::EntityName>(e).name;
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  if (name.empty() || !inside(canvas, pointer)) return;
  const ImVec2 box = label_box_size(name.c_str());
  const ImVec2 at = clamp_box_into_canvas(
      ImVec2(pointer.x + kPointerOffset, pointer.y + kPointerOffset), box, canvas);
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  push_canvas_clip(list, canvas);
  draw_label_box(list, at, box, name.c_str());
  list->PopClipRect();
}

void draw_selected_step_marker(ViewportViewModel& viewport) {
  if (!step_select_on(viewport) || !live_or_paused(viewport) || !viewport.selected_step) return;
  const kv::devices::ScanFrame* frame = viewport.shown_frame();
  const kv::devices::DeviceProfile* profile = viewport.device_profile();
  const std::optional<SensorPose2D> pose = viewport.primary_sensor_transform();
  if (frame == nullptr || profile == nullptr || !pose) return;
  const kv::devices::ScanResult& scan = frame->result;
  // The selected index is kept apart from the frames, so it has to be checked against the scan
  // being shown, which may have fewer steps.
  if (*viewport.selected_step >= scan.distances.size()) return;
  const auto index = static_cast<std::size_t>(*viewport.selected_step);
  if (!step_has_return(scan, index)) return;
  const std::optional<Vec2> point = scan_step_world_point(scan, index, *pose, *profile);
  if (!point) return;

  const bool records = echo_records_per_step(scan);
  // Stays 0 when the scan has neither records nor an intensity for this step; the line is then
  // drawn at the lowest weight.
  float intensity = 0.0F;
  if (records) {
    intensity = scan.echoes[index].intensity[0];
  } else if (index < scan.intensities.size()) {
    intensity = scan.intensities[index];
  }
  const float v = step_intensity_weight(intensity, profile->intensity.scale);
  // Scales a full opacity by the weight and rounds it into a byte. At the lowest weight of 0.08,
  // 255 becomes 20 and 60 becomes 5.
  const auto alpha = [v](float full) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(full * v, 0.0F, 255.0F)));
  };

  const CanvasPalette& palette = canvas_palette();
  const CanvasRect& canvas = viewport.canvas_rect;
  const ImVec2 s0 = to_screen(viewport, Vec2{pose->x, pose->y});
  const ImVec2 s1 = to_screen(viewport, *point);
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  push_canvas_clip(list, canvas);
  // The wider, fainter line goes first and leaves a soft edge around the narrower one painted over
  // it.
  list->AddLine(s0, s1, ui::with_alpha(palette.accent, alpha(60.0F)), 4.5F);
  list->AddLine(s0, s1, ui::with_alpha(palette.accent, alpha(255.0F)), 3.0F);
  list->AddCircleFilled(s1, 6.0F, palette.accent, 24);
  list->AddCircle(s1, 9.0F, palette.accent, 24, 1.5F);
  if (records && scan.echoes[index].count > 1) {
    const kv::devices::EchoRecord& record = scan.echoes[index];
    // Slot 0 is a filler so that the arrays share the record's index: the first echo already has
    // the filled dot, and the loop starts at 1.
    const float radii[3] = {0.0F, 5.0F, 4.0F};
    const PackedColor colors[3] = {0, palette.echo_2, palette.echo_3};
    for (std::size_t k = 1; k < 3; ++k) {
      // The position is used only where a distance was recorded; an empty slot gets no circle.
      if (record.distance[k] == 0) continue;
      const ImVec2 at =
          to_screen(viewport, Vec2{record.position[k].first, record.position[k].second});
      list->AddCircle(at, radii[k], colors[k], 20, 1.5F);
    }
  }
  char label[32];
  std::snprintf(label, sizeof(label), "Step %u",
                static_cast<unsigned>(step_number_of(index, *profile)));
  const ImVec2 box = label_box_size(label);
  draw_label_box(list, clamp_box_into_canvas(ImVec2(s1.x + 12.0F, s1.y - 12.0F), box, canvas), box,
                 label);
  list->PopClipRect();
}

void draw_scan_hover_tooltip(ViewportViewModel& viewport,
                             const std::vector<CanvasRect>& keep_clear) {
  const CanvasRect& canvas = viewport.canvas_rect;
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  if (!live_or_paused(viewport) || !viewport.pointer_over_canvas || !inside(canvas, pointer)) {
    return;
  }
  const ScanLegendPanel legend = scan_legend_panel(canvas, ImGui::GetTextLineHeight());
  // Over a visible legend the tooltip stays away so that it does not cover what is being read.
  if ((color_scale_legend_shown(viewport) || cluster_legend_shown(viewport)) &&
      legend.contains(pointer.x, pointer.y)) {
    return;
  }
  const std::string position = format_hover_position(viewport.hover_world);
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  // With no step under the pointer only the position is shown. The selected step is treated the
  // same way, since its marker already labels it and its values belong to the card.
  if (!viewport.hovered_step || viewport.hovered_step == viewport.selected_step) {
    push_canvas_clip(list, canvas);
    draw_pointer_box(list, canvas, pointer, {position}, keep_clear);
    list->PopClipRect();
    return;
  }
  const kv::devices::ScanFrame* frame = viewport.shown_frame();
  const kv::devices::DeviceProfile* profile = viewport.device_profile();
  const std::optional<SensorPose2D> pose = viewport.primary_sensor_transform();
  // These returns come before the clip is pushed; one placed after the push would leave the clip
  // in force for later drawing.
  if (frame == nullptr || profile == nullptr || !pose) return;
  const kv::devices::ScanResult& scan = frame->result;
  if (*viewport.hovered_step >= scan.distances.size()) return;
  const auto index = static_cast<std::size_t>(*viewport.hovered_step);
  const std::uint16_t step = step_number_of(index, *profile);

  char text[96];
  std::vector<std::string> lines;
  push_canvas_clip(list, canvas);
  if (step_has_return(scan, index)) {
    if (const auto point = scan_step_world_point(scan, index, *pose, *profile)) {
      list->AddCircle(to_screen(viewport, *point), 7.0F,
                      ui::with_alpha(canvas_palette().accent, 0x68), 24, 1.5F);
    }
    // The angle counts from the front step in the sensor's own frame, without its rotation: with a
    // front_step of 540 and 0.25 degrees per step, step 500 reads -10.00.
    const double angle = (static_cast<double>(step) - profile->geometry.front_step) *
                         static_cast<double>(profile->geometry.angular_resolution_deg);
    std::snprintf(text, sizeof(text), "Step %u  %.2f deg", static_cast<unsigned>(step), angle);
    lines.emplace_back(text);
    const unsigned first =
        echo_records_per_step(scan) ? scan.echoes[index].distance[0] : scan.distances[index];
    std::snprintf(text, sizeof(text), "E1 %u mm", first);
    lines.emplace_back(text);
  } else {
    std::snprintf(text, sizeof(text), "Step %u  no return", static_cast<unsigned>(step));
    lines.emplace_back(text);
  }
  lines.push_back(position);
  draw_pointer_box(list, canvas, pointer, lines, keep_clear);
  list->PopClipRect();
}

void draw_scan_step_hud(ViewportViewModel& viewport, const std::vector<CanvasRect>& keep_clear) {
  if (!step_select_on(viewport) || !live_or_paused(viewport) || !viewport.readout.valid) return;
  HudCard card;
  card.rect = viewport.canvas_rect;
  card.keep_clear = keep_clear;
  card.lines = step_hud_lines(viewport.readout);
  // Holds the viewport by reference, which is fine because the card is used and destroyed within
  // this function.
  card.on_close = [&viewport] { viewport.selected_step.reset(); };
  draw_hud_card(card);
}

void draw_paused_badge(ViewportViewModel& viewport) {
  const CanvasFrameBuffer& frames = viewport.frames;
  // While paused there is still nothing to label if the buffer holds no frames.
  if (!frames.paused() || frames.live().empty()) return;
  const CanvasFrame* shown = frames.frame_at_playhead();
  // The version falls back to 0 when no frame is found at the playhead, so the badge still shows
  // that the canvas is paused.
  const std::string text =
      format_paused_badge(shown != nullptr ? shown->version : 0, frames.playhead());
  const CanvasRect& r = viewport.canvas_rect;
  const ImVec2 t = ImGui::CalcTextSize(text.c_str());
  const ImVec2 at(r.x + 10.0F, r.y + 10.0F);
  const ImVec2 end(at.x + t.x + 16.0F, at.y + t.y + 8.0F);
  const CanvasPalette& palette = canvas_palette();
  // The foreground list is painted over the ImGui windows, so the badge stays visible where a
  // panel covers the canvas.
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(at, end, palette.label_background, 4.0F);
  list->AddRect(at, end, pack_rgb(ui::active_palette->accent_hover, 0xFF), 4.0F, 0, 1.0F);
  list->AddText(ImVec2(at.x + 8.0F, at.y + 4.0F), palette.label_text, text.c_str());
}

void draw_canvas_overlays(ViewportViewModel& viewport, const std::vector<CanvasRect>& keep_clear) {
  // The names come first because shapes added later to the same draw list paint over earlier ones,
  // so the step marker, tooltip and card stay readable above them.
  draw_obstacle_labels(viewport);
  draw_hover_name_label(viewport);
  draw_selected_step_marker(viewport);
  draw_scan_hover_tooltip(viewport, keep_clear);
  draw_scan_step_hud(viewport, keep_clear);
  draw_paused_badge(viewport);
  draw_color_scale_legend(viewport);
  draw_cluster_legend(viewport);
}

}  // namespace kv::editor
