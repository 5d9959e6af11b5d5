// The code editor drawn in a headless GUI context: faked keys, typed text and mouse, frame by
// frame, with the draw lists and the editor's state read back. ImGui's default font is
// monospaced, so text positions follow from one character width.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_keys.h"
#include "ui/tests/headless_gui.h"
#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

using Pos = CodeEditor::TextPos;

// A clock that moves only when a test changes ms, so blinking and click timing do not depend on
// the machine's speed. It reports nanoseconds: 16 ms reads as 16,000,000.
class CaretClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return ms * 1'000'000; }
  std::int64_t ms = 0;
};

// Modifier keys held during one press; those left out of the initializer are up.
struct Mods {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// The host is smaller than the 800 by 600 display. Mouse positions given as plain pixels, such as
// (300, 300), have to fall inside it to reach the editor.
constexpr float kHostWidth = 600.0f;
constexpr float kHostHeight = 400.0f;

// One GUI context, one host window filling its corner with no padding, one editor in it.
class EditorRig {
 public:
  EditorRig()
      : gui_({.display = ImVec2(800.0f, 600.0f), .keys = true, .clipboard = true}),
        clipboard(gui_.clipboard) {
    // The editor and the rig share this clock, so a test can move ms and the editor sees the new
    // time at its next frame.
    clock = std::make_shared<CaretClock>();
    editor.set_time_source(clock);
    editor.set_language(lua_language());
    editor.set_palette(CodeEditor::dark_palette());
  }
  // The clipboard member refers to a string inside this rig's own GUI context, so a copied rig
  // would still point at the first one's.
  EditorRig(const EditorRig&) = delete;
  EditorRig& operator=(const EditorRig&) = delete;

  // Runs one whole GUI frame. The clock moves first, so the editor draws with the new time, and
  // input must be set before the call. After Render the draw lists stay readable until the next
  // frame, which is when the tests inspect them.
  void frame() {
    clock->ms += ms_per_frame;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(kHostWidth, kHostHeight));
    // Begin reads the padding, so it is pushed before that call and popped right after, which
    // keeps it from reaching the windows the editor opens. With no padding and the host at the
    // origin, editor positions equal screen positions.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    editor.render("code");
    ImGui::End();
    ImGui::Render();
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // A text, a cursor, colouring done and the editor focused.
  void start(std::string_view text, Pos cursor) {
    // The cursor and a collapsed selection are set after the text, since they refer to positions
    // in it. The three frames advance the clock by 3 * 16 = 48 ms and, at ten lines a frame,
    // colour up to 30 lines.
    editor.set_text(text);
    editor.set_cursor_position(cursor);
    editor.set_selection(cursor, cursor);
    frames(3);
  }

  // Holds the key for one frame and releases it for another. ImGui reports a press when a key goes
  // from up to down, so without the release frame a second press of the same key would look like
  // the first still being held.
  void press(GuiKey key, Mods mods = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = mods.ctrl;
    io.KeyShift = mods.shift;
    io.KeyAlt = mods.alt;
    io.KeysDown[gui_key_index(key)] = true;
    frame();
    io.KeysDown[gui_key_index(key)] = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
    frame();
  }

  // ImGui queues the characters and hands them all to the next frame, so a string typed here
  // arrives within a single frame.
  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame();
  }

