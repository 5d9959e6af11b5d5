// The code editor's keyboard and mouse handling and cursor movement.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/gui_keys.h"
#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

// IsKeyPressed repeats by default, so a held arrow, Delete or Backspace acts again at the GUI's
// key repeat rate.
bool pressed(GuiKey key) { return ImGui::IsKeyPressed(gui_key_index(key)); }

}  // namespace

// Whole lines that fit the window after 20 pixels are set aside: a height of 410 with 13-pixel
// lines gives 390 / 13 = 30. A tiny window can give zero or less, so the Page keys clamp their
// step to at least 1.
int CodeEditor::page_size_() const {
  const float height = ImGui::GetWindowHeight() - 20.0f;
  return static_cast<int>(std::floor(height / line_height_));
}

// The anchors are the raw ends of the selection, and the one that equals old_pos is the end that
// moves. Shift+Right at column 5 with both anchors there moves anchor_start_ to 6 and leaves
// anchor_end_ at 5; the next press finds old_pos 6 at anchor_start_ and moves it to 7. The start
// can therefore lie behind the end, and set_selection is handed them in either order.
void CodeEditor::move_to_(TextPos old_pos, TextPos new_pos, bool select, SelectionMode mode) {
  if (select) {
    if (old_pos == anchor_start_) {
      anchor_start_ = new_pos;
    } else if (old_pos == anchor_end_) {
      anchor_end_ = new_pos;
    } else {
      // The old cursor is at neither anchor, so a fresh selection begins between the old and the
      // new position.
      anchor_start_ = new_pos;
      anchor_end_ = old_pos;
    }
  } else {
    anchor_start_ = anchor_end_ = new_pos;
  }
  // Compared with the stored cursor, not old_pos, because callers may pass a clamped old_pos. With
  // column 30 carried onto a 10-column line, End has old_pos and new_pos both at 10: the change is
  // still reported, but nothing scrolls.
  if (state_.cursor != new_pos) cursor_position_changed_ = true;
  state_.cursor = new_pos;
  set_selection(anchor_start_, anchor_end_, mode);
  if (new_pos != old_pos) ensure_cursor_visible();
}

void CodeEditor::move_up_(int amount, bool select) {
  const TextPos old_pos = state_.cursor;
  // The column is kept as it is, so passing a short line does not lose it.
  const TextPos new_pos{std::max(0, std::min(old_pos.line, line_count() - 1) - amount),
                        old_pos.column};
  if (new_pos != old_pos) move_to_(old_pos, new_pos, select, SelectionMode::Normal);
}

void CodeEditor::move_down_(int amount, bool select) {
  const TextPos old_pos = state_.cursor;
  const TextPos new_pos{std::min(line_count() - 1, std::max(0, old_pos.line) + amount),
                        old_pos.column};
  if (new_pos != old_pos) move_to_(old_pos, new_pos, select, SelectionMode::Normal);
}

void CodeEditor::move_left_(bool select, bool word) {
  // Left and Right start from the clamped position, so a column carried past a short line's end by
  // Up or Down is dropped here.
  const TextPos old_pos = cursor_position();
  int line = old_pos.line;
  int index = char_index_(old_pos);
  // From a line's start the step goes to the end of the line above; at the start of the text the
  // position stays, yet move_to_ still runs and collapses a selection when Shift is up.
  if (index == 0) {
    if (line > 0) {
      --line;
      index = static_cast<int>(lines_[static_cast<std::size_t>(line)].size());
    }
  } else {
    index = prev_seq_start_(lines_[static_cast<std::size_t>(line)], index);
  }
  // The step was made in bytes, over a whole UTF-8 sequence; positions hold display columns, and a
  // tab can span up to four, so the index is converted back.
  TextPos new_pos{line, char_column_(line, index)};
  // The word search starts one step to the left, so a cursor already at a word's start does not
  // just find that same start.
  if (word) new_pos = find_word_start_(new_pos);
  move_to_(old_pos, new_pos, select, select && word ? SelectionMode::Word : SelectionMode::Normal);
}

void CodeEditor::move_right_(bool select, bool word) {
  const TextPos old_pos = cursor_position();
  int line = old_pos.line;
  int index = char_index_(old_pos);
  const Line& current = lines_[static_cast<std::size_t>(line)];
  if (index >= static_cast<int>(current.size())) {
    if (line + 1 < line_count()) {
      ++line;
      index = 0;
    }
  } else {
    index += seq_length_(current, index);
  }
  TextPos new_pos{line, char_column_(line, index)};
  if (word) new_pos = find_next_word_(new_pos);
  move_to_(old_pos, new_pos, select, select && word ? SelectionMode::Word : SelectionMode::Normal);
}

