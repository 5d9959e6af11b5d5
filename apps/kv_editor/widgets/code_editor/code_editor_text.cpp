// The code editor's text model: positions and columns, inserting and deleting, selection,
// typing, the clipboard and the undo history.

#include <algorithm>
#include <climits>
#include <utility>

#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

// Holds the text as lines of one-byte cells and edits it, keeping two kinds of position apart: a
// TextPos counts columns, with tabs widened, and a BytePos counts cells. The cursor and selection
// use columns; edits and undo records use bytes, and walk_columns_() converts between them.
// Typing, deleting and pasting take a record from begin_edit_(), change the cells, fill in what
// was removed and added, and pass it to add_undo_(); undo() and redo() replay it through
// replay_(). After changing a line's cells, an edit must call touch_line_(), and
// mark_text_changed_() once it is done.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length a lead byte announces.
int announced_length(char lead) {
  // The masks test the lead byte's high bits from the longest form down; 0xE2 & 0xF0 is 0xE0, so
  // 0xE2 announces 3 bytes.
  const auto c = static_cast<unsigned char>(lead);
  if ((c & 0xFE) == 0xFC) return 6;
  if ((c & 0xFC) == 0xF8) return 5;
  if ((c & 0xF8) == 0xF0) return 4;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xE0) == 0xC0) return 2;
  // ASCII, a stray continuation byte, 0xFE and 0xFF end here and count as one byte.
  return 1;
}

// The bytes a sequence at i really spans: the announced length when every byte it announces is
// there and is a continuation byte, else 1. A cut or broken sequence thus never swallows the bytes
// after it (or runs past the end); its bytes count one by one.
template <typename At>
int checked_length(At at, int size, int i) {
  const int n = announced_length(at(i));
  // With 3 bytes in the line, a 3-byte lead at index 2 would reach to 5, so it counts as 1.
  // Testing this first keeps the loop below inside the line.
  if (n == 1 || i + n > size) return 1;
  for (int k = 1; k < n; ++k) {
    if (!is_continuation(at(i + k))) return 1;
  }
  return n;
}

// The bytes of the sequence at an index: a cut or broken one counts its bytes one by one.
int sequence_length(const CodeEditor::Line& line, int index) {
  if (static_cast<unsigned char>(line[static_cast<std::size_t>(index)].ch) < 0x80) return 1;
  return checked_length([&](int k) { return line[static_cast<std::size_t>(k)].ch; },
                        static_cast<int>(line.size()), index);
}

// One step of a walk along a line: a tab runs to the next tab stop, any other sequence is one
// column.
inline void step_column(const CodeEditor::Line& line, int& i, int& column) {
  const auto lead = static_cast<unsigned char>(line[static_cast<std::size_t>(i)].ch);
  if (lead == '\t') {
    // With a tab size of 4, a tab at column 5 adds 3 and ends at 8, and one at column 8 adds 4 and
    // ends at 12.
    column += CodeEditor::kTabSize - column % CodeEditor::kTabSize;
    ++i;
  } else {
    ++column;
    i += lead < 0x80 ? 1 : sequence_length(line, i);
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// UTF-8 of a code point; empty for one that has no encoding.
std::string encode_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    // A lone surrogate half is no character.
  } else if (cp < 0x10000) {
    // For U+20AC: 0x20AC >> 12 is 2, giving 0xE2; the middle six bits are 0x02, giving 0x82; the
    // low six are 0x2C, giving 0xAC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  // Still empty for a surrogate half or a value above 0x10FFFF; enter_character_() ignores such
  // input.
  return out;
}

}  // namespace

// --- Positions and columns -----------------------------------------------------------------

int CodeEditor::seq_length_(const Line& line, int index) const {
  return sequence_length(line, index);
}

// Must step back exactly as the forward walk steps on. For the bytes 61 E2 82 AC and index 4 it
// passes two continuation bytes and finds the lead at 1, as 1 + 3 == 4. For a cut E2 82 and index
// 2 the lead counts as one byte, 0 + 1 differs from 2, and the result is 1. The index must be
// above 0, or the result is -1.
int CodeEditor::prev_seq_start_(const Line& line, int index) const {
  // Step back over continuation bytes to a lead byte whose sequence ends exactly here.
  for (int k = 1; k <= 6 && index - k >= 0; ++k) {
    const int j = index - k;
    if (!is_continuation(line[static_cast<std::size_t>(j)].ch)) {
      return (j + seq_length_(line, j) == index) ? j : index - 1;
    }
  }
  return index - 1;
}

// The cache entry of a long line, or null when the line is short or doesn't exist. The pointer
// leads into line_index_, so it must not be kept across anything that adds or removes lines.
CodeEditor::LineIndex* CodeEditor::index_entry_(int l) const {
  if (l < 0 || l >= line_count()) return nullptr;
  const int bytes = static_cast<int>(lines_[static_cast<std::size_t>(l)].size());
  if (bytes < kLongLineBytes) return nullptr;
  // A different number of entries means they can't be matched to lines, so all start empty.
  if (line_index_.size() != lines_.size()) line_index_.assign(lines_.size(), LineIndex{});
  LineIndex& entry = line_index_[static_cast<std::size_t>(l)];
  // A changed length shows that the entry is stale. An edit that leaves the length as it was can't
  // be seen here, which is why edits call touch_line_().
  if (entry.bytes != bytes) {
    entry = LineIndex{};
    entry.bytes = bytes;
  }
  return &entry;
}

