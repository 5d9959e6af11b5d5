#pragma once
// The GUI's key identifiers. Dear ImGui 1.86 names only 22 keys of its own and reads key state
// from io.KeysDown[512] at indices the back end chooses, so the editor defines the whole key set
// here and uses these values as those indices; io.KeyMap points ImGui's 22 named keys into it.

#include <cstdint>

struct ImGuiIO;

namespace kv::editor {

enum class GuiKey : int {
  None = 0,
  Tab,
  LeftArrow,
  RightArrow,
  UpArrow,
  DownArrow,
  PageUp,
  PageDown,
  Home,
  End,
  Insert,
  Delete,
  Backspace,
  Space,
  Enter,
  Escape,
  LeftCtrl,
  LeftShift,
  LeftAlt,
  LeftSuper,
  RightCtrl,
  RightShift,
  RightAlt,
  RightSuper,
  Menu,
  Key0,
  Key1,
  Key2,
  Key3,
  Key4,
  Key5,
  Key6,
  Key7,
  Key8,
  Key9,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Apostrophe,
  Comma,
  Minus,
  Period,
  Slash,
  Semicolon,
  Equal,
  LeftBracket,
  Backslash,
  RightBracket,
  GraveAccent,
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  Pause,
  KeypadDecimal,
  KeypadDivide,
  KeypadMultiply,
  KeypadSubtract,
  KeypadAdd,
  KeypadEnter,
  KeypadEqual,
  Count
};

// The index of a key in io.KeysDown.
constexpr int gui_key_index(GuiKey key) { return static_cast<int>(key); }

// The GUI key for a window-layer (SDL2) key code; codes without one (keypad digits, F13 and
// above, anything unknown) give GuiKey::None.
GuiKey imgui_key_from_sdl(std::int32_t sdl_keycode);

// Points ImGui's own named keys (io.KeyMap) at their GuiKey indices.
void install_gui_key_map(ImGuiIO& io);

}  // namespace kv::editor
