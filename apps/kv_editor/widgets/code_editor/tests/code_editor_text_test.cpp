// The code editor's text model, editing and undo, driven without a window. The clipboard runs
// through a GUI context with an in-memory clipboard pair; nothing is drawn.

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

using Pos = CodeEditor::TextPos;

// A GUI context whose clipboard is a string, so copy, cut and paste can be checked.
class ClipboardContext {
 public:
  // CreateContext makes the new context current only when no other one is, and GetIO returns the
  // current context's settings. The tests therefore hold at most one of these at a time and let it
  // go out of scope before building the next, as the loops below do once per case.
  ClipboardContext() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // The callbacks are plain function pointers and cannot capture, so they reach this object
    // through the user data pointer. The object must stay at this address for as long as the
    // context is in use.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
      static_cast<ClipboardContext*>(self)->text = text;
    };
    // The returned pointer looks straight into `text`, so it holds only until the string is next
    // changed.
    io.GetClipboardTextFn = [](void* self) {
      return static_cast<ClipboardContext*>(self)->text.c_str();
    };
  }
  ~ClipboardContext() { ImGui::DestroyContext(context_); }
  // A copy would destroy the same context a second time, while the callbacks would still write to
  // the first object's string.
  ClipboardContext(const ClipboardContext&) = delete;
  ClipboardContext& operator=(const ClipboardContext&) = delete;

  // Tests write this to set what a paste will read, and read it to see what copy or cut stored.
  std::string text;

 private:
  ImGuiContext* context_;
};

// Rebuilds each line from its cells, one byte per cell. Comparing this with the expected lines
// shows where the model split the text, which the joined result of `text()` alone would not.
std::vector<std::string> lines_of(const CodeEditor& editor) {
  std::vector<std::string> out;
  for (const auto& line : editor.lines()) {
    std::string s;
    for (const auto& cell : line) s.push_back(cell.ch);
    out.push_back(s);
  }
  return out;
}

TEST(CodeEditorText, SetTextSplitsLinesDropsCarriageReturnsAndJoinsWithoutFinalBreak) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
    std::string out;
  };
  // A break separates two lines and does not belong to the one before it. "a\n" is therefore two
  // lines, "a" and an empty one, and joining them with a break between gives "a\n" back. Empty
  // text still holds one empty line.
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}, "a\nb"}, {"", {""}, ""},
      {"a\n", {"a", ""}, "a\n"},      {"\n\n", {"", "", ""}, "\n\n"},
      {"x\ty\r", {"x\ty"}, "x\ty"},
  };
  for (const Case& c : cases) {
    CodeEditor editor;
    editor.set_text(c.in);
    EXPECT_EQ(lines_of(editor), c.lines) << c.in;
    EXPECT_EQ(editor.text(), c.out) << c.in;
  }
}

TEST(CodeEditorText, SetTextDropsASelectionOfTheOldText) {
  CodeEditor editor;
  editor.set_text("one\ntwo\nthree");
  editor.set_cursor_position({2, 5});
  editor.set_selection({2, 0}, {2, 5});
  editor.set_text("a");
  EXPECT_FALSE(editor.has_selection());
  // The old position {2, 5} is past the new text, so it falls back to the end of "a".
  EXPECT_EQ(editor.cursor_position(), (Pos{0, 1}));
  // Typing replaces a selection, so a leftover one would show here as lost or misplaced text. The
  // plain "ab" proves that the character was only appended.
  editor.enter_character('b');
  EXPECT_EQ(editor.text(), "ab");
}

TEST(CodeEditorText, CutAndInvalidSequencesKeepEveryByteAndCountSingly) {
  struct Case {
    std::string text;
    int columns;  // display width of the line
  };
  // Each byte that is not part of a complete sequence takes one column of its own. "a\xF0\x9F" is
  // thus three columns wide: one for the letter and one for each of the two leftover bytes. The
  // complete "\xC3\xA9" takes a single column.
  const Case cases[] = {
      {"\xE2\x82", 2},   // a three-byte sequence cut at the end of the text
      {"a\xF0\x9F", 3},  // a four-byte sequence cut after two bytes
      {"\xC3", 1},       // a lone lead byte
      {"\xC3"
       "a",
       2},                  // a lead byte followed by no continuation byte
      {"\x80\x80", 2},      // stray continuation bytes
      {"\xFC\x80\x80", 3},  // a six-byte lead cut short
      {"\xC3\xA9"
       "b",
       2},  // a whole sequence still counts once
  };
  for (const Case& c : cases) {
    CodeEditor editor;
    // The text stands on two lines so that a cut sequence is met both before a line break and at
    // the very end of the text. In neither place may it swallow what follows.
    editor.set_text(c.text + "\n" + c.text);
    EXPECT_EQ(editor.text(), c.text + "\n" + c.text);
    // Column 100 is past the end of every line here, so the cursor is clamped to the line's end,
    // and the reported column is the line's display width.
    editor.set_cursor_position({0, 100});
    EXPECT_EQ(editor.cursor_position(), (Pos{0, c.columns})) << c.columns;
  }
}