// To be called after the cells of line l changed, with the first changed byte as from. Marks far
// enough before it stay valid, so the next walk resumes there: for from = 5000, marks up to 4992
// are kept, and for from = 0 none are.
void CodeEditor::touch_line_(int l, int from) {
  if (line_index_.size() != lines_.size()) {
    line_index_.assign(lines_.size(), LineIndex{});
    return;
  }
  if (l < 0 || l >= line_count()) return;
  LineIndex& entry = line_index_[static_cast<std::size_t>(l)];
  // A walk's state at a mark depends on the bytes up to five past the sequence before it.
  const int keep = from - 8;
  for (auto* marks : {&entry.column_marks, &entry.x_marks}) {
    while (!marks->empty() && marks->back().index > keep) marks->pop_back();
  }
  entry.columns = -1;
  entry.width = -1.0f;
  // Storing the new length keeps index_entry_() from throwing away the marks that were just kept.
  entry.bytes = static_cast<int>(lines_[static_cast<std::size_t>(l)].size());
}

// The counterpart of x_index_() for columns; it needs no font, so it works without ImGui. A count
// of -1 means the walk is still to be done.
const CodeEditor::LineIndex* CodeEditor::column_index_(int l) const {
  LineIndex* entry = index_entry_(l);
  if (entry == nullptr || entry->columns >= 0) return entry;
  const Line& line = lines_[static_cast<std::size_t>(l)];
  auto& marks = entry->column_marks;
  if (marks.empty()) marks.push_back({});
  int i = marks.back().index;
  int column = marks.back().column;
  int next = i + kMarkBytes;
  const int size = static_cast<int>(line.size());
  for (;;) {
    // To the next mark in a tight loop: a line of megabytes is walked again after each edit.
    const int stop = std::min(size, next);
    while (i < stop) step_column(line, i, column);
    if (i >= size) break;
    marks.push_back({i, column, 0.0f});
    next = i + kMarkBytes;
  }
  entry->columns = column;
  return entry;
}

// Walks until either limit is reached and returns the index and column where it stopped. A step
// isn't divided: with a tab size of 4, a tab followed by "ab" and a max_column of 2 gives {1, 4},
// the place after the tab.
std::pair<int, int> CodeEditor::walk_columns_(int line_index, int max_index, int max_column) const {
  if (line_index < 0 || line_index >= line_count()) return {0, 0};
  const Line& line = lines_[static_cast<std::size_t>(line_index)];
  int column = 0;
  int i = 0;
  const int stop = std::min(max_index, static_cast<int>(line.size()));
  if (const LineIndex* entry = column_index_(line_index)) {
    // Resume from the last mark the walk from the start passes on its way.
    const auto& marks = entry->column_marks;
    // Index and column both grow from mark to mark, so the marks short of both limits form a
    // prefix, as the search requires.
    auto it = std::partition_point(marks.begin(), marks.end(), [&](const LineMark& m) {
      return m.index < stop && m.column < max_column;
    });
    if (it != marks.begin()) {
      --it;
      i = it->index;
      column = it->column;
    }
  }
  while (i < stop && column < max_column) step_column(line, i, column);
  return {i, column};
}

// A column inside a tab gives the byte after the tab, and one beyond the end of the line gives the
// line's size.
int CodeEditor::char_index_(TextPos pos) const {
  return walk_columns_(pos.line, INT_MAX, pos.column).first;
}

// An index in the middle of a sequence gives the column after that sequence.
int CodeEditor::char_column_(int line_index, int index) const {
  return walk_columns_(line_index, index, INT_MAX).second;
}

int CodeEditor::line_max_column_(int line) const {
  if (line < 0 || line >= line_count()) return 0;
  if (const LineIndex* entry = column_index_(line)) return entry->columns;
  return char_column_(line, static_cast<int>(lines_[static_cast<std::size_t>(line)].size()));
}

CodeEditor::TextPos CodeEditor::clamp_(TextPos pos) const {
  if (pos.line >= line_count()) return {line_count() - 1, line_max_column_(line_count() - 1)};
  pos.line = std::max(0, pos.line);
  pos.column = std::clamp(pos.column, 0, line_max_column_(pos.line));
  return pos;
}

// One character on: past the whole sequence, from the end of a line to the start of the next, and
// at the end of the text no move at all.
CodeEditor::TextPos CodeEditor::advance_(TextPos pos) const {
  if (pos.line >= line_count()) return pos;
  const Line& line = lines_[static_cast<std::size_t>(pos.line)];
  const int index = char_index_(pos);
  if (index < static_cast<int>(line.size())) {
    return {pos.line, char_column_(pos.line, index + seq_length_(line, index))};
  }
  if (pos.line + 1 < line_count()) return {pos.line + 1, 0};
  return pos;
}

// Only the cursor is brought into the text; the selection ends are copied as they are.
CodeEditor::CursorState CodeEditor::clamped_state_() const {
  CursorState s = state_;
  s.cursor = clamp_(s.cursor);
  return s;
}

