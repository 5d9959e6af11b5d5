// The canvas at the end of the frame, and what its caller keeps for it: the primary sensor's pose
// pushed to the pipeline when it moves, the ground truth's pulse markers and the outputs' rising
// edges.

#include "canvas/canvas_palette.h"
#include "kv/simulation/ground_truth.h"
#include "shell/editor_shell.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

double seconds_of(const kv::core::TimeSource& time) {
  return static_cast<double>(time.now()) / 1e9;
}

}  // namespace

void update_output_edges(SceneOutputState& state, std::uint32_t word, double now) {
  const std::uint32_t rising = word & ~state.word;
  for (int bit = 0; bit < kOutputCount; ++bit) {
    if ((rising & (1U << static_cast<unsigned>(bit))) != 0U) state.switched_on_at[bit] = now;
  }
  state.word = word;
}

void EditorShell::push_sensor_pose_() {
  if (!pipeline_) return;
  const auto pose = find_primary_sensor_pose(registry_);
  if (!pose) return;
  if (frame_.pushed_pose && *frame_.pushed_pose == *pose) return;
  pipeline_->set_sensor_pose({pose->x, pose->y}, pose->rotation);
  frame_.pushed_pose = pose;
}

void EditorShell::record_ground_truth_pulses_(double now) {
  if (!scan_stream_) return;
  const std::uint64_t version = scan_stream_->version();
  if (version != frame_.pulses_version) {
    if (ground_truth_hub_ != nullptr) {
      const auto truth = kv::simulation::GroundTruthHandle(ground_truth_hub_).latest();
      if (truth && truth->frame_sequence == version) {
        for (const auto& point : truth->points) {
          if (accepts_pulse_point_(point.x, point.y)) frame_.pulses.record(point, now);
        }
      }
    }
    frame_.pulses_version = version;
  }
  frame_.pulses.drop_expired(now);
}

void EditorShell::render_viewport_() {
  if (!graphics_ || !graphics_->renderer_ready || !viewport_) return;
  const CanvasRect& rect = viewport_->canvas_rect;
  const kv::runtime::ModeId workspace = current_workspace_();
  push_sensor_pose_();

  CanvasRenderInputs& in = render_inputs_;
  in.viewport = CanvasViewport{rect.x, rect.y, rect.width, rect.height};
  in.camera = viewport_->camera;
  if (document_service_) in.view = document_service_->document().grid;
  in.palette = canvas_palette();
  in.background_rgb = ui::active_palette->background;
  in.base_scan_color = in.palette.echo_1;
  in.model = viewport_.get();

  const CanvasFrameBuffer& history = viewport_->frames;
  const CanvasFrame* frozen = history.paused() ? history.frame_at_playhead() : nullptr;
  in.scan = CanvasScanInput{};
  in.scan.paused = history.paused();
  if (frozen != nullptr) {
    in.scan.frame = frozen->frame.get();
    in.scan.version = frozen->version;
  } else if (scan_stream_ && frame_.live && !history.paused()) {
    in.scan.frame = scan_stream_->current();
    in.scan.version = scan_stream_->version();
  }
  // A reset of the colour scale restarts the tracked ranges like a workspace switch.
  in.scan.workspace =
      (viewport_->scan_color_range_resets << 8U) | (static_cast<std::uint64_t>(workspace) + 1U);
  viewport_profile_ = pipeline_ ? pipeline_->profile() : config_.profile;
  in.scan.profile = &viewport_profile_;
  if (const auto pose = find_primary_sensor_pose(registry_)) {
    in.scan.pose = ScanPose{pose->x, pose->y, pose->rotation};
  }

  CanvasSceneInput& scene = in.scene;
  scene.registry = &registry_;
  scene.time = time_source_.get();
  scene.profiles = profile_library_.get();
  scene.draw_entities = pipeline_ != nullptr && workspace != kv::runtime::ModeId::Proxy;
  scene.detection_only = workspace != kv::runtime::ModeId::Simulation;
  scene.distance_unit = prefs_.measurement_distance_unit;
  scene.angle_unit = prefs_.measurement_angle_unit;
  scene.pulses = &frame_.pulses;
  if (time_source_) {
    const double now = seconds_of(*time_source_);
    scene.now = now;
    // An output bit set in the effective word is off: the active ones are its complement.
    const std::uint32_t word = io_state_ ? (~io_state_->effective_bits().outputs & 0x3FFFFU) : 0U;
    update_output_edges(frame_.outputs, io_state_ ? word : 0U, now);
    record_ground_truth_pulses_(now);
  } else {
    frame_.outputs.word = 0;
  }
  scene.outputs = frame_.outputs;
  if (!scene.overlay) {
    scene.overlay = [this](LineList& lines, LineList& triangles) {
      draw_canvas_overlay_(lines, triangles);
    };
  }

  canvas_view_.render(*graphics_->renderer, graphics_->canvas, in);
}

}  // namespace kv::editor
