#pragma once
// One frame of the canvas on the renderer's scene view: camera, grid, the live scan in its data
// view with the scan cache, the scene layer, then the two drawing lists and the tonemap.
//
// The renderer keeps what must outlive a frame: the tracked colour ranges, the scan cache and
// its geometry (the ray pass's buffer, the dot instances, the polyline or disc list). The caller
// gathers what the frame reads from the services into `CanvasRenderInputs`.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "view_models/canvas_camera.h"
#include "canvas/canvas_palette.h"
#include "canvas/canvas_renderers.h"
#include "canvas/line_list.h"
#include "canvas/scan_colouring.h"
#include "canvas/scan_points.h"
#include "canvas/scan_polylines.h"
#include "canvas/scene_entity_drawing.h"
#include "canvas/scene_marks_drawing.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/scan_frame.h"
#include "kv/scene/project_document.h"
#include "platform/gfx.h"

namespace kv::editor {

class ViewportViewModel;

// The scan a frame shows. A version of 0 (a workspace that is not delivering and a history that
// is not paused) or a frame without steps shows no scan.
struct CanvasScanInput {
  const kv::devices::ScanFrame* frame = nullptr;
  std::uint64_t version = 0;
  bool paused = false;
  std::uint64_t workspace = 0;  // the tracked ranges restart when this changes
  const kv::devices::DeviceProfile* profile = nullptr;
  ScanPose pose;  // the primary sensor's, else zero
};

// What the scene layer draws; a null registry draws no scene.
struct CanvasSceneInput {
  const kv::ecs::Registry* registry = nullptr;
  const kv::core::TimeSource* time = nullptr;
  const kv::devices::profile::ProfileLibrary* profiles = nullptr;
  bool draw_entities = true;    // off without a pipeline and in the proxy workspace
  bool detection_only = false;  // every workspace but the simulation
  SceneOutputState outputs;
  DetectionHitLookup detection_hits;
  std::string distance_unit;
  std::string angle_unit;
  const PulseMarkerBuffer* pulses = nullptr;
  double now = 0.0;  // seconds, for the pulse markers
  // Appends what the active tool and the guides draw, after the annotations.
  std::function<void(LineList& lines, LineList& triangles)> overlay;
};

struct CanvasRenderInputs {
  CanvasViewport viewport;  // the canvas rectangle, window pixels
  CanvasCamera camera;
  kv::scene::GridSettings view;  // the canvas view settings
  bool legend_flag = true;
  bool show_grid = true;  // the user's "Show grid" switch
  CanvasPalette palette;
  std::uint32_t background_rgb = 0;
  PackedColor base_scan_color = 0;
  ViewportViewModel* model = nullptr;  // legend fields and the hidden clusters; may be null
  CanvasScanInput scan;
  CanvasSceneInput scene;
};

class CanvasViewRenderer {
 public:
  // Renders the frame into the scene view and, with a post-process target, tonemaps it.
  void render(gfx::Renderer& renderer, CanvasRenderers& passes, const CanvasRenderInputs& in);

  // The lists of the last frame, and the scan geometry kept between frames.
  const LineList& lines() const { return lines_; }
  const LineList& triangles() const { return triangles_; }
  const LineList& scan_list() const { return scan_list_; }
  const std::vector<ScanDotInstance>& dot_instances() const { return dots_; }
  const ScanColorRanges& ranges() const { return ranges_; }
  // How often the scan was rebuilt rather than drawn again from the cache.
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  struct ScanKey {
    std::uint64_t version = 0;
    kv::scene::DataView view = kv::scene::DataView::lines;
    kv::scene::ScanColorScheme scheme = kv::scene::ScanColorScheme::echo_number;
    kv::scene::ScanColorTheme theme = kv::scene::ScanColorTheme::red_lava;
    float filter_min = 0.0F;
    float filter_max = 1.0F;
    kv::scene::ScanColorScalePolicy policy = kv::scene::ScanColorScalePolicy::auto_session;
    ValueRange fixed;
    float split_mm = 0.0F;
    std::int32_t min_steps = 0;
    bool show_noise = false;
    float zoom = 0.0F;
    float height = 0.0F;
    friend bool operator==(const ScanKey&, const ScanKey&) = default;
  };

  void render_scan_(CanvasRenderers& passes, const CanvasRenderInputs& in);
  void draw_scan_dots_(CanvasRenderers& passes, const CanvasRenderInputs& in);
  void draw_scan_polylines_(CanvasRenderers& passes, const CanvasRenderInputs& in);
  void draw_scene_layer_(const CanvasRenderInputs& in, float pixel_world);
  void write_legend_(const CanvasRenderInputs& in) const;
  ScanColorSettings colour_settings_(const CanvasRenderInputs& in) const;

  LineList lines_;
  LineList triangles_;
  LineList scan_list_;  // polylines or the CPU dot discs
  std::vector<ScanDotInstance> dots_;
  std::vector<ScanEcho> echoes_;
  std::vector<std::uint16_t> cluster_ids_;
  std::uint32_t step_count_ = 0;

  ScanColorRanges ranges_;
  bool ranges_initialised_ = false;
  std::uint64_t ranges_workspace_ = 0;
  std::uint64_t ranges_version_ = 0;

  bool drawn_before_ = false;
  ScanKey key_;
  kv::scene::ScanColorScheme scheme_ = kv::scene::ScanColorScheme::echo_number;
  bool intensity_available_ = false;
  ValueRange effective_;
  std::uint16_t max_cluster_ = 0;
  std::uint32_t unclustered_ = 0;
  std::uint64_t rebuilds_ = 0;
};

// Whether the scan has intensities: one per step, or one echo record per step with some echo
// carrying an intensity.
bool scan_has_intensities(const kv::devices::ScanResult& scan);

}  // namespace kv::editor