CodeEditor::TextPos CodeEditor::cursor_position() const { return clamp_(state_.cursor); }

// Stored as given; cursor_position() clamps it when it is read. The selection is left alone.
void CodeEditor::set_cursor_position(TextPos pos) {
  state_.cursor = pos;
  cursor_position_changed_ = true;
  ensure_cursor_visible();
}

// --- Words ---------------------------------------------------------------------------------

CodeEditor::TextPos CodeEditor::find_word_start_(TextPos from) const {
  // A word here is a run of cells of one colour kind without blanks between them, so the result
  // depends on the colouring done so far.
  if (from.line >= line_count()) return from;
  const Line& line = lines_[static_cast<std::size_t>(from.line)];
  int i = char_index_(from);
  if (i >= static_cast<int>(line.size())) return from;
  const auto blank = [&](int k) {
    return static_cast<unsigned char>(line[static_cast<std::size_t>(k)].ch) <= 32;
  };
  // Off white space first, then back while the cells before have this cell's colour kind.
  while (i > 0 && blank(i)) --i;
  // From a blank the search has moved to the word before it: in "ab  cd" of one kind, column 3
  // steps back to the b at 1 and then to 0.
  const ColorKind kind = line[static_cast<std::size_t>(i)].kind;
  while (i > 0) {
    const int prev = prev_seq_start_(line, i);
    if (blank(prev) || line[static_cast<std::size_t>(prev)].kind != kind) break;
    i = prev;
  }
  return {from.line, char_column_(from.line, i)};
}

// Runs on while both blankness and colour kind stay the same, so starting on a blank gives the end
// of the blanks. In "ab  cd" of one kind, column 2 gives 4.
CodeEditor::TextPos CodeEditor::find_word_end_(TextPos from) const {
  if (from.line >= line_count()) return from;
  const Line& line = lines_[static_cast<std::size_t>(from.line)];
  int i = char_index_(from);
  const int size = static_cast<int>(line.size());
  if (i >= size) return from;
  const ColorKind kind = line[static_cast<std::size_t>(i)].kind;
  // The cast to unsigned matters: where char is signed, UTF-8 bytes are negative and would pass as
  // blanks.
  const bool blank = static_cast<unsigned char>(line[static_cast<std::size_t>(i)].ch) <= 32;
  while (i < size) {
    const Cell& cell = line[static_cast<std::size_t>(i)];
    const bool cell_blank = static_cast<unsigned char>(cell.ch) <= 32;
    if (cell_blank != blank || cell.kind != kind) break;
    i += seq_length_(line, i);
  }
  return {from.line, char_column_(from.line, i)};
}

// Compares colour kinds alone. Column 0, the end of a line and anything past it count as
// boundaries.
bool CodeEditor::is_on_word_boundary_(TextPos at) const {
  if (at.line >= line_count() || at.column == 0) return true;
  const Line& line = lines_[static_cast<std::size_t>(at.line)];
  const int i = char_index_(at);
  if (i >= static_cast<int>(line.size())) return true;
  return line[static_cast<std::size_t>(i)].kind !=
         line[static_cast<std::size_t>(prev_seq_start_(line, i))].kind;
}

CodeEditor::TextPos CodeEditor::find_next_word_(TextPos from) const {
  // From a position, the start of the next run of letters and digits, over line ends; the end
  // of the text when there is none.
  int line_index = from.line;
  // Words here are ASCII letters and digits, whatever their colour. A position already on a word's
  // start is returned unchanged, so a caller that wants to get further has to move on first. In
  // "foo bar", column 0 gives 0 and column 1 gives 4.
  if (line_index >= line_count()) return clamp_(from);
  int i = char_index_(from);
  auto cell_at = [&](int l, int k) {
    return lines_[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)].ch;
  };
  const auto size_of = [&](int l) {
    return static_cast<int>(lines_[static_cast<std::size_t>(l)].size());
  };
  // Already at the start of a run: stay.
  if (i < size_of(line_index) && is_alnum(cell_at(line_index, i)) &&
      (i == 0 || !is_alnum(cell_at(line_index, i - 1)))) {
    return {line_index, char_column_(line_index, i)};
  }
  while (i < size_of(line_index) && is_alnum(cell_at(line_index, i))) ++i;
  for (;;) {
    while (i < size_of(line_index) && !is_alnum(cell_at(line_index, i))) ++i;
    if (i < size_of(line_index)) return {line_index, char_column_(line_index, i)};
    // No further line: the end of the text is the answer.
    if (line_index + 1 >= line_count()) return {line_index, line_max_column_(line_index)};
    ++line_index;
    // A line break parts words, so a letter at index 0 of the next line starts one even if this
    // line ended in a letter.
    i = 0;
  }
}

// --- Inserting and deleting ----------------------------------------------------------------

void CodeEditor::mark_text_changed_() {
  text_changed_ = true;
  // Unlike the flag, which each render() clears, the version keeps counting.
  ++text_version_;
  restart_colouring_jobs_();
}