TEST(CodeEditorText, EditsNeverReachPastACutSequence) {
  struct Case {
    std::string text;
    Pos cursor;
    bool backspace;
    std::string after;
  };
  // Broken sequences are edited one byte at a time: deleting at column 0 of "\xE2\x82" leaves
  // "\x82". Complete ones go as a unit: in "\xC3\xA9\xC3", a backspace at column 1 removes both
  // bytes of the first character and leaves the lone lead byte. At the end of a line, delete takes
  // only the break, so "\xF0\x9F" and "b" end up on one line with no byte lost.
  const Case cases[] = {
      {"\xE2\x82", {0, 0}, false, "\x82"},
      {"\xC3"
       "a",
       {0, 0},
       false,
       "a"},
      {"a\xF0\x9F", {0, 3}, true, "a\xF0"},
      {"\xF0\x9F\n"
       "b",
       {0, 2},
       false,
       "\xF0\x9F"
       "b"},
      {"x\xE2", {0, 2}, true, "x"},
      {"\xC3\xA9\xC3", {0, 1}, true, "\xC3"},
  };
  for (const Case& c : cases) {
    CodeEditor editor;
    editor.set_text(c.text);
    editor.set_cursor_position(c.cursor);
    if (c.backspace) {
      editor.backspace();
    } else {
      editor.delete_char();
    }
    EXPECT_EQ(editor.text(), c.after);
    // The single undo must bring back the exact bytes, including those that form no character.
    editor.undo();
    EXPECT_EQ(editor.text(), c.text);
  }
  // Inserted, a cut sequence keeps its bytes and the rest of the line.
  CodeEditor editor;
  // The two inserted bytes form no complete sequence, so each adds a column and the cursor moves
  // from 1 to 3. The "y" behind them must not be taken for the missing third byte.
  editor.set_text("xy");
  editor.set_cursor_position({0, 1});
  editor.insert_text("\xE2\x82");
  EXPECT_EQ(editor.text(), "x\xE2\x82y");
  EXPECT_EQ(editor.cursor_position(), (Pos{0, 3}));
}

TEST(CodeEditorText, ColumnsAreDisplayColumns) {
  // text_range reads cells between columns, so it shows which cell each column lands on.
  struct Case {
    std::string line;
    Pos from;
    Pos to;
    std::string expected;
  };
  // Tab stops lie every four columns. In "\tx" the tab covers columns 0 to 3, in "ab\tc" only 2
  // and 3, and after the two-byte character it covers 1 to 3, so the next character is at column 4
  // each time. Multi-byte characters count one column each whatever their length, which puts the
  // three-byte one at 2, the four-byte one at 3 and "b" at 4.
  const Case cases[] = {
      {"\tx", {0, 4}, {0, 5}, "x"},
      {"ab\tc", {0, 4}, {0, 5}, "c"},
      {"\xC3\xA9\tx", {0, 4}, {0, 5}, "x"},
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
       "b",
       {0, 1},
       {0, 2},
       "\xC3\xA9"},
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
       "b",
       {0, 2},
       {0, 3},
       "\xE6\x97\xA5"},
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
       "b",
       {0, 3},
       {0, 4},
       "\xF0\x9F\x98\x80"},
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
       "b",
       {0, 4},
       {0, 5},
       "b"},
      // A column inside a tab's span lands on the cell after the tab.
      {"\tx", {0, 2}, {0, 5}, "x"},
      {"ab\ncd", {0, 1}, {1, 1}, "b\nc"},
  };
  for (const Case& c : cases) {
    CodeEditor editor;
    editor.set_text(c.line);
    EXPECT_EQ(editor.text_range(c.from, c.to), c.expected) << c.line;
  }
}

TEST(CodeEditorText, CursorIsClampedToTheText) {
  CodeEditor editor;
  editor.set_text("abc\nd");
  struct Case {
    Pos set;
    Pos reported;
  };
  const Case cases[] = {{{0, 9}, {0, 3}}, {{5, 0}, {1, 1}}, {{1, -3}, {1, 0}}, {{-1, 2}, {0, 2}}};
  for (const Case& c : cases) {
    editor.set_cursor_position(c.set);
    EXPECT_EQ(editor.cursor_position(), c.reported);
  }
}

