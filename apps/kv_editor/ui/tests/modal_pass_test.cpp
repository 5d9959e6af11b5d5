#include "ui/modal_pass.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "ui/tests/headless_gui.h"

namespace kv::editor::ui {
namespace {

// A panel with a question it opens in its own identifier scope and hands to the frame's modal
// pass; then, when `late` is set, a window drawn after the panels; then the pass. For each frame
// the question is drawn in, whether the late window had been drawn in that frame before it.
struct PanelFrame {
  testing::HeadlessGui gui;
  bool late = false;
  std::vector<bool> drawn_after_late;

  void frame(bool open) {
    gui.frame([&] {
      ModalPass modals;
      ImGui::Begin("panel");
      ImGui::PushID("row 2");
      if (open) ImGui::OpenPopup("##question");
      draw_in_modal_pass([this] {
        if (!ImGui::BeginPopupModal("##question")) return;
        const ImGuiWindow* late_window = ImGui::FindWindowByName("late");
        drawn_after_late.push_back(late_window != nullptr && late_window->Active);
        ImGui::EndPopup();
      });
      ImGui::PopID();
      ImGui::End();
      if (late) {
        ImGui::Begin("late");
        ImGui::End();
      }
      modals.run();
    });
  }
};

// The GUI library aborts when a window first appears after a modal in the modal's first frame;
// handed to the pass, the panel's question opens in the frame the late window first appears, is
// drawn after it and stays open in the panel's scope.
TEST(ModalPass, APanelsModalIsDrawnAfterTheWindowsThatAppearWithIt) {
  PanelFrame panel;
  panel.frame(false);
  panel.late = true;
  panel.frame(true);
  panel.frame(false);
  EXPECT_EQ(panel.drawn_after_late, (std::vector<bool>{true, true}));
  panel.gui.frame([] {
    ImGui::Begin("panel");
    ImGui::PushID("row 2");
    EXPECT_TRUE(ImGui::IsPopupOpen("##question"));
    ImGui::PopID();
    ImGui::End();
  });
}

// Without an open pass (a panel drawn on its own) the modal is drawn at once, where it is handed
// over; a pass that ended draws nothing more.
TEST(ModalPass, WithoutAPassTheModalIsDrawnAtOnce) {
  testing::HeadlessGui gui;
  int calls = 0;
  gui.frame([&] {
    {
      ModalPass ended;
      draw_in_modal_pass([&] { ++calls; });
      EXPECT_EQ(calls, 0);
      ended.run();
      EXPECT_EQ(calls, 1);
    }
    draw_in_modal_pass([&] { ++calls; });
    EXPECT_EQ(calls, 2);
  });
}

}  // namespace
}  // namespace kv::editor::ui
