#pragma once
// A headless GUI context for the canvas drawing tests: the default font built, one frame begun,
// no renderer behind it.

#include <imgui.h>

namespace kv::editor::testing {

class CanvasGuiTestContext {
 public:
  CanvasGuiTestContext() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0F, 800.0F);
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::NewFrame();
  }
  ~CanvasGuiTestContext() {
    ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }
  CanvasGuiTestContext(const CanvasGuiTestContext&) = delete;
  CanvasGuiTestContext& operator=(const CanvasGuiTestContext&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace kv::editor::testing