TEST(CodeEditorText, Utf8EditsRemoveAndReplaceWholeSequences) {
  const std::string text =
      "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
      "b";
  {
    CodeEditor editor;
    editor.set_text(text);
    // Column 1 is the two-byte character, so delete has to remove both of its bytes.
    editor.set_cursor_position({0, 1});
    editor.delete_char();
    EXPECT_EQ(editor.text(),
              "a\xE6\x97\xA5\xF0\x9F\x98\x80"
              "b");
  }
  {
    CodeEditor editor;
    editor.set_text(text);
    // Column 4 lies just behind the four-byte character. Backspace removes four bytes, yet the
    // cursor moves back by only one column.
    editor.set_cursor_position({0, 4});
    editor.backspace();
    EXPECT_EQ(editor.text(),
              "a\xC3\xA9\xE6\x97\xA5"
              "b");
    EXPECT_EQ(editor.cursor_position(), (Pos{0, 3}));
  }
  {
    // Typing into a selection of multi-byte characters replaces all of them; one undo restores
    // them and the selection.
    CodeEditor editor;
    editor.set_text(text);
    // Columns 1 to 4 cover three characters of two, three and four bytes, nine bytes in all. They
    // are replaced by the two bytes of the typed character, which leaves the cursor at column 2.
    editor.set_selection({0, 1}, {0, 4});
    editor.enter_character(U'\u00FC');
    EXPECT_EQ(editor.text(),
              "a\xC3\xBC"
              "b");
    EXPECT_EQ(editor.cursor_position(), (Pos{0, 2}));
    editor.undo();
    EXPECT_EQ(editor.text(), text);
    EXPECT_EQ(editor.selection_start(), (Pos{0, 1}));
    EXPECT_EQ(editor.selection_end(), (Pos{0, 4}));
  }
  {
    // A character beyond the basic plane is typed as its four bytes; a lone surrogate is not.
    CodeEditor editor;
    editor.enter_character(U'\U0001F600');
    EXPECT_EQ(editor.text(), "\xF0\x9F\x98\x80");
    // Surrogate code points have no valid UTF-8 form. The rejected input must leave the text as it
    // was and add no undo record, so the count stays at the one made by the first character.
    editor.enter_character(static_cast<char32_t>(0xD800));
    EXPECT_EQ(editor.text(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(editor.undo_record_count(), 1);
  }
}

TEST(CodeEditorText, BackspaceAfterATabRemovesTheWholeTab) {
  CodeEditor editor;
  editor.set_text("\tx");
  // The tab is one byte but spans columns 0 to 3, so removing it takes the cursor from column 4
  // straight to 0.
  editor.set_cursor_position({0, 4});
  editor.backspace();
  EXPECT_EQ(editor.text(), "x");
  EXPECT_EQ(editor.cursor_position(), (Pos{0, 0}));
}

TEST(CodeEditorText, LineBreaksJoinAndSplitWithIndentationByLanguage) {
  {
    CodeEditor editor;  // the default definition indents automatically
    editor.set_text("  ab");
    editor.set_cursor_position({0, 3});
    // The new line repeats the two leading spaces of the line it was split from. The cursor stands
    // behind them at {1, 2}, ready to go on typing.
    editor.enter_character('\n');
    EXPECT_EQ(editor.text(), "  a\n  b");
    EXPECT_EQ(editor.cursor_position(), (Pos{1, 2}));
    // The break and the indentation it brought form one step, so one undo removes both and puts
    // the cursor back.
    editor.undo();
    EXPECT_EQ(editor.text(), "  ab");
    EXPECT_EQ(editor.cursor_position(), (Pos{0, 3}));
  }
  {
    CodeEditor editor;
    editor.set_language(lua_language());
    editor.set_text("\tab");
    // Column 5 lies behind "a": the tab fills columns 0 to 3 and "a" takes column 4.
    editor.set_cursor_position({0, 5});
    // With the Lua definition the new line gets no indentation, although the line above starts
    // with a tab.
    editor.enter_character('\n');
    EXPECT_EQ(editor.text(), "\ta\nb");
    EXPECT_EQ(editor.cursor_position(), (Pos{1, 0}));
    editor.backspace();  // at column 0: joins onto the previous line
    EXPECT_EQ(editor.text(), "\tab");
    EXPECT_EQ(editor.cursor_position(), (Pos{0, 5}));
    editor.set_cursor_position({0, 100});
    editor.delete_char();  // at the end of the last line: nothing
    editor.set_cursor_position({0, 0});
    editor.backspace();  // at the start of the first line: nothing
    EXPECT_EQ(editor.text(), "\tab");
    // Only the line break and the join were recorded. The delete at the end of the text and the
    // backspace at its start changed nothing and left no empty steps behind.
    EXPECT_EQ(editor.undo_record_count(), 2);
  }
}

TEST(CodeEditorText, OverwriteModeReplacesTheCharacterUnderTheCursor) {
  CodeEditor editor;
  editor.set_text(
      "a\xC3\xA9"
      "c");
  editor.set_overwrite(true);
  editor.set_cursor_position({0, 1});
  // The replaced character has two bytes. Overwriting removes the whole sequence and not one byte
  // for each byte typed.
  editor.enter_character('x');
  EXPECT_EQ(editor.text(), "axc");
  editor.set_cursor_position({0, 3});
  editor.enter_character('y');  // at the line end there is nothing to replace
  EXPECT_EQ(editor.text(), "axcy");
  // Both keystrokes are taken back by one call, and the second undo has to restore the two-byte
  // character that was overwritten.
  editor.undo(2);
  EXPECT_EQ(editor.text(),
            "a\xC3\xA9"
            "c");
}

TEST(CodeEditorText, MultiLinePasteWithCrLfAndTabsIsOneUndoStep) {
  ClipboardContext clipboard;
  CodeEditor editor;
  editor.set_language(lua_language());
  editor.set_text("abc");
  editor.set_selection({0, 1}, {0, 2});
  // Placing the cursor leaves the selection standing: the paste below still replaces "b", and undo
  // brings the same selection back.
  editor.set_cursor_position({0, 2});
  clipboard.text = "\tone\r\ntwo\r\n\tthree";
  const std::uint64_t version = editor.text_version();
  // The paste replaces "b" and keeps "a" before and "c" after the pasted text. Carriage returns
  // are dropped as in `set_text`, while tabs stay tabs.
  editor.paste();
  EXPECT_EQ(lines_of(editor), (std::vector<std::string>{"a\tone", "two", "\tthreec"}));
  // On the last line the tab takes columns 0 to 3 and "three" takes 4 to 8, so the cursor stops at
  // 9, in front of the remaining "c".
  EXPECT_EQ(editor.cursor_position(), (Pos{2, 9}));
  EXPECT_FALSE(editor.has_selection());
  EXPECT_GT(editor.text_version(), version);
  EXPECT_EQ(editor.undo_record_count(), 1);

  // Removing "b" and inserting three lines count as one record, so one undo restores both the text
  // and the selection that was replaced.
  editor.undo();
  EXPECT_EQ(editor.text(), "abc");
  EXPECT_EQ(editor.selection_start(), (Pos{0, 1}));
  EXPECT_EQ(editor.selection_end(), (Pos{0, 2}));
  editor.redo();
  EXPECT_EQ(editor.text(), "a\tone\ntwo\n\tthreec");
  EXPECT_EQ(editor.cursor_position(), (Pos{2, 9}));
}

TEST(CodeEditorText, ClipboardCopiesTheSelectionOrTheWholeLineAndCutsOnlyASelection) {
  ClipboardContext clipboard;
  CodeEditor editor;
  editor.set_text("abc\ndef");
  editor.set_cursor_position({0, 1});
  // With nothing selected, copy takes the cursor's whole line, without its line break.
  editor.copy();
  EXPECT_EQ(clipboard.text, "abc");

  editor.cut();  // nothing selected: nothing happens
  EXPECT_EQ(editor.text(), "abc\ndef");
  EXPECT_EQ(editor.undo_record_count(), 0);

  editor.set_selection({0, 2}, {1, 1});
  editor.copy();
  EXPECT_EQ(clipboard.text, "c\nd");
  // The string is emptied so that the check after the cut sees what the cut stored, not what the
  // copy left there.
  clipboard.text.clear();
  editor.cut();
  EXPECT_EQ(clipboard.text, "c\nd");
  EXPECT_EQ(editor.text(), "abef");

  clipboard.text.clear();
  editor.paste();  // an empty clipboard pastes nothing and records nothing
  // The one record belongs to the cut above.
  EXPECT_EQ(editor.undo_record_count(), 1);
}

TEST(CodeEditorText, EachEditUndoesAndRedoesAsOneStep) {
  struct Case {
    const char* name;
    std::string text;
    // Equal ends stand for a bare cursor with nothing selected.
    Pos sel_from;
    Pos sel_to;
    std::function<void(CodeEditor&, ClipboardContext&)> edit;
    std::string after;
  };
  // Block indent leaves out a last line on which the selection ends at column 0: {0, 1} to {2, 0}
  // indents "a" and "b" but not "c". Unindent takes one leading tab or up to four leading spaces
  // from each line, so two spaces go completely and six leave two.
  const Case cases[] = {
      {"typed character",
       "ab",
       {0, 1},
       {0, 1},
       [](CodeEditor& e, ClipboardContext&) { e.enter_character('x'); },
       "axb"},
      {"paste",
       "ab",
       {0, 1},
       {0, 1},
       [](CodeEditor& e, ClipboardContext& c) {
         c.text = "1\n2";
         e.paste();
       },
       "a1\n2b"},
      {"cut", "ab\ncd", {0, 1}, {1, 1}, [](CodeEditor& e, ClipboardContext&) { e.cut(); }, "ad"},
      {"delete",
       "ab\ncd",
       {0, 2},
       {0, 2},
       [](CodeEditor& e, ClipboardContext&) { e.delete_char(); },
       "abcd"},
      {"block indent",
       "a\nb\nc",
       {0, 1},
       {2, 0},
       [](CodeEditor& e, ClipboardContext&) { e.enter_character('\t'); },
       "\ta\n\tb\nc"},
      {"block unindent",
       "  a\n\tb\nc",
       {0, 0},
       {1, 2},
       [](CodeEditor& e, ClipboardContext&) { e.enter_character('\t', true); },
       "a\nb\nc"},
      {"block unindent of four spaces at most",
       "      a\nb",
       {0, 0},
       {1, 1},
       [](CodeEditor& e, ClipboardContext&) { e.enter_character('\t', true); },
       "  a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardContext clipboard;
    CodeEditor editor;
    editor.set_text(c.text);
    // The cursor goes to the end of the selection, so cases with equal ends edit at that point.
    editor.set_cursor_position(c.sel_to);
    editor.set_selection(c.sel_from, c.sel_to);
    c.edit(editor, clipboard);
    EXPECT_EQ(editor.text(), c.after);
    EXPECT_EQ(editor.undo_record_count(), 1);
    editor.undo();
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.selection_start(), c.sel_from);
    EXPECT_EQ(editor.selection_end(), c.sel_to);
    // Undoing the one edit empties the undo side of the history, so the `set_text` that loaded the
    // text is not itself a step.
    EXPECT_FALSE(editor.can_undo());
    editor.redo();
    EXPECT_EQ(editor.text(), c.after);
    EXPECT_FALSE(editor.can_redo());
  }
}

// Bytes of broken sequences join and split as edits remove or add the bytes between them, which
// moves the display columns around them; undo and redo still give back the exact bytes, step by
// step, and the selection each step started from.
TEST(CodeEditorText, UndoAndRedoRestoreExactBytesAroundBrokenSequences) {
  // Overwrite is typing with overwrite mode switched on. The other acts each map to one editor
  // call.
  enum class Act { Delete, Backspace, Type, Overwrite, Paste, Cut };
  struct Step {
    Pos from;  // selection (the cursor at its end); {-1, -1}: stay where the last step left it
    Pos to;
    Act act;
    std::string arg;  // the typed character (one byte) or the pasted text
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
    std::string after;
  };
  const Pos stay{-1, -1};
  // Removing a byte can turn its neighbours into one character. In "\xE2x\x82\xAC" the four bytes
  // take columns 0 to 3; once the "x" is deleted, the remaining three form a single character in
  // column 0. A position recorded as a column before the edit then means another byte after it.
  // The cases reach such joins by delete, backspace, typing, paste, cut and the removal of a line
  // break, and the last ones chain several steps across a join.
  const Case cases[] = {
      {"delete joins the bytes around it",
       "\xE2x\x82\xAC",
       {{{0, 1}, {0, 1}, Act::Delete, ""}},
       "\xE2\x82\xAC"},
      {"backspace joins the bytes around it",
       "\xE2\x82x\xAC",
       {{{0, 3}, {0, 3}, Act::Backspace, ""}},
       "\xE2\x82\xAC"},
      {"paste completes a lead byte",
       "\xE2",
       {{{0, 1}, {0, 1}, Act::Paste, "\x82\xAC"}},
       "\xE2\x82\xAC"},
      {"paste puts a lead byte before continuation bytes",
       "\x82\xAC",
       {{{0, 0}, {0, 0}, Act::Paste, "\xE2"}},
       "\xE2\x82\xAC"},
      {"paste with a line break joins the line's bytes",
       "\xE2\x82",
       {{{0, 2}, {0, 2}, Act::Paste, "\xAC\r\n"}},
       "\xE2\x82\xAC\n"},
      {"typing over a selection whose removal joins",
       "\xE2x\x82\xAC",
       {{{0, 1}, {0, 2}, Act::Type, "y"}},
       "\xE2y\x82\xAC"},
      {"paste over a selection whose removal joins",
       "\xE2x\x82\xAC",
       {{{0, 1}, {0, 2}, Act::Paste, "\xC3\xA9"}},
       "\xE2\xC3\xA9\x82\xAC"},
      {"cut joins", "\xE2x\x82\xAC", {{{0, 1}, {0, 2}, Act::Cut, ""}}, "\xE2\x82\xAC"},
      {"overwrite takes the byte between",
       "\xE2x\x82\xAC",
       {{{0, 1}, {0, 1}, Act::Overwrite, "y"}},
       "\xE2y\x82\xAC"},
      {"delete at a line end joins onto continuation bytes",
       "\xE2\n\x82\xAC",
       {{{0, 1}, {0, 1}, Act::Delete, ""}},
       "\xE2\x82\xAC"},
      {"backspace at a line start joins onto a lead byte",
       "a\xE2\n\x82\xAC",
       {{{1, 0}, {1, 0}, Act::Backspace, ""}},
       "a\xE2\x82\xAC"},
      {"consecutive deletes, then typing behind the joined character",
       "\xE2xy\x82\xAC",
       {{{0, 1}, {0, 1}, Act::Delete, ""},
        {stay, stay, Act::Delete, ""},
        {stay, stay, Act::Type, "z"}},
       "\xE2\x82\xAC"
       "z"},
      {"consecutive typing then backspaces over a cut sequence",
       "\xE2-\x82\xAC",
       {{{0, 2}, {0, 2}, Act::Type, "a"},
        {stay, stay, Act::Type, "b"},
        {stay, stay, Act::Backspace, ""},
        {stay, stay, Act::Backspace, ""},
        {stay, stay, Act::Backspace, ""}},
       "\xE2\x82\xAC"},
      {"a line break typed after a join, then the join undone",
       "\xE2x\x82\xAC",
       {{{0, 1}, {0, 1}, Act::Delete, ""}, {stay, stay, Act::Type, "\n"}},
       "\xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardContext clipboard;
    CodeEditor editor;
    editor.set_text(c.text);
    // `texts[k]` is the text before step k and `texts[k + 1]` the text after it. `before` and
    // `after` hold the selection on either side of the same step.
    std::vector<std::string> texts{c.text};
    std::vector<std::pair<Pos, Pos>> before;
    std::vector<std::pair<Pos, Pos>> after;
    for (const Step& step : c.steps) {
      // A step marked `stay` starts from wherever the previous one left the cursor. That position
      // is part of the test, since a join may have moved its column.
      if (step.from != stay) {
        editor.set_cursor_position(step.to);
        editor.set_selection(step.from, step.to);
      }
      before.emplace_back(editor.selection_start(), editor.selection_end());
      // The mode is set anew for each step, so an overwrite step does not affect the typing steps
      // after it.
      editor.set_overwrite(step.act == Act::Overwrite);
      switch (step.act) {
        case Act::Delete:
          editor.delete_char();
          break;
        case Act::Backspace:
          editor.backspace();
          break;
        case Act::Type:
        case Act::Overwrite:
          // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into
          // a huge code point.
          editor.enter_character(static_cast<unsigned char>(step.arg[0]));
          break;
        case Act::Paste:
          clipboard.text = step.arg;
          editor.paste();
          break;
        case Act::Cut:
          editor.cut();
          break;
      }
      after.emplace_back(editor.selection_start(), editor.selection_end());
      texts.push_back(editor.text());
    }
    EXPECT_EQ(editor.text(), c.after);
    const int n = static_cast<int>(c.steps.size());
    // Each step is one record, even for characters typed in a row. This is an ASSERT because the
    // loops below pair records with steps one to one and would compare the wrong entries
    // otherwise.
    ASSERT_EQ(editor.undo_record_count(), n);
    // Runs from n - 1 down to 0. Undoing step k must give the text and selection from before that
    // step.
    for (int k = n; k-- > 0;) {
      editor.undo();
      EXPECT_EQ(editor.text(), texts[static_cast<std::size_t>(k)]) << "undo of step " << k;
      EXPECT_EQ(editor.selection_start(), before[static_cast<std::size_t>(k)].first) << k;
      EXPECT_EQ(editor.selection_end(), before[static_cast<std::size_t>(k)].second) << k;
    }
    for (int k = 0; k < n; ++k) {
      // Redoing step k must arrive at the state after it, which is why the text index is one
      // higher than in the undo loop.
      editor.redo();
      EXPECT_EQ(editor.text(), texts[static_cast<std::size_t>(k) + 1]) << "redo of step " << k;
      EXPECT_EQ(editor.selection_start(), after[static_cast<std::size_t>(k)].first) << k;
      EXPECT_EQ(editor.selection_end(), after[static_cast<std::size_t>(k)].second) << k;
    }
    // Back and forth again from the redone end: nothing drifted.
    editor.undo(n);
    EXPECT_EQ(editor.text(), c.text);
    editor.redo(n);
    EXPECT_EQ(editor.text(), c.after);
  }
}

// Long lines keep their columns between edits; after every kind of edit, anywhere on the line,
// they must still be what a fresh editor holding the same text counts.
TEST(CodeEditorText, LongLineColumnsFollowEveryEdit) {
  // Mixes tabs, complete three-byte characters, lone lead bytes and plain text, so byte indexes
  // and columns drift apart along the line. For k = 0 and 5 the piece is a tab, for 11 a complete
  // character, for 13 a lone lead byte. No piece starts with a continuation byte, so the lone lead
  // bytes stay broken until an edit completes them.
  std::string line;
  for (int k = 0; line.size() < 12'000; ++k) {
    line += (k % 5 == 0) ? "\t" : (k % 11 == 0) ? "\xE2\x82\xAC" : (k % 13 == 0) ? "\xE2" : "ab ";
  }
  ClipboardContext clipboard;
  CodeEditor editor;
  // The long line has a short neighbour on each side, so edits that split, join or indent lines
  // also show whether the columns stay with the right line.
  editor.set_text("top\n" + line + "\nbottom");
  // Walked from each line's start by the editor's rules: the column at every byte index (that
  // of the first sequence start at or after it) and the byte index where each column begins.
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> lines = lines_of(editor);
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      const std::string& bytes = lines[static_cast<std::size_t>(l)];
      const int size = static_cast<int>(bytes.size());
      // One entry more than there are bytes, for the position at the line's end.
      std::vector<int> column_at(bytes.size() + 1);
      std::vector<int> index_of;  // by column
      int column = 0;
      for (int i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        // The lead byte gives the length the sequence should have. ASCII and stray continuation
        // bytes count as one.
        int n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        for (int k = 1; k < n; ++k) {
          // A missing continuation byte, or the end of the line, makes the lead byte stand alone.
          // Setting n to 1 also ends this loop, and the bytes after it are then walked one by one.
          if (i + k >= size ||
              (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i + k)]) & 0xC0) != 0x80) {
            n = 1;
          }
        }
        // A tab advances to the next multiple of four: from column 5 to 8, and from column 4 also
        // to 8, since a tab is at least one column wide.
        const int next = lead == '\t' ? column + 4 - column % 4 : column + 1;
        // A column inside a tab's span begins after the tab.
        index_of.push_back(i);
        while (static_cast<int>(index_of.size()) < next) index_of.push_back(i + n);
        column_at[static_cast<std::size_t>(i)] = column;
        for (int k = 1; k < n; ++k) column_at[static_cast<std::size_t>(i + k)] = next;
        column = next;
        i += n;
      }
      column_at[bytes.size()] = column;
      // A failed ASSERT returns from this lambda only. It prevents thousands of follow-up messages
      // for one line but lets the later checks of the test run.
      ASSERT_EQ(editor.display_column(l, size), column) << l;
      for (int index = 0; index < size; index += 31) {
        ASSERT_EQ(editor.display_column(l, index), column_at[static_cast<std::size_t>(index)])
            << l << " " << index;
      }
      // Sampling keeps the check quick. The step of 29 moves one place on within the four-column
      // tab grid each time, so each offset in it is visited.
      for (int c = 1; c < column; c += 29) {
        const int expected =
            c < static_cast<int>(index_of.size()) ? index_of[static_cast<std::size_t>(c)] : size;
        ASSERT_EQ(editor.byte_index({l, c}), expected) << l << " " << c;
      }
    }
  };
  check("start");
  // Tabs make byte index and column differ, so the index is converted to a column before the
  // cursor is placed.
  const int far = editor.display_column(1, 11'000);
  editor.set_cursor_position({1, far});
  editor.enter_character('x');
  check("typed near the end");
  editor.set_cursor_position({1, 5});
  editor.enter_character('\t');
  check("a tab typed near the start");
  editor.set_cursor_position({1, 2000});
  editor.delete_char();
  editor.backspace();
  check("delete and backspace in the middle");
  editor.set_selection({1, 100}, {1, 3000});
  // The pasted text starts with continuation bytes and ends with a lead byte, so it can combine
  // with the bytes on either side of the gap and change how they are counted.
  clipboard.text = "\x82\xAC\xC3";
  editor.paste();
  check("paste over a selection");
  editor.set_cursor_position({1, 4000});
  editor.enter_character('\n');
  check("split");
  editor.set_cursor_position({2, 0});
  editor.backspace();
  check("joined again");
  // Seven edits came before this: two typed characters, a delete, a backspace, the paste, the
  // split and the join. The counts here must change if an edit is added above.
  editor.undo(7);
  check("all undone");
  editor.redo(7);
  check("all redone");
  // The selection ends inside the last line, so all three lines are indented and the long line's
  // columns shift from its very start.
  editor.set_selection({0, 0}, {2, 3});
  editor.enter_character('\t');
  check("block indent");
  editor.set_overwrite(true);
  editor.set_cursor_position({1, 9000});
  editor.enter_character('y');
  check("overwrite");
}

