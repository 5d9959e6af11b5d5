/*
 * Turns menu choices and direct calls into edits of the selected entities. request_menu stores a
 * position, the next draw_context_menu opens the popup there, and the chosen entry calls the
 * matching edit method. Copy fills the clipboard with snapshots, so a later paste does not need
 * the source entities to exist; paste, duplicate and delete each gather their commands into one
 * composite and hand it to the history as a single step. editable_selection_ and entry_allowed_
 * hold the mode's rule for what those edits may touch, while reset and deselect go by the Selected
 * tag alone.
 */
#include "canvas/canvas_actions.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "canvas/scene_entity_drawing.h"
#include "kv/animation/animation_model.h"
#include "kv/scene/detection_zone.h"
#include "kv/scene/scene_provider.h"
#include "kv/scene/snapshot_capture.h"

namespace kv::editor {

namespace {

namespace sc = kv::scene;
using kv::core::Vec2;
using kv::ecs::Entity;

// All bits set; it replaces the source's id in a copied snapshot so the copy no longer refers to
// the entity it was taken from.
constexpr Entity kNewEntity = ~Entity{0};
// These ids tell the property hook which transform value a reset changed. They are hashes of the
// property names, so the spelling must match the names the listener hashes.
constexpr std::uint32_t kPositionXId = kv::animation::fnv1a_32("position_x");
constexpr std::uint32_t kPositionYId = kv::animation::fnv1a_32("position_y");
constexpr std::uint32_t kRotationId = kv::animation::fnv1a_32("rotation");

// A snapshot without a detection area counts as placed in the world frame.
bool snapshot_in_sensor_frame(const sc::EntitySnapshot& snapshot) {
  const auto* area = snapshot.get<sc::DetectionArea>();
  return area != nullptr && area->frame == sc::DetectionFrame::sensor;
}

sc::SensorPose pose_of(const SensorPose2D& pose) { return {pose.x, pose.y, pose.rotation}; }

// A fresh copy of the snapshot for a new entity: selected, never hovered.
sc::EntitySnapshot new_entity_copy(const sc::EntitySnapshot& source) {
  sc::EntitySnapshot copy = source;
  copy.entity = kNewEntity;
  copy.erase<sc::Hovered>();
  copy.set(sc::Selected{});
  return copy;
}

// Keeps an empty composite out of the history, where it would be an undo step that changes
// nothing.
void run_if_not_empty(std::unique_ptr<sc::CompositeCommand> command, sc::CommandHistory& history,
                      ecs::Registry& registry) {
  if (command->children.empty()) return;
  history.execute(std::move(command), registry);
}

}  // namespace

std::string keyframe_inserted_notice(float playhead, bool with_state) {
  const float rounded = std::round(playhead);
  long long frame = 0;
  if (std::isfinite(rounded)) {
    // The limit stays below the largest long long (about 9.22e18), because casting a float outside
    // that range is undefined. A NaN or infinite playhead skips the cast and is shown as frame 0.
    constexpr float kLimit = 9.0e18F;
    frame = static_cast<long long>(std::clamp(rounded, -kLimit, kLimit));
  }
  return std::string(with_state ? "Keyframe + visibility @ frame " : "Keyframe @ frame ") +
         std::to_string(frame);
}

void insert_keyframe_for_selection(AnimationPanelViewModel* vm, const ISelectionService* selection,
                                   IToastBus* toasts, LayoutNode* layout, ecs::Registry& registry,
                                   bool with_state) {
  if (vm == nullptr) return;
  if (selection == nullptr || !selection->has_selection()) {
    if (toasts != nullptr)
      toasts->push("Keyframe: select an entity first", ToastLevel::warning, 5000);
    return;
  }
  const float frame = vm->playhead().current_frame();
  const char* label = with_state ? "Insert keyframe + state" : "Insert keyframe";
  // When no key was inserted, the panel stays as it is and no success notice appears.
  if (!vm->insert_keys_for_selection(label, registry, frame, with_state)) return;
  if (vm->collapsed) vm->set_collapsed(false);
  if (LayoutSplit* split = find_layout_split(layout, CanvasActions::kAnimationSplitId)) {
    // Only a split that has an explicit size is touched. With a min_size of 100, a size of 110 is
    // under 116 and becomes 0, while 120 is kept.
    if (split->size > 0.0F && split->size < split->min_size + 16.0F) split->size = 0.0F;
  }
  if (toasts != nullptr)
    toasts->push(keyframe_inserted_notice(frame, with_state), ToastLevel::information, 5000);
}

CanvasActions::CanvasActions(ecs::Registry& registry, sc::CommandHistory& history,
                             IPipelineService* pipeline, ISelectionService* selection,
                             IToastBus* toasts, AnimationPanelViewModel* animation,
                             LayoutSource layout)
    : registry_(registry),
      history_(history),
      pipeline_(pipeline),
      selection_(selection),
      toasts_(toasts),
      animation_(animation),
      layout_(std::move(layout)) {}

void CanvasActions::request_menu(float screen_x, float screen_y, Vec2 world) {
  menu_screen_x_ = screen_x;
  menu_screen_y_ = screen_y;
  menu_world_pos_ = world;
  menu_requested_ = true;
}

bool CanvasActions::live() const {
  // Without a pipeline this is false, so the full set of edits is on offer.
  return pipeline_ != nullptr && pipeline_->mode() != kv::runtime::ModeId::Simulation;
}

// Returns a copy of the ids rather than the pool itself, so callers can remove Selected tags while
// they walk the result. A lidar sensor is left out in every mode, which keeps it from being
// copied, duplicated or deleted here.
std::vector<Entity> CanvasActions::editable_selection_() const {
  std::vector<Entity> out;
  const auto* pool = registry_.find_pool<sc::Selected>();
  if (pool == nullptr) return out;
  const bool only_areas = live();
  for (const Entity e : pool->entities()) {
    if (registry_.has<sc::LidarSensor>(e)) continue;
    if (only_areas && !registry_.has<sc::DetectionArea>(e)) continue;
    out.push_back(e);
  }
  return out;
}

// Clipboard entries are checked again at paste time because the mode may have changed since the
// copy: an obstacle copied in the simulation workspace stays in the clipboard but is passed over
// while live.
bool CanvasActions::entry_allowed_(const sc::EntitySnapshot& entry, bool live) const {
  return !live || entry.has<sc::DetectionArea>();
}

bool CanvasActions::can_paste() const {
  const bool is_live = live();
  return std::any_of(clipboard_.begin(), clipboard_.end(),
                     [&](const sc::EntitySnapshot& e) { return entry_allowed_(e, is_live); });
}

// Looks at position and rotation only, so an entity at the origin with a scale of 2 gives false.
// It does not go through editable_selection_, so a selected sensor counts too, in either mode.
bool CanvasActions::can_reset() const {
  const auto* pool = registry_.find_pool<sc::Transform2D>();
  if (pool == nullptr) return false;
  for (const Entity e : pool->entities()) {
    if (!registry_.has<sc::Selected>(e)) continue;
    const auto& t = registry_.get<sc::Transform2D>(e);
    if (t.x != 0.0F || t.y != 0.0F || t.rotation != 0.0F) return true;
  }
  return false;
}

void CanvasActions::deselect_all() { registry_.clear<sc::Selected>(); }

// The old content goes first, so copying with nothing editable selected leaves the clipboard
// empty.
void CanvasActions::copy() {
  clipboard_.clear();
  for (const Entity e : editable_selection_()) {
    clipboard_.push_back(sc::capture_snapshot(registry_, e));
  }
}

// Moves the group as a whole: the mean of the entries' world positions lands on the point and each
// entry keeps its offset from that mean. Entries at (0, 0) and (2, 0) have their centre at (1, 0),
// so a paste at (5, 5) puts them at (4, 5) and (6, 5).
void CanvasActions::paste(Vec2 point) {
  if (clipboard_.empty()) return;
  const bool is_live = live();
  // Offsets are kept in the world: an area that lives in the sensor's frame is placed by where
  // it shows, then written back in that frame.
  const sc::SensorPose sensor =
      pose_of(find_primary_sensor_pose(registry_).value_or(SensorPose2D{}));
  const auto world_of = [&](const sc::EntitySnapshot& entry) {
    return sc::resolve_transform(*entry.get<sc::Transform2D>(), snapshot_in_sensor_frame(entry),
                                 sensor);
  };
  double sum_x = 0.0;
  double sum_y = 0.0;
  std::size_t placed = 0;
  for (const auto& entry : clipboard_) {
    // Only entries that will be pasted and have a position may pull on the centre; otherwise the
    // visible group would land beside the point.
    if (!entry_allowed_(entry, is_live) || !entry.has<sc::Transform2D>()) continue;
    const sc::Transform2D world = world_of(entry);
    sum_x += world.x;
    sum_y += world.y;
    ++placed;
  }
  Vec2 centre;
  if (placed > 0) {
    centre = {static_cast<float>(sum_x / static_cast<double>(placed)),
              static_cast<float>(sum_y / static_cast<double>(placed))};
  }

  // The copies carry the Selected tag themselves, so clearing it first leaves just the pasted
  // entities selected.
  deselect_all();
  auto composite = std::make_unique<sc::CompositeCommand>("Paste");
  // The copies reach the registry only when the composite runs, after the loop, so one name source
  // serves the whole batch.
  sc::FreshEntityNames names(registry_);
  // The negated angle undoes the sensor's rotation. With the sensor at (1, 0) turned by 90
  // degrees, a target of (1, 2) gives dx = 0 and dy = 2, and the stored local position becomes (2,
  // 0).
  const float cos_back = std::cos(-sensor.angle);
  const float sin_back = std::sin(-sensor.angle);
  for (const auto& entry : clipboard_) {
    if (!entry_allowed_(entry, is_live)) continue;
    sc::EntitySnapshot copy = new_entity_copy(entry);
    if (const auto* own = entry.get<sc::Transform2D>()) {
      const sc::Transform2D world = world_of(entry);
      const Vec2 target{point.x + (world.x - centre.x), point.y + (world.y - centre.y)};
      // Starts from the entry's own transform, not the resolved one, so that rotation and scale
      // stay in the frame the entry is stored in.
      sc::Transform2D moved = *own;
      if (snapshot_in_sensor_frame(entry)) {
        const float dx = target.x - sensor.x;
        const float dy = target.y - sensor.y;
        moved.x = cos_back * dx - sin_back * dy;
        moved.y = sin_back * dx + cos_back * dy;
      } else {
        moved.x = target.x;
        moved.y = target.y;
      }
      copy.set(moved);
    }
    if (const auto* name = entry.get<sc::EntityName>()) {
      copy.set(sc::EntityName{names.take(name->name)});
    }
    composite->add(std::make_unique<sc::AddEntityCommand>(std::move(copy), "Add obstacle"));
  }
  run_if_not_empty(std::move(composite), history_, registry_);
}

// Captures every source before changing any tag, then adds shifted copies that take over the
// selection. The clipboard is not involved, so its content survives.
void CanvasActions::duplicate() {
  const std::vector<Entity> sources = editable_selection_();
  std::vector<sc::EntitySnapshot> snapshots;
  snapshots.reserve(sources.size());
  for (const Entity e : sources) snapshots.push_back(sc::capture_snapshot(registry_, e));
  // Only the duplicated entities lose the tag; a selected sensor, or an entity the current mode
  // leaves out, stays selected.
  for (const Entity e : sources) registry_.remove<sc::Selected>(e);
  auto composite = std::make_unique<sc::CompositeCommand>("Duplicate selection");
  sc::FreshEntityNames names(registry_);
  for (const auto& snapshot : snapshots) {
    sc::EntitySnapshot copy = new_entity_copy(snapshot);
    if (const auto* t = snapshot.get<sc::Transform2D>()) {
      sc::Transform2D moved = *t;
      // The shift makes the copy visible beside its source: (1, 2) becomes (1.5, 2.5). It is added
      // to the stored values, so an area in the sensor's frame moves along the sensor's axes.
      moved.x += 0.5F;
      moved.y += 0.5F;
      copy.set(moved);
    }
    if (const auto* name = snapshot.get<sc::EntityName>()) {
      copy.set(sc::EntityName{names.take(name->name + " (copy)")});
    }
    composite->add(std::make_unique<sc::AddEntityCommand>(std::move(copy), "Add obstacle"));
  }
  run_if_not_empty(std::move(composite), history_, registry_);
}

void CanvasActions::delete_selected() {
  auto composite = std::make_unique<sc::CompositeCommand>("Delete selection");
  // Each entity is captured while it still exists, since the commands run only after the loop.
  for (const Entity e : editable_selection_()) {
    composite->add(std::make_unique<sc::RemoveEntityCommand>(sc::capture_snapshot(registry_, e),
                                                             "Remove obstacle"));
  }
  run_if_not_empty(std::move(composite), history_, registry_);
}

void CanvasActions::reset_transform() {
  struct Changed {
    Entity entity;
    bool x;
    bool y;
    bool rotation;
  };
  std::vector<Changed> changed;
  auto composite = std::make_unique<sc::CompositeCommand>("Reset transform");
  if (const auto* pool = registry_.find_pool<sc::Transform2D>()) {
    for (const Entity e : pool->entities()) {
      if (!registry_.has<sc::Selected>(e)) continue;
      const sc::Transform2D& t = registry_.get<sc::Transform2D>(e);
      auto command = make_reset_transform_command(e, t);
      if (!command) continue;
      // The flags have to be taken before the composite runs, because t refers to the live
      // component and reads as reset afterwards. A transform at x = 3, y = 0 without rotation sets
      // just the x flag, so the hook is called once for it.
      changed.push_back({e, t.x != 0.0F, t.y != 0.0F, t.rotation != 0.0F});
      composite->add(std::move(command));
    }
  }
  if (composite->children.empty()) return;
  history_.execute(std::move(composite), registry_);
  // The hook runs after the command, so a listener that reads the registry finds the new values.
  if (!property_hook_) return;
  for (const Changed& c : changed) {
    if (c.x) property_hook_(c.entity, kPositionXId);
    if (c.y) property_hook_(c.entity, kPositionYId);
    if (c.rotation) property_hook_(c.entity, kRotationId);
  }
}

void CanvasActions::insert_keyframe(bool with_state) {
  // The layout is asked for on each call because it may have been rebuilt. An empty source is
  // tested first, as calling an empty std::function throws.
  insert_keyframe_for_selection(animation_, selection_, toasts_, layout_ ? layout_() : nullptr,
                                registry_, with_state);
}

void CanvasActions::draw_context_menu() {
  // These values are taken once per frame, so the decision to open the popup and the entries drawn
  // in it rest on the same state.
  const bool is_live = live();
  const bool has_selection = selection_ != nullptr && selection_->has_selection();
  const bool copyable = can_copy();
  const bool pasteable = can_paste();
  if (menu_requested_) {
    // Matches the conditions in draw_menu_entries_, so a popup that would have no entries is never
    // opened. A refused request is dropped all the same, not kept for a later frame.
    if (!is_live || copyable || pasteable || has_selection) {
      ImGui::SetNextWindowPos(ImVec2(menu_screen_x_, menu_screen_y_), ImGuiCond_Always,
                              ImVec2(0.0F, 0.0F));
      ImGui::OpenPopup(kMenuId);
      // The paste point is a separate copy that belongs to the open popup; it stays valid until a
      // frame in which the popup is not shown.
      paste_point_ = menu_world_pos_;
      paste_point_valid_ = true;
    }
    menu_requested_ = false;
  }
  // EndPopup may be called only when BeginPopup returned true, hence the early return.
  if (!ImGui::BeginPopup(kMenuId)) {
    paste_point_valid_ = false;
    return;
  }
  draw_menu_entries_(is_live, copyable, pasteable, has_selection);
  ImGui::EndPopup();
}

void CanvasActions::draw_menu_entries_(bool is_live, bool copyable, bool pasteable,
                                       bool has_selection) {
  // While live with nothing to copy or paste, the whole edit group is hidden instead of greyed
  // out, and the separator before the selection group goes with it.
  const bool first_group = !is_live || copyable || pasteable;
  if (first_group) {
    if (ImGui::MenuItem("Copy", "Ctrl+C", false, copyable)) copy();
    if (ImGui::MenuItem("Paste", "Ctrl+V", false, pasteable) && paste_point_valid_) {
      paste(paste_point_);
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Duplicate", "Ctrl+D", false, copyable)) duplicate();
    if (ImGui::MenuItem("Delete", "Del", false, copyable)) delete_selected();
    if (!is_live) {
      ImGui::Separator();
      if (ImGui::MenuItem("Insert keyframe", "I", false, has_selection && animation_ != nullptr)) {
        // Holding Shift while choosing the entry also keys the state.
        insert_keyframe(ImGui::GetIO().KeyShift);
      }
    }
  }
  if (has_selection) {
    if (first_group) ImGui::Separator();
    if (ImGui::MenuItem("Reset transform", nullptr, false, can_reset())) reset_transform();
    ImGui::Separator();
    if (ImGui::MenuItem("Deselect", "Esc", false, true)) deselect_all();
  }
}

}  // namespace kv::editor