  // Measures one glyph without wrapping or a width limit. Because the font is monospaced, the
  // result serves for every column.
  float char_width() const {
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, "#").x;
  }

  // The middle of the left half of a character cell (the host has no padding and no scroll).
  ImVec2 point(int line, int column) const {
    return ImVec2(editor.text_start() + (static_cast<float>(column) + 0.3f) * char_width(),
                  (static_cast<float>(line) + 0.5f) * editor.line_height());
  }

  // The position and button state stay set after the frame, so a drag is a row of calls with the
  // button down and must end with one that releases it.
  void mouse(ImVec2 at, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    frame();
  }

  // Takes two frames, down and then up. Clicks made straight after each other at one place
  // therefore count as double and triple clicks.
  void click(ImVec2 at) {
    mouse(at, true);
    mouse(at, false);
  }

  // ImGui names a child window after its parent, a slash, its own name and a generated suffix, so
  // only the prefix can be compared. The result is null until the editor has been drawn once, and
  // callers use it without a check.
  ImGuiWindow* child_window() const {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).starts_with("host/code")) return w;
    }
    return nullptr;
  }

  // Vertices of one colour in the editor's own draw list.
  int vertices_of_color(ImU32 color) const {
    // An unrounded filled rectangle adds four vertices to the list, so a count of 4 means exactly
    // one such rectangle.
    int count = 0;
    for (const ImDrawVert& v : child_window()->DrawList->VtxBuffer) count += v.col == color ? 1 : 0;
    return count;
  }

  // The glyphs drawn in one colour, in drawing order (spaces draw nothing); only in windows
  // whose name starts with the prefix.
  std::string glyphs(ImU32 color, std::string_view window_prefix) const {
    // Maps the top left texture corner of each glyph to the glyph. Drawn vertices carry the
    // glyph's texture coordinates unchanged, so an exact comparison of floats finds them.
    std::map<std::pair<float, float>, const ImFontGlyph*> by_uv;
    const ImFont* font = ImGui::GetFont();
    for (const ImFontGlyph& g : font->Glyphs) by_uv[{g.U0, g.V0}] = &g;
    std::string out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      if (list->_OwnerName == nullptr ||
          !std::string_view(list->_OwnerName).starts_with(window_prefix)) {
        continue;
      }
      const auto& v = list->VtxBuffer;
      // Other shapes have differing numbers of vertices, so the scan moves one vertex at a time
      // until it meets a glyph.
      for (int i = 0; i + 2 < v.Size; ++i) {
        if (v[i].col != color) continue;
        const auto it = by_uv.find({v[i].uv.x, v[i].uv.y});
        if (it == by_uv.end()) continue;
        const ImFontGlyph* g = it->second;
        // Vertex i + 2 is the opposite corner of a glyph's quad. Checking it as well rejects a
        // vertex that merely shares one texture corner with a glyph.
        if (v[i + 2].uv.x == g->U1 && v[i + 2].uv.y == g->V1) {
          // The cast keeps one byte, so the result is readable only for ASCII text.
          out.push_back(static_cast<char>(g->Codepoint));
          // Together with the loop's own step this passes the four vertices of the quad.
          i += 3;
        }
      }
    }
    return out;
  }

  // Declared first: the context is made before the members that use it and outlives them.
 private:
  testing::HeadlessGui gui_;

 public:
  CodeEditor editor;
  std::shared_ptr<CaretClock> clock;
  std::string& clipboard;
  // Clock time added before each frame; a test that sets the clock itself puts this to 0.
  int ms_per_frame = 16;
};