void CodeEditor::handle_keyboard_() {
  if (!ImGui::IsWindowFocused()) return;
  ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsWindowHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::CaptureKeyboardFromApp(true);
  // CaptureKeyboardFromApp takes effect at the next frame; the flags written here cover the
  // current one.
  io.WantCaptureKeyboard = true;
  io.WantTextInput = true;

  const bool shift = io.KeyShift;
  // With the macOS behaviours on, Command takes the part of Ctrl, and Ctrl that of Alt.
  const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
  const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
  const bool only_ctrl = ctrl && !shift && !alt;
  const bool only_shift = shift && !ctrl && !alt;
  const bool none = !ctrl && !shift && !alt;
  const bool nav = navigation_keys_enabled_;
  // The start and end of the text: with Shift the selection always runs from the old cursor.
  const auto jump = [&](TextPos new_pos) {
    const TextPos old_pos = cursor_position();
    anchor_start_ = shift ? old_pos : new_pos;
    anchor_end_ = new_pos;
    if (state_.cursor != new_pos) cursor_position_changed_ = true;
    state_.cursor = new_pos;
    set_selection(anchor_start_, anchor_end_, SelectionMode::Normal);
    if (new_pos != old_pos) ensure_cursor_visible();
  };

  // One chain, so at most one command runs a frame and the earlier test wins. Keys that depend on
  // nav fall through untouched while a host's pop-up list uses them; Left, Right, Home, End and
  // the Page keys keep working.
  if (only_ctrl && pressed(GuiKey::Z)) {
    undo(1);
  } else if (alt && !ctrl && !shift && nav && pressed(GuiKey::Backspace)) {
    undo(1);
  } else if (only_ctrl && pressed(GuiKey::Y)) {
    redo(1);
  } else if (!ctrl && !alt && nav && pressed(GuiKey::UpArrow)) {
    move_up_(1, shift);
  } else if (!ctrl && !alt && nav && pressed(GuiKey::DownArrow)) {
    move_down_(1, shift);
  } else if (!alt && pressed(GuiKey::LeftArrow)) {
    move_left_(shift, ctrl);
  } else if (!alt && pressed(GuiKey::RightArrow)) {
    move_right_(shift, ctrl);
  } else if (!alt && pressed(GuiKey::PageUp)) {
    move_up_(std::max(1, page_size_() - 4), shift);
  } else if (!alt && pressed(GuiKey::PageDown)) {
    move_down_(std::max(1, page_size_() - 4), shift);
  } else if (ctrl && !alt && pressed(GuiKey::Home)) {
    jump({0, 0});
  } else if (ctrl && !alt && pressed(GuiKey::End)) {
    jump({line_count() - 1, 0});
  } else if (!ctrl && !alt && pressed(GuiKey::Home)) {
    const TextPos old_pos = cursor_position();
    move_to_(old_pos, {old_pos.line, 0}, shift, SelectionMode::Normal);
  } else if (!ctrl && !alt && pressed(GuiKey::End)) {
    const TextPos old_pos = cursor_position();
    move_to_(old_pos, {old_pos.line, line_max_column_(old_pos.line)}, shift, SelectionMode::Normal);
  } else if (none && pressed(GuiKey::Delete)) {
    delete_char_();
  } else if (none && nav && pressed(GuiKey::Backspace)) {
    backspace_();
  } else if (none && pressed(GuiKey::Insert)) {
    overwrite_ = !overwrite_;
  } else if (only_ctrl && (pressed(GuiKey::Insert) || pressed(GuiKey::C))) {
    copy();
  } else if ((only_shift && pressed(GuiKey::Insert)) || (only_ctrl && pressed(GuiKey::V))) {
    paste();
  } else if ((only_ctrl && pressed(GuiKey::X)) || (only_shift && pressed(GuiKey::Delete))) {
    cut();
  } else if (only_ctrl && pressed(GuiKey::A)) {
    select_all();
  } else if (none && nav && (pressed(GuiKey::Enter) || pressed(GuiKey::KeypadEnter))) {
    enter_character_('\n', false);
  } else if (!ctrl && !alt && nav && pressed(GuiKey::Tab)) {
    enter_character_('\t', shift);
  }

  // Typed text. The GUI's characters are 16-bit here, so one above U+FFFF arrives as U+FFFD.
  if (!io.InputQueueCharacters.empty()) {
    for (const ImWchar c : io.InputQueueCharacters) {
      // Control characters other than a line feed are dropped: Tab (9) and carriage return (13)
      // would otherwise be entered on top of the key presses handled above.
      if (c == '\n' || c >= 32) enter_character_(static_cast<char32_t>(c), shift);
    }
    // Emptied so that nothing later in the frame takes the same characters again.
    io.InputQueueCharacters.resize(0);
  }
}

