#pragma once
// Gestures on the simulation panel's value drags in the panel test GUI, and a line of the
// captured text.

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/tests/panel_test_gui.h"

namespace kv::editor::testing {

// The line of `text` that holds `part`; empty when none does.
inline std::string line_with(const std::string& text, const std::string& part) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) return line;
    start = end + 1;
  }
  return {};
}

// Opens the drag's text field with a click on its label, types `text` and confirms it with
// Enter. False when the label is not shown.
inline bool type_into_value_drag(PanelTestGui& gui, const char* label, const std::string& text) {
  gui.rest_pointer();
  const auto at = gui.find(label);
  if (!at) return false;
  gui.click_at(*at);
  gui.frames(2);
  gui.type(text);
  gui.press(GuiKey::Enter);
  gui.rest_pointer();
  return true;
}

// Presses on the drag's label, moves `dx` right, then `back` left, and releases; `held` runs
// while the button is still down. False when the label is not shown.
template <class Held>
bool drag_value_drag(PanelTestGui& gui, const char* label, float dx, float back, Held&& held) {
  gui.rest_pointer();
  const auto at = gui.find(label);
  if (!at) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *at;
  gui.frame();
  io.MouseDown[0] = true;
  gui.frame();
  io.MousePos.x += dx;
  gui.frames(2);
  io.MousePos.x -= back;
  gui.frames(2);
  held();
  io.MouseDown[0] = false;
  gui.frame();
  gui.rest_pointer();
  return true;
}

}  // namespace kv::editor::testing
