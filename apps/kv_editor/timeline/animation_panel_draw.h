#pragma once
// The animation panel: its always-visible header row (action selector, transport, clock and
// range fields, loop, auto-key, collapse) and its body with the dope sheet and curve tabs.
//
// UI thread only, inside the panel's window.

#include <functional>
#include <string>
#include <vector>

#include "view_models/animation_panel_view_model.h"

namespace kv::editor {

void draw_animation_header(AnimationPanelViewModel& vm);

// `draw_curves` draws the "Curves" tab's content; empty leaves the tab blank.
void draw_animation_panel(AnimationPanelViewModel& vm,
                          const std::function<void()>& draw_curves = {});

// The first "Action<n>" (n counting from 1) not among `names`.
std::string next_free_action_name(const std::vector<std::string>& names);

}  // namespace kv::editor