TEST(CodeEditorGui, KeyTable) {
  struct Row {
    const char* name;
    std::string text;
    Pos cursor;
    GuiKey key;
    Mods mods;
    // When false, up, down, enter, tab and backspace leave the editor alone, while left and right
    // still move the cursor.
    bool navigation;
    std::string after;
    Pos cursor_after;
    Pos sel_from;
    Pos sel_to;
  };
  // With "ab" a tab typed at column 1 runs to the next multiple of 4, so the cursor lands on
  // column 4 though only one character was added. Ctrl+A selects from {0, 0} to {1, 2} but leaves
  // the cursor where it was.
  const std::string ab = "ab\ncd";
  const std::string words = "foo bar";
  const Mods none;
  const Mods ctrl{.ctrl = true};
  const Mods shift{.shift = true};
  // clang-format off
  const Row rows[] = {
      {"right",                 ab,    {0, 1}, GuiKey::RightArrow, none,  true, ab,         {0, 2}, {0, 2}, {0, 2}},
      {"left",                  ab,    {0, 1}, GuiKey::LeftArrow,  none,  true, ab,         {0, 0}, {0, 0}, {0, 0}},
      {"right over a line end", ab,    {0, 2}, GuiKey::RightArrow, none,  true, ab,         {1, 0}, {1, 0}, {1, 0}},
      {"shift right",           ab,    {0, 1}, GuiKey::RightArrow, shift, true, ab,         {0, 2}, {0, 1}, {0, 2}},
      {"ctrl right",            words, {0, 0}, GuiKey::RightArrow, ctrl,  true, words,      {0, 4}, {0, 4}, {0, 4}},
      {"ctrl left",             words, {0, 7}, GuiKey::LeftArrow,  ctrl,  true, words,      {0, 4}, {0, 4}, {0, 4}},
      {"up",                    ab,    {1, 1}, GuiKey::UpArrow,    none,  true, ab,         {0, 1}, {0, 1}, {0, 1}},
      {"shift down",            ab,    {0, 1}, GuiKey::DownArrow,  shift, true, ab,         {1, 1}, {0, 1}, {1, 1}},
      {"home",                  ab,    {1, 1}, GuiKey::Home,       none,  true, ab,         {1, 0}, {1, 0}, {1, 0}},
      {"end",                   ab,    {1, 0}, GuiKey::End,        none,  true, ab,         {1, 2}, {1, 2}, {1, 2}},
      {"ctrl home",             ab,    {1, 1}, GuiKey::Home,       ctrl,  true, ab,         {0, 0}, {0, 0}, {0, 0}},
      {"ctrl shift end",        ab,    {0, 1}, GuiKey::End, {.ctrl = true, .shift = true}, true, ab, {1, 0}, {0, 1}, {1, 0}},
      {"delete",                ab,    {0, 1}, GuiKey::Delete,     none,  true, "a\ncd",    {0, 1}, {0, 1}, {0, 1}},
      {"backspace",             ab,    {0, 1}, GuiKey::Backspace,  none,  true, "b\ncd",    {0, 0}, {0, 0}, {0, 0}},
      {"enter",                 ab,    {0, 1}, GuiKey::Enter,      none,  true, "a\nb\ncd", {1, 0}, {1, 0}, {1, 0}},
      {"tab",                   ab,    {0, 1}, GuiKey::Tab,        none,  true, "a\tb\ncd", {0, 4}, {0, 4}, {0, 4}},
      {"ctrl a",                ab,    {0, 1}, GuiKey::A,          ctrl,  true, ab,         {0, 1}, {0, 0}, {1, 2}},
      {"alt left does nothing", ab,    {0, 1}, GuiKey::LeftArrow, {.alt = true}, true, ab,  {0, 1}, {0, 1}, {0, 1}},
      {"ctrl delete does nothing", ab, {0, 1}, GuiKey::Delete,     ctrl,  true, ab,         {0, 1}, {0, 1}, {0, 1}},
      // With the navigation keys off a host's pop-up list takes these.
      {"enter, keys off",       ab,    {0, 1}, GuiKey::Enter,      none,  false, ab,        {0, 1}, {0, 1}, {0, 1}},
      {"tab, keys off",         ab,    {0, 1}, GuiKey::Tab,        none,  false, ab,        {0, 1}, {0, 1}, {0, 1}},
      {"up, keys off",          ab,    {1, 1}, GuiKey::UpArrow,    none,  false, ab,        {1, 1}, {1, 1}, {1, 1}},
      {"down, keys off",        ab,    {0, 1}, GuiKey::DownArrow,  none,  false, ab,        {0, 1}, {0, 1}, {0, 1}},
      {"backspace, keys off",   ab,    {0, 1}, GuiKey::Backspace,  none,  false, ab,        {0, 1}, {0, 1}, {0, 1}},
      {"left, keys off",        ab,    {0, 1}, GuiKey::LeftArrow,  none,  false, ab,        {0, 0}, {0, 0}, {0, 0}},
      {"right, keys off",       ab,    {0, 1}, GuiKey::RightArrow, none,  false, ab,        {0, 2}, {0, 2}, {0, 2}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row keeps text, selection and held keys from reaching the next one.
    EditorRig rig;
    rig.start(row.text, row.cursor);
    rig.editor.set_navigation_keys_enabled(row.navigation);
    rig.press(row.key, row.mods);
    EXPECT_EQ(rig.editor.text(), row.after);
    EXPECT_EQ(rig.editor.cursor_position(), row.cursor_after);
    // After a plain move both ends of the selection equal the cursor, which is how an empty
    // selection reads.
    EXPECT_EQ(rig.editor.selection_start(), row.sel_from);
    EXPECT_EQ(rig.editor.selection_end(), row.sel_to);
  }
}

TEST(CodeEditorGui, TypedTextUndoRedoAndClipboardKeys) {
  EditorRig rig;
  rig.start("", {0, 0});
  rig.editor.set_navigation_keys_enabled(false);  // typed letters act either way
  rig.type("ab\xC3\xA9\xE6\x97\xA5");
  EXPECT_EQ(rig.editor.text(), "ab\xC3\xA9\xE6\x97\xA5");
  // Seven bytes of UTF-8 make four characters, and both columns and undo records count characters:
  // the cursor is at 4 and there are four records.
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{0, 4}));
  EXPECT_EQ(rig.editor.undo_record_count(), 4);
  // Characters above U+FFFF reach the editor as U+FFFD through the GUI's 16-bit characters.
  rig.type("\xF0\x9F\x98\x80");
  EXPECT_EQ(rig.editor.text(), "ab\xC3\xA9\xE6\x97\xA5\xEF\xBF\xBD");

  rig.editor.set_navigation_keys_enabled(true);
  // Each undo takes back one typed character. Ctrl+Z removes the replacement character,
  // Alt+Backspace the one before it, and Ctrl+Y brings that one back, which leaves the four
  // characters the clipboard steps work on.
  rig.press(GuiKey::Z, {.ctrl = true});
  EXPECT_EQ(rig.editor.text(), "ab\xC3\xA9\xE6\x97\xA5");
  rig.press(GuiKey::Backspace, {.alt = true});
  EXPECT_EQ(rig.editor.text(), "ab\xC3\xA9");
  rig.press(GuiKey::Y, {.ctrl = true});
  EXPECT_EQ(rig.editor.text(), "ab\xC3\xA9\xE6\x97\xA5");

  rig.press(GuiKey::Home);
  rig.press(GuiKey::End, {.shift = true});
  rig.press(GuiKey::C, {.ctrl = true});
  EXPECT_EQ(rig.clipboard, "ab\xC3\xA9\xE6\x97\xA5");
  // The selection made for the copy is still there, so the cut empties the text. The two pastes
  // that follow then each insert one copy, the second behind the first.
  rig.press(GuiKey::X, {.ctrl = true});
  EXPECT_EQ(rig.editor.text(), "");
  rig.press(GuiKey::V, {.ctrl = true});
  rig.press(GuiKey::Insert, {.shift = true});
  // The expected literal is split because "a" and "b" are hexadecimal digits and would otherwise
  // be read as part of the escape before them.
  EXPECT_EQ(rig.editor.text(),
            "ab\xC3\xA9\xE6\x97\xA5"
            "ab\xC3\xA9\xE6\x97\xA5");

  rig.press(GuiKey::Home);
  // Insert without modifiers switches overwrite mode, so "xy" replaces "ab" and the text keeps its
  // length.
  rig.press(GuiKey::Insert);
  EXPECT_TRUE(rig.editor.overwrite());
  rig.type("xy");
  EXPECT_EQ(rig.editor.text(),
            "xy\xC3\xA9\xE6\x97\xA5"
            "ab\xC3\xA9\xE6\x97\xA5");
}

