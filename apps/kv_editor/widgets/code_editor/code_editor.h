#pragma once
// The syntax-highlighting script editor that the Lua rows embed.
//
// Sections:
//   - positions, cells, cursor state and undo records
//   - colour kinds, palette and language definitions
//   - the text model and editing operations a host calls
//   - drawing and input (one render call a frame, on the UI thread)
//
// Text is UTF-8 kept as one cell per byte; a line holds no line break. Columns are display
// columns: a UTF-8 sequence counts one column, a tab runs to the next multiple of 4. Everything
// runs on the UI thread; the editor has no locks and no threads.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/core/time_source.h"
#include "widgets/code_editor/code_editor_token_rules.h"

namespace kv::editor {

class CodeEditor {
 public:
  // --- Positions, cells, state -----------------------------------------------------------

  struct TextPos {
    int line = 0;
    int column = 0;
    friend bool operator==(const TextPos&, const TextPos&) = default;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
  };

  // The index into the palette: the cell colours first, then the editor's own.
  enum class ColorKind : std::uint8_t {
    Default = 0,
    Keyword,
    Number,
    String,
    CharLiteral,
    Punctuation,
    Preprocessor,
    Identifier,
    KnownIdentifier,
    PreprocIdentifier,
    LineComment,
    BlockComment,
    Background,
    Cursor,
    Selection,
    ErrorMarker,
    Breakpoint,
    LineNumber,
    CurrentLineFill,
    CurrentLineFillInactive,
    CurrentLineEdge,
    Count
  };

  // One byte of text with what the colouring passes wrote about it.
  struct Cell {
    char ch = 0;
    ColorKind kind = ColorKind::Default;
    bool in_line_comment = false;
    bool in_block_comment = false;
    bool preprocessor = false;
  };
  using Line = std::vector<Cell>;

  struct CursorState {
    TextPos cursor;
    TextPos selection_start;
    TextPos selection_end;
    friend bool operator==(const CursorState&, const CursorState&) = default;
  };

  enum class SelectionMode { Normal = 0, Word = 1, Line = 2 };

  // A position by bytes: the line and the byte index within it.
  struct BytePos {
    int line = 0;
    int index = 0;
    friend bool operator==(const BytePos&, const BytePos&) = default;
  };

  // One undo step. Its ranges are byte positions: an edit can join or split the bytes of a
  // broken sequence, which moves the display columns around it, while the bytes before an
  // edit's start never move.
  struct EditRecord {
    std::string added;
    BytePos added_start;
    BytePos added_end;
    std::string removed;
    BytePos removed_start;
    BytePos removed_end;
    CursorState before;
    CursorState after;
  };

  // --- Colours and languages ------------------------------------------------------------

  // Packed GUI colours (0xAABBGGRR) indexed by ColorKind.
  using Palette = std::array<ImU32, static_cast<std::size_t>(ColorKind::Count)>;
  // The dark palette: the code area stays dark whatever the GUI theme.
  static const Palette& dark_palette();

  struct TokenRule {
    std::string pattern;  // an ECMAScript regular expression, matched anchored at a position
    ColorKind kind = ColorKind::Default;
  };

  struct Language {
    std::string name;
    std::set<std::string, std::less<>> keywords;
    // Word -> declaration text shown as its tooltip.
    std::map<std::string, std::string, std::less<>> identifiers;
    std::map<std::string, std::string, std::less<>> preprocessor_identifiers;
    std::string block_comment_start;  // empty: no block comments
    std::string block_comment_end;
    std::string line_comment_start;  // empty: no line comments
    char preprocessor_char = '#';
    bool auto_indentation = true;
    std::vector<TokenRule> token_rules;
    bool case_sensitive = true;  // false: words are upper-cased before the lists are consulted
  };

  static constexpr int kTabSize = 4;

  CodeEditor();
  ~CodeEditor();
  CodeEditor(const CodeEditor&) = delete;
  CodeEditor& operator=(const CodeEditor&) = delete;

  // --- Language and palette ---------------------------------------------------------------

