/*
 * Translates SDL key codes into the editor's own key numbering and tells Dear ImGui where its
 * named keys sit in that numbering. The two functions share no state and meet only through the
 * GuiKey values: a key event is stored in io.KeysDown at the translated index, and ImGui finds the
 * same slot through io.KeyMap. Both sides must use gui_key_index() values, or ImGui would watch
 * slots that no event sets.
 */
#include "platform/gui_keys.h"

#include <SDL_keycode.h>
#include <imgui.h>

namespace kv::editor {

// Count is one past the last key, so this bound keeps each key's index inside the array when keys
// are added.
static_assert(static_cast<int>(GuiKey::Count) <= 512, "io.KeysDown holds 512 keys");

// Contiguous runs are handled by offset arithmetic and the remaining keys by the switch. The
// arithmetic relies on GuiKey keeping A to Z, Key0 to Key9 and F1 to F12 unbroken and in order;
// inserting a value inside a run would shift the keys after it.
GuiKey imgui_key_from_sdl(std::int32_t sdl_keycode) {
  // Letters and digits are contiguous in both sets.
  if (sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z) {
    // For SDLK_c the offset is 2, and A is 35, so the result is 37, which is C.
    return static_cast<GuiKey>(gui_key_index(GuiKey::A) + (sdl_keycode - SDLK_a));
  }
  if (sdl_keycode >= SDLK_0 && sdl_keycode <= SDLK_9) {
    // Key codes follow character order, so 0 comes first here, unlike SDL scancodes, where it
    // follows 9. SDLK_7 gives 25 + 7 = 32, Key7.
    return static_cast<GuiKey>(gui_key_index(GuiKey::Key0) + (sdl_keycode - SDLK_0));
  }
  // The run stops at F12 because SDL numbers F13 and above in a separate block.
  if (sdl_keycode >= SDLK_F1 && sdl_keycode <= SDLK_F12) {
    return static_cast<GuiKey>(gui_key_index(GuiKey::F1) + (sdl_keycode - SDLK_F1));
  }
  // SDL key codes name the symbol the current layout puts on a key, not its position, so the
  // punctuation cases follow the user's layout.
  switch (sdl_keycode) {
    case SDLK_BACKSPACE:
      return GuiKey::Backspace;
    case SDLK_TAB:
      return GuiKey::Tab;
    case SDLK_RETURN:
      return GuiKey::Enter;
    case SDLK_ESCAPE:
      return GuiKey::Escape;
    case SDLK_SPACE:
      return GuiKey::Space;
    case SDLK_DELETE:
      return GuiKey::Delete;
    case SDLK_QUOTE:
      return GuiKey::Apostrophe;
    case SDLK_COMMA:
      return GuiKey::Comma;
    case SDLK_MINUS:
      return GuiKey::Minus;
    case SDLK_PERIOD:
      return GuiKey::Period;
    case SDLK_SLASH:
      return GuiKey::Slash;
    case SDLK_SEMICOLON:
      return GuiKey::Semicolon;
    case SDLK_EQUALS:
      return GuiKey::Equal;
    case SDLK_LEFTBRACKET:
      return GuiKey::LeftBracket;
    case SDLK_BACKSLASH:
      return GuiKey::Backslash;
    case SDLK_RIGHTBRACKET:
      return GuiKey::RightBracket;
    case SDLK_BACKQUOTE:
      return GuiKey::GraveAccent;
    case SDLK_CAPSLOCK:
      return GuiKey::CapsLock;
    case SDLK_SCROLLLOCK:
      return GuiKey::ScrollLock;
    case SDLK_NUMLOCKCLEAR:
      return GuiKey::NumLock;
    case SDLK_PRINTSCREEN:
      return GuiKey::PrintScreen;
    case SDLK_PAUSE:
      return GuiKey::Pause;
    case SDLK_INSERT:
      return GuiKey::Insert;
    case SDLK_HOME:
      return GuiKey::Home;
    case SDLK_PAGEUP:
      return GuiKey::PageUp;
    case SDLK_END:
      return GuiKey::End;
    case SDLK_PAGEDOWN:
      return GuiKey::PageDown;
    case SDLK_LEFT:
      return GuiKey::LeftArrow;
    case SDLK_RIGHT:
      return GuiKey::RightArrow;
    case SDLK_UP:
      return GuiKey::UpArrow;
    case SDLK_DOWN:
      return GuiKey::DownArrow;
    // Keypad operators and Enter have their own SDL codes and keep their own GuiKey values, so a
    // shortcut can tell them from the main keys.
    case SDLK_KP_DIVIDE:
      return GuiKey::KeypadDivide;
    case SDLK_KP_MULTIPLY:
      return GuiKey::KeypadMultiply;
    case SDLK_KP_MINUS:
      return GuiKey::KeypadSubtract;
    case SDLK_KP_PLUS:
      return GuiKey::KeypadAdd;
    case SDLK_KP_ENTER:
      return GuiKey::KeypadEnter;
    case SDLK_KP_EQUALS:
      return GuiKey::KeypadEqual;
    case SDLK_KP_PERIOD:
      return GuiKey::KeypadDecimal;
    case SDLK_APPLICATION:
      return GuiKey::Menu;
    // Left and right modifiers stay separate; code that wants either Ctrl must test both slots.
    case SDLK_LCTRL:
      return GuiKey::LeftCtrl;
    case SDLK_LSHIFT:
      return GuiKey::LeftShift;
    case SDLK_LALT:
      return GuiKey::LeftAlt;
    case SDLK_LGUI:
      return GuiKey::LeftSuper;
    case SDLK_RCTRL:
      return GuiKey::RightCtrl;
    case SDLK_RSHIFT:
      return GuiKey::RightShift;
    case SDLK_RALT:
      return GuiKey::RightAlt;
    case SDLK_RGUI:
      return GuiKey::RightSuper;
    default:
      // None is 0, which is itself a valid KeysDown index, so callers should test for it before
      // storing key state, or all unknown keys would share slot 0.
      return GuiKey::None;
  }
}

// Run this once the ImGui context exists and before its first frame, since ImGui 1.86 starts with
// its named keys unmapped. An entry left out makes that key dead for ImGui's own widgets, even
// while KeysDown is filled correctly.
void install_gui_key_map(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = gui_key_index(GuiKey::Tab);
  io.KeyMap[ImGuiKey_LeftArrow] = gui_key_index(GuiKey::LeftArrow);
  io.KeyMap[ImGuiKey_RightArrow] = gui_key_index(GuiKey::RightArrow);
  io.KeyMap[ImGuiKey_UpArrow] = gui_key_index(GuiKey::UpArrow);
  io.KeyMap[ImGuiKey_DownArrow] = gui_key_index(GuiKey::DownArrow);
  io.KeyMap[ImGuiKey_PageUp] = gui_key_index(GuiKey::PageUp);
  io.KeyMap[ImGuiKey_PageDown] = gui_key_index(GuiKey::PageDown);
  io.KeyMap[ImGuiKey_Home] = gui_key_index(GuiKey::Home);
  io.KeyMap[ImGuiKey_End] = gui_key_index(GuiKey::End);
  io.KeyMap[ImGuiKey_Insert] = gui_key_index(GuiKey::Insert);
  io.KeyMap[ImGuiKey_Delete] = gui_key_index(GuiKey::Delete);
  io.KeyMap[ImGuiKey_Backspace] = gui_key_index(GuiKey::Backspace);
  io.KeyMap[ImGuiKey_Space] = gui_key_index(GuiKey::Space);
  io.KeyMap[ImGuiKey_Enter] = gui_key_index(GuiKey::Enter);
  io.KeyMap[ImGuiKey_Escape] = gui_key_index(GuiKey::Escape);
  io.KeyMap[ImGuiKey_KeyPadEnter] = gui_key_index(GuiKey::KeypadEnter);
  // ImGui names just these six letters, for its text fields' select all, copy, paste, cut, redo
  // and undo.
  io.KeyMap[ImGuiKey_A] = gui_key_index(GuiKey::A);
  io.KeyMap[ImGuiKey_C] = gui_key_index(GuiKey::C);
  io.KeyMap[ImGuiKey_V] = gui_key_index(GuiKey::V);
  io.KeyMap[ImGuiKey_X] = gui_key_index(GuiKey::X);
  io.KeyMap[ImGuiKey_Y] = gui_key_index(GuiKey::Y);
  io.KeyMap[ImGuiKey_Z] = gui_key_index(GuiKey::Z);
}

}  // namespace kv::editor
