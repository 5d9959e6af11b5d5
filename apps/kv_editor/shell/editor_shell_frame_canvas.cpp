// The canvas at the end of the frame, and what its caller keeps for it: the primary sensor's pose
// pushed to the pipeline when it moves, the ground truth's pulse markers and the outputs' rising
// edges.

#include "canvas/canvas_palette.h"
#include "kv/simulation/ground_truth.h"
#include "runtime/editor_runtime.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/editor_shell.h"
#include "shell/service_views.h"
#include "ui/theme_palette.h"
#include "view_models/canvas_frame_buffer.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

namespace {

// The clock's count is divided by 1e9, so 1500000000 becomes 1.5. Output edges, pulse markers and
// scene.now all take this one value and stay comparable.
double seconds_of(const kv::core::TimeSource& time) {
  return static_cast<double>(time.now()) / 1e9;
}

}  // namespace

// Stamps only the bits that went from 0 to 1 since the last call. With state.word 0b0101 and word
// 0b0110, rising is 0b0010: bit 1 gets now, bit 2 keeps its earlier time, and bit 0 keeps its old
// stamp although it went off.
void update_output_edges(SceneOutputState& state, std::uint32_t word, double now) {
  const std::uint32_t rising = word & ~state.word;
  for (int bit = 0; bit < kOutputCount; ++bit) {
    if ((rising & (1U << static_cast<unsigned>(bit))) != 0U) state.switched_on_at[bit] = now;
  }
  // Falling bits are stored too, so an output that goes off and on again counts as a new edge.
  state.word = word;
}

void EditorShell::push_sensor_pose_() {
  if (!runtime_->pipeline()) return;
  const auto pose = find_primary_sensor_pose(runtime_->registry());
  if (!pose) return;
  // pushed_pose is empty until the first push, so the first pose found goes out; after that only a
  // changed one does.
  if (frame_->pushed_pose && *frame_->pushed_pose == *pose) return;
  runtime_->pipeline()->set_sensor_pose({pose->x, pose->y}, pose->rotation);
  frame_->pushed_pose = pose;
}

// Handles each new scan version once, so a scan shown over several frames does not record its
// points again.
void EditorShell::record_ground_truth_pulses_(double now) {
  if (!runtime_->scan_stream()) return;
  const std::uint64_t version = runtime_->scan_stream()->version();
  if (version != frame_->pulses_version) {
    if (runtime_->ground_truth_hub() != nullptr) {
      const auto truth = kv::simulation::GroundTruthHandle(runtime_->ground_truth_hub()).latest();
      // The hub's latest truth may belong to another scan than the version just read; only an
      // equal sequence number lets its points in.
      if (truth && truth->frame_sequence == version) {
        for (const auto& point : truth->points) {
          if (runtime_->accepts_pulse_point(point.x, point.y)) frame_->pulses.record(point, now);
        }
      }
    }
    frame_->pulses_version = version;
  }
  // Runs without a new version as well, so markers still age out while no scan arrives.
  frame_->pulses.drop_expired(now);
}

void EditorShell::render_viewport_() {
  if (!graphics_ || !graphics_->renderer_ready || !views_->viewport()) return;
  const CanvasRect& rect = views_->viewport()->canvas_rect;
  // The mode also goes into scan.workspace beside the reset count: a mode value of 2 after 3
  // resets gives 3 * 256 + 3 = 771, so a change in either one gives a new number.
  const kv::runtime::ModeId workspace = current_workspace_();
  push_sensor_pose_();

  // The inputs persist between frames, so a field not assigned below keeps its last value, as
  // in.view does without a document service.
  CanvasRenderInputs& in = frame_->render_inputs;
  in.viewport = CanvasViewport{rect.x, rect.y, rect.width, rect.height};
  in.camera = views_->viewport()->camera;
  if (runtime_->document_service()) in.view = runtime_->document_service()->document().grid;
  in.palette = canvas_palette();
  // Read each frame: the Settings view's switch takes effect in the frame after it is clicked.
  in.show_grid =
      !runtime_->preferences() || runtime_->preferences()->get_bool("show_grid").value_or(true);
  in.background_rgb = ui::active_palette->background;
  in.base_scan_color = in.palette.echo_1;
  in.model = views_->viewport();

  const CanvasFrameBuffer& history = views_->viewport()->frames;
  const CanvasFrame* frozen = history.paused() ? history.frame_at_playhead() : nullptr;
  // Cleared first, so no frame pointer from the previous call remains when neither branch below
  // supplies one, for instance when paused with no frame at the playhead.
  in.scan = CanvasScanInput{};
  in.scan.paused = history.paused();
  if (frozen != nullptr) {
    in.scan.frame = frozen->frame.get();
    in.scan.version = frozen->version;
  } else if (runtime_->scan_stream() && frame_->live && !history.paused()) {
    in.scan.frame = runtime_->scan_stream()->current();
    in.scan.version = runtime_->scan_stream()->version();
  }
  // A reset of the colour scale restarts the tracked ranges like a workspace switch.
  in.scan.workspace = (views_->viewport()->scan_color_range_resets << 8U) |
                      (static_cast<std::uint64_t>(workspace) + 1U);
  // Held in frame_ rather than in a local, because the persistent inputs keep a pointer to it.
  frame_->render_profile =
      runtime_->pipeline() ? runtime_->pipeline()->profile() : runtime_->config().profile;
  in.scan.profile = &frame_->render_profile;
  if (const auto pose = find_primary_sensor_pose(runtime_->registry())) {
    in.scan.pose = ScanPose{pose->x, pose->y, pose->rotation};
  }

  CanvasSceneInput& scene = in.scene;
  scene.registry = &runtime_->registry();
  scene.time = runtime_->time_source().get();
  scene.profiles = runtime_->profile_library();
  scene.draw_entities = runtime_->pipeline() != nullptr && workspace != kv::runtime::ModeId::Proxy;
  scene.detection_only = workspace != kv::runtime::ModeId::Simulation;
  scene.distance_unit = runtime_->editor_prefs().measurement_distance_unit;
  scene.angle_unit = runtime_->editor_prefs().measurement_angle_unit;
  scene.pulses = &frame_->pulses;
  if (runtime_->time_source()) {
    const double now = seconds_of(*runtime_->time_source());
    scene.now = now;
    // An output bit set in the effective word is off: the active ones are its complement.
    const std::uint32_t word =
        runtime_->io_state() ? (~runtime_->io_state()->effective_bits().outputs & 0x3FFFFU) : 0U;
    update_output_edges(frame_->outputs, runtime_->io_state() ? word : 0U, now);
    record_ground_truth_pulses_(now);
  } else {
    // With no clock the word is cleared, so outputs still on when time returns count as rising and
    // get a fresh stamp.
    frame_->outputs.word = 0;
  }
  scene.outputs = frame_->outputs;
  // Installed once, since the inputs persist. It captures this and reads canvas_tools_ only when
  // called, so the shell must outlive the callback.
  if (!scene.overlay) {
    scene.overlay = [this](LineList& lines, LineList& triangles) {
      canvas_tools_->draw_overlay(lines, triangles);
    };
  }

  frame_->canvas_view.render(*graphics_->renderer, graphics_->canvas, in);
}

}  // namespace kv::editor