  // Copies the language, compiles its token rules and marks every line for colouring.
  void set_language(const Language& language);
  const Language& language() const { return language_; }
  void set_palette(const Palette& palette) { palette_ = working_palette_ = palette; }
  const Palette& palette() const { return palette_; }

  // --- Text model -----------------------------------------------------------------------

  // Replaces the text (carriage returns dropped) and starts a new undo history.
  void set_text(std::string_view text);
  // The whole text, lines joined with "\n", no final line break.
  std::string text() const;
  std::string text_range(TextPos start, TextPos end) const;
  int line_count() const { return static_cast<int>(lines_.size()); }
  const std::vector<Line>& lines() const { return lines_; }
  // Inserts at the cursor without an undo step (snippets); the cursor ends behind the text.
  void insert_text(std::string_view text);

  // The cursor clamped to the text.
  TextPos cursor_position() const;
  // Sets the cursor and scrolls it into view.
  void set_cursor_position(TextPos pos);
  void set_selection(TextPos start, TextPos end, SelectionMode mode = SelectionMode::Normal);
  TextPos selection_start() const { return state_.selection_start; }
  TextPos selection_end() const { return state_.selection_end; }
  bool has_selection() const { return state_.selection_end > state_.selection_start; }
  std::string selected_text() const;
  void select_all();

  // 1-based line number -> message; drawn as bands, following their lines through edits.
  void set_error_markers(std::map<int, std::string> markers) {
    error_markers_ = std::move(markers);
  }
  const std::map<int, std::string>& error_markers() const { return error_markers_; }

  bool overwrite() const { return overwrite_; }
  void set_overwrite(bool on) { overwrite_ = on; }

  void undo(int steps = 1);
  void redo(int steps = 1);
  bool can_undo() const { return undo_applied_ > 0; }
  bool can_redo() const { return undo_applied_ < static_cast<int>(undo_history_.size()); }
  int undo_record_count() const { return static_cast<int>(undo_history_.size()); }

  // Through the GUI's clipboard functions; without a GUI context they do nothing.
  void copy();
  void cut();
  void paste();

  // Set by this frame's input; render clears both when it starts.
  bool text_changed() const { return text_changed_; }
  bool cursor_position_changed() const { return cursor_position_changed_; }
  // Rises with every change of the text, whoever made it (the flags above are per frame).
  std::uint64_t text_version() const { return text_version_; }

  // --- Drawing and input ----------------------------------------------------------------

  // Draws and handles one frame inside a child region (size 0: the remaining space).
  void render(const char* id, ImVec2 size = ImVec2(0, 0), bool border = false);
  // Scrolls the cursor into view now when rendering, otherwise at the next render.
  void ensure_cursor_visible();
  // The x distance in pixels of a position from its line's start, in the current font.
  float text_distance_to_line_start(TextPos pos) const;
  // Display column <-> byte index within a line; both clamp to the line.
  int byte_index(TextPos pos) const { return char_index_(pos); }
  int display_column(int line, int byte_index) const { return char_column_(line, byte_index); }
  // The screen position of the first line's text start as of the last frame drawn (scroll
  // included), and the text position under a screen point by the same mapping as a click.
  ImVec2 text_origin() const { return text_origin_; }
  TextPos text_pos_at(ImVec2 screen) const { return screen_to_text_pos_(screen, text_origin_); }

  // A host clears this while its pop-up list takes Up, Down, Enter, Tab and Backspace.
  bool navigation_keys_enabled() const { return navigation_keys_enabled_; }
  void set_navigation_keys_enabled(bool on) { navigation_keys_enabled_ = on; }

  // The clock of the cursor blink; resets the blink epoch.
  void set_time_source(std::shared_ptr<const kv::core::TimeSource> clock);
  // The gutter's width plus its margin, as of the last frame drawn.
  float text_start() const { return text_start_; }
  float line_height() const { return line_height_; }
  SelectionMode selection_mode() const { return selection_mode_; }

