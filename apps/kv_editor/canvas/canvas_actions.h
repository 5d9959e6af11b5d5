#pragma once
// The canvas's right-click menu and the edits it offers: copy and paste through an editor-only
// clipboard, duplicate, delete, reset transform, insert keyframe and deselect. Every scene change
// is one undoable command; keys go through the animation panel's view model.
//
// Outside the simulation workspace only detection areas are copied, pasted, duplicated and
// deleted, and no keyframe entry is offered. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kv/core/vec2.h>

#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_snapshot.h"
#include "kv/scene/scene_commands.h"
#include "services/pipeline_service.h"
#include "services/selection_service.h"
#include "services/toast_bus.h"
#include "settings/panel_layout.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/properties_view_model.h"  // make_reset_transform_command

namespace kv::editor {

// The notice a successful keying shows: "Keyframe @ frame " or "Keyframe + visibility @ frame "
// and the playhead rounded to the nearest frame (halves away from zero).
std::string keyframe_inserted_notice(float playhead, bool with_state);

// Keys the selected entities at the playhead ("Insert keyframe", "Insert keyframe + state"),
// expands a collapsed panel and gives a squeezed timeline split its default share again; with
// nothing selected, warns instead. Nothing without a view model.
void insert_keyframe_for_selection(AnimationPanelViewModel* vm, const ISelectionService* selection,
                                   IToastBus* toasts, LayoutNode* layout, ecs::Registry& registry,
                                   bool with_state);

class CanvasActions {
 public:
  // Called after a reset with the entity and the id of each property it changed.
  using PropertyHook = std::function<void(kv::ecs::Entity, std::uint32_t property_id)>;
  // The layout's root as it stands now (the layout may be rebuilt); may return null.
  using LayoutSource = std::function<LayoutNode*()>;

  static constexpr const char* kMenuId = "##canvas_context_menu";
  static constexpr const char* kAnimationSplitId = "##split_animation";

  // Every pointer may be null; the entries that need it are then unavailable.
  CanvasActions(kv::ecs::Registry& registry, kv::scene::CommandHistory& history,
                IPipelineService* pipeline, ISelectionService* selection, IToastBus* toasts,
                AnimationPanelViewModel* animation, LayoutSource layout);
  CanvasActions(const CanvasActions&) = delete;
  CanvasActions& operator=(const CanvasActions&) = delete;

  void set_property_hook(PropertyHook hook) { property_hook_ = std::move(hook); }

  // The menu opens at the window position on the next draw; a paste from it lands at `world`.
  void request_menu(float screen_x, float screen_y, kv::core::Vec2 world);
  void clear_clipboard() { clipboard_.clear(); }
  // Once per frame inside the GUI frame.
  void draw_context_menu();

  void copy();
  void paste(kv::core::Vec2 point);
  void duplicate();
  void delete_selected();
  void reset_transform();
  void insert_keyframe(bool with_state);
  // Removes the Selected tag from every entity; no command.
  void deselect_all();

  // Outside the simulation workspace.
  bool live() const;
  bool can_copy() const { return !editable_selection_().empty(); }
  bool can_paste() const;
  // Some selected entity with a transform is off the origin or rotated.
  bool can_reset() const;
  const std::vector<kv::scene::EntitySnapshot>& clipboard() const { return clipboard_; }
  bool menu_requested() const { return menu_requested_; }
  bool paste_point_valid() const { return paste_point_valid_; }

 private:
  std::vector<kv::ecs::Entity> editable_selection_() const;
  bool entry_allowed_(const kv::scene::EntitySnapshot& entry, bool live) const;
  void draw_menu_entries_(bool live, bool can_copy, bool can_paste, bool has_selection);

  kv::ecs::Registry& registry_;
  kv::scene::CommandHistory& history_;
  IPipelineService* pipeline_;
  ISelectionService* selection_;
  IToastBus* toasts_;
  AnimationPanelViewModel* animation_;
  LayoutSource layout_;
  std::vector<kv::scene::EntitySnapshot> clipboard_;
  float menu_screen_x_ = 0.0F;
  float menu_screen_y_ = 0.0F;
  kv::core::Vec2 menu_world_pos_;
  bool menu_requested_ = false;
  kv::core::Vec2 paste_point_;
  bool paste_point_valid_ = false;
  PropertyHook property_hook_;
};

}  // namespace kv::editor
