#include "panels/viewport_controls_pill.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "panels/tests/chrome_test_gui.h"

namespace kv::editor {
namespace {

using testing::ChromeTestGui;

class ViewportPill : public ::testing::Test {
 protected:
  ViewportPillResult frame() {
    ViewportPillResult result;
    gui.frame([&] { result = draw_viewport_controls_pill(context); });
    return result;
  }
  ImGuiWindow* window() { return ImGui::FindWindowByName("##ViewportViewControlsPill"); }
  // Button i's centre: 6 px of padding, 30-px buttons 3 px apart, and the separator's 6 + 1 + 6
  // px after the second one.
  ImVec2 button_centre(int i) {
    const ImGuiWindow* w = window();
    float x = w->Pos.x + 6.0F + 33.0F * static_cast<float>(i) + 15.0F;
    if (i >= 2) x += 13.0F - 3.0F;
    return ImVec2(x, w->Pos.y + 6.0F + 13.0F);
  }
  ViewportPillResult click(int i) {
    gui.pointer(button_centre(i));
    frame();
    gui.button(0, true);
    frame();
    gui.button(0, false);
    return frame();
  }

  ChromeTestGui gui{ImVec2(1600.0F, 900.0F), true};
  ViewportPillContext context{1500.0F, 100.0F, true, true};
};

TEST_F(ViewportPill, SitsAtTheViewportsTopRightCorner) {
  frame();
  const ImGuiWindow* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Pos.x, 1500.0F - 217.0F - 8.0F);
  EXPECT_FLOAT_EQ(w->Pos.y, 108.0F);
  EXPECT_FLOAT_EQ(w->Size.x, 217.0F);
  EXPECT_FLOAT_EQ(w->Size.y, 38.0F);
}

// The pill comes and goes with the pointer on the canvas: coming, it leaves the keyboard with a
// field being typed in elsewhere (a rename in the Scene view), which goes on taking keys.
TEST_F(ViewportPill, ComingUpTakesNoFocusFromAFieldBeingTypedIn) {
  char text[32] = "Wall 2";
  bool focus = true;
  bool active = false;
  bool shown = false;
  const auto field_and_pill = [&] {
    ImGui::SetNextWindowPos(ImVec2(10.0F, 10.0F));
    ImGui::SetNextWindowSize(ImVec2(300.0F, 200.0F));
    ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoSavedSettings);
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("##rename", text, sizeof text);
    active = ImGui::IsItemActive();
    ImGui::End();
    if (shown) (void)draw_viewport_controls_pill(context);
  };
  gui.pointer(ImVec2(100.0F, 50.0F));
  for (int i = 0; i < 3; ++i) gui.frame(field_and_pill);
  ASSERT_TRUE(active);
  gui.pointer(ImVec2(900.0F, 400.0F));
  shown = true;
  for (int i = 0; i < 3; ++i) {
    gui.frame(field_and_pill);
    EXPECT_TRUE(active) << "frame " << i;
  }
  // Focused by the request, the field had its whole text selected: the key replaces it.
  gui.chars("!");
  gui.frame(field_and_pill);
  EXPECT_STREQ(text, "!");
}

TEST_F(ViewportPill, EachButtonReportsOnlyItsOwnAction) {
  frame();
  struct Case {
    int button;
    bool ViewportPillResult::*flag;
  };
  const Case cases[] = {
      {0, &ViewportPillResult::undo},     {1, &ViewportPillResult::redo},
      {2, &ViewportPillResult::zoom_out}, {3, &ViewportPillResult::zoom_in},
      {4, &ViewportPillResult::fit},      {5, &ViewportPillResult::maximize},
  };
  for (const Case& c : cases) {
    ViewportPillResult expected;
    expected.*c.flag = true;
    const ViewportPillResult got = click(c.button);
    EXPECT_EQ(got.undo, expected.undo) << c.button;
    EXPECT_EQ(got.redo, expected.redo) << c.button;
    EXPECT_EQ(got.zoom_out, expected.zoom_out) << c.button;
    EXPECT_EQ(got.zoom_in, expected.zoom_in) << c.button;
    EXPECT_EQ(got.fit, expected.fit) << c.button;
    EXPECT_EQ(got.maximize, expected.maximize) << c.button;
    // The frame after reports nothing.
    const ViewportPillResult after = frame();
    EXPECT_FALSE(after.undo || after.redo || after.zoom_in || after.zoom_out || after.fit ||
                 after.maximize);
  }
}

TEST_F(ViewportPill, NothingToUndoOrRedoGreysThemOut) {
  context.can_undo = false;
  context.can_redo = false;
  frame();
  EXPECT_FALSE(click(0).undo);
  EXPECT_FALSE(click(1).redo);
  // Hovering a greyed button shows no tooltip.
  gui.pointer(button_centre(0));
  frame();
  frame();
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tooltip == nullptr || !tooltip->Active);
  // Zoom keeps working.
  EXPECT_TRUE(click(3).zoom_in);
}

TEST_F(ViewportPill, RedoDrawsTheUndoGlyphMirrored) {
  ASSERT_TRUE(gui.icons_loaded);
  frame();
  const ImFontGlyph* glyph = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0xE166);
  ASSERT_NE(glyph, nullptr);
  const ImDrawList* list = window()->DrawList;
  const float redo_left = button_centre(1).x - 15.0F;
  const float redo_right = redo_left + 30.0F;
  const auto near = [](float a, float b) { return std::fabs(a - b) < 1e-6F; };
  // Within each button, the quad's left-most vertices carry the glyph's left u for Undo and its
  // right u for Redo.
  int undo_plain = 0;
  int redo_mirrored = 0;
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.pos.x < redo_left && near(v.uv.x, glyph->U0) && near(v.uv.y, glyph->V0)) ++undo_plain;
    if (v.pos.x >= redo_left && v.pos.x <= redo_right && near(v.uv.x, glyph->U1) &&
        near(v.uv.y, glyph->V0)) {
      // The mirrored quad's top-left corner takes the glyph's top-right texel.
      for (const ImDrawVert& w : list->VtxBuffer) {
        if (near(w.uv.x, glyph->U0) && near(w.uv.y, glyph->V0) && w.pos.x > v.pos.x &&
            w.pos.x <= redo_right) {
          ++redo_mirrored;
        }
      }
    }
  }
  EXPECT_EQ(undo_plain, 1);
  EXPECT_EQ(redo_mirrored, 1);
}

}  // namespace
}  // namespace kv::editor
