/*
 * Turns lengths and angles into short texts and draws a text in a box at a world point. The
 * formatters take metres and radians and scale them to the unit asked for; draw_canvas_label takes
 * a finished text, so callers format first and draw second.
 */
#include "canvas/canvas_label.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "canvas/canvas_palette.h"

namespace kv::editor {
namespace {

std::string print(const char* format, double value) {
  char text[32];
  // snprintf cuts a text longer than 31 characters and still ends it with a null.
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

std::string format_distance_mm(double metres) {
  if (std::fabs(metres) < 0.001) return "0.0 mm";
  return print("%.1f mm", metres * 1000.0);
}

std::string format_distance(double metres, std::string_view unit) {
  if (unit == "mm") return format_distance_mm(metres);
  if (std::fabs(metres) < 0.001) metres = 0.0;
  if (unit == "cm") return print("%.2f cm", metres * 100.0);
  if (unit == "m") return print("%.3f m", metres);
  // The size picks the unit while the signed value is printed: -0.005 gives "-5.0 mm", 0.0254
  // gives "2.54 cm" and 1.5 gives "1.500 m".
  const double size = std::fabs(metres);
  if (size < 0.001) return "0.0 mm";
  if (size < 0.01) return print("%.1f mm", metres * 1000.0);
  if (size < 1.0) return print("%.2f cm", metres * 100.0);
  return print("%.3f m", metres);
}

std::string format_angle(double radians, std::string_view unit) {
  if (unit == "rad") return print("%.3f rad", radians);
  return print("%.1f\xC2\xB0", radians * 57.29577951308232);
}

void draw_canvas_label(const CanvasCamera& camera, kv::core::Vec2 world, float origin_x,
                       float origin_y, float width, float height, const char* text, float offset_x,
                       float offset_y) {
  if (text == nullptr) text = "";
  const CanvasPalette& palette = canvas_palette();
  const kv::core::Vec2 screen = camera.world_to_screen(world, width, height);
  // The camera's result is relative to the canvas, so the canvas origin is added. The offset
  // places the text; the box extends 6 and 3 pixels beyond it.
  const ImVec2 at{origin_x + screen.x + offset_x, origin_y + screen.y + offset_y};
  const ImVec2 size = ImGui::CalcTextSize(text);
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const ImVec2 box_min{at.x - 6.0F, at.y - 3.0F};
  const ImVec2 box_max{at.x + size.x + 6.0F, at.y + size.y + 3.0F};
  list->AddRectFilled(box_min, box_max, palette.label_background, 4.0F);
  list->AddRect(box_min, box_max, palette.label_border, 4.0F, 0, 1.0F);
  list->AddText(at, palette.label_text, text);
}

}  // namespace kv::editor