CodeEditor::TextPos CodeEditor::screen_to_text_pos_(ImVec2 screen, ImVec2 origin) const {
  const ImVec2 local(screen.x - origin.x, screen.y - origin.y);
  const int line_index = std::max(0, static_cast<int>(std::floor(local.y / line_height_)));
  int column = 0;
  if (line_index < line_count()) {
    const Line& line = lines_[static_cast<std::size_t>(line_index)];
    // Must come before ascii_widths_ is read, since those widths belong to the font they were last
    // measured in.
    sync_font_();
    const float tab_width = static_cast<float>(kTabSize) * ascii_widths_[' '];
    float x = 0.0f;
    int i = 0;
    // Null for a short line, which is walked from its start.
    if (const LineIndex* entry = x_index_(line_index)) {
      // Every character before a mark left of the point lies wholly left of it.
      const auto& marks = entry->x_marks;
      auto it = std::partition_point(marks.begin(), marks.end(), [&](const LineMark& m) {
        return text_start_ + m.x <= local.x;
      });
      if (it != marks.begin()) {
        // The last mark at or left of the point; its index, column and x have to be taken
        // together, as the walk advances all three in step.
        --it;
        i = it->index;
        column = it->column;
        x = it->x;
      }
    }
    while (i < static_cast<int>(line.size())) {
      if (line[static_cast<std::size_t>(i)].ch == '\t') {
        // The next tab stop: with 28-pixel tabs, x = 35 gives 56. The added pixel keeps an x
        // rounded to just under a stop, such as 27.99, from yielding that same stop and a tab of
        // almost no width.
        const float stop = (1.0f + std::floor((1.0f + x) / tab_width)) * tab_width;
        if (text_start_ + x + (stop - x) * 0.5f > local.x) break;
        x = stop;
        // Columns follow the same stops: column 5 goes to 8, and 8 goes to 12.
        column = (column / kTabSize) * kTabSize + kTabSize;
        ++i;
      } else {
        const int n = seq_length_(line, i);
        const float width = seq_width_(line, i, n);
        if (text_start_ + x + width * 0.5f > local.x) break;
        x += width;
        ++column;
        i += n;
      }
    }
  }
  return clamp_({line_index, column});
}

void CodeEditor::handle_mouse_() {
  ImGuiIO& io = ImGui::GetIO();
  const bool shift = io.KeyShift;
  const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
  const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
  // Also ends the handling of a drag while the pointer is outside the window; the selection stays
  // as last set until it returns.
  if (!ImGui::IsWindowHovered() || shift || alt) return;

  const bool click = ImGui::IsMouseClicked(0);
  const bool double_click = ImGui::IsMouseDoubleClicked(0);
  // Whether this press came within the double-click time of the one before is the click count's
  // to say, as it says it for the double click: a clock read here would measure the frames,
  // and frames slower than that time would never make a triple click.
  const bool triple_click =
      click && !double_click && click_recorded_ && ImGui::GetMouseClickedCount(0) > 1;

  // The layout cursor serves as the text origin, so this has to run before any item moves it.
  const auto place = [&](SelectionMode mode) {
    const TextPos pos = screen_to_text_pos_(ImGui::GetMousePos(), ImGui::GetCursorScreenPos());
    if (state_.cursor != pos) cursor_position_changed_ = true;
    state_.cursor = anchor_start_ = anchor_end_ = pos;
    selection_mode_ = mode;
    set_selection(anchor_start_, anchor_end_, mode);
  };

  // Tested first because a double click also counts as a click. With Ctrl, the first click has
  // already selected by word, so the further clicks only keep track of the run.
  if (double_click) {
    if (!ctrl)
      place(selection_mode_ == SelectionMode::Line ? SelectionMode::Normal : SelectionMode::Word);
    click_recorded_ = true;
  } else if (triple_click) {
    if (!ctrl) place(SelectionMode::Line);
    // The fourth click of a run thus places the cursor like a first one instead of selecting the
    // line again.
    click_recorded_ = false;
  } else if (click) {
    place(ctrl ? SelectionMode::Word : SelectionMode::Normal);
    click_recorded_ = true;
  } else if (ImGui::IsMouseDragging(0) && ImGui::IsMouseDown(0)) {
    ImGui::CaptureMouseFromApp(true);
    io.WantCaptureMouse = true;
    const TextPos pos = screen_to_text_pos_(ImGui::GetMousePos(), ImGui::GetCursorScreenPos());
    if (state_.cursor != pos) cursor_position_changed_ = true;
    // Only the end anchor follows the pointer; the start stays where the press put it. Passing the
    // stored mode lets a drag after a double click go on selecting by word, and after a triple
    // click by line.
    state_.cursor = anchor_end_ = pos;
    set_selection(anchor_start_, anchor_end_, selection_mode_);
  }
}

}  // namespace kv::editor
