#pragma once
// Drives the panels in a headless GUI context: frames of one fixed window, the mouse moved and
// clicked frame by frame, keys and typed text, and lookups of what the frame built.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <string>

#include "platform/gui_keys.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class PanelGuiDriver {
 public:
  PanelGuiDriver() : gui_({.display = ImVec2(1280.0F, 1200.0F), .keys = true}) {
    gui_.io().MousePos = ImVec2(-1.0F, -1.0F);
  }
  PanelGuiDriver(const PanelGuiDriver&) = delete;
  PanelGuiDriver& operator=(const PanelGuiDriver&) = delete;

  // The window every frame draws into: at the origin, this size, no decorations.
  ImVec2 window_size{400.0F, 760.0F};

  // One frame: `body` runs inside the window; the window's draw list stays readable until the
  // next frame.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(window_size);
    ImGui::Begin(
        "panel", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }

  void move_mouse(ImVec2 at) { ImGui::GetIO().MousePos = at; }
  void set_mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  // A frame with the button pressed at `at`, then one with it released there.
  void click(ImVec2 at, const std::function<void()>& body) {
    move_mouse(at);
    frame(body);  // hover first, as a real pointer does
    set_mouse_down(true);
    frame(body);
    set_mouse_down(false);
    frame(body);
  }

  // A key pressed for one frame and released in the next.
  void tap_key(GuiKey key, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[static_cast<int>(key)] = true;
    frame(body);
    io.KeysDown[static_cast<int>(key)] = false;
    frame(body);
  }

  // Each character typed in a frame of its own.
  void type_text(const std::string& text, const std::function<void()>& body) {
    for (const char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(static_cast<unsigned char>(c)));
      frame(body);
    }
  }

  // Clicks the text field at `at`, selects all of it and types `text` over it.
  void retype(ImVec2 at, const std::string& text, const std::function<void()>& body) {
    click(at, body);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    tap_key(GuiKey::A, body);
    io.KeyCtrl = false;
    type_text(text, body);
  }

  // Hovers along the vertical line at x through [top, bottom] until the item `id` is hovered;
  // its position, or (-1, -1) when it never was.
  ImVec2 find_item(ImGuiID id, float x, float top, float bottom,
                   const std::function<void()>& body) {
    for (float y = top; y <= bottom; y += 2.0F) {
      move_mouse(ImVec2(x, y));
      frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
    return ImVec2(-1.0F, -1.0F);
  }

  // Where the modal `popup` shows the button `label` on its last row, found by hovering along
  // the row; (-1, -1) when it has none there.
  ImVec2 find_modal_button(const char* popup, const char* label,
                           const std::function<void()>& body) {
    const ImGuiWindow* modal = window(popup);
    if (modal == nullptr) return ImVec2(-1.0F, -1.0F);
    const ImGuiID id = ImHashStr(label, 0, modal->ID);
    const float row_y = modal->Pos.y + modal->Size.y - ImGui::GetStyle().WindowPadding.y -
                        ImGui::GetFrameHeight() * 0.5F;
    for (float x = modal->Pos.x; x < modal->Pos.x + modal->Size.x; x += 2.0F) {
      move_mouse(ImVec2(x, row_y));
      frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, row_y);
    }
    return ImVec2(-1.0F, -1.0F);
  }

  // Hovers down the vertical line at x, one frame per 2 px, and notes where each item was
  // first hovered.
  std::map<ImGuiID, ImVec2> sweep(float x, float top, float bottom,
                                  const std::function<void()>& body) {
    std::map<ImGuiID, ImVec2> found;
    for (float y = top; y <= bottom; y += 2.0F) {
      move_mouse(ImVec2(x, y));
      frame(body);
      const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
      if (hovered != 0 && found.count(hovered) == 0) found.emplace(hovered, ImVec2(x, y + 1.0F));
    }
    return found;
  }

  // The ID of `label` drawn directly in the panel window.
  static ImGuiID panel_id(const char* label) { return ImHashStr(label, 0, panel()->ID); }

  // What one frame wrote as text.
  std::string frame_text(const std::function<void()>& body) {
    std::string text;
    frame([&] {
      ImGui::LogToBuffer();
      body();
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }

  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  static ImGuiWindow* panel() { return window("panel"); }

 private:
  HeadlessGui gui_;
};

}  // namespace kv::editor::testing
