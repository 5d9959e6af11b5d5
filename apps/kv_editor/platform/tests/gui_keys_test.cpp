/*
 * Checks the translation from SDL key codes to GuiKey and the table through which ImGui finds its
 * own named keys. Both must use one index space: what gui_key_index returns for a key is what the
 * KeyMap entry in ImGuiIO has to hold. The first test samples the translation, and the second
 * installs the map into a fresh ImGui context and inspects it.
 */
#include "platform/gui_keys.h"

#include <SDL_keycode.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace kv::editor {
namespace {

TEST(GuiKeys, MapsTheWindowLayersKeysAndNothingElse) {
  struct Case {
    std::int32_t sdl;
    GuiKey gui;
  };
  const Case cases[] = {
      {SDLK_BACKSPACE, GuiKey::Backspace},
      {SDLK_RETURN, GuiKey::Enter},
      {SDLK_QUOTE, GuiKey::Apostrophe},
      {SDLK_BACKQUOTE, GuiKey::GraveAccent},
      {SDLK_0, GuiKey::Key0},
      {SDLK_9, GuiKey::Key9},
      {SDLK_a, GuiKey::A},
      {SDLK_s, GuiKey::S},
      {SDLK_z, GuiKey::Z},
      {SDLK_F1, GuiKey::F1},
      {SDLK_F12, GuiKey::F12},
      {SDLK_NUMLOCKCLEAR, GuiKey::NumLock},
      {SDLK_PAGEDOWN, GuiKey::PageDown},
      {SDLK_KP_ENTER, GuiKey::KeypadEnter},
      {SDLK_KP_PERIOD, GuiKey::KeypadDecimal},
      {SDLK_APPLICATION, GuiKey::Menu},
      {SDLK_RGUI, GuiKey::RightSuper},
      {SDLK_LCTRL, GuiKey::LeftCtrl},
      // Not mapped: keypad digits, F13 and above, unknown codes.
      {SDLK_KP_1, GuiKey::None},
      {SDLK_F13, GuiKey::None},
      {SDLK_UNKNOWN, GuiKey::None},
      {0x7FFFFFFF, GuiKey::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imgui_key_from_sdl(c.sdl), c.gui) << "SDL key code " << c.sdl;
  }
}

TEST(GuiKeys, ImGuisNamedKeysPointIntoTheSameIndices) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  install_gui_key_map(io);
  EXPECT_EQ(io.KeyMap[ImGuiKey_A], gui_key_index(GuiKey::A));
  EXPECT_EQ(io.KeyMap[ImGuiKey_Z], gui_key_index(GuiKey::Z));
  EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], gui_key_index(GuiKey::KeypadEnter));
  // ImGui starts its KeyMap entries at -1, so a named key that install_gui_key_map forgets fails
  // the lower bound. The upper bound keeps each entry inside the GuiKey range.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) {
    EXPECT_GT(io.KeyMap[k], 0) << "ImGui key " << k << " left unmapped";
    EXPECT_LT(io.KeyMap[k], gui_key_index(GuiKey::Count));
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace kv::editor
