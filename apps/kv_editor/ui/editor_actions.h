#pragma once
// The editor's actions: every shortcut and every command-palette entry is one record with an
// id, a category, a label, a key chord and a callback, kept in registration order. The order
// matters twice: the palette lists commands in it and the shortcut dispatch takes the first
// match. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

// Modifier bits of a chord.
inline constexpr std::uint8_t kModCtrl = 1;
inline constexpr std::uint8_t kModShift = 2;
inline constexpr std::uint8_t kModAlt = 4;

// Key codes outside the printable range, as the window layer numbers them.
inline constexpr std::uint32_t kKeyF1 = 0x4000003AU;
inline constexpr std::uint32_t kKeyF11 = 0x40000044U;
inline constexpr std::uint32_t kKeyHome = 0x4000004AU;

struct KeyChord {
  std::uint32_t key = 0;  // 0: no shortcut; letters lower case, F-keys scancode based
  std::uint8_t mods = 0;  // kModCtrl | kModShift | kModAlt

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

struct EditorAction {
  std::string id;
  std::string label;
  std::string category;
  KeyChord shortcut;
  std::function<bool()> enabled;  // empty: always enabled
  std::function<void()> run;      // empty: never runs
  bool allow_repeat = false;      // false: auto-repeat key downs are ignored
  bool in_palette = true;         // false for a second chord of another action
};

class ActionRegistry {
 public:
  // Same id (bytewise): every field replaced where it stands; otherwise appended.
  void register_action(EditorAction action);
  const std::vector<EditorAction>& actions() const { return actions_; }
  const EditorAction* find(std::string_view id) const;
  bool empty() const { return actions_.empty(); }

  // The first action whose chord is exactly (key, mods), that takes repeats when `repeat`,
  // has a run and is enabled, runs; a match that is disabled lets a later one run. False when
  // nothing ran, so the key goes on to the canvas tool.
  bool dispatch(std::uint32_t key, std::uint8_t mods, bool repeat) const;

 private:
  std::vector<EditorAction> actions_;
};

// Runs the first action with the id when it has a run and is enabled; false when none ran. A
// menu item or a button that does what an action does runs it, so the action stays the one
// writer of what it changes.
bool run_action(const std::vector<EditorAction>& actions, std::string_view id);

// The window layer's modifier state as chord bits: either key of a pair counts; the system
// keys and the lock keys take no part.
std::uint8_t chord_mods_from_keymod(std::uint16_t keymod);

// The display name of a key, or null for a key without one.
const char* key_name(std::uint32_t key);
// "Ctrl+Shift+S", "F11", "`", "Ctrl+<key 47>"; empty for key 0.
std::string shortcut_label(const KeyChord& chord);

struct PaletteCommand {
  std::string label;     // "Category: Label"
  std::string shortcut;  // the chord's text; empty for none
  std::function<void()> run;
};

// The command palette's contents; drawn and searched by the frame.
class CommandPalette {
 public:
  void add_command(PaletteCommand command) { commands_.push_back(std::move(command)); }
  const std::vector<PaletteCommand>& commands() const { return commands_; }

  std::string search;
  bool open_request = false;

 private:
  std::vector<PaletteCommand> commands_;
};

}  // namespace kv::editor
