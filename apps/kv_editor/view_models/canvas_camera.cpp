/*
 * Maps between world metres and viewport pixels, and derives zoom, pan and grid steps from that
 * mapping. The two mapping methods are inverses built on the same half-height, so a change to one
 * needs the same change in the other. Zooming about a point uses the inverse mapping twice to work
 * out the pan.
 */
#include "view_models/canvas_camera.h"

#include <algorithm>
#include <cmath>

namespace kv::editor {
namespace {

constexpr float kHalfHeightAtZoomOne = 6.0F;

float clamp_zoom(float zoom) {
  // A NaN zoom (a hand-edited preferences file) would poison every later mapping.
  if (std::isnan(zoom)) return 1.0F;
  return std::clamp(zoom, CanvasCamera::kMinZoom, CanvasCamera::kMaxZoom);
}

}  // namespace

kv::core::Vec2 CanvasCamera::world_to_screen(kv::core::Vec2 world, float width,
                                             float height) const {
  // The negated comparison also catches NaN sizes, which a plain <= 0 test would let through.
  if (!(width > 0.0F) || !(height > 0.0F)) return {};
  const float aspect = width / height;
  const float half_height = kHalfHeightAtZoomOne / zoom;
  // At zoom 1 in an 800 x 400 viewport the half-width is 2 * 6 = 12 m, so a point 12 m right of
  // the pan lands on x = 800.
  return {((world.x - pan_x) / (aspect * half_height) + 1.0F) * 0.5F * width,
          (1.0F - (world.y - pan_y) / half_height) * 0.5F * height};
}

kv::core::Vec2 CanvasCamera::screen_to_world(kv::core::Vec2 screen, float width,
                                             float height) const {
  if (!(width > 0.0F) || !(height > 0.0F)) return {pan_x, pan_y};
  const float aspect = width / height;
  const float half_height = kHalfHeightAtZoomOne / zoom;
  return {aspect * half_height * (screen.x / width * 2.0F - 1.0F) + pan_x,
          (1.0F - screen.y / height * 2.0F) * half_height + pan_y};
}

void CanvasCamera::zoom_about(float screen_x, float screen_y, float factor, float width,
                              float height) {
  // A NaN factor would leave the camera unusable; there is nothing sensible to zoom by.
  if (std::isnan(factor)) return;
  const kv::core::Vec2 before = screen_to_world({screen_x, screen_y}, width, height);
  zoom = clamp_zoom(factor * zoom);
  const kv::core::Vec2 after = screen_to_world({screen_x, screen_y}, width, height);
  // The pan absorbs the drift of the point under the cursor. At a zoom limit both readings agree
  // and the pan stays put.
  pan_x += before.x - after.x;
  pan_y += before.y - after.y;
}

void CanvasCamera::fit_bounds(float min_x, float min_y, float max_x, float max_y, float width,
                              float height) {
  pan_x = (min_x + max_x) * 0.5F;
  pan_y = (min_y + max_y) * 0.5F;
  // A single point has no extent to fit. A flat line still passes, and its one positive extent
  // decides the zoom.
  if (!(max_x - min_x > 0.0F) && !(max_y - min_y > 0.0F)) {
    zoom = 1.0F;
    return;
  }
  const float half_x = (max_x - min_x) * 0.5F * 1.1F;
  const float half_y = (max_y - min_y) * 0.5F * 1.1F;
  const float aspect = height > 0.0F ? width / height : 1.0F;
  float z = kMaxZoom;
  if (half_y > 0.0F) z = std::min(kHalfHeightAtZoomOne / half_y, kMaxZoom);
  // The tighter axis wins: a 10 x 10 box in 800 x 400 gives 6 / 5.5 = 1.09 by height and 12 / 5.5
  // = 2.18 by width, so 1.09 is used.
  if (half_x > 0.0F) z = std::min(aspect * kHalfHeightAtZoomOne / half_x, z);
  zoom = clamp_zoom(z);
}

GridSpacing compute_grid_spacing(const CanvasCamera& camera, float viewport_height) {
  if (!(viewport_height > 0.0F) || !(camera.zoom > 0.0F)) return {1.0F, 10.0F, 0.0F};
  // 12 is twice kHalfHeightAtZoomOne, the visible height at zoom 1; the two must change together.
  const float pixels_per_metre = camera.zoom * viewport_height / 12.0F;
  // Zoom 1 at 600 pixels gives 50 pixels per metre; log10(0.2) is about -0.7 and rounds up to 0,
  // so the minor step is 1 m and the major 10 m.
  const double exponent = std::ceil(std::log10(10.0 / static_cast<double>(pixels_per_metre)));
  GridSpacing spacing;
  if (exponent < -3.0) {
    spacing.minor = 0.001F;
    spacing.major = 0.01F;
  } else if (exponent >= 3.0) {
    spacing.minor = 100.0F;
    spacing.major = 100.0F;
  } else {
    const int e = static_cast<int>(exponent);
    spacing.minor = static_cast<float>(std::pow(10.0, e));
    spacing.major = static_cast<float>(std::pow(10.0, std::min(e + 1, 2)));
  }
  const float t = std::clamp((spacing.minor * pixels_per_metre - 10.0F) / 90.0F, 0.0F, 1.0F);
  spacing.fade = t * t * (3.0F - 2.0F * t);
  return spacing;
}

}  // namespace kv::editor