TEST(CodeEditorGui, TheFrameReportsWhatItsInputChanged) {
  EditorRig rig;
  rig.start("abc", {0, 0});
  // Setting the text in start also changed it, but later frames have cleared the flag by now.
  EXPECT_FALSE(rig.editor.text_changed());
  rig.type("x");
  EXPECT_TRUE(rig.editor.text_changed());
  EXPECT_TRUE(rig.editor.cursor_position_changed());
  // A frame without input resets both flags, so a host has to read them after each frame.
  rig.frame();
  EXPECT_FALSE(rig.editor.text_changed());
  EXPECT_FALSE(rig.editor.cursor_position_changed());
}

TEST(CodeEditorGui, ClicksPlaceTheCursorAndSelectWordsAndLines) {
  EditorRig rig;
  rig.start("local value = other\nx", {1, 0});
  // Column 8 is the "l" inside "value", which spans columns 6 to 10, so the double click below has
  // to widen the selection both ways.
  rig.click(rig.point(0, 8));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{0, 8}));
  EXPECT_FALSE(rig.editor.has_selection());

  rig.mouse(rig.point(0, 8), true);  // the second click: a double click
  EXPECT_EQ(rig.editor.selected_text(), "value");
  // The button must come up before the third click, because ImGui counts a click only when the
  // button goes down.
  rig.mouse(rig.point(0, 8), false);
  rig.click(rig.point(0, 8));  // the third: a triple click
  EXPECT_EQ(rig.editor.selection_start(), (Pos{0, 0}));
  EXPECT_EQ(rig.editor.selection_end(), (Pos{0, 19}));
  EXPECT_EQ(rig.editor.selection_mode(), CodeEditor::SelectionMode::Line);

  // Long after, a click is a single click again.
  rig.clock->ms += 5000;
  // The jump above moves only the editor's clock. ImGui's own time advances with each frame, so
  // frames have to run as well before the next click counts as single.
  rig.frames(30);
  rig.click(rig.point(1, 1));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{1, 1}));
  EXPECT_FALSE(rig.editor.has_selection());

  // Beyond the text: the end of the last line.
  rig.clock->ms += 5000;
  rig.frames(30);
  // This point is inside the host but below both lines and right of their text, so line and column
  // are both clamped.
  rig.click(ImVec2(300.0f, 300.0f));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{1, 1}));
}