TEST(CodeEditorText, BlockIndentSelectsTheChangedBlock) {
  CodeEditor editor;
  editor.set_text("a\nb\nc");
  editor.set_selection({0, 1}, {1, 1});
  editor.enter_character('\t');
  EXPECT_EQ(editor.text(), "\ta\n\tb\nc");
  EXPECT_EQ(editor.selection_start(), (Pos{0, 0}));
  // The selection grows to whole lines. It ends at column 5 because the new tab takes four columns
  // and "b" one.
  EXPECT_EQ(editor.selection_end(), (Pos{1, 5}));
  // A block with nothing to unindent changes nothing and records nothing.
  editor.set_text("a\nb");
  editor.set_selection({0, 0}, {1, 1});
  editor.enter_character('\t', true);
  EXPECT_EQ(editor.text(), "a\nb");
  // The indent recorded earlier in this test is gone as well, because `set_text` cleared the
  // history.
  EXPECT_EQ(editor.undo_record_count(), 0);
}

TEST(CodeEditorText, AnEditAfterUndoDropsTheRedoPart) {
  CodeEditor editor;
  editor.enter_character('a');
  editor.enter_character('b');
  editor.enter_character('c');
  editor.undo(2);
  EXPECT_EQ(editor.text(), "a");
  EXPECT_TRUE(editor.can_redo());
  // Two of the three steps are undone at this point. Typing "x" discards them, which leaves the
  // records for "a" and "x".
  editor.enter_character('x');
  EXPECT_FALSE(editor.can_redo());
  EXPECT_EQ(editor.undo_record_count(), 2);
  // Asking for more steps than there are is allowed and stops at the end of the history. The undo
  // of nine below stops at the empty text in the same way.
  editor.redo(5);
  EXPECT_EQ(editor.text(), "ax");
  editor.undo(9);
  EXPECT_EQ(editor.text(), "");
}

