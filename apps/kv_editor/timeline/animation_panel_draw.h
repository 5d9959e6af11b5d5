#pragma once
// The animation panel: its always-visible header row (action selector, transport, clock and
// range fields, loop, auto-key, collapse) and its body with the dope sheet and curve tabs.
//
// UI thread only, inside the panel's window.

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "timeline/dope_sheet.h"
#include "view_models/animation_panel_view_model.h"

namespace kv::editor {

// The header row's horizontal scroll and the action rename or delete under way.
struct AnimationHeaderState {
  float scroll = 0.0F;
  // The widths the three groups of the row took last frame (action and transport, clock and
  // range, flags): a row too narrow for them all breaks between groups.
  float group_width[3] = {0.0F, 0.0F, 0.0F};
  bool rename_request = false;
  std::string rename_source;
  char rename_buffer[128] = {};
  std::string pending_delete;
};

// The body's drag-scrolling: the window a left drag began in (0: none), where, and whether the
// drag has taken over from the item under it.
struct AnimationBodyDrag {
  ImGuiID window = 0;
  ImVec2 start{0.0F, 0.0F};
  bool taken_over = false;
};

// What the panel's drawing keeps between frames, kept by its owner for the whole run and handed
// to each drawing: the header's, the body's and the dope sheet's state.
struct AnimationPanelContext {
  AnimationHeaderState header;
  AnimationBodyDrag body_drag;
  DopeSheetState dope_sheet;
};

void draw_animation_header(AnimationPanelContext& panel, AnimationPanelViewModel& vm);

// `draw_curves` draws the "Curves" tab's content; empty leaves the tab blank.
void draw_animation_panel(AnimationPanelContext& panel, AnimationPanelViewModel& vm,
                          const std::function<void()>& draw_curves = {});

// The first "Action<n>" (n counting from 1) not among `names`.
std::string next_free_action_name(const std::vector<std::string>& names);

}  // namespace kv::editor
