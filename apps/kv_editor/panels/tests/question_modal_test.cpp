#include "panels/question_modal.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <vector>

#include "panels/tests/panel_gui_driver.h"

namespace kv::editor {
namespace {

// The frame's confirmation as a question: shown while it holds a request, each button resolves
// it with its answer, and an answer that asks again brings up the next question. (Where the
// question shows on the real window is checked there.)
TEST(ConfirmDialogModal, ShowsWhileRequestedAndEachButtonResolves) {
  struct Case {
    const char* button;
    bool accepted;
  };
  for (const Case& c : {Case{"Stop and switch", true}, Case{"Cancel", false}}) {
    SCOPED_TRACE(c.button);
    testing::PanelGuiDriver gui;
    ConfirmDialog dialog;
    std::vector<bool> answers;
    bool asked_again = false;
    bool modal_open = false;
    const auto body = [&] {
      draw_confirm_dialog(dialog);
      modal_open = ImGui::IsPopupOpen("Switch workspace?");
    };

    gui.frame(body);  // nothing asked: no modal
    EXPECT_FALSE(modal_open);
    EXPECT_FALSE(dialog.open);
    dialog.request =
        ConfirmRequest{"Switch workspace?", "A recording is running. Stop it and switch?",
                       "Stop and switch", "Cancel", [&](bool accepted) {
                         answers.push_back(accepted);
                         dialog.request = ConfirmRequest{"Next?", "Another question.", "Yes", "No",
                                                         [&](bool) { asked_again = true; }};
                       }};
    gui.frame(body);  // a new modal is sized in its first frames
    gui.frame(body);
    EXPECT_TRUE(dialog.open);
    EXPECT_TRUE(modal_open);

    const ImVec2 at = gui.find_modal_button("Switch workspace?", c.button, body);
    ASSERT_GE(at.x, 0.0F) << "no " << c.button << " button on the modal's last row";
    gui.click(at, body);
    EXPECT_EQ(answers, std::vector<bool>{c.accepted});
    EXPECT_FALSE(modal_open);

    // The answer's own question takes the screen.
    gui.frame(body);
    gui.frame(body);
    ASSERT_TRUE(dialog.request);
    EXPECT_EQ(dialog.request->title, "Next?");
    const ImVec2 yes = gui.find_modal_button("Next?", "Yes", body);
    ASSERT_GE(yes.x, 0.0F);
    gui.click(yes, body);
    EXPECT_TRUE(asked_again);
    EXPECT_FALSE(dialog.request);
    EXPECT_FALSE(dialog.open);
  }
}

}  // namespace
}  // namespace kv::editor