TEST(CodeEditorText, InsertTextRecordsNoUndoStep) {
  CodeEditor editor;
  editor.set_text("fn()");
  editor.set_cursor_position({0, 3});
  editor.insert_text("a,\n\tb");
  EXPECT_EQ(editor.text(), "fn(a,\n\tb)");
  // The inserted tab takes columns 0 to 3 of the second line and "b" column 4. The cursor stands
  // behind the insertion, before the closing bracket.
  EXPECT_EQ(editor.cursor_position(), (Pos{1, 5}));
  EXPECT_FALSE(editor.has_selection());
  // There is no record to take back, so undo has to leave the inserted text alone.
  editor.undo();
  EXPECT_EQ(editor.text(), "fn(a,\n\tb)");
}

TEST(CodeEditorText, ErrorMarkersFollowTheirLines) {
  CodeEditor editor;
  editor.set_text("1\n2\n3\n4\n5\n6\n7");
  // Marker keys count lines from 1, while positions count them from 0: key 2 is the line at index
  // 1.
  editor.set_error_markers({{5, "boom"}, {2, "early"}});

  editor.set_cursor_position({2, 1});  // line 3
  editor.enter_character('\n');
  EXPECT_EQ(editor.error_markers(), (std::map<int, std::string>{{2, "early"}, {6, "boom"}}));

  // Delete line 6 ("5") as a range from the end of line 5 to the end of line 6.
  editor.set_selection({4, 100}, {5, 1});
  editor.delete_char();
  EXPECT_EQ(editor.error_markers(), (std::map<int, std::string>{{2, "early"}}));

  // Joining line 2 onto line 1 removes line 2 with its marker.
  editor.set_error_markers({{2, "x"}, {4, "y"}});
  editor.set_cursor_position({1, 0});
  editor.backspace();
  EXPECT_EQ(editor.error_markers(), (std::map<int, std::string>{{3, "y"}}));
  editor.set_cursor_position({0, 100});
  editor.delete_char();
  EXPECT_EQ(editor.error_markers(), (std::map<int, std::string>{{2, "y"}}));
}

