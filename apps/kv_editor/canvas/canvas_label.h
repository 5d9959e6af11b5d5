#pragma once
// Small labels on the canvas (lengths, angles) and the distance texts they show.

#include <string>
#include <string_view>

#include <kv/core/vec2.h>

#include "view_models/canvas_camera.h"

namespace kv::editor {

// The length in millimetres with one decimal; values under 1 mm show as "0.0 mm".
std::string format_distance_mm(double metres);

// The length in `unit` ("mm", "cm", "m"); any other unit, the empty one too, picks the unit by
// size. Values under 1 mm show as zero.
std::string format_distance(double metres, std::string_view unit);

// The angle in radians with "rad", in degrees with one decimal for any other unit.
std::string format_angle(double radians, std::string_view unit);

// A boxed label on the GUI's foreground draw list, at the world point's screen position plus
// the pixel offset. The tools pass the offset (14, -20).
void draw_canvas_label(const CanvasCamera& camera, kv::core::Vec2 world, float origin_x,
                       float origin_y, float width, float height, const char* text, float offset_x,
                       float offset_y);

}  // namespace kv::editor