TEST(CodeEditorGui, ClicksOnTabsAndWideCharactersLandOnWholeCharacters) {
  EditorRig rig;
  rig.start("\tx\n\xC3\xA9\xC3\xA9z", {1, 0});
  // The tab covers columns 0 to 4 and its middle is at 2 character widths. A click at 1 goes to
  // column 0 and the later one at 3 goes to column 4; no click lands between them.
  rig.click(ImVec2(rig.editor.text_start() + 1.0f * rig.char_width(), rig.point(0, 0).y));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{0, 0}));  // left of the tab's middle
  rig.clock->ms += 5000;
  rig.frames(30);
  rig.click(ImVec2(rig.editor.text_start() + 3.0f * rig.char_width(), rig.point(0, 0).y));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{0, 4}));  // right of it
}

TEST(CodeEditorGui, DraggingSelectsFromWhereTheButtonWentDown) {
  EditorRig rig;
  rig.start("abcdef\nghijkl", {0, 0});
  // The first frame with the button down fixes the anchor at {0, 1}. The later frames move only
  // the other end, first along the line and then onto the next.
  rig.mouse(rig.point(0, 1), true);
  rig.mouse(rig.point(0, 3), true);
  rig.mouse(rig.point(1, 3), true);
  rig.mouse(rig.point(1, 3), false);
  EXPECT_EQ(rig.editor.selection_start(), (Pos{0, 1}));
  EXPECT_EQ(rig.editor.selection_end(), (Pos{1, 3}));
  EXPECT_EQ(rig.editor.cursor_position(), (Pos{1, 3}));
  EXPECT_EQ(rig.editor.selected_text(), "bcdef\nghi");
}