  // Typing one character as from the keyboard, with the Shift state (Tab with Shift unindents).
  void enter_character(char32_t ch, bool shift = false) { enter_character_(ch, shift); }
  // The Delete and Backspace keys.
  void delete_char() { delete_char_(); }
  void backspace() { backspace_(); }

  // Runs what a frame would colour before drawing (the hosts never need it; tests and
  // benchmarks do).
  void colorize_pending() { colorize_pending_(); }
  bool colorizing_pending() const { return pending_start_ < pending_end_ || comment_pass_pending_; }
  // The packed colour a cell is drawn in.
  ImU32 cell_color(const Cell& cell) const { return cell_color_(cell); }

 private:
  // A token rule ready to match: a hand-written matcher for the built-in rules, the regular
  // expression otherwise.
  struct CompiledRule {
    TokenMatcher matcher = nullptr;
    std::shared_ptr<const std::regex> regex;
    ColorKind kind = ColorKind::Default;
  };

  // A long line's walks resume from marks instead of its start: every kMarkBytes bytes, where a
  // walk steps onto a sequence start, the column and the x distance from the line start that the
  // walk from the start has there. Kept between frames; an edit drops the marks from a little
  // before the first byte it changed (a sequence reads up to five bytes ahead).
  struct LineMark {
    int index = 0;
    int column = 0;
    float x = 0.0f;
  };
  struct LineIndex {
    int bytes = -1;    // the line's size the entry was built for
    int columns = -1;  // the line's width in columns, -1 while unknown
    std::vector<LineMark> column_marks;
    float width = -1.0f;  // the line's width in pixels, below 0 while unknown
    std::vector<LineMark> x_marks;
  };
  static constexpr int kLongLineBytes = 4096;
  static constexpr int kMarkBytes = 1024;

  // Text model helpers (code_editor_text.cpp).
  int seq_length_(const Line& line, int index) const;
  // The index of a long line with its columns complete; nullptr for a short line.
  const LineIndex* column_index_(int line) const;
  // The same with its x distances complete too, in the current font (needs a GUI context).
  const LineIndex* x_index_(int line) const;
  LineIndex* index_entry_(int line) const;
  // An edit changed a line from byte index `from` on.
  void touch_line_(int line, int from);
  // The width of the sequence of n bytes at i, in the current font.
  float seq_width_(const Line& line, int i, int n) const;
  void sync_font_() const;
  int prev_seq_start_(const Line& line, int index) const;
  // Walks a line's sequences until the cell index or the column reaches its limit; gives both.
  std::pair<int, int> walk_columns_(int line_index, int max_index, int max_column) const;
  int char_index_(TextPos pos) const;
  int char_column_(int line, int index) const;
  int line_max_column_(int line) const;
  TextPos clamp_(TextPos pos) const;
  TextPos advance_(TextPos pos) const;
  TextPos find_word_start_(TextPos from) const;
  TextPos find_word_end_(TextPos from) const;
  TextPos find_next_word_(TextPos from) const;
  bool is_on_word_boundary_(TextPos at) const;
  int insert_text_at_(TextPos& where, std::string_view text);
  void delete_range_(TextPos start, TextPos end);
  // The same by bytes; inserting gives the position behind the inserted bytes.
  BytePos byte_pos_(TextPos pos) const;
  BytePos insert_bytes_(BytePos at, std::string_view text);
  void delete_bytes_(BytePos start, BytePos end);
  // Inserts as insert_text does, at a byte position; gives the end of the inserted bytes.
  BytePos insert_at_cursor_(BytePos at, std::string_view text);
  template <typename It>
  void insert_lines_(int index, It first, It last);
  void remove_lines_(int first, int last_exclusive);
  void delete_selection_();
  // Starts an undo step at the current state; a selection is removed into it.
  EditRecord begin_edit_();
  // Removes cells [from, to) of a line and gives back their bytes.
  static std::string take_cells_(Line& line, int from, int to);
  void add_undo_(EditRecord record);
  // Undo and redo: deletes one side of a record, inserts the other and restores a state.
  void replay_(const std::string& drop, BytePos drop_start, BytePos drop_end,
               const std::string& put, BytePos put_start, const CursorState& state);
  void mark_text_changed_();
  void enter_character_(char32_t ch, bool shift);
  bool indent_block_(bool unindent);
  void delete_char_();
  void backspace_();
  CursorState clamped_state_() const;

