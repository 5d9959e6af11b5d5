#pragma once
// A headless GUI for the scan views' tests: one window at the top-left corner holds what a
// frame draws; the clock is the frames' own time steps. Items are pressed by their ids through
// the GUI's remote activation, and found on screen through keyboard focus.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class ScanViewsGui {
 public:
  static constexpr const char* kWindow = "scan_views_test";

  ScanViewsGui() = default;
  void make_current() const { gui_.make_current(); }
  ScanViewsGui(const ScanViewsGui&) = delete;
  ScanViewsGui& operator=(const ScanViewsGui&) = delete;

  template <class F>
  void frame(F&& body, float dt = 1.0F / 60.0F) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImVec2(640.0F, 790.0F));
    ImGui::Begin(kWindow, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // A frame whose drawn texts are returned, one item per line.
  template <class F>
  std::string frame_text(F&& body, float dt = 1.0F / 60.0F) {
    std::string text;
    frame(
        [&] {
          ImGui::LogToBuffer();
          body();
          text = ImGui::GetCurrentContext()->LogBuffer.c_str();
          ImGui::LogFinish();
        },
        dt);
    return text;
  }
  // The table whose window's name holds the text; null when none.
  static ImGuiTable* table_named(const char* part) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
      ImGuiTable* table = g.Tables.TryGetMapData(i);
      if (table != nullptr && table->InnerWindow != nullptr &&
          std::string(table->InnerWindow->Name).find(part) != std::string::npos) {
        return table;
      }
    }
    return nullptr;
  }
  // A left click at the point over two frames.
  template <class F>
  void click(F&& body, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }
  template <class F>
  void frames(F&& body, int count, float dt = 1.0F / 60.0F) {
    for (int i = 0; i < count; ++i) frame(body, dt);
  }

  // The id of a label drawn directly in the test window (not in a child or table).
  static ImGuiID id(const char* label) {
    return ImHashStr(label, 0, ImGui::FindWindowByName(kWindow)->ID);
  }
  // The next frame presses the item as a click would.
  static void press(ImGuiID item) { ImGui::ActivateItem(item); }

  // The item's rectangle on screen, found by focusing it for one frame.
  template <class F>
  ImRect locate(F&& body, ImGuiID item) {
    ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
    frame([&] {
      ImGui::SetFocusID(item, window);
      body();
    });
    frame(body);
    const ImRect rel = window->NavRectRel[0];
    return ImRect(rel.Min.x + window->Pos.x, rel.Min.y + window->Pos.y, rel.Max.x + window->Pos.x,
                  rel.Max.y + window->Pos.y);
  }

  // Clicks the item found by its id, with Ctrl held when asked (a drag's typed entry).
  template <class F>
  void click_item(F&& body, ImGuiID item, bool ctrl = false) {
    const ImVec2 at = locate(body, item).GetCenter();
    ImGui::GetIO().KeyCtrl = ctrl;
    click(body, at);
    ImGui::GetIO().KeyCtrl = false;
  }
  // Replaces the text of the active text field with the typed text, one frame per character,
  // calling `after_each` after each of those frames, without committing it; the key map must be
  // installed.
  template <class F, class G>
  void type_over(F&& body, const char* text, int select_all_key, G&& after_each) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[select_all_key] = true;
    frame(body);
    io.KeyCtrl = false;
    io.KeysDown[select_all_key] = false;
    for (const char* c = text; *c != '\0'; ++c) {
      io.AddInputCharacter(static_cast<unsigned>(*c));
      frame(body);
      after_each();
    }
  }
  // Leaves the active field as a click elsewhere would.
  template <class F>
  void leave_field(F&& body) {
    frame([&] {
      ImGui::ClearActiveID();
      body();
    });
  }
  // Replaces the text of the active text field with the typed text and presses Enter; the
  // key map must be installed.
  template <class F>
  void type_and_enter(F&& body, const char* text, int select_all_key, int enter_key) {
    type_over(body, text, select_all_key, [] {});
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[enter_key] = true;
    frame(body);
    io.KeysDown[enter_key] = false;
    frames(body, 2);
  }

  // Whether the last frame drew a vertex of this colour inside `r`.
  static bool draws_color_in(ImU32 color, const ImRect& r) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return false;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.col == color && v.pos.x >= r.Min.x - 1.0F && v.pos.x <= r.Max.x + 1.0F &&
            v.pos.y >= r.Min.y - 1.0F && v.pos.y <= r.Max.y + 1.0F) {
          return true;
        }
      }
    }
    return false;
  }

  // Whether a tooltip window is showing after the last frame.
  static bool tooltip_shown() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* window : g.Windows) {
      if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active) return true;
    }
    return false;
  }

 private:
  HeadlessGui gui_;
};

}  // namespace kv::editor::testing
