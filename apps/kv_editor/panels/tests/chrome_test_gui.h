#pragma once
// A headless GUI context for the chrome's tests: the default font, the editor's key map, a
// pointer and keys the test moves frame by frame, no window and no renderer.

#include <imgui.h>

#include "platform/gui_keys.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class ChromeTestGui {
 public:
  // `with_icons`: the icon font's glyphs merged into the default font, as the editor has them.
  explicit ChromeTestGui(ImVec2 display = ImVec2(1280.0F, 800.0F), bool with_icons = false)
      : gui_({.display = display, .keys = true, .add_fonts = [this, with_icons](ImGuiIO& io) {
                if (!with_icons) return;
                io.Fonts->AddFontDefault();
                static const ImWchar kIconRange[] = {0xE000, 0xF8FF, 0};
                ImFontConfig merge;
                merge.MergeMode = true;
                icons_loaded = io.Fonts->AddFontFromFileTTF(kIconFontPath, 13.0F, &merge,
                                                            kIconRange) != nullptr;
              }}) {}
  ChromeTestGui(const ChromeTestGui&) = delete;
  ChromeTestGui& operator=(const ChromeTestGui&) = delete;

  // One whole frame around `body`.
  template <class F>
  void frame(F&& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

  static constexpr const char* kIconFontPath =
      "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
  bool icons_loaded = false;

  void pointer(ImVec2 at) { ImGui::GetIO().MousePos = at; }
  void button(int which, bool down) { ImGui::GetIO().MouseDown[which] = down; }
  void key(GuiKey k, bool down) { ImGui::GetIO().KeysDown[static_cast<int>(k)] = down; }
  void chars(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }

 private:
  HeadlessGui gui_;
};

}  // namespace kv::editor::testing