TEST(CodeEditorGui, PageKeysMoveByAPageAndTheCursorIsScrolledIntoView) {
  EditorRig rig;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line\n";
  rig.start(text, {0, 0});
  const float height = rig.child_window()->Size.y;
  // A page is the number of whole lines in the child's height less 20 pixels, minus 4. With a
  // height of 400 and lines of 13 pixels, that would be 29 - 4 = 25.
  const int page = static_cast<int>(std::floor((height - 20.0f) / rig.editor.line_height())) - 4;
  // A page of one line or less would not tell a page key from an arrow key.
  ASSERT_GT(page, 1);
  rig.press(GuiKey::PageDown);
  EXPECT_EQ(rig.editor.cursor_position().line, page);
  rig.press(GuiKey::PageDown);
  rig.press(GuiKey::PageDown);
  // ImGui applies a requested scroll when the window next begins, so the scroll position is read
  // only after further frames.
  rig.frames(2);
  const int line = rig.editor.cursor_position().line;
  EXPECT_EQ(line, 3 * page);
  const float top = static_cast<float>(line) * rig.editor.line_height();
  const float scroll = rig.child_window()->Scroll.y;
  // The cursor's line has to be visible in full: its top not above the scroll position and its
  // bottom not below the window.
  EXPECT_GE(top, scroll);
  EXPECT_LE(top + rig.editor.line_height(), scroll + height);

  rig.press(GuiKey::PageUp, {.shift = true});
  EXPECT_EQ(rig.editor.cursor_position().line, 2 * page);
  // Start and end are kept in text order whichever way the selection grew. Moving up puts the
  // cursor at the start, and the old position becomes the end.
  EXPECT_EQ(rig.editor.selection_start(), (Pos{2 * page, 0}));
  EXPECT_EQ(rig.editor.selection_end(), (Pos{3 * page, 0}));

  rig.press(GuiKey::Home, {.ctrl = true});
  rig.frames(2);
  EXPECT_EQ(rig.child_window()->Scroll.y, 0.0f);
}

TEST(CodeEditorGui, GutterWidensWithTheLineCount) {
  EditorRig rig;
  rig.start("1\n2\n3\n4\n5\n6\n7\n8\n9", {0, 0});
  const auto width = [](const char* s) {
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, s).x;
  };
  // The gutter is as wide as the largest line number with a space on each side, plus 10 pixels.
  // The tenth line adds a digit and moves the text to the right.
  EXPECT_EQ(rig.editor.text_start(), width(" 9 ") + 10.0f);
  // The text holds the same digits, but only the gutter draws them in this colour, so each number
  // is found once.
  EXPECT_EQ(rig.glyphs(0xFF707000, "host/code"), "123456789");
  rig.editor.set_text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  rig.frame();
  EXPECT_EQ(rig.editor.text_start(), width(" 10 ") + 10.0f);
  EXPECT_EQ(rig.glyphs(0xFF707000, "host/code"), "12345678910");
}

TEST(CodeEditorGui, CursorBlinksHiddenForTheFirstHalfOfEachPeriod) {
  EditorRig rig;
  rig.start("abc", {0, 1});
  // Frames no longer move the clock, so each step below is drawn at exactly the time it names.
  rig.ms_per_frame = 0;
  constexpr ImU32 kCursor = 0xFFE0E0E0;
  struct Step {
    std::int64_t ms;
    bool drawn;
  };
  // The rig's clock stood at 48 ms when the editor took it, so times count from there.
  rig.clock->ms = 0;
  // Setting the source again makes the editor take its reference time anew, now at 0.
  rig.editor.set_time_source(rig.clock);
  // The steps must run in this order because the editor remembers where the period began. The
  // frame at 900 still draws the cursor and the next period counts from it: 1000 and 1250 are 100
  // and 350 ms in and hidden, while 1350 is 450 ms in and drawn.
  const Step steps[] = {{100, false}, {399, false},  {401, true},   {700, true},
                        {900, true},  {1000, false}, {1250, false}, {1350, true}};
  for (const Step& s : steps) {
    rig.clock->ms = s.ms;
    rig.frame();
    EXPECT_EQ(rig.vertices_of_color(kCursor) > 0, s.drawn) << s.ms;
  }
}

TEST(CodeEditorGui, CurrentLineIsFilledUntilSomethingIsSelected) {
  EditorRig rig;
  rig.start("abc\ndef", {1, 1});
  EXPECT_GT(rig.vertices_of_color(0x40000000), 0);  // focused fill
  EXPECT_GT(rig.vertices_of_color(0x40A0A0A0), 0);  // edge
  // One selected character is enough to replace the line's fill and edge with the selection
  // colour.
  rig.press(GuiKey::RightArrow, {.shift = true});
  EXPECT_EQ(rig.vertices_of_color(0x40000000), 0);
  EXPECT_EQ(rig.vertices_of_color(0x40A0A0A0), 0);
  EXPECT_GT(rig.vertices_of_color(0x80A06020), 0);  // the selection instead
}

