/*
 * Tests the keyboard shortcut sheet from its text search up to the drawn window. The search and
 * grouping tests call plain functions, the latter on a small registry, and compare groups as a
 * flat list of strings. The window tests share a fixture that owns the GUI context, the actions,
 * the filter and the open flag, and hands the last three to the draw call once a frame. Input is
 * set before the frame that consumes it, so the order of key, pointer and frame calls is part of
 * what is tested.
 */
#include "panels/shortcut_cheat_sheet.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "panels/tests/chrome_test_gui.h"

namespace kv::editor {
namespace {

using testing::ChromeTestGui;

TEST(ContainsCaseInsensitive, ComparesBytesAfterLowerCasing) {
  struct Case {
    const char* text;
    const char* needle;
    bool expected;
  };
  // An empty needle matches, even in empty text. Spaces count, so "zoomin" is not found in "Zoom
  // In".
  const Case cases[] = {
      {"Fit View", "view", true},
      {"Fit View", "VIEW", true},
      {"Fit View", "", true},
      {"", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"Zoom In", "zoom in", true},
      {"Zoom In", "zoomin", false},
      {"Caf\xC3\xA9", "\xC3\xA9", true},
      // Bytes above 0x7F are not case-folded.
      {"Caf\xC3\xA9", "\xC3\x89", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_case_insensitive(c.text, c.needle), c.expected)
        << c.text << " / " << c.needle;
  }
}

// The order matters to the tests: Save Project stands before Open Project, so a sort by label
// would show, and the chord test picks actions by index.
std::vector<EditorAction> sample_registry() {
  std::vector<EditorAction> actions;
  const auto add = [&](const char* id, const char* label, const char* category, KeyChord chord,
                       bool listed = true) {
    EditorAction a;
    a.id = id;
    a.label = label;
    a.category = category;
    a.shortcut = chord;
    a.in_palette = listed;
    actions.push_back(a);
  };
  add("view.perf_hud_toggle", "Toggle Performance HUD", "View", {'p', kModCtrl | kModAlt});
  add("file.save", "Save Project", "File", {'s', kModCtrl});
  add("panel.preview", "Show Preview", "Panels", {});
  add("help.cheatsheet", "Keyboard Cheatsheet", "Help", {kKeyF1, 0});
  add("view.fit", "Fit View", "Canvas", {'f', 0});
  // Unlisted. It would match the "view" filter by label and by category, so its absence from the
  // expected lists shows that in_palette is respected.
  add("view.second", "Fit View (second chord)", "View", {'h', 0}, false);
  add("file.open", "Open Project", "File", {'o', kModCtrl});
  return actions;
}

std::vector<std::string> flatten(const std::vector<CheatSheetGroup>& groups) {
  std::vector<std::string> out;
  for (const CheatSheetGroup& g : groups) {
    out.push_back("[" + std::string(g.category) + "]");
    // Groups hold pointers to actions, so the registry must outlive them and stay unchanged while
    // they are in use.
    for (const EditorAction* a : g.actions) out.push_back(a->label);
  }
  return out;
}

TEST(CheatSheetGroups, CategoriesInByteOrderActionsInRegistryOrder) {
  const std::vector<EditorAction> actions = sample_registry();
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  };
  // With "view", Show Preview stays because "Preview" contains the word, and Toggle Performance
  // HUD stays through its category alone. A category left without actions loses its heading too,
  // so an unmatched filter gives an empty list.
  const Case cases[] = {
      {"",
       {"[Canvas]", "Fit View", "[File]", "Save Project", "Open Project", "[Help]",
        "Keyboard Cheatsheet", "[Panels]", "Show Preview", "[View]", "Toggle Performance HUD"}},
      // The whole View category, and every label holding the word, whatever its case.
      {"VIEW",
       {"[Canvas]", "Fit View", "[Panels]", "Show Preview", "[View]", "Toggle Performance HUD"}},
      {"view",
       {"[Canvas]", "Fit View", "[Panels]", "Show Preview", "[View]", "Toggle Performance HUD"}},
      {"project", {"[File]", "Save Project", "Open Project"}},
      {"no such thing", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatten(cheat_sheet_groups(actions, c.filter)), c.expected) << c.filter;
  }
}

TEST(CheatSheetGroups, AnActionWithoutAChordShowsADash) {
  const std::vector<EditorAction> actions = sample_registry();
  // The expected bytes are the dash in UTF-8. A letter key is stored as 'p' but shown as P, after
  // its modifiers.
  EXPECT_EQ(cheat_sheet_chord_text(actions[2]), "\xE2\x80\x94");
  EXPECT_EQ(cheat_sheet_chord_text(actions[0]), "Ctrl+Alt+P");
  EXPECT_EQ(cheat_sheet_chord_text(actions[3]), "F1");
}

class CheatSheet : public ::testing::Test {
 protected:
  void frame() {
    gui.frame([&] { draw_shortcut_cheat_sheet(filter, actions, open); });
  }
  // Null until a frame has drawn the sheet, so filter_field() needs a frame() before it.
  ImGuiWindow* window() { return ImGui::FindWindowByName("Keyboard Shortcuts"); }
  // The filter field: under the hint and an 8-px gap.
  ImVec2 filter_field() {
    const ImGuiWindow* w = window();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Adds up the rows above the field, then half a frame height to land on its middle. A change
    // to those rows in the sheet must be repeated here, or the click misses.
    const float y = w->Pos.y + w->TitleBarHeight() + 16.0F + ImGui::GetTextLineHeight() +
                    style.ItemSpacing.y + 8.0F + style.ItemSpacing.y +
                    ImGui::GetFrameHeight() / 2.0F;
    return ImVec2(w->Pos.x + 60.0F, y);
  }
  // Press and release get a frame each so that ImGui sees a click and activates the field;
  // characters sent earlier would not reach it. The last frame lets the field consume them.
  void type_filter(const char* text) {
    gui.pointer(filter_field());
    gui.button(0, true);
    frame();
    gui.button(0, false);
    frame();
    gui.chars(text);
    frame();
  }