// Inserts whole lines before the 0-based index. It may move the storage of lines_, so references
// to lines taken earlier must not be used afterwards.
template <typename It>
void CodeEditor::insert_lines_(int index, It first, It last) {
  const auto before = lines_.size();
  lines_.insert(lines_.begin() + index, first, last);
  const int count = static_cast<int>(lines_.size() - before);
  // Fresh entries go in at the same place, so the marks of the other lines stay with their lines.
  // If the sizes already differed, the index is left to be rebuilt later.
  if (line_index_.size() == before) {
    line_index_.insert(line_index_.begin() + index, static_cast<std::size_t>(count), LineIndex{});
  }
  // Lines inserted at 0-based index take the 1-based numbers from index + 1; markers from there
  // on move down with their text.
  std::map<int, std::string> moved;
  for (auto& [number, message] : error_markers_) {
    moved.emplace(number >= index + 1 ? number + count : number, std::move(message));
  }
  error_markers_ = std::move(moved);
}

// Removes the 0-based lines from first up to, but not including, last_exclusive; an empty or
// reversed range does nothing.
void CodeEditor::remove_lines_(int first, int last_exclusive) {
  if (first >= last_exclusive) return;
  // Done before lines_ shrinks, since the comparison needs both sizes from before the removal.
  if (line_index_.size() == lines_.size()) {
    line_index_.erase(line_index_.begin() + first, line_index_.begin() + last_exclusive);
  }
  lines_.erase(lines_.begin() + first, lines_.begin() + last_exclusive);
  const int count = last_exclusive - first;
  std::map<int, std::string> kept;
  for (auto& [number, message] : error_markers_) {
    if (number >= first + 1 && number <= last_exclusive) continue;
    kept.emplace(number > last_exclusive ? number - count : number, std::move(message));
  }
  error_markers_ = std::move(kept);
}

// Moves where to the end of the inserted text and returns the number of line breaks added. Text
// that is empty or holds nothing but carriage returns leaves where as it was.
int CodeEditor::insert_text_at_(TextPos& where, std::string_view text) {
  const BytePos start = byte_pos_(where);
  const BytePos end = insert_bytes_(start, text);
  if (end == start) return 0;
  where = {end.line, char_column_(end.line, end.index)};
  return end.line - start.line;
}

CodeEditor::BytePos CodeEditor::byte_pos_(TextPos pos) const {
  pos = clamp_(pos);
  return {pos.line, char_index_(pos)};
}

CodeEditor::BytePos CodeEditor::insert_bytes_(BytePos at, std::string_view text) {
  // The text as whole lines first, so a long paste moves the lines below it once, not once per
  // line break, and columns are counted once at the end.
  std::vector<Line> pieces(1);
  bool changed = false;
  for (const char c : text) {
    // Carriage returns are not stored, so line ends are plain '\n' inside the editor. Text made of
    // nothing else counts as no change.
    if (c == '\r') continue;
    changed = true;
    if (c == '\n') {
      pieces.emplace_back();
    } else {
      Cell cell;
      cell.ch = c;
      pieces.back().push_back(cell);
    }
  }
  // Changes cells, line index and markers, but leaves cursor, selection and undo history to the
  // callers.
  at.line = std::clamp(at.line, 0, line_count() - 1);
  Line& current = lines_[static_cast<std::size_t>(at.line)];
  at.index = std::clamp(at.index, 0, static_cast<int>(current.size()));
  // Returning the start itself is how callers learn that nothing went in.
  if (!changed) return at;
  const auto split = current.begin() + at.index;
  const int breaks = static_cast<int>(pieces.size()) - 1;
  BytePos end = at;
  if (breaks == 0) {
    end.index += static_cast<int>(pieces[0].size());
    current.insert(split, pieces[0].begin(), pieces[0].end());
    touch_line_(at.line, at.index);
  } else {
    // The rest of the line moves behind the last inserted line.
    Line& last = pieces.back();
    // Taken before the tail is appended, so it marks the end of the inserted text. Inserting
    // "X\nY" at index 2 of "abcd" gives "abX" and "Ycd", with the end at index 1 of the second
    // line.
    end = {at.line + breaks, static_cast<int>(last.size())};
    last.insert(last.end(), split, current.end());
    current.erase(split, current.end());
    current.insert(current.end(), pieces[0].begin(), pieces[0].end());
    // Must come before insert_lines_(): touch_line_() expects lines_ and line_index_ to be equally
    // long, and current may dangle once lines are inserted.
    touch_line_(at.line, at.index);
    insert_lines_(at.line + 1, std::make_move_iterator(pieces.begin() + 1),
                  std::make_move_iterator(pieces.end()));
  }
  mark_text_changed_();
  return end;
}

// The column form of delete_bytes_(). An empty or reversed range returns without counting as a
// change.
void CodeEditor::delete_range_(TextPos start, TextPos end) {
  start = clamp_(start);
  end = clamp_(end);
  if (end <= start) return;
  delete_bytes_(byte_pos_(start), byte_pos_(end));
}