TEST(CodeEditorGui, ErrorMarkerBandFollowsTheStyleAlphaAndShowsItsMessageWhenHovered) {
  EditorRig rig;
  rig.start("1\n2\n3\n4\n5\n6\nbad()\n8\n9\n10", {0, 0});
  rig.editor.set_error_markers({{7, "attempt to call a nil value"}});
  rig.frame();
  EXPECT_EQ(rig.vertices_of_color(0x800020FF), 4);

  // The style's alpha scales the alpha byte of the band, 0x80 * 0.5 = 0x40, and leaves the other
  // channels alone.
  ImGui::GetStyle().Alpha = 0.5f;
  rig.frame();
  EXPECT_EQ(rig.vertices_of_color(0x800020FF), 0);
  EXPECT_EQ(rig.vertices_of_color(0x400020FF), 4);
  // The tooltip colours checked below are fully opaque, so the alpha has to be back at 1 first.
  ImGui::GetStyle().Alpha = 1.0f;

  ImGui::GetIO().MousePos = ImVec2(rig.editor.text_start() + 200.0f, rig.point(6, 0).y);
  // ImGui keeps a new tooltip hidden in the frame that measures it, so its glyphs can be read only
  // from the second frame.
  rig.frames(2);
  EXPECT_EQ(rig.glyphs(0xFF3333FF, "##Tooltip"), "Erroratline7:");
  EXPECT_EQ(rig.glyphs(0xFF33FFFF, "##Tooltip"), "attempttocallanilvalue");
}

TEST(CodeEditorGui, HoveringAKnownWordShowsItsDeclaration) {
  EditorRig rig;
  rig.start("print(x)\ngoto y", {1, 0});
  ImGui::GetIO().MousePos = rig.point(0, 2);
  rig.frames(2);
  EXPECT_EQ(rig.glyphs(0xFFFFFFFF, "##Tooltip"), "Built-infunction");
  ImGui::GetIO().MousePos = rig.point(1, 2);
  rig.frames(2);
  // "goto" has no declaration, and the tooltip of the earlier word must be gone too, since glyphs
  // reads only what the last frame drew.
  EXPECT_EQ(rig.glyphs(0xFFFFFFFF, "##Tooltip"), "");
}

TEST(CodeEditorGui, TextDistanceFollowsTabsAndCharacters) {
  EditorRig rig;
  rig.start("a\tb\xC3\xA9", {0, 0});
  const float w = rig.char_width();
  EXPECT_EQ(rig.editor.text_distance_to_line_start({0, 0}), 0.0f);
  EXPECT_EQ(rig.editor.text_distance_to_line_start({0, 1}), w);
  // The tab after "a" ends at column 4, so it adds three widths here. The two-byte character at
  // the end adds only one.
  EXPECT_EQ(rig.editor.text_distance_to_line_start({0, 4}), 4.0f * w);
  EXPECT_EQ(rig.editor.text_distance_to_line_start({0, 5}), 5.0f * w);
  EXPECT_EQ(rig.editor.text_distance_to_line_start({0, 6}), 6.0f * w);
}

