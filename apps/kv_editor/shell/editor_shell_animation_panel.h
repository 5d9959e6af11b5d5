#pragma once
// The shell's side of the animation panel: keeping the dope sheet's keys away from the canvas
// while the dope sheet has the keyboard (keying the selection lives with the canvas actions).
//
// UI thread only.

#include <SDL.h>

#include <cstdint>
#include <string>

#include "canvas/canvas_actions.h"

namespace kv::editor {

// True for a key event the dope sheet acts on while it has the keyboard: the canvas must not
// get it too (Delete would also delete the selected obstacles).
bool dope_sheet_keeps_event(const SDL_Event& event);

}  // namespace kv::editor
