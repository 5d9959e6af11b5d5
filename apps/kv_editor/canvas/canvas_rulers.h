#pragma once
// Ruler guides under the cursor and the two rulers along the viewport's top and left edges,
// with their cursor markers and corner box.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view_models/canvas_camera.h"

struct ImDrawList;

namespace kv::editor {

// The nearest guide within the tolerance; of guides at equal distance the later one.
std::optional<std::size_t> find_nearest_guide(const std::vector<float>& guides, float coordinate,
                                              float tolerance);

struct RulerUnits {
  float minor = 1.0F;           // metres
  float major = 5.0F;           // metres
  const char* format = "%.0f";  // printf format for one double
  float scale = 1.0F;           // metres to the unit
  const char* unit = "m";
};

// The labelling the rulers use at this zoom.
RulerUnits choose_ruler_units(float zoom);

inline constexpr float kRulerDepth = 24.0F;

struct RulerTick {
  float position = 0.0F;  // screen pixels along the ruler
  bool major = false;
  std::string label;  // empty at minor ticks
};

// The ticks of a ruler whose world range runs from `low` to `high` over `length` pixels
// starting at `origin`; `descending` puts `high` at the origin (the vertical ruler). A range
// that is empty, not finite or too far out for 64-bit tick indices has no ticks.
std::vector<RulerTick> compute_ruler_ticks(const RulerUnits& units, double low, double high,
                                           float origin, float length, bool descending);
// The same into `ticks`, whose storage is kept.
void compute_ruler_ticks_into(std::vector<RulerTick>& ticks, const RulerUnits& units, double low,
                              double high, float origin, float length, bool descending);

// The rulers on the GUI's background draw list, in window pixels.
void draw_horizontal_ruler(float x, float y, float length, const CanvasCamera& camera,
                           float viewport_width, float viewport_height);
void draw_vertical_ruler(float x, float y, float length, const CanvasCamera& camera);
void draw_horizontal_ruler_marker(float x, float y, float length, float cursor_x);
void draw_vertical_ruler_marker(float x, float y, float length, float cursor_y);
void draw_ruler_corner(float x, float y, const char* text);

// The same on a given draw list.
void draw_horizontal_ruler_on(ImDrawList& list, float x, float y, float length,
                              const CanvasCamera& camera, float viewport_width,
                              float viewport_height);
void draw_vertical_ruler_on(ImDrawList& list, float x, float y, float length,
                            const CanvasCamera& camera);

}  // namespace kv::editor
