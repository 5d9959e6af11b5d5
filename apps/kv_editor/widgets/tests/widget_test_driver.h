#pragma once
// Drives a headless GUI frame by frame for widget tests: pointer, buttons, wheel, modifiers,
// keys and characters are set before each frame, GUI time advances by `dt` per frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "platform/gui_keys.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class WidgetTestDriver {
 public:
  explicit WidgetTestDriver(ImVec2 display = ImVec2(1280.0F, 800.0F))
      : gui_({.display = display, .keys = true, .clipboard = true}) {}

  ImGuiIO& io() { return ImGui::GetIO(); }
  std::string& clipboard() { return gui_.clipboard; }

  // One frame: a full-screen window "##test" with no padding, the body drawn inside it.
  template <class F>
  void frame(F&& body, float dt = 1.0F / 60.0F) {
    io().DeltaTime = dt;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(io().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    ImGui::Begin("##test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
    // Wheel, characters and key presses last one frame.
    io().MouseWheel = 0.0F;
    for (const int key : pressed_once_) io().KeysDown[key] = false;
    pressed_once_.clear();
  }

  void move(float x, float y) { io().MousePos = ImVec2(x, y); }
  void button(int index, bool down) { io().MouseDown[index] = down; }
  void wheel(float steps) { io().MouseWheel = steps; }
  void modifiers(bool ctrl, bool shift) {
    io().KeyCtrl = ctrl;
    io().KeyShift = shift;
  }
  // A key down for the next frame only.
  void tap(GuiKey key) {
    const int index = static_cast<int>(key);
    io().KeysDown[index] = true;
    pressed_once_.push_back(index);
  }
  void hold(GuiKey key, bool down) { io().KeysDown[static_cast<int>(key)] = down; }
  void type(const char* text) { io().AddInputCharactersUTF8(text); }

 private:
  HeadlessGui gui_;
  std::vector<int> pressed_once_;
};

}  // namespace kv::editor::testing