// A line long enough to be drawn only where it is visible: scrolled far to the right, every
// glyph drawn stands at its own column, clicks and the cursor agree with the drawing, and only
// about a window's width of it is drawn.
TEST(CodeEditorGui, LongLineScrolledHorizontallyDrawsTheRightGlyphsInPlace) {
  std::string line;
  // Each word carries its own number, so glyphs drawn some words off show up as wrong characters.
  // Words whose number divides by 7 end in a tab, those left that divide by 3 in a space, and the
  // rest in a comma.
  for (int k = 0; line.size() < 60'000; ++k) {
    line += "v" + std::to_string(k) + (k % 7 == 0 ? "\t" : k % 3 == 0 ? " " : ",");
  }
  // Column -> character, as the editor counts columns (a tab runs to the next multiple of 4).
  std::string by_column;
  for (const char c : line) {
    if (c == '\t') {
      // Fills up to the next multiple of 4: after "v0" the size is 2 and two entries are added. A
      // tab that starts on a multiple adds four.
      by_column.append(4 - by_column.size() % 4, '\t');
    } else {
      by_column.push_back(c);
    }
  }
  EditorRig rig;
  // Stopping 3000 columns before the end leaves undrawn text on both sides of the window.
  const int far = static_cast<int>(by_column.size()) - 3000;
  rig.start(line + "\nend", {0, far});
  rig.frames(3);
  ImGuiWindow* child = rig.child_window();
  // Without a real scroll the checks below would pass without testing how drawing starts in the
  // middle of a line.
  ASSERT_GT(child->Scroll.x, 1000.0f);

  const float w = rig.char_width();
  // The text origin moves left as the window scrolls, so this is where column 0 would be on
  // screen, far outside the window.
  const float text_x = rig.editor.text_origin().x + rig.editor.text_start();
  const ImFont* font = ImGui::GetFont();
  std::map<std::pair<float, float>, const ImFontGlyph*> by_uv;
  for (const ImFontGlyph& g : font->Glyphs) by_uv[{g.U0, g.V0}] = &g;
  const auto& v = child->DrawList->VtxBuffer;
  int drawn = 0;
  int first_column = INT32_MAX;
  int last_column = -1;
  for (int i = 0; i + 2 < v.Size; ++i) {
    const auto it = by_uv.find({v[i].uv.x, v[i].uv.y});
    // Line numbers are dropped by their colour and the second line, "end", by its height, which
    // leaves only glyphs of the long line.
    if (it == by_uv.end() || v[i].col == 0xFF707000 || v[i].pos.y > rig.editor.line_height()) {
      continue;
    }
    const ImFontGlyph* g = it->second;
    if (v[i + 2].uv.x != g->U1 || v[i + 2].uv.y != g->V1) continue;
    // A glyph's quad starts X0 to the right of the pen position, so X0 is taken off before the
    // column is worked out.
    const float pen = v[i].pos.x - g->X0;
    const float at = (pen - text_x) / w;
    const int column = static_cast<int>(std::lround(at));
    // The position must fall on a whole column to within a hundredth of a width. Errors that build
    // up along thousands of columns would show here.
    ASSERT_NEAR(at, static_cast<float>(column), 0.01f) << pen;
    ASSERT_GE(column, 0);
    ASSERT_LT(column, static_cast<int>(by_column.size()));
    EXPECT_EQ(static_cast<char>(g->Codepoint), by_column[static_cast<std::size_t>(column)])
        << "column " << column;
    // The distance must equal the drawn position exactly, and a point in the left half of the cell
    // must lead back to the same column, so cursor, clicks and drawing share one measure.
    EXPECT_EQ(rig.editor.text_distance_to_line_start({0, column}), pen - text_x);
    EXPECT_EQ(rig.editor.text_pos_at(ImVec2(pen + 0.3f * w, 0.5f * rig.editor.line_height())),
              (Pos{0, column}));
    first_column = std::min(first_column, column);
    last_column = std::max(last_column, column);
    ++drawn;
    i += 3;
  }
  // What is drawn covers the visible stretch and not much more.
  const float visible = child->InnerClipRect.GetWidth() / w;
  const float scrolled = child->Scroll.x / w;
  // The first glyph may start before the visible stretch but not after it, or there would be a gap
  // at the left edge.
  EXPECT_LE(static_cast<float>(first_column), scrolled);
  EXPECT_GE(static_cast<float>(last_column),
            scrolled + visible - 2.0f - rig.editor.text_start() / w);
  // The line has at least 60,000 characters, so this limit fails if the whole of it is drawn.
  EXPECT_LT(drawn, static_cast<int>(2.0f * visible));
  // The line has a space every 18 bytes or so: some 3,000 markers in all.
  EXPECT_LT(rig.vertices_of_color(0x80808080), 4 * 400);
}

}  // namespace
}  // namespace kv::editor
