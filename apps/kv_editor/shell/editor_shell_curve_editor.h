#pragma once
// The shell's side of the animation curve editor: its view state from and back to the editor
// preferences, and its keys kept away from the canvas while it has the keyboard.
//
// UI thread only.

#include <SDL.h>

#include "settings/editor_prefs.h"
#include "timeline/curve_editor.h"

namespace kv::editor {

// The manual flags and the ranges as saved. A range that is not in order (its minimum not
// below its maximum) keeps the view's default of 0 to 100 frames or -1 to 1.
void apply_curve_view_prefs(CurveViewState& state, const EditorPrefs& prefs);
void fill_curve_view_prefs(const CurveViewState& state, EditorPrefs& prefs);

// True for a key event the curve editor acts on while it has the keyboard: the canvas must not
// get it too (Delete would also delete the selected entities, F fit the camera, T switch tools).
bool curve_editor_keeps_event(const SDL_Event& event);

}  // namespace kv::editor
