#pragma once
// The GUI context every editor test draws in: no window and no renderer; frames are built and
// their draw data read back. Each layer's tests ask for what they need (the editor's key map, a
// clipboard of their own, the editor's fonts, a frame open for the test's lifetime) and build
// their rigs over it, so the context is set up in one place.

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/gui_keys.h"
#include "ui/ui_fonts.h"

namespace kv::editor::testing {

struct HeadlessGuiOptions {
  ImVec2 display{1280.0F, 800.0F};
  // The editor's key map, for tests that press keys.
  bool keys = false;
  // The clipboard reads and writes `HeadlessGui::clipboard` instead of the system's.
  bool clipboard = false;
  // The editor's fonts from this folder (the program's "fonts" beside it); the library's
  // built-in font when empty.
  std::filesystem::path fonts_dir{};
  // Adds fonts of the test's own before the atlas is built.
  std::function<void(ImGuiIO&)> add_fonts{};
  // A frame begun now and ended with the context, for drawing code called outside frame().
  bool open_frame = false;
};

class HeadlessGui {
 public:
  explicit HeadlessGui(const HeadlessGuiOptions& options = {})
      : context_(ImGui::CreateContext()), open_frame_(options.open_frame) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = options.display;
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    if (options.keys) install_gui_key_map(io);
    if (options.clipboard) {
      io.ClipboardUserData = this;
      io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<HeadlessGui*>(self)->clipboard = text;
      };
      io.GetClipboardTextFn = [](void* self) {
        return static_cast<HeadlessGui*>(self)->clipboard.c_str();
      };
    }
    if (!options.fonts_dir.empty()) (void)load_ui_fonts(io, options.fonts_dir);
    if (options.add_fonts) options.add_fonts(io);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (open_frame_) ImGui::NewFrame();
  }
  ~HeadlessGui() {
    ImGui::SetCurrentContext(context_);
    if (open_frame_ && context_->WithinFrameScope) ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  ImGuiContext* context() const { return context_; }
  void make_current() const { ImGui::SetCurrentContext(context_); }
  ImGuiIO& io() const { return context_->IO; }

  // What the application copied, with `clipboard` set.
  std::string clipboard;

  // One whole frame around `body`.
  template <class F>
  void frame(F&& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
  bool open_frame_;
};

}  // namespace kv::editor::testing