void CodeEditor::delete_bytes_(BytePos start, BytePos end) {
  const auto clamp = [&](BytePos& p) {
    p.line = std::clamp(p.line, 0, line_count() - 1);
    p.index =
        std::clamp(p.index, 0, static_cast<int>(lines_[static_cast<std::size_t>(p.line)].size()));
  };
  // Both ends are clamped before any line is read, so the indexing below stays inside the text.
  clamp(start);
  clamp(end);
  if (start.line == end.line) {
    if (start.index >= end.index) return;
    Line& line = lines_[static_cast<std::size_t>(start.line)];
    line.erase(line.begin() + start.index, line.begin() + end.index);
    touch_line_(start.line, start.index);
  } else {
    if (end.line < start.line) return;
    Line& first = lines_[static_cast<std::size_t>(start.line)];
    const Line& tail = lines_[static_cast<std::size_t>(end.line)];
    first.erase(first.begin() + start.index, first.end());
    first.insert(first.end(), tail.begin() + end.index, tail.end());
    touch_line_(start.line, start.index);
    remove_lines_(start.line + 1, end.line + 1);
  }
  mark_text_changed_();
}

// Records nothing for undo; begin_edit_() saves the text and its byte range before calling this.
void CodeEditor::delete_selection_() {
  if (!has_selection()) return;
  // Copied first, because cursor, selection and anchors are all set to it after the deletion.
  const TextPos start = state_.selection_start;
  delete_range_(start, state_.selection_end);
  state_.selection_start = state_.selection_end = start;
  state_.cursor = start;
  anchor_start_ = anchor_end_ = start;
  colorize_(start.line, 1);
}

// --- Whole text ----------------------------------------------------------------------------

void CodeEditor::set_text(std::string_view text) {
  lines_.clear();
  lines_.emplace_back();
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines_.emplace_back();
    } else {
      Cell cell;
      cell.ch = c;
      lines_.back().push_back(cell);
    }
  }
  // Emptied outright: a new line of the same length as the old one would otherwise pass for
  // unchanged in index_entry_().
  line_index_.assign(lines_.size(), LineIndex{});
  mark_text_changed_();
  // The scroll waits for the next render_text_(), as there may be no window now.
  scroll_to_top_ = true;
  // A selection of the old text could name lines the new one lacks.
  state_.cursor = clamp_(state_.cursor);
  state_.selection_start = state_.selection_end = state_.cursor;
  anchor_start_ = anchor_end_ = state_.cursor;
  // The records name byte positions in the old text, which mean nothing in the new one.
  undo_history_.clear();
  undo_applied_ = 0;
  colorize_(0, -1);
}

std::string CodeEditor::text() const {
  std::string out;
  for (std::size_t l = 0; l < lines_.size(); ++l) {
    // A break goes between lines and not after the last, so "a\n", held as "a" and an empty line,
    // comes back as "a\n".
    if (l > 0) out.push_back('\n');
    for (const Cell& c : lines_[l]) out.push_back(c.ch);
  }
  return out;
}

// Takes the ends in either order. Columns are converted to bytes once and the copying runs over
// cells: from {0, 1} to {1, 2} in "abc", "def" gives "bc\nde".
std::string CodeEditor::text_range(TextPos start, TextPos end) const {
  start = clamp_(start);
  end = clamp_(end);
  if (end < start) std::swap(start, end);
  std::string out;
  int index = char_index_(start);
  const int end_index = char_index_(end);
  for (int l = start.line; l <= end.line; ++l) {
    const Line& line = lines_[static_cast<std::size_t>(l)];
    const int stop = l == end.line ? end_index : static_cast<int>(line.size());
    for (int i = index; i < stop; ++i) out.push_back(line[static_cast<std::size_t>(i)].ch);
    if (l != end.line) out.push_back('\n');
    // The starting index applies to the first line; the following ones are copied from their
    // beginning.
    index = 0;
  }
  return out;
}

std::string CodeEditor::selected_text() const {
  return text_range(state_.selection_start, state_.selection_end);
}

void CodeEditor::insert_text(std::string_view text) {
  insert_at_cursor_(byte_pos_(cursor_position()), text);
}

// Leaves cursor, selection and anchors at the end of the inserted text. The end is returned in
// bytes so that paste() can record it without going back through columns.
CodeEditor::BytePos CodeEditor::insert_at_cursor_(BytePos at, std::string_view text) {
  const BytePos end = insert_bytes_(at, text);
  const TextPos pos =
      end == at ? cursor_position() : TextPos{end.line, char_column_(end.line, end.index)};
  state_.selection_start = state_.selection_end = pos;
  anchor_start_ = anchor_end_ = pos;
  if (state_.cursor != pos) cursor_position_changed_ = true;
  state_.cursor = pos;
  colorize_(at.line - 1, end.line - at.line + 4);
  return end;
}

// --- Selection -----------------------------------------------------------------------------

void CodeEditor::set_selection(TextPos start, TextPos end, SelectionMode mode) {
  const TextPos old_start = state_.selection_start;
  const TextPos old_end = state_.selection_end;
  start = clamp_(start);
  end = clamp_(end);
  if (end < start) std::swap(start, end);
  // The ends are in order by now, so Word and Line can widen start to the left and end to the
  // right.
  switch (mode) {
    case SelectionMode::Normal:
      break;
    case SelectionMode::Word:
      start = find_word_start_(start);
      // An end already on a boundary stays put; otherwise it would take in the whole next word.
      if (!is_on_word_boundary_(end)) end = find_word_end_(find_word_start_(end));
      break;
    case SelectionMode::Line:
      start = {start.line, 0};
      end = {end.line, line_max_column_(end.line)};
      break;
  }
  state_.selection_start = start;
  state_.selection_end = end;
  // Compared after the widening, so a drag that stays within the same word or line reports no
  // change.
  if (start != old_start || end != old_end) cursor_position_changed_ = true;
}

