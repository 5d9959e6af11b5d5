#pragma once
// The keys the dope sheet and the curve editor keep from the canvas while they have the
// keyboard: the canvas must not act on them too (Delete would also delete the selected
// entities, F fit the camera, T switch tools). UI thread only.

#include <SDL.h>

namespace kv::editor {

struct CurveViewState;
struct DopeSheetState;

// True for a key event the dope sheet drawn with `sheet` acts on while it has the keyboard.
bool dope_sheet_keeps_event(const DopeSheetState& sheet, const SDL_Event& event);

// True for a key event the curve editor drawn with `view` acts on while it has the keyboard.
bool curve_editor_keeps_event(const CurveViewState& view, const SDL_Event& event);

}  // namespace kv::editor
