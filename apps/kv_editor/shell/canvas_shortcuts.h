#pragma once
// The shortcut table the canvas input consults before the active tool: an ordered list of
// actions with key chords, matched first-runnable-wins. The full action set replaces these
// entries wholesale (the list is emptied first).

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::editor {

struct KeyChord {
  SDL_Keycode key = 0;
  std::uint8_t mods = 0;  // Ctrl 1, Shift 2, Alt 4
};

struct EditorAction {
  std::string id;
  KeyChord shortcut;
  bool allow_repeat = false;
  std::function<void()> run;
  std::function<bool()> enabled;  // empty: always
};

// Ctrl 1, Shift 2, Alt 4 of a keyboard modifier state.
std::uint8_t chord_mods(std::uint16_t mod_state);

class ActionRegistry {
 public:
  void add(EditorAction action) { actions_.push_back(std::move(action)); }
  void clear() { actions_.clear(); }
  const std::vector<EditorAction>& actions() const { return actions_; }
  // Runs the first matching runnable action; false when none ran.
  bool dispatch(SDL_Keycode key, bool repeat, std::uint16_t mod_state) const;

 private:
  std::vector<EditorAction> actions_;
};

}  // namespace kv::editor