  ChromeTestGui gui{ImVec2(1600.0F, 900.0F)};
  std::vector<EditorAction> actions = sample_registry();
  CheatSheetFilter filter;
  bool open = true;
};

TEST_F(CheatSheet, OpensCentredAt640By520) {
  frame();
  const ImGuiWindow* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 640.0F);
  EXPECT_FLOAT_EQ(w->Size.y, 520.0F);
  // (1600 - 640) / 2 = 480 across and (900 - 520) / 2 = 190 down.
  EXPECT_FLOAT_EQ(w->Pos.x, 480.0F);
  EXPECT_FLOAT_EQ(w->Pos.y, 190.0F);
}

TEST_F(CheatSheet, TheFilterIsEmptyAgainAfterReopening) {
  frame();
  type_filter("VIEW");
  EXPECT_EQ(filter.text(), "VIEW");
  frame();
  EXPECT_EQ(filter.text(), "VIEW");  // survives while open
  open = false;
  // The draw call that finds the flag false clears the filter, so it has to run while the sheet is
  // closed as well.
  frame();
  EXPECT_EQ(filter.text(), "");
  open = true;
  frame();
  EXPECT_EQ(filter.text(), "");
  // Moved away while open, it comes back centred.
  EXPECT_FLOAT_EQ(window()->Pos.x, 480.0F);
}

TEST_F(CheatSheet, EscapeOrF1ClosesItWhileFocusedAndKeepsTheKeyFromTheCanvas) {
  for (const GuiKey key : {GuiKey::Escape, GuiKey::F1}) {
    SCOPED_TRACE(static_cast<int>(key));
    open = true;
    frame();
    type_filter("fit");
    // ImGui works out its capture flag at the start of a frame from what is active by then, hence
    // one more frame before the flag is read.
    frame();
    // The focused sheet claims the keyboard, so the shell hands no key to the canvas or to
    // the shortcut table.
    EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    gui.key(key, true);
    frame();
    gui.key(key, false);
    EXPECT_FALSE(open);
    // Drawn closed, this frame clears the filter and takes in the key release, so the next round
    // starts with no text and no key held.
    frame();
    EXPECT_EQ(filter.text(), "");
  }
}

TEST_F(CheatSheet, TheF1ThatOpensItLeavesItOpen) {
  // The shortcut opens the sheet while F1 is down: its first frame sees that press.
  open = false;
  frame();
  open = true;
  gui.key(GuiKey::F1, true);
  // The press falls in the sheet's first open frame, unlike in the test above, where the sheet had
  // been open for several frames.
  frame();
  gui.key(GuiKey::F1, false);
  frame();
  EXPECT_TRUE(open);
}

TEST_F(CheatSheet, EscapeElsewhereLeavesItOpen) {
  frame();
  // Another window takes the focus.
  gui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(100, 100));
    // Focus is asked for once; drawing "other" again in the next frame keeps it there, so Escape
    // arrives while the sheet is open but unfocused.
    ImGui::SetNextWindowFocus();
    ImGui::Begin("other");
    ImGui::End();
    draw_shortcut_cheat_sheet(filter, actions, open);
  });
  gui.key(GuiKey::Escape, true);
  gui.frame([&] {
    ImGui::Begin("other");
    ImGui::End();
    draw_shortcut_cheat_sheet(filter, actions, open);
  });
  EXPECT_TRUE(open);
}

}  // namespace
}  // namespace kv::editor
