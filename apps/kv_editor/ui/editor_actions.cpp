/*
 * Keeps actions in a flat vector and finds them by linear scan: by id to register, find or run
 * one, by chord to serve a key press. chord_mods_from_keymod yields the modifier bits that
 * dispatch compares, and shortcut_label turns the same kind of chord into text with the help of
 * key_name.
 */
#include "ui/editor_actions.h"

#include <SDL.h>

#include <array>
#include <utility>

namespace kv::editor {

void ActionRegistry::register_action(EditorAction action) {
  for (auto& existing : actions_) {
    if (existing.id == action.id) {
      // Replacing in place keeps the action's position and so its priority in dispatch.
      existing = std::move(action);
      return;
    }
  }
  // Growing the vector may move the stored actions, so a pointer from find must not be kept across
  // a registration.
  actions_.push_back(std::move(action));
}

bool run_action(const std::vector<EditorAction>& actions, std::string_view id) {
  for (const EditorAction& action : actions) {
    if (action.id != id) continue;
    // The first id match ends the search: if it is disabled or has no run, later entries are not
    // tried, unlike in dispatch.
    if (!action.run || (action.enabled && !action.enabled())) return false;
    action.run();
    return true;
  }
  return false;
}

const EditorAction* ActionRegistry::find(std::string_view id) const {
  for (const auto& action : actions_) {
    if (action.id == id) return &action;
  }
  return nullptr;
}

bool ActionRegistry::dispatch(std::uint32_t key, std::uint8_t mods, bool repeat) const {
  // Key 0 marks an action without a shortcut; without this test it would match such actions as if
  // they were bound.
  if (key == 0) return false;
  // Callbacks may register actions; walk by index so a reallocation cannot bite.
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const auto& action = actions_[i];
    // The modifiers must be equal, not merely contained: Ctrl+Shift+S (mods 3) does not run an
    // action bound to Ctrl+S (mods 1).
    if (action.shortcut.key != key || action.shortcut.mods != mods) continue;
    if (repeat && !action.allow_repeat) continue;
    if (!action.run) continue;
    if (action.enabled && !action.enabled()) continue;
    // The copy keeps the callable alive while it runs, since the callback may register an action
    // and so replace or move the one it came from.
    const auto run = action.run;
    run();
    return true;
  }
  return false;
}

std::uint8_t chord_mods_from_keymod(std::uint16_t keymod) {
  std::uint8_t mods = 0;
  if ((keymod & KMOD_CTRL) != 0) mods |= kModCtrl;
  if ((keymod & KMOD_SHIFT) != 0) mods |= kModShift;
  if ((keymod & KMOD_ALT) != 0) mods |= kModAlt;
  return mods;
}

const char* key_name(std::uint32_t key) {
  static constexpr std::array<const char*, 12> kFunctionKeys = {
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  static constexpr std::array<const char*, 9> kKeypadDigits = {"Numpad 1", "Numpad 2", "Numpad 3",
                                                               "Numpad 4", "Numpad 5", "Numpad 6",
                                                               "Numpad 7", "Numpad 8", "Numpad 9"};
  if (key >= kKeyF1 && key < kKeyF1 + kFunctionKeys.size()) return kFunctionKeys[key - kKeyF1];
  // The keypad digits run from 1 to 9 in code order: 0x40000059 gives index 0, "Numpad 1", and
  // 0x40000061 gives index 8, "Numpad 9". Zero comes after nine, so the switch handles it.
  if (key >= 0x40000059U && key <= 0x40000061U) return kKeypadDigits[key - 0x40000059U];
  switch (key) {
    case 8:
      return "Backspace";
    case 9:
      return "Tab";
    case 13:
      return "Enter";
    case 27:
      return "Esc";
    case 32:
      return "Space";
    case 43:
      return "+";
    case 44:
      return ",";
    case 45:
      return "-";
    case 46:
      return ".";
    case 61:
      return "=";
    case 96:
      return "`";
    case 127:
      return "Delete";
    case 0x40000049U:
      return "Insert";
    case kKeyHome:
      return "Home";
    case 0x4000004BU:
      return "PgUp";
    case 0x4000004DU:
      return "End";
    case 0x4000004EU:
      return "PgDn";
    case 0x4000004FU:
      return "Right";
    case 0x40000050U:
      return "Left";
    case 0x40000051U:
      return "Down";
    case 0x40000052U:
      return "Up";
    case 0x40000056U:
      return "Numpad -";
    case 0x40000057U:
      return "Numpad +";
    case 0x40000062U:
      return "Numpad 0";
    case 0x40000063U:
      return "Numpad .";
    default:
      // Null sends shortcut_label on to its letter and digit cases, then to the numeric form.
      return nullptr;
  }
}

std::string shortcut_label(const KeyChord& chord) {
  if (chord.key == 0) return {};
  std::string text;
  if ((chord.mods & kModCtrl) != 0) text += "Ctrl+";
  if ((chord.mods & kModShift) != 0) text += "Shift+";
  if ((chord.mods & kModAlt) != 0) text += "Alt+";
  if (const char* name = key_name(chord.key)) {
    text += name;
  } else if (chord.key >= 'a' && chord.key <= 'z') {
    // Letter keys arrive in lower case: 's' (115) becomes 115 - 97 + 65 = 83, 'S'.
    text += static_cast<char>(chord.key - 'a' + 'A');
  } else if (chord.key >= '0' && chord.key <= '9') {
    text += static_cast<char>(chord.key);
  } else {
    text += "<key " + std::to_string(chord.key) + ">";
  }
  return text;
}

}  // namespace kv::editor