  // Cursor movement (code_editor_input.cpp).
  void move_to_(TextPos old_pos, TextPos new_pos, bool select, SelectionMode mode);
  void move_up_(int amount, bool select);
  void move_down_(int amount, bool select);
  void move_left_(bool select, bool word);
  void move_right_(bool select, bool word);
  void handle_keyboard_();
  void handle_mouse_();
  TextPos screen_to_text_pos_(ImVec2 screen, ImVec2 origin) const;
  int page_size_() const;
  std::int64_t now_ms_() const;

  // Colouring (code_editor_colorize.cpp).
  void colorize_(int from_line, int count);
  void colorize_pending_();
  // Tokenises one line from where it stopped, within a byte budget; true when it is done.
  bool colorize_line_(int line, std::size_t budget);
  // The comment pass from where it stopped, within a byte budget; true when it is done.
  bool comment_pass_(std::size_t budget);
  void restart_colouring_jobs_();
  ImU32 cell_color_(const Cell& cell) const;

  // Drawing (code_editor_render.cpp).
  void render_text_();
  // Draws a line's text and its tab and space marks; of a long line only the stretch that lies
  // inside the clip rectangle.
  void draw_line_text_(int line, ImVec2 text_pos, float space_width, float tab_width);
  void ensure_cursor_visible_now_();

  std::vector<Line> lines_;
  // One entry a line; filled for long lines only.
  mutable std::vector<LineIndex> line_index_;
  // Widths of the one-byte sequences in the font they were measured in.
  mutable std::array<float, 128> ascii_widths_{};
  mutable const ImFont* widths_font_ = nullptr;
  mutable float widths_font_size_ = 0.0f;
  CursorState state_;
  TextPos anchor_start_;
  TextPos anchor_end_;
  SelectionMode selection_mode_ = SelectionMode::Normal;
  std::vector<EditRecord> undo_history_;
  int undo_applied_ = 0;
  std::map<int, std::string> error_markers_;
  bool overwrite_ = false;
  bool text_changed_ = false;
  bool cursor_position_changed_ = false;
  std::uint64_t text_version_ = 0;

  Language language_;
  std::vector<CompiledRule> rules_;
  Palette palette_;
  Palette working_palette_;
  int pending_start_;
  int pending_end_ = 0;
  bool comment_pass_pending_ = false;
  // A large text is coloured over several frames: the comment pass and the token pass of a long
  // line stop after a budget of bytes and resume at the next frame; an edit starts them over.
  struct CommentPassState {
    std::size_t line = 0;
    std::size_t i = 0;
    bool entered = false;  // the line's start was handled
    bool in_string = false;
    bool in_line_comment = false;
    bool in_preprocessor = false;
    bool first_char = true;
    bool continued = false;
    bool block_open = false;
    std::size_t block_line = 0;  // where the open block's body begins
    std::size_t block_body = 0;
  };
  CommentPassState comment_state_;
  int token_line_ = -1;
  std::size_t token_pos_ = 0;
  std::string token_buffer_;

  std::shared_ptr<const kv::core::TimeSource> clock_;
  std::int64_t blink_epoch_ms_ = 0;
  // A click or double click that a further click of the same run makes a triple click; a
  // triple click clears it.
  bool click_recorded_ = false;
  ImVec2 char_advance_{7.0f, 13.0f};
  float line_height_ = 13.0f;
  float text_start_ = 20.0f;
  ImVec2 text_origin_{0.0f, 0.0f};
  bool within_render_ = false;
  bool scroll_to_top_ = false;
  bool scroll_to_cursor_ = false;
  bool navigation_keys_enabled_ = true;
};

// The built-in languages, built once on first use.
const CodeEditor::Language& lua_language();
const CodeEditor::Language& hlsl_language();

}  // namespace kv::editor