TEST(CodeEditorText, TextVersionRisesWithEveryTextChange) {
  ClipboardContext clipboard;
  CodeEditor editor;
  std::uint64_t last = editor.text_version();
  // Compares with the version seen at the previous call and then stores the new one, so each edit
  // is measured on its own. Only a rise is required, not a rise by one.
  const auto rises = [&](const char* what) {
    EXPECT_GT(editor.text_version(), last) << what;
    last = editor.text_version();
  };
  editor.set_text("abc");
  rises("set_text");
  editor.set_cursor_position({0, 3});
  editor.insert_text("d");
  rises("insert_text");
  editor.enter_character('e');
  rises("typing");
  editor.backspace();
  rises("backspace");
  // Undo counts as a change as well. The version goes up again and does not return to its earlier
  // value, although the text does.
  editor.undo();
  rises("undo");
  editor.redo();
  rises("redo");
  editor.set_cursor_position({0, 0});
  editor.delete_char();
  rises("delete");
  editor.set_selection({0, 0}, {0, 1});
  editor.cut();
  rises("cut");
  // Pastes the character that the cut just put on the clipboard, so the text really changes.
  editor.paste();
  rises("paste");
  editor.set_selection({0, 0}, {0, 1});  // selection alone changes no text
  editor.copy();
  EXPECT_EQ(editor.text_version(), last);
}

TEST(CodeEditorText, SelectionModesWidenToWordsAndLines) {
  CodeEditor editor;
  editor.set_language(lua_language());
  editor.set_text("local value = other\nx");
  while (editor.colorizing_pending()) editor.colorize_pending();
  // Both ends lie at the same column inside "value" (columns 6 to 10), and word mode widens each
  // of them to the word's edges.
  editor.set_selection({0, 8}, {0, 8}, CodeEditor::SelectionMode::Word);
  EXPECT_EQ(editor.selected_text(), "value");
  // The ends are given in reverse, from inside "other" back to inside "value". They are put in
  // order and then widened outwards to whole words.
  editor.set_selection({0, 15}, {0, 7}, CodeEditor::SelectionMode::Word);
  EXPECT_EQ(editor.selected_text(), "value = other");
  // Line mode takes the whole line but not its break.
  editor.set_selection({0, 3}, {0, 3}, CodeEditor::SelectionMode::Line);
  EXPECT_EQ(editor.selected_text(), "local value = other");
  editor.select_all();
  EXPECT_EQ(editor.selected_text(), "local value = other\nx");
}

}  // namespace
}  // namespace kv::editor
