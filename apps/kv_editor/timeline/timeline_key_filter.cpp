/*
 * Tells whether a timeline panel keeps an SDL event from the canvas: it must be a key event, the
 * panel must have the keyboard, and the panel must accept the mapped key.
 */
#include "timeline/timeline_key_filter.h"

#include "platform/gui_keys.h"
#include "timeline/curve_editor.h"
#include "timeline/dope_sheet.h"

namespace kv::editor {

bool dope_sheet_keeps_event(const DopeSheetState& sheet, const SDL_Event& event) {
  // Releases are judged like presses, so both normally go to the same side.
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  if (!dope_sheet_has_keyboard(sheet)) return false;
  const GuiKey key = imgui_key_from_sdl(event.key.keysym.sym);
  if (key == GuiKey::None) return false;
  const auto mod = event.key.keysym.mod;
  // The KMOD masks cover the left and the right key.
  return dope_sheet_takes_key(static_cast<int>(key), (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0);
}

bool curve_editor_keeps_event(const CurveViewState& view, const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  if (!curve_editor_has_keyboard(view)) return false;
  const GuiKey key = imgui_key_from_sdl(event.key.keysym.sym);
  return key != GuiKey::None && curve_editor_takes_key(static_cast<int>(key));
}

}  // namespace kv::editor
