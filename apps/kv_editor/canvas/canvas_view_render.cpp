/*
 * Draws one canvas frame: it opens the view, then submits the grid, the scan and the scene marks,
 * and ends with the tone-mapping pass. The scan is rebuilt only when a key of its version and
 * display settings changes; otherwise the last compute output, dots or line list is drawn again. A
 * rebuild fills the echoes, then the colour ranges or clusters, then the geometry, and these
 * members stay in place for later frames. The legend and the colour settings read the same
 * members.
 */
#include "canvas/canvas_view_render.h"

#include <algorithm>
#include <unordered_set>

#include "view_models/viewport_view_model.h"

namespace kv::editor {

using kv::scene::DataView;
using kv::scene::ScanColorScalePolicy;
using kv::scene::ScanColorScheme;

namespace {

constexpr float kDotRadiusPx = 3.0F;
constexpr float kDefaultIntensityMax = 62500.0F;

bool ready(const auto& pass) { return pass.program().valid(); }

void widen(ValueRange& session, const ValueRange& frame) {
  if (!frame.valid) return;
  session.include(frame.min);
  session.include(frame.max);
}

// The tracked intensity maximum of the policy, widened like an automatic colour range.
float tracked_intensity_max(const ScanColorRanges& ranges, ScanColorScalePolicy policy) {
  const ValueRange* range = nullptr;
  switch (policy) {
    case ScanColorScalePolicy::fixed:
      return ranges.fixed_intensity.valid ? ranges.fixed_intensity.max : kDefaultIntensityMax;
    case ScanColorScalePolicy::auto_frame:
      range = &ranges.frame_intensity;
      break;
    default:
      range = &ranges.session_intensity;
      break;
  }
  if (!range->valid) return kDefaultIntensityMax;
  // A range of 1000 to 3000 gives 3100.
  return range->max + 0.05F * (range->max - range->min);
}

}  // namespace

bool scan_has_intensities(const kv::devices::ScanResult& scan) {
  const std::size_t steps = scan.distances.size();
  // A full intensity list counts even if it holds only zeros; the echo records count only with at
  // least one nonzero value.
  if (scan.intensities.size() == steps) return true;
  if (scan.echoes.size() != steps) return false;
  return std::any_of(scan.echoes.begin(), scan.echoes.end(), [](const auto& record) {
    return std::any_of(record.intensity.begin(), record.intensity.end(),
                       [](std::uint16_t v) { return v != 0; });
  });
}

void CanvasViewRenderer::render(gfx::Renderer& renderer, CanvasRenderers& passes,
                                const CanvasRenderInputs& in) {
  const CanvasViewport& vp = in.viewport;
  begin_canvas_view(renderer, passes.post, in.camera, vp.x, vp.y, vp.width, vp.height,
                    in.background_rgb);
  // Without the line pass nothing more is submitted, tone mapping included.
  if (!ready(passes.line)) return;
  lines_.clear();
  triangles_.clear();
  if (in.show_grid && ready(passes.grid))
    passes.grid.draw(in.camera, vp.width, vp.height, in.palette);

  render_scan_(passes, in);

  // World units per pixel: the view is 12 / zoom tall, so zoom 1 and 600 pixels give 0.02. A zero
  // height falls back to 1 instead of dividing by zero.
  const float pixel_world = vp.height > 0.0F ? 6.0F / in.camera.zoom * 2.0F / vp.height : 1.0F;
  draw_scene_layer_(in, pixel_world);

  // A list that does not fit its primitive would join unrelated vertices: skip it this frame.
  if (!triangles_.empty() && triangles_.size() % 3 == 0) passes.line.submit(triangles_);
  if (!lines_.empty() && lines_.size() % 2 == 0) {
    passes.line.submit(lines_, gfx::kStatePrimitiveLines);
  }
  passes.post.submit_tonemap();
}

// Reads the scheme, effective range and intensity flag left by render_scan_, so it is valid only
// after they are set. The one effective range fills both the distance and the intensity bounds,
// with 0 to 1 in place of an invalid range.
ScanColorSettings CanvasViewRenderer::colour_settings_(const CanvasRenderInputs& in) const {
  ScanColorSettings s;
  s.scheme = scheme_;
  s.theme = in.view.scan_color_theme;
  s.echo_colors = {in.palette.echo_1, in.palette.echo_2, in.palette.echo_3};
  const float lo = effective_.valid ? effective_.min : 0.0F;
  const float hi = effective_.valid ? effective_.max : 1.0F;
  s.distance_min = s.intensity_min = lo;
  s.distance_max = s.intensity_max = hi;
  s.filter_min_t = in.view.scan_color_filter_min_t;
  s.filter_max_t = in.view.scan_color_filter_max_t;
  s.intensity_available = intensity_available_;
  return s;
}

// Called before the cache test, so that flags and filters follow the view on reused frames, and
// again after a rebuild with the new range and counts. The cluster legend waits for a first build,
// as there are no counts before it.
void CanvasViewRenderer::write_legend_(const CanvasRenderInputs& in) const {
  ViewportViewModel* model = in.model;
  if (model == nullptr) return;
  model->legend_visible = in.legend_flag && scheme_ != ScanColorScheme::echo_number &&
                          scheme_ != ScanColorScheme::cluster && effective_.valid;
  model->scheme = scheme_;
  model->theme = in.view.scan_color_theme;
  model->range_min = effective_.min;
  model->range_max = effective_.max;
  model->filter_min_t = in.view.scan_color_filter_min_t;
  model->filter_max_t = in.view.scan_color_filter_max_t;
  model->cluster_legend_visible =
      scheme_ == ScanColorScheme::cluster && in.legend_flag && drawn_before_;
  model->cluster_count = max_cluster_;
  model->noise_count = unclustered_;
  model->show_noise = in.view.cluster_show_noise;
}

void CanvasViewRenderer::render_scan_(CanvasRenderers& passes, const CanvasRenderInputs& in) {
  const CanvasScanInput& scan = in.scan;
  // Version 0 counts as no scan, which leaves 0 free to mean in ranges_version_ that nothing has
  // been recorded since a reset.
  if (scan.frame == nullptr || scan.frame->result.distances.empty() || scan.version == 0 ||
      scan.profile == nullptr) {
    return;
  }
  const auto& view = in.view;

  // Session ranges start over for another workspace or when a live version runs backwards, say
  // from 40 to 3. A paused scan may have a lower version without a reset.
  if (!ranges_initialised_ || scan.workspace != ranges_workspace_ ||
      (!scan.paused && scan.version < ranges_version_)) {
    ranges_ = ScanColorRanges{};
    ranges_initialised_ = true;
    ranges_workspace_ = scan.workspace;
    ranges_version_ = 0;
  }

  intensity_available_ = scan_has_intensities(scan.frame->result);
  scheme_ = view.scan_color_scheme;
  // Replaced before the legend and the key are made, so both describe the scheme that is really
  // drawn.
  if (scheme_ == ScanColorScheme::intensity && !intensity_available_) {
    scheme_ = ScanColorScheme::echo_number;
  }
  write_legend_(in);

  // Settings that do not matter for the chosen scheme or view stay at their defaults in the key,
  // so a new cluster split under another scheme, or zooming in the lines view, causes no rebuild.
  ScanKey key;
  key.version = scan.version;
  key.view = view.data_view;
  key.scheme = scheme_;
  key.theme = view.scan_color_theme;
  key.filter_min = view.scan_color_filter_min_t;
  key.filter_max = view.scan_color_filter_max_t;
  key.policy = view.scan_color_scale_policy;
  if (key.policy == ScanColorScalePolicy::fixed) {
    key.fixed = scheme_ == ScanColorScheme::intensity
                    ? ValueRange{true, view.scan_intensity_min, view.scan_intensity_max}
                    : ValueRange{true, view.scan_distance_min_mm, view.scan_distance_max_mm};
  }
  if (scheme_ == ScanColorScheme::cluster) {
    key.split_mm = view.cluster_split_mm;
    key.min_steps = view.cluster_min_steps;
    key.show_noise = view.cluster_show_noise;
  }
  if (key.view == DataView::dots) {
    key.zoom = in.camera.zoom;
    key.height = in.viewport.height;
  }

  // Reuse works because the key holds the view: scan_list_ may hold polylines or fallback discs,
  // and a change of view forces a rebuild before it is read the other way.
  if (drawn_before_ && key == key_) {
    switch (key.view) {
      case DataView::lines:
        if (ready(passes.ray)) passes.ray.draw_output(passes.line);
        break;
      case DataView::dots:
        draw_scan_dots_(passes, in);
        break;
      default:
        if (!scan_list_.empty() && scan_list_.size() % 2 == 0) {
          passes.line.submit(scan_list_, gfx::kStatePrimitiveLines);
        }
        break;
    }
    return;
  }

  ++rebuilds_;
  const ScanPointsInfo info =
      build_scan_points({scan.frame->result, *scan.profile, scan.pose}, echoes_);
  step_count_ = info.step_count;

  static const std::unordered_set<std::uint16_t> kNoHidden;
  if (scheme_ != ScanColorScheme::cluster) {
    ranges_.fixed_distance = {true, view.scan_distance_min_mm, view.scan_distance_max_mm};
    ranges_.fixed_intensity = {true, view.scan_intensity_min, view.scan_intensity_max};
    const auto [distance, intensity] = compute_auto_color_ranges(echoes_, step_count_);
    ranges_.frame_distance = distance;
    ranges_.frame_intensity = intensity;
    // A live scan widens the session once per version, so a rebuild for a new setting adds
    // nothing. While paused, the session grows only if no live scan has been recorded since the
    // reset, which gives it a range at all.
    const bool grow = scan.paused ? ranges_version_ == 0 : scan.version != ranges_version_;
    if (grow) {
      widen(ranges_.session_distance, distance);
      widen(ranges_.session_intensity, intensity);
    }
    if (!scan.paused) ranges_version_ = scan.version;
    if (in.model != nullptr) in.model->hidden_clusters.clear();
    effective_ = ranges_.effective_range(scheme_, view.scan_color_scale_policy);
    cluster_ids_.clear();
  } else {
    cluster_ids_ = compute_scan_clusters(
        echoes_, step_count_, {view.cluster_split_mm, static_cast<int>(view.cluster_min_steps)});
    const ScanClusterSummary summary =
        colour_scan_clusters(echoes_, cluster_ids_, view.cluster_show_noise,
                             in.model != nullptr ? in.model->hidden_clusters : kNoHidden);
    max_cluster_ = summary.max_id;
    unclustered_ = summary.unclustered;
    // Marked invalid, which hides the range legend and makes the colour bounds fall back to 0 to
    // 1.
    effective_ = ValueRange{false, 0.0F, 1.0F};
  }

  // Set before the legend is written, or a first build in the cluster scheme would leave its
  // legend hidden.
  drawn_before_ = true;
  write_legend_(in);
  key_ = key;

  switch (key.view) {
    case DataView::lines: {
      if (!ready(passes.ray)) break;
      RayGeometryParams p;
      p.ray_count = step_count_;
      p.rays = echoes_.data();
      p.origin_x = scan.pose.x;
      p.origin_y = scan.pose.y;
      p.base_color = in.base_scan_color;
      p.scheme = static_cast<std::int32_t>(scheme_);
      p.theme = static_cast<std::int32_t>(view.scan_color_theme);
      p.filter_min_t = view.scan_color_filter_min_t;
      p.filter_max_t = view.scan_color_filter_max_t;
      p.range_min = effective_.valid ? effective_.min : 0.0F;
      p.range_max = effective_.valid ? effective_.max : 1.0F;
      if (scheme_ == ScanColorScheme::intensity && effective_.valid) {
        p.intensity_min = effective_.min;
        p.intensity_max = effective_.max;
      } else {
        // Other schemes take 0 up to the policy's tracked maximum, or 62500 if that range is not
        // valid.
        p.intensity_min = 0.0F;
        p.intensity_max = tracked_intensity_max(ranges_, view.scan_color_scale_policy);
      }
      passes.ray.dispatch(p);
      passes.ray.draw_output(passes.line);
      break;
    }
    case DataView::dots: {
      const ScanColorSettings settings = colour_settings_(in);
      dots_.clear();
      for (std::uint32_t i = 0; i < step_count_; ++i) {
        for (int k = 0; k < 3; ++k) {
          // Three slots per step, so echo 2 of step 4 is at index 14; absent or filtered echoes
          // get no dot.
          const ScanEcho& e = echoes_[std::size_t{i} * 3U + static_cast<std::size_t>(k)];
          if (!e.present() || !settings.passes_filter(e)) continue;
          ScanDotInstance dot;
          dot.x = e.x;
          dot.y = e.y;
          dot.intensity = e.intensity;
          dot.distance = e.distance;
          dot.echo = static_cast<float>(k);
          dot.color = scheme_ == ScanColorScheme::cluster ? e.color : settings.color_for_echo(e, k);
          dots_.push_back(dot);
        }
      }
      draw_scan_dots_(passes, in);
      break;
    }
    default:
      draw_scan_polylines_(passes, in);
      break;
  }
}

// Uses the instanced pass with dots_ when it is ready. Otherwise it rebuilds discs from echoes_ on
// each call, as triangles, passing zoom and viewport height along with the radius in pixels.
void CanvasViewRenderer::draw_scan_dots_(CanvasRenderers& passes, const CanvasRenderInputs& in) {
  const ScanColorSettings settings = colour_settings_(in);
  if (ready(passes.dots)) {
    ScanDotParams p;
    p.scheme = scheme_;
    p.theme = settings.theme;
    p.echo_colors = settings.echo_colors;
    p.distance_min = settings.distance_min;
    p.distance_max = settings.distance_max;
    p.intensity_min = settings.intensity_min;
    p.intensity_max = settings.intensity_max;
    p.filter_min_t = settings.filter_min_t;
    p.filter_max_t = settings.filter_max_t;
    p.viewport_width = in.viewport.width;
    p.viewport_height = in.viewport.height;
    p.dot_radius_px = kDotRadiusPx;
    passes.dots.submit(dots_, p);
    return;
  }
  scan_list_.clear();
  append_scan_dot_discs(echoes_, step_count_, settings, in.camera, in.viewport.height, kDotRadiusPx,
                        scan_list_);
  if (!scan_list_.empty() && scan_list_.size() % 3 == 0) passes.line.submit(scan_list_);
}

void CanvasViewRenderer::draw_scan_polylines_(CanvasRenderers& passes,
                                              const CanvasRenderInputs& in) {
  // Cleared before the early return, so a scan of fewer than two steps leaves no old list for
  // reused frames to draw.
  scan_list_.clear();
  if (step_count_ < 2) return;
  append_scan_polylines(echoes_, step_count_, colour_settings_(in), cluster_ids_, scan_list_);
  if (!scan_list_.empty() && scan_list_.size() % 2 == 0) {
    passes.line.submit(scan_list_, gfx::kStatePrimitiveLines);
  }
}

void CanvasViewRenderer::draw_scene_layer_(const CanvasRenderInputs& in, float pixel_world) {
  const CanvasSceneInput& scene = in.scene;
  if (scene.registry == nullptr) return;
  const kv::ecs::Registry& registry = *scene.registry;
  static const kv::core::SteadyTimeSource kSteady;
  if (scene.draw_entities) {
    draw_scene_entities({registry, scene.time != nullptr ? *scene.time : kSteady, lines_,
                         triangles_, scene.detection_only, scene.outputs, pixel_world,
                         scene.detection_hits});
  }
  draw_measurements(registry, in.camera, in.viewport, lines_, triangles_, scene.distance_unit,
                    scene.angle_unit);
  if (scene.pulses != nullptr) draw_pulse_markers(*scene.pulses, scene.now, triangles_);
  if (scene.profiles != nullptr) draw_sensor_bodies(registry, *scene.profiles, lines_);
  draw_annotations(registry, in.camera, in.viewport, lines_, triangles_);
  // Runs last, yet its triangles still go out before all scene lines, since render submits the
  // triangle list first.
  if (scene.overlay) scene.overlay(lines_, triangles_);
}

}  // namespace kv::editor