void CodeEditor::select_all() {
  const TextPos end{line_count() - 1, line_max_column_(line_count() - 1)};
  set_selection({0, 0}, end);
}

// --- Undo history --------------------------------------------------------------------------

void CodeEditor::add_undo_(EditRecord record) {
  // A new edit drops the records that were undone: with 5 records and 3 applied, the last 2 go,
  // and the new one becomes number 4.
  undo_history_.resize(static_cast<std::size_t>(undo_applied_));
  undo_history_.push_back(std::move(record));
  ++undo_applied_;
}

void CodeEditor::replay_(const std::string& drop, BytePos drop_start, BytePos drop_end,
                         const std::string& put, BytePos put_start, const CursorState& state) {
  // By bytes: the text is exactly as it was when the record was made, so its byte positions
  // name the same bytes again, whatever the columns around a broken sequence do.
  if (!drop.empty()) {
    // Dropping comes before putting, since the put position is meant for the text without the
    // dropped bytes.
    delete_bytes_(drop_start, drop_end);
    colorize_(drop_start.line - 1, drop_end.line - drop_start.line + 2);
  }
  if (!put.empty()) {
    const BytePos put_end = insert_bytes_(put_start, put);
    colorize_(put_start.line - 1, put_end.line - put_start.line + 2);
  }
  // The saved state goes in last, when the text it refers to is back in place.
  state_ = state;
  anchor_start_ = state_.selection_start;
  anchor_end_ = state_.selection_end;
  ensure_cursor_visible();
}

// undo_applied_ counts the records in effect, so the latest one sits at index undo_applied_ - 1.
// Undo takes out what was added and puts back what was removed. Steps beyond the history are
// ignored.
void CodeEditor::undo(int steps) {
  while (steps-- > 0 && undo_applied_ > 0) {
    --undo_applied_;
    const EditRecord& r = undo_history_[static_cast<std::size_t>(undo_applied_)];
    replay_(r.added, r.added_start, r.added_end, r.removed, r.removed_start, r.before);
  }
}

void CodeEditor::redo(int steps) {
  while (steps-- > 0 && undo_applied_ < static_cast<int>(undo_history_.size())) {
    // The first undone record sits at index undo_applied_, so here the count goes up after the
    // replay.
    const EditRecord& r = undo_history_[static_cast<std::size_t>(undo_applied_)];
    replay_(r.removed, r.removed_start, r.removed_end, r.added, r.added_start, r.after);
    ++undo_applied_;
  }
}

CodeEditor::EditRecord CodeEditor::begin_edit_() {
  EditRecord record;
  // Saved while the selection still exists, so that undo restores it together with the text.
  record.before = clamped_state_();
  if (has_selection()) {
    record.removed = selected_text();
    // Both ends are converted before the deletion, while the columns still refer to the old text.
    // The caller fills in the added text and the state after, then passes the record on.
    record.removed_start = byte_pos_(state_.selection_start);
    record.removed_end = byte_pos_(state_.selection_end);
    delete_selection_();
  }
  return record;
}

// Removes the cells and returns their bytes for the undo record. The caller still has to call
// touch_line_().
std::string CodeEditor::take_cells_(Line& line, int from, int to) {
  std::string bytes;
  for (int k = from; k < to; ++k) bytes.push_back(line[static_cast<std::size_t>(k)].ch);
  line.erase(line.begin() + from, line.begin() + to);
  return bytes;
}

// --- Typing --------------------------------------------------------------------------------

bool CodeEditor::indent_block_(bool unindent) {
  TextPos start = state_.selection_start;
  const TextPos original_end = state_.selection_end;
  TextPos end = original_end;
  // Tabs go in and come out at the start of a line, so the whole first line belongs to the block.
  start.column = 0;
  // A selection that ends at column 0 leaves that line alone.
  if (end.column == 0 && end.line > start.line) --end.line;
  end.line = std::min(end.line, line_count() - 1);
  end.column = line_max_column_(end.line);

  EditRecord record;
  record.before = clamped_state_();
  record.removed_start = {start.line, 0};
  record.removed_end = byte_pos_(end);
  // The record holds the block's full text before and after, so one undo step reverts the change
  // on all its lines.
  record.removed = text_range(start, end);

  bool modified = false;
  for (int l = start.line; l <= end.line; ++l) {
    Line& line = lines_[static_cast<std::size_t>(l)];
    if (unindent) {
      if (!line.empty() && line.front().ch == '\t') {
        line.erase(line.begin());
        touch_line_(l, 0);
        modified = true;
      } else {
        // Without a leading tab, up to one tab's worth of spaces goes: with a tab size of 4, six
        // spaces become two and two become none.
        int spaces = 0;
        while (spaces < kTabSize && spaces < static_cast<int>(line.size()) &&
               line[static_cast<std::size_t>(spaces)].ch == ' ') {
          ++spaces;
        }
        if (spaces > 0) {
          line.erase(line.begin(), line.begin() + spaces);
          touch_line_(l, 0);
          modified = true;
        }
      }
    } else {
      Cell tab;
      tab.ch = '\t';
      line.insert(line.begin(), tab);
      touch_line_(l, 0);
      modified = true;
    }
  }
  // Nothing to unindent: returning here adds no record and leaves undone edits available to redo.
  if (!modified) return true;

  const TextPos block_end{end.line, line_max_column_(end.line)};
  record.added_start = {start.line, 0};
  record.added_end = byte_pos_(block_end);
  record.added = text_range(start, block_end);
  state_.selection_start = start;
  state_.selection_end = original_end.column != 0 ? block_end : TextPos{original_end.line, 0};
  state_.cursor = state_.selection_end;
  anchor_start_ = state_.selection_start;
  anchor_end_ = state_.selection_end;
  record.after = state_;
  add_undo_(std::move(record));
  mark_text_changed_();
  cursor_position_changed_ = true;
  colorize_(start.line - 1, end.line - start.line + 2);
  ensure_cursor_visible();
  return true;
}

