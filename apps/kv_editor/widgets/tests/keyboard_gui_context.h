#pragma once
// A headless GUI context that takes keys and keeps its own clipboard: the default font built,
// the editor's key map installed, no window and no renderer. Frames are the test's own.

#include <imgui.h>

#include <string>

#include "platform/gui_keys.h"

namespace kv::editor::testing {

class KeyboardGuiContext {
 public:
  explicit KeyboardGuiContext(ImVec2 display) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    install_gui_key_map(io);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
      static_cast<KeyboardGuiContext*>(self)->clipboard = text;
    };
    io.GetClipboardTextFn = [](void* self) {
      return static_cast<KeyboardGuiContext*>(self)->clipboard.c_str();
    };
  }
  ~KeyboardGuiContext() { ImGui::DestroyContext(context_); }
  KeyboardGuiContext(const KeyboardGuiContext&) = delete;
  KeyboardGuiContext& operator=(const KeyboardGuiContext&) = delete;

  std::string clipboard;

 private:
  ImGuiContext* context_;
};

}  // namespace kv::editor::testing
