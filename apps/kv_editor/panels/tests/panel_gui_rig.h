#pragma once
// Drawing a panel in a headless GUI for tests: one fixed window per frame, the texts the frame
// rendered (through the GUI's own text log), and presses of items by their GUI id.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "panels/tests/text_shows.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class PanelGui : public HeadlessGui {
 public:
  static constexpr const char* kWindow = "panel";

  // Runs one frame with `body` inside the panel window and returns what it rendered as text,
  // one item per line.
  template <class F>
  std::string draw(F&& body) {
    std::string text;
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(520, 760));
      ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      body();
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return text;
  }

  // Presses the item with this label (as the panel window's direct child id) in the next
  // frame that draws it; returns that frame's text.
  template <class F>
  std::string press(const char* label, F&& body) {
    ImGuiID id = 0;
    frame([&] {
      ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoDecoration);
      id = ImGui::GetID(label);
      ImGui::End();
    });
    return press_id(id, body);
  }

  template <class F>
  std::string press_id(ImGuiID id, F&& body) {
    frame([&] { ImGui::ActivateItem(id); });
    return draw(body);
  }
};

}  // namespace kv::editor::testing
