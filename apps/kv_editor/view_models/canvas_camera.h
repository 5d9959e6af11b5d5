#pragma once
// The canvas camera: which part of the world the viewport shows and how its pixels map to
// metres, and the grid steps that suit the current zoom.
//
// World y grows upward; screen positions are pixels from the viewport's top-left corner with y
// growing downward. The viewport shows a world half-height of 6 / zoom metres.

#include <kv/core/vec2.h>

namespace kv::editor {

struct CanvasCamera {
  static constexpr float kMinZoom = 0.05F;
  static constexpr float kMaxZoom = 200.0F;

  float pan_x = 0.0F;  // world point at the viewport's centre, metres
  float pan_y = 0.0F;
  float zoom = 1.0F;  // kept within [kMinZoom, kMaxZoom] by every operation that changes it

  // (0, 0) when the viewport has no positive size.
  kv::core::Vec2 world_to_screen(kv::core::Vec2 world, float width, float height) const;
  // The pan point when the viewport has no positive size.
  kv::core::Vec2 screen_to_world(kv::core::Vec2 screen, float width, float height) const;

  // Zooms by `factor`, keeping the world point under the screen point where it is on screen.
  void zoom_about(float screen_x, float screen_y, float factor, float width, float height);
  // Centres on the box and zooms so that it fills the viewport with a 10 % margin.
  void fit_bounds(float min_x, float min_y, float max_x, float max_y, float width, float height);

  friend bool operator==(const CanvasCamera&, const CanvasCamera&) = default;
};

struct GridSpacing {
  float minor = 1.0F;   // metres between minor lines
  float major = 10.0F;  // metres between major lines
  float fade = 0.0F;    // 0..1: how far the minor step has grown past its smallest size on screen
};

// The smallest power-of-ten step that is at least 10 pixels on screen, and its major step.
GridSpacing compute_grid_spacing(const CanvasCamera& camera, float viewport_height);

}  // namespace kv::editor
