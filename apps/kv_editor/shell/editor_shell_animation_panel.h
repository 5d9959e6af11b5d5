#pragma once
// The shell's side of the animation panel: keying the selection from the shortcuts, and keeping
// the dope sheet's keys away from the canvas while the dope sheet has the keyboard.
//
// UI thread only.

#include <SDL.h>

#include <cstdint>
#include <string>

#include "kv/ecs/registry.h"
#include "services/selection_service.h"
#include "services/toast_bus.h"
#include "settings/panel_layout.h"
#include "view_models/animation_panel_view_model.h"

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

// True for a key event the dope sheet acts on while it has the keyboard: the canvas must not
// get it too (Delete would also delete the selected obstacles).
bool dope_sheet_keeps_event(const SDL_Event& event);

}  // namespace kv::editor
