/*
 * Finds the action for a key press by walking the registered actions in order and comparing key
 * and modifiers.
 */
#include "shell/canvas_shortcuts.h"

namespace kv::editor {

std::uint8_t chord_mods(std::uint16_t mod_state) {
  std::uint8_t mods = 0;
  if ((mod_state & KMOD_CTRL) != 0) mods |= 1;
  if ((mod_state & KMOD_SHIFT) != 0) mods |= 2;
  if ((mod_state & KMOD_ALT) != 0) mods |= 4;
  return mods;
}

bool ActionRegistry::dispatch(SDL_Keycode key, bool repeat, std::uint16_t mod_state) const {
  const std::uint8_t mods = chord_mods(mod_state);
  for (const EditorAction& action : actions_) {
    // Modifiers must match exactly: Ctrl+Shift gives 3, which a plain Ctrl chord (1) does not
    // match. Key 0 means no shortcut.
    if (action.shortcut.key == 0 || action.shortcut.key != key || action.shortcut.mods != mods) {
      continue;
    }
    // An action that cannot run is passed over, so a later one with the same chord still can.
    if (repeat && !action.allow_repeat) continue;
    if (!action.run) continue;
    if (action.enabled && !action.enabled()) continue;
    action.run();
    return true;
  }
  return false;
}

}  // namespace kv::editor