void CodeEditor::enter_character_(char32_t ch, bool shift) {
  // Tab over several selected lines shifts them; within a single line it replaces the selection
  // like any other character.
  if (ch == '\t' && has_selection() && state_.selection_start.line != state_.selection_end.line) {
    indent_block_(shift);
    return;
  }
  const std::string bytes = ch == '\n' ? std::string() : encode_utf8(ch);
  // Must come before begin_edit_(), or a character without an encoding would delete the selection
  // and insert nothing.
  if (ch != '\n' && bytes.empty()) return;

  const bool had_selection = has_selection();
  EditRecord record = begin_edit_();

  // Typed text goes where a removed selection began, by bytes: that start's column can name a
  // later byte once the removal joined the bytes of a broken sequence around it.
  const BytePos at = had_selection ? record.removed_start : byte_pos_(cursor_position());
  const int l = at.line;
  const int index = at.index;
  record.added_start = at;

  if (ch == '\n') {
    const Line empty;
    // The new line goes in before the references are taken, because inserting can move the lines
    // in memory.
    insert_lines_(l + 1, &empty, &empty + 1);
    Line& current = lines_[static_cast<std::size_t>(l)];
    Line& next = lines_[static_cast<std::size_t>(l + 1)];
    record.added = "\n";
    if (language_.auto_indentation) {
      // The current line is still whole here, so its full leading blanks are copied. They join the
      // record's added text, which has to match the bytes between added_start and added_end.
      for (const Cell& c : current) {
        if (!is_blank(c.ch)) break;
        Cell copy;
        copy.ch = c.ch;
        next.push_back(copy);
        record.added.push_back(c.ch);
      }
    }
    // The cursor lands after the copied blanks, so their number is read before the tail arrives.
    // Splitting "\tfoobar" at index 4 gives "\tfoo" and "\tbar", with the cursor at index 1 and
    // "\n\t" as the added text.
    const int indent = static_cast<int>(next.size());
    next.insert(next.end(), current.begin() + index, current.end());
    current.erase(current.begin() + index, current.end());
    touch_line_(l, index);
    touch_line_(l + 1, 0);
    state_.cursor = {l + 1, char_column_(l + 1, indent)};
    record.added_end = {l + 1, indent};
  } else {
    Line& line = lines_[static_cast<std::size_t>(l)];
    // Typing into a selection replaces it; overwrite mode only takes a character that stands
    // under a bare cursor, so one record never holds two removed ranges.
    if (overwrite_ && !had_selection && index < static_cast<int>(line.size())) {
      // A whole sequence gives way, not a single byte, or its remaining bytes would be left behind
      // as a broken one.
      const int n = seq_length_(line, index);
      record.removed_start = {l, index};
      record.removed_end = {l, index + n};
      record.removed = take_cells_(line, index, index + n);
    }
    Line cells(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) cells[k].ch = bytes[k];
    line.insert(line.begin() + index, cells.begin(), cells.end());
    touch_line_(l, index);
    record.added = bytes;
    // Counted in bytes, unlike the cursor: a two-byte character typed at the start of a line ends
    // at index 2 but at column 1.
    record.added_end = {l, index + static_cast<int>(bytes.size())};
    state_.cursor = {l, char_column_(l, record.added_end.index)};
  }
  state_.selection_start = state_.selection_end = state_.cursor;
  anchor_start_ = anchor_end_ = state_.cursor;
  record.after = state_;
  add_undo_(std::move(record));
  mark_text_changed_();
  cursor_position_changed_ = true;
  colorize_(l - 1, 3);
  ensure_cursor_visible();
}

