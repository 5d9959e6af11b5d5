#pragma once
// A headless GUI context for benchmarks of editor panels: the default font built, no window
// and no renderer; each frame draws its body in one full-screen window "##bench".

#include <imgui.h>

namespace kv::bench {

class HeadlessGuiBench {
 public:
  explicit HeadlessGuiBench(ImVec2 display) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    // As the editor's renderer: draw lists past 65,536 vertices split into offset commands.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessGuiBench() { ImGui::DestroyContext(context_); }
  HeadlessGuiBench(const HeadlessGuiBench&) = delete;
  HeadlessGuiBench& operator=(const HeadlessGuiBench&) = delete;

  // One whole GUI frame, rendered.
  template <class F>
  const ImDrawData* frame(F&& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData();
  }

 private:
  ImGuiContext* context_;
};

}  // namespace kv::bench
