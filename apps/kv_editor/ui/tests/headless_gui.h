#pragma once
// A GUI context for tests: no window and no renderer; frames are built and their draw data
// read back.

#include <imgui.h>

namespace kv::editor::testing {

class HeadlessGui {
 public:
  HeadlessGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessGui() { ImGui::DestroyContext(); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  template <class F>
  void frame(F&& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }
};

}  // namespace kv::editor::testing