void CodeEditor::delete_char_() {
  const bool had_selection = has_selection();
  EditRecord record = begin_edit_();
  // With a selection, begin_edit_() has already removed it, and the record only lacks its final
  // state.
  if (!had_selection) {
    const TextPos pos = cursor_position();
    state_.cursor = pos;
    Line& line = lines_[static_cast<std::size_t>(pos.line)];
    const int index = char_index_(pos);
    if (index >= static_cast<int>(line.size())) {
      // At the end of the text nothing changes, and the unfinished record is dropped.
      if (pos.line + 1 >= line_count()) return;
      // Joining two lines is recorded as removing "\n" from the end of this line to the start of
      // the next, so undo splits them there again.
      record.removed = "\n";
      record.removed_start = {pos.line, index};
      record.removed_end = {pos.line + 1, 0};
      Line& next = lines_[static_cast<std::size_t>(pos.line + 1)];
      // The next line's cells are copied before remove_lines_() takes the line away, and
      // touch_line_() runs while the index and the lines still match in number.
      line.insert(line.end(), next.begin(), next.end());
      touch_line_(pos.line, index);
      remove_lines_(pos.line + 1, pos.line + 2);
    } else {
      const int n = seq_length_(line, index);
      record.removed_start = {pos.line, index};
      record.removed_end = {pos.line, index + n};
      record.removed = take_cells_(line, index, index + n);
      touch_line_(pos.line, index);
    }
    state_.selection_start = state_.selection_end = state_.cursor;
    anchor_start_ = anchor_end_ = state_.cursor;
    mark_text_changed_();
    colorize_(pos.line, 1);
  }
  record.after = state_;
  add_undo_(std::move(record));
}

void CodeEditor::backspace_() {
  const bool had_selection = has_selection();
  EditRecord record = begin_edit_();
  if (!had_selection) {
    const TextPos pos = cursor_position();
    state_.cursor = pos;
    const int index = char_index_(pos);
    if (index == 0) {
      // At the very start of the text there is nothing before the cursor, so no record is made.
      if (pos.line == 0) return;
      Line& prev = lines_[static_cast<std::size_t>(pos.line - 1)];
      // Measured before the join: the cursor goes to where the previous line used to end, and
      // removed_start needs that line's old size as well.
      const int prev_end = line_max_column_(pos.line - 1);
      record.removed = "\n";
      record.removed_start = {pos.line - 1, static_cast<int>(prev.size())};
      record.removed_end = {pos.line, 0};
      Line& line = lines_[static_cast<std::size_t>(pos.line)];
      prev.insert(prev.end(), line.begin(), line.end());
      touch_line_(pos.line - 1, record.removed_start.index);
      remove_lines_(pos.line, pos.line + 1);
      state_.cursor = {pos.line - 1, prev_end};
    } else {
      Line& line = lines_[static_cast<std::size_t>(pos.line)];
      // The whole character before the cursor goes: in the bytes 61 C3 A9, index 3 leads back to
      // 1. Bytes of a broken sequence go one at a time.
      const int from = prev_seq_start_(line, index);
      record.removed_start = {pos.line, from};
      record.removed_end = {pos.line, index};
      state_.cursor = {pos.line, char_column_(pos.line, from)};
      record.removed = take_cells_(line, from, index);
      touch_line_(pos.line, from);
    }
    state_.selection_start = state_.selection_end = state_.cursor;
    anchor_start_ = anchor_end_ = state_.cursor;
    cursor_position_changed_ = true;
    mark_text_changed_();
    ensure_cursor_visible();
    colorize_(state_.cursor.line, 1);
  }
  record.after = state_;
  add_undo_(std::move(record));
}

// --- Clipboard -----------------------------------------------------------------------------

void CodeEditor::copy() {
  // ImGui's clipboard functions need a context.
  if (ImGui::GetCurrentContext() == nullptr) return;
  if (has_selection()) {
    ImGui::SetClipboardText(selected_text().c_str());
  } else {
    // Without a selection the cursor's whole line is copied, without its line break.
    const TextPos pos = cursor_position();
    ImGui::SetClipboardText(
        text_range({pos.line, 0}, {pos.line, line_max_column_(pos.line)}).c_str());
  }
}

void CodeEditor::cut() {
  if (!has_selection() || ImGui::GetCurrentContext() == nullptr) return;
  // Copied first, as begin_edit_() deletes the selection.
  ImGui::SetClipboardText(selected_text().c_str());
  EditRecord record = begin_edit_();
  cursor_position_changed_ = true;
  record.after = state_;
  add_undo_(std::move(record));
}

void CodeEditor::paste() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  const char* clip = ImGui::GetClipboardText();
  if (clip == nullptr || *clip == '\0') return;
  // An own copy, because the clipboard buffer belongs to ImGui.
  const std::string text(clip);
  const bool had_selection = has_selection();
  // One record covers both the replaced selection and the pasted text, so a single undo reverts
  // the two together.
  EditRecord record = begin_edit_();
  // The bytes as inserted (carriage returns never are), from where a removed selection began
  // and to where they end, both by bytes: the columns around them shift when they join or split
  // a broken sequence.
  for (const char c : text) {
    // Filtered as in insert_bytes_(), so that "a\r\nb" is recorded as "a\nb". Redo inserts this
    // text, and undo deletes the range from added_start to added_end; the two have to describe the
    // same bytes.
    if (c != '\r') record.added.push_back(c);
  }
  record.added_start = had_selection ? record.removed_start : byte_pos_(cursor_position());
  record.added_end = insert_at_cursor_(record.added_start, text);
  record.after = state_;
  add_undo_(std::move(record));
  ensure_cursor_visible();
}

}  // namespace kv::editor
