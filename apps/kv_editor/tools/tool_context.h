#pragma once
// What a canvas tool receives with each event and each preview: references into the shell's
// scene, history, camera, settings and guides, the current scan, and the callbacks back into
// the shell. Built anew for every call and valid only during it.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <kv/core/vec2.h>

#include "view_models/canvas_camera.h"
#include "canvas/scene_entity_drawing.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/scan_frame.h"
#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"
#include "kv/scene/project_document.h"
#include "settings/tool_mode.h"

namespace kv::editor {

class ViewportViewModel;

// The canvas ruler guides: world x of each vertical line, world y of each horizontal one.
struct GuideLists {
  std::vector<float> vertical;
  std::vector<float> horizontal;

  friend bool operator==(const GuideLists&, const GuideLists&) = default;
};

// What may be picked and edited: 1 in the simulation workspace, 2 elsewhere; 0 only sensors
// and measurements.
inline constexpr std::int32_t kEditScopeSimulation = 1;
inline constexpr std::int32_t kEditScopeLive = 2;

// How the in-place text editor opens on a note.
enum class TextEditKind : std::uint8_t {
  // A note of the scene: a changed text is an undo step of its own.
  existing,
  // A note the text tool has just put down, outside the history: its first text and the note
  // are one undo step, recorded when the edit ends (finish_text_placement); left empty, the
  // note goes and nothing is recorded.
  placing,
};

struct ToolContext {
  ToolContext(kv::ecs::Registry& r, kv::scene::CommandHistory& h) : registry(r), history(h) {}

  kv::ecs::Registry& registry;
  kv::scene::CommandHistory& history;
  CanvasCamera* camera = nullptr;
  kv::scene::GridSettings* view_settings = nullptr;  // first field `snap`
  float viewport_width = 0.0F;
  float viewport_height = 0.0F;
  float viewport_x = 0.0F;
  float viewport_y = 0.0F;
  // Present when guide snapping applies; only the address is looked at.
  const bool* guide_snap = nullptr;
  GuideLists* guides = nullptr;
  const kv::devices::profile::ProfileLibrary* profiles = nullptr;
  bool pan_mode = false;
  std::int32_t edit_scope = kEditScopeSimulation;
  ViewportViewModel* steps = nullptr;  // hovered_step read, selected_step written
  const kv::devices::DeviceProfile* device_profile = nullptr;
  const kv::devices::ScanFrame* frame = nullptr;
  std::optional<SensorPose2D> sensor_pose;
  std::function<void()> on_scene_changed;
  std::function<void(kv::ecs::Entity)> on_entity_transformed;
  std::function<void(float, float, kv::core::Vec2)> show_readout;
  std::function<void(ToolMode)> set_tool_mode;
  std::function<void(kv::ecs::Entity, TextEditKind)> begin_text_edit;

  // A window pixel position in world metres; `snap` rounds to the minor grid step when the
  // view settings ask for snapping. The camera centre for an empty viewport.
  kv::core::Vec2 screen_to_world(float x, float y, bool snap) const;
  // The camera in use; a default one when the context carries none.
  const CanvasCamera& camera_or_default() const;
  // World metres per pixel; 1 when the viewport has no height.
  float pixel_size() const;
  bool snap_enabled() const { return view_settings != nullptr && view_settings->snap; }

  void scene_changed() const {
    if (on_scene_changed) on_scene_changed();
  }
  void entity_transformed(kv::ecs::Entity e) const {
    if (on_entity_transformed) on_entity_transformed(e);
  }
  void request_tool_mode(ToolMode mode) const {
    if (set_tool_mode) set_tool_mode(mode);
  }
};

// The point moved onto the nearest multiple of 45 degrees around the anchor, at its own
// distance; unchanged within 1e-6 m of the anchor.
kv::core::Vec2 snap_to_45_degrees(kv::core::Vec2 anchor, kv::core::Vec2 point);

// The id of "no entity".
inline constexpr kv::ecs::Entity kToolNoEntity = ~kv::ecs::Entity{0};

// round(v / step) * step with halves away from zero.
float round_to_step(float value, float step);

}  // namespace kv::editor
