#include "panels/unsaved_changes_dialog.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "panels/tests/panel_gui_driver.h"
#include "services/tests/fake_services.h"

namespace kv::editor {
namespace {

// Each button, clicked where the modal shows it, gives the guard its answer; the modal goes
// with the question. (What the question reads is checked on the real window.)
TEST(UnsavedChangesDialog, ShowsWhileAskedAndEachButtonAnswers) {
  struct Case {
    const char* button;
    int saves;
    bool goes_on;
  };
  const Case cases[] = {{"Save", 1, true}, {"Don't Save", 0, true}, {"Cancel", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    testing::PanelGuiDriver gui;
    testing::FakeDocument document;
    document.dirty_ = true;
    document.path_ = "/w/plan.lmx";
    int saves = 0;
    UnsavedChangesGuard guard(document, [&](std::function<void(bool)> done) {
      ++saves;
      done(true);
    });
    bool went_on = false;
    bool modal_open = false;
    const auto body = [&] {
      draw_unsaved_changes_dialog(guard);
      modal_open = ImGui::IsPopupOpen(kUnsavedChangesPopup);
    };

    gui.frame(body);  // nothing to ask: no modal
    EXPECT_FALSE(modal_open);
    guard.request([&] { went_on = true; });
    gui.frame(body);  // a new modal is sized in its first frames
    gui.frame(body);
    ASSERT_NE(testing::PanelGuiDriver::window(kUnsavedChangesPopup), nullptr);
    ASSERT_TRUE(modal_open);

    // The buttons share the last row: found by hovering along it.
    const ImVec2 at = gui.find_modal_button(kUnsavedChangesPopup, c.button, body);
    ASSERT_GE(at.x, 0.0F) << "no " << c.button << " button on the modal's last row";
    gui.click(at, body);
    EXPECT_FALSE(guard.asking());
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(went_on, c.goes_on);
    gui.frame(body);
    EXPECT_FALSE(modal_open);
  }
}

}  // namespace
}  // namespace kv::editor
