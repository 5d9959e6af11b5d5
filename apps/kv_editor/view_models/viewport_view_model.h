#pragma once
// The shared state of the canvas viewport: where the canvas lies, its camera, the hovered and
// picked scan steps with the picked step's readout, the frame history, the legend states and
// the scan colour filter.
//
// The view model reads the services through small sources the shell wires: the scan stream's
// current frame, the active device profile, the open document's grid settings and the scene.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include <kv/core/vec2.h>

#include "view_models/canvas_camera.h"
#include "view_models/canvas_frame_buffer.h"
#include "view_models/sensor_pose.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/ecs/registry.h"
#include "kv/scene/project_document.h"

namespace kv::editor {

struct StepReadout {
  bool valid = false;
  std::uint16_t step_number = 0;  // the profile's first step plus the index
  float angle_deg = 0.0F;
  std::int32_t echo_count = 0;               // 0..3
  std::array<std::uint16_t, 3> distances{};  // mm, first echo first
  std::array<std::uint16_t, 3> intensities{};
  double refreshed_at = -1.0;         // seconds of the GUI clock
  std::optional<std::uint64_t> step;  // the step index described
};

struct CanvasRect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};

// False for the unclustered id 0, else whether the id is in the set.
bool cluster_set_contains(const std::unordered_set<std::uint16_t>& set, std::uint16_t id);

class ViewportViewModel {
 public:
  struct Sources {
    std::function<const kv::devices::ScanFrame*()> current_frame;
    std::function<const kv::devices::DeviceProfile*()> profile;
    std::function<kv::scene::GridSettings*()> document_grid;  // null without an open document
    std::function<const kv::ecs::Registry*()> registry;
    std::function<double()> gui_time;  // seconds
  };

  explicit ViewportViewModel(Sources sources);

  CanvasRect canvas_rect;
  CanvasCamera camera;
  std::optional<std::uint64_t> hovered_step;
  std::optional<std::uint64_t> selected_step;
  kv::core::Vec2 hover_world;
  std::function<bool()> is_live;  // empty means live
  CanvasFrameBuffer frames;
  std::uint64_t last_frame = 0;

  bool legend_visible = false;
  kv::scene::ScanColorScheme scheme = kv::scene::ScanColorScheme::echo_number;
  kv::scene::ScanColorTheme theme = kv::scene::ScanColorTheme::red_lava;
  float range_min = 0.0F;
  float range_max = 1.0F;
  float filter_min_t = 0.0F;
  float filter_max_t = 1.0F;

  bool cluster_legend_visible = false;
  std::uint32_t cluster_count = 0;
  std::uint32_t noise_count = 0;
  bool show_noise = true;

  // Presses of the canvas section's "Reset scale": the session colour range restarts.
  std::uint64_t scan_color_range_resets = 0;

  bool pointer_over_canvas = false;
  std::unordered_set<std::uint16_t> hidden_clusters;
  std::function<void(float, float)> filter_hook;
  StepReadout readout;

  bool live() const { return !is_live || is_live(); }

  // Stores the window (min within 0..1, max within min..1) and hands it to the hook, or without
  // one writes it into the open document's grid settings. A value that is not finite changes
  // nothing.
  void set_scan_color_filter(float min_t, float max_t);
  // Refreshes the readout of the picked step, at most five times a second for the same step.
  void update_step_readout();
  std::optional<SensorPose2D> primary_sensor_transform() const;

  // Canvas overlays: what the sources give now, null where a source is missing. The shown frame
  // is the frozen one at the playhead while paused, else (or when that slot is empty) the
  // stream's current one.
  const kv::devices::ScanFrame* shown_frame() const;
  const kv::devices::DeviceProfile* device_profile() const;
  const kv::scene::GridSettings* grid_settings() const;
  const kv::ecs::Registry* scene_registry() const;

 private:
  Sources sources_;
};

}  // namespace kv::editor
