// The code editor's frame: the child region, drawing of gutter, selection, markers, current
// line, cursor and text, and keeping the cursor in view.

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

// Draws the editor into an ImGui child window and turns its text into pixel positions. Each frame,
// render() takes keyboard and mouse input, lets pending colouring run, then calls render_text_(),
// which paints the lines from the scroll position on and hands the characters to
// draw_line_text_(). Pixel positions come from text_distance_to_line_start(), backed by the cached
// widths of sync_font_() and, on long lines, by the marks of x_index_(). render_text_() also sets
// text_start_, line_height_ and char_advance_, which the scrolling code reads, so scroll requests
// made between frames wait in a flag until the next frame.
constexpr float kLeftMargin = 10.0f;
constexpr float kLineSpacing = 1.0f;
// Half of the blink period: the cursor is hidden for this long, then shown for as long.
constexpr std::int64_t kBlinkHalfMs = 400;
// Four equal bytes give the same translucent grey whichever channel order ImU32 is built with.
constexpr ImU32 kTabMarkColor = 0x90909090;
constexpr ImU32 kSpaceMarkColor = 0x80808080;

ImU32 color_of(const CodeEditor::Palette& p, CodeEditor::ColorKind kind) {
  return p[static_cast<std::size_t>(kind)];
}

// Measures unwrapped in the current font, so an ImGui context with a font must exist. A null end
// means the text runs to its terminating zero.
float text_width(const char* begin, const char* end) {
  return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, begin, end).x;
}

// The added 1 keeps a tab wider than one pixel and absorbs rounding in x. With stops 28 apart, x =
// 0 goes to 28 and x = 28 to 56; x = 27.5 also goes to 56, since 28.5 / 28 floors to 1, instead of
// leaving a half-pixel tab.
float next_tab_stop(float x, float tab_width) {
  return (1.0f + std::floor((1.0f + x) / tab_width)) * tab_width;
}

// A tab's arrow from one x to the next, at half the font's height below the line's top.
void draw_tab_mark(ImDrawList* draw, float from, float to, float top, float font_size) {
  const float x1 = from + 1.0f;
  const float x2 = to - 1.0f;
  const float y = top + font_size * 0.5f;
  const float stroke = font_size * 0.2f;
  draw->AddLine(ImVec2(x1, y), ImVec2(x2, y), kTabMarkColor);
  draw->AddLine(ImVec2(x2, y), ImVec2(x2 - stroke, y - stroke), kTabMarkColor);
  draw->AddLine(ImVec2(x2, y), ImVec2(x2 - stroke, y + stroke), kTabMarkColor);
}

void draw_space_mark(ImDrawList* draw, float x, float top, float space_width, float font_size) {
  draw->AddCircleFilled(ImVec2(x + space_width * 0.5f, top + font_size * 0.5f), 1.5f,
                        kSpaceMarkColor, 4);
}

}  // namespace

CodeEditor::CodeEditor()
    : palette_(dark_palette()),
      working_palette_(dark_palette()),
      pending_start_(INT_MAX),
      clock_(std::make_shared<kv::core::SteadyTimeSource>()) {
  // The text holds at least one line from the start: clamp_() and the drawing code use
  // line_count() - 1 as a valid index.
  lines_.emplace_back();
  blink_epoch_ms_ = now_ms_();
  set_language(hlsl_language());
}

CodeEditor::~CodeEditor() = default;

// A null clock leaves the current one in place. The blink epoch is read again because readings of
// two clocks can't be subtracted from one another.
void CodeEditor::set_time_source(std::shared_ptr<const kv::core::TimeSource> clock) {
  if (!clock) return;
  clock_ = std::move(clock);
  blink_epoch_ms_ = now_ms_();
}

// The clock is taken to count nanoseconds; the division drops the fraction, so 1,999,999 gives 1
// ms.
std::int64_t CodeEditor::now_ms_() const { return clock_->now() / 1'000'000; }

// Refills the ASCII width table when the font or its size differs from last time. Code that reads
// ascii_widths_ has to pass through here first in the same frame, directly or by x_index_().
void CodeEditor::sync_font_() const {
  const ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  if (font == widths_font_ && size == widths_font_size_) return;
  widths_font_ = font;
  widths_font_size_ = size;
  for (std::size_t c = 0; c < ascii_widths_.size(); ++c) {
    const char byte = static_cast<char>(c);
    ascii_widths_[c] = text_width(&byte, &byte + 1);
  }
  // Pixel marks were summed in the old font, so they go, and a width of -1 asks x_index_() to walk
  // again. Column marks don't depend on the font and stay.
  for (LineIndex& entry : line_index_) {
    entry.width = -1.0f;
    entry.x_marks.clear();
  }
}

// A single ASCII byte comes from the table; the rest is measured by the font, including a lone
// byte of a broken sequence. The buffer is large enough because seq_length_() returns at most 6.
float CodeEditor::seq_width_(const Line& line, int i, int n) const {
  const auto lead = static_cast<unsigned char>(line[static_cast<std::size_t>(i)].ch);
  if (n == 1 && lead < 0x80) return ascii_widths_[lead];
  char buffer[8];
  for (int k = 0; k < n; ++k) buffer[k] = line[static_cast<std::size_t>(i + k)].ch;
  return text_width(buffer, buffer + n);
}

// Pixel index of a long line, or null for a short or nonexistent one, which callers walk from its
// start. A width of 0 or more means the index is complete. After an edit the walk resumes at the
// last mark touch_line_() kept, so typing near the end of a huge line doesn't measure it all
// again.
const CodeEditor::LineIndex* CodeEditor::x_index_(int l) const {
  sync_font_();
  LineIndex* entry = index_entry_(l);
  if (entry == nullptr || entry->width >= 0.0f) return entry;
  const Line& line = lines_[static_cast<std::size_t>(l)];
  const float tab_width = static_cast<float>(kTabSize) * ascii_widths_[' '];
  auto& marks = entry->x_marks;
  if (marks.empty()) marks.push_back({});
  int i = marks.back().index;
  int column = marks.back().column;
  float x = marks.back().x;
  int next = i + kMarkBytes;
  const int size = static_cast<int>(line.size());
  const std::array<float, 128> widths = ascii_widths_;
  for (;;) {
    // To the next mark in a tight loop: a line of megabytes is walked again after each edit.
    const int stop = std::min(size, next);
    while (i < stop) {
      const auto lead = static_cast<unsigned char>(line[static_cast<std::size_t>(i)].ch);
      if (lead == '\t') {
        x = next_tab_stop(x, tab_width);
        column += kTabSize - column % kTabSize;
        ++i;
      } else if (lead < 0x80) {
        x += widths[lead];
        ++column;
        ++i;
      } else {
        const int n = seq_length_(line, i);
        x += seq_width_(line, i, n);
        ++column;
        i += n;
      }
    }
    // Tested before the push, so no mark is set at the end of the line. A mark stands on the start
    // of a sequence, which can lie a few bytes past the planned spot; the next distance is counted
    // from where it really stands.
    if (i >= size) break;
    marks.push_back({i, column, x});
    next = i + kMarkBytes;
  }
  entry->width = x;
  return entry;
}

// Turns the column into a byte index, then sums widths up to it. Selection, cursor and scrolling
// share this sum, so they agree on where a character begins. A line outside the text gives 0.
float CodeEditor::text_distance_to_line_start(TextPos pos) const {
  if (pos.line < 0 || pos.line >= line_count()) return 0.0f;
  const Line& line = lines_[static_cast<std::size_t>(pos.line)];
  const int stop = std::min(char_index_(pos), static_cast<int>(line.size()));
  // With no ImGui context or font there is nothing to measure with, so a fixed advance per column
  // stands in.
  if (ImGui::GetCurrentContext() == nullptr || ImGui::GetFont() == nullptr) {
    return static_cast<float>(char_column_(pos.line, stop)) * char_advance_.x;
  }
  sync_font_();
  const float tab_width = static_cast<float>(kTabSize) * ascii_widths_[' '];
  float distance = 0.0f;
  int i = 0;
  if (const LineIndex* entry = x_index_(pos.line)) {
    const auto& marks = entry->x_marks;
    // Marks are sorted by index, so this finds the first one past the stop; the one before it
    // holds the sum to resume from. Short lines have no entry and start at 0.
    auto it = std::partition_point(marks.begin(), marks.end(),
                                   [&](const LineMark& m) { return m.index <= stop; });
    if (it != marks.begin()) {
      --it;
      i = it->index;
      distance = it->x;
    }
  }
  while (i < stop) {
    if (line[static_cast<std::size_t>(i)].ch == '\t') {
      distance = next_tab_stop(distance, tab_width);
      ++i;
      continue;
    }
    const int n = seq_length_(line, i);
    distance += seq_width_(line, i, n);
    i += n;
  }
  return distance;
}

// Scrolling acts on ImGui's current window, which is the editor's child only inside render().
// Outside it the wish is kept in a flag that render_text_() serves at its end.
void CodeEditor::ensure_cursor_visible() {
  if (!within_render_) {
    scroll_to_cursor_ = true;
    return;
  }
  ensure_cursor_visible_now_();
}

// Needs the child window to be current, and uses the line height, advance and text start that
// render_text_() last measured.
void CodeEditor::ensure_cursor_visible_now_() {
  const float scroll_x = ImGui::GetScrollX();
  const float scroll_y = ImGui::GetScrollY();
  const float height = ImGui::GetWindowHeight();
  const float width = ImGui::GetWindowWidth() - ImGui::GetStyle().ScrollbarSize;
  const int top = 1 + static_cast<int>(std::ceil(scroll_y / line_height_));
  const int bottom = static_cast<int>(std::ceil((scroll_y + height) / line_height_));
  const TextPos pos = cursor_position();
  if (pos.line < top) {
    ImGui::SetScrollY(std::max(0.0f, static_cast<float>(pos.line - 1) * line_height_));
  }
  if (pos.line > bottom - 4) {
    ImGui::SetScrollY(std::max(0.0f, static_cast<float>(pos.line + 4) * line_height_ - height));
  }
  // Four character widths stay between the cursor and either edge; scrolling back to the first
  // columns shows the gutter again.
  const float margin = 4.0f * char_advance_.x;
  const float x = text_start_ + text_distance_to_line_start(pos);
  // At scroll 0 there is nothing further left to reveal, hence the second test. With a margin of
  // 32 and a scroll of 100, a cursor 100 pixels into the text is less than 132 and scrolls back to
  // 68.
  if (x < scroll_x + text_start_ + margin && scroll_x > 0.0f) {
    ImGui::SetScrollX(std::max(0.0f, x - text_start_ - margin));
  } else if (x + margin > scroll_x + width) {
    ImGui::SetScrollX(std::max(0.0f, x + margin - width));
  }
}

void CodeEditor::render(const char* id, ImVec2 size, bool border) {
  // While set, ensure_cursor_visible() scrolls at once, so input handled below can move the view
  // in the same frame.
  within_render_ = true;
  // Both flags are cleared on entry, so after render() they tell what this frame's input did.
  text_changed_ = false;
  cursor_position_changed_ = false;

  // The working palette follows the style's global alpha (a fading panel fades the code too).
  const float alpha = ImGui::GetStyle().Alpha;
  // Scaled from palette_ afresh each frame. Scaling the working copy in place would compound: at
  // alpha 0.5 an opaque colour would fall to 0.5, then 0.25.
  for (std::size_t k = 0; k < palette_.size(); ++k) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(palette_[k]);
    c.w *= alpha;
    working_palette_[k] = ImGui::ColorConvertFloat4ToU32(c);
  }

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(
                                              color_of(working_palette_, ColorKind::Background)));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // The result is not used, because ImGui wants EndChild() whether or not the child is visible.
  ImGui::BeginChild(id, size, border,
                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_HorizontalScrollbar |
                        ImGuiWindowFlags_AlwaysHorizontalScrollbar);
  // Input comes first and colouring second, so the drawing below shows this frame's edits.
  handle_keyboard_();
  ImGui::PushAllowKeyboardFocus(true);
  handle_mouse_();
  colorize_pending_();
  render_text_();
  ImGui::PopAllowKeyboardFocus();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  within_render_ = false;
}

// Paints back to front within a line: selection, error band, number, current line, cursor, then
// text. It works through the draw list and leaves ImGui's layout cursor where it was until the
// Dummy() at the end.
void CodeEditor::render_text_() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  char_advance_.x = text_width("#", nullptr);
  line_height_ = ImGui::GetTextLineHeightWithSpacing() * kLineSpacing;
  char_advance_.y = line_height_;

  if (scroll_to_top_) {
    scroll_to_top_ = false;
    ImGui::SetScrollY(0.0f);
  }

  // The layout position already includes the scroll, so line l lies at origin.y + l * line_height_
  // with no further correction.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  text_origin_ = origin;
  const float scroll_x = ImGui::GetScrollX();
  const float scroll_y = ImGui::GetScrollY();
  const float content_width = ImGui::GetWindowContentRegionMax().x;
  const float content_height = ImGui::GetWindowContentRegionMax().y;

  const int first = static_cast<int>(std::floor(scroll_y / line_height_));
  const int last =
      std::min(line_count() - 1,
               first + static_cast<int>(std::floor((scroll_y + content_height) / line_height_)));

  char label[32];
  // The gutter is as wide as the largest line number, so going from 99 lines to 100 moves the text
  // to the right.
  std::snprintf(label, sizeof(label), " %d ", line_count());
  text_start_ = text_width(label, nullptr) + kLeftMargin;

  const float space_width = text_width(" ", nullptr);
  const float tab_width = static_cast<float>(kTabSize) * space_width;
  const bool focused = ImGui::IsWindowFocused();
  const TextPos cursor = cursor_position();
  // Widest line among those drawn in this frame; it sets the horizontal scroll range below.
  float longest = text_start_;

  for (int l = std::max(0, first); l <= last; ++l) {
    const Line& line = lines_[static_cast<std::size_t>(l)];
    const ImVec2 line_start(origin.x, origin.y + static_cast<float>(l) * line_height_);
    const ImVec2 text_pos(line_start.x + text_start_, line_start.y);
    const float line_bottom = line_start.y + line_height_;
    const TextPos line_begin{l, 0};
    const TextPos line_end{l, line_max_column_(l)};
    longest = std::max(longest, text_start_ + text_distance_to_line_start(line_end));

    // Selection.
    float sel_from = -1.0f;
    float sel_to = -1.0f;
    // A value of -1 means the selection misses this line on that side: sel_from stays -1 on lines
    // before the selection, sel_to on lines after it.
    if (state_.selection_start <= line_end) {
      sel_from = state_.selection_start > line_begin
                     ? text_distance_to_line_start(state_.selection_start)
                     : 0.0f;
    }
    if (state_.selection_end > line_begin) {
      sel_to = text_distance_to_line_start(state_.selection_end < line_end ? state_.selection_end
                                                                           : line_end);
    }
    // A selected line break shows as one extra character width. With 8-pixel characters, an empty
    // line inside the selection is thus painted from 0 to 8 and not left out.
    if (state_.selection_end.line > l) sel_to += char_advance_.x;
    if (sel_from != -1.0f && sel_to != -1.0f && sel_from < sel_to) {
      draw->AddRectFilled(ImVec2(text_pos.x + sel_from, line_start.y),
                          ImVec2(text_pos.x + sel_to, line_bottom),
                          color_of(working_palette_, ColorKind::Selection));
    }

    // Error marker band and its tooltip.
    const ImVec2 band_from(line_start.x + scroll_x, line_start.y);
    const ImVec2 band_to(line_start.x + content_width + 2.0f * scroll_x, line_bottom);
    // Markers are keyed by 1-based line numbers, while l counts from 0.
    if (auto marker = error_markers_.find(l + 1); marker != error_markers_.end()) {
      draw->AddRectFilled(band_from, band_to, color_of(working_palette_, ColorKind::ErrorMarker));
      if (ImGui::IsMouseHoveringRect(band_from, band_to)) {
        ImGui::BeginTooltip();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 1.0f));
        ImGui::Text("Error at line %d:", marker->first);
        ImGui::PopStyleColor();
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 0.2f, 1.0f));
        // Passed as an argument, so a percent sign in the message is printed as it stands.
        ImGui::Text("%s", marker->second.c_str());
        ImGui::PopStyleColor();
        ImGui::EndTooltip();
      }
    }

    // Line number, right-aligned to the text start.
    char number[32];
    std::snprintf(number, sizeof(number), "%d  ", l + 1);
    const float number_width = text_width(number, nullptr);
    draw->AddText(ImVec2(line_start.x + text_start_ - number_width, line_start.y),
                  color_of(working_palette_, ColorKind::LineNumber), number);

    // Current line and cursor.
    if (cursor.line == l && !has_selection()) {
      draw->AddRectFilled(band_from, band_to,
                          color_of(working_palette_, focused ? ColorKind::CurrentLineFill
                                                             : ColorKind::CurrentLineFillInactive));
      draw->AddRect(band_from, band_to, color_of(working_palette_, ColorKind::CurrentLineEdge),
                    0.0f, 0, 1.0f);
    }
    if (cursor.line == l && focused) {
      const std::int64_t now = now_ms_();
      const std::int64_t elapsed = now - blink_epoch_ms_;
      // Hidden up to 400 ms after the epoch, shown after that. The frame that finds more than 800
      // ms elapsed still draws the cursor, then restarts the epoch below, so the next frame hides
      // it.
      if (elapsed > kBlinkHalfMs) {
        const float cx = text_distance_to_line_start(cursor);
        float width = 1.0f;
        const int index = char_index_(cursor);
        // In overwrite mode the cursor covers the character it would replace, a tab up to its
        // stop. At the end of the line there is nothing to replace and the thin bar stays.
        if (overwrite_ && index < static_cast<int>(line.size())) {
          if (line[static_cast<std::size_t>(index)].ch == '\t') {
            width = next_tab_stop(cx, tab_width) - cx;
          } else {
            char buffer[8];
            const int n = seq_length_(line, index);
            for (int k = 0; k < n; ++k) buffer[k] = line[static_cast<std::size_t>(index + k)].ch;
            width = text_width(buffer, buffer + n);
          }
        }
        draw->AddRectFilled(ImVec2(text_pos.x + cx, line_start.y),
                            ImVec2(text_pos.x + cx + width, line_bottom),
                            color_of(working_palette_, ColorKind::Cursor));
      }
      if (elapsed > 2 * kBlinkHalfMs) blink_epoch_ms_ = now;
    }

    draw_line_text_(l, text_pos, space_width, tab_width);
  }

  // The declaration of the known word under the mouse.
  if (ImGui::IsWindowHovered() && ImGui::IsMousePosValid()) {
    // The layout cursor still equals the text's origin here, which is why this stands before the
    // Dummy().
    const TextPos at = screen_to_text_pos_(ImGui::GetMousePos(), ImGui::GetCursorScreenPos());
    std::string word = text_range(find_word_start_(at), find_word_end_(at));
    // The word is raised to upper case, so in a language that ignores case the identifier keys
    // must be upper case to be found.
    if (!language_.case_sensitive) {
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!word.empty()) {
      if (auto known = language_.identifiers.find(word); known != language_.identifiers.end()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(known->second.c_str());
        ImGui::EndTooltip();
      } else if (auto pre = language_.preprocessor_identifiers.find(word);
                 pre != language_.preprocessor_identifiers.end() && !pre->second.empty()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(pre->second.c_str());
        ImGui::EndTooltip();
      }
    }
  }

  // Draw list calls don't count as content. This empty item gives the child its scroll range: 1000
  // lines of 20 pixels make it 20,000 high.
  ImGui::Dummy(ImVec2(longest + 2.0f, static_cast<float>(line_count()) * line_height_));

  // Served last, when this frame's text start and line height are known; the editor also takes the
  // focus.
  if (scroll_to_cursor_) {
    ensure_cursor_visible_now_();
    ImGui::SetWindowFocus();
    scroll_to_cursor_ = false;
  }
}

// On a short line, x after a run is the measured width of the whole run; on a long line it is
// summed sequence by sequence.
void CodeEditor::draw_line_text_(int l, ImVec2 text_pos, float space_width, float tab_width) {
  // Text in runs of one colour; tabs and spaces end a run and are marked. A long line is drawn
  // from the last mark left of the clip rectangle to its right edge, its x the same running sum
  // that the cursor and clicks use, and its runs cut every so often so that no single call
  // measures or lays out more than a screenful.
  constexpr std::size_t kMaxRun = 256;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float font_size = ImGui::GetFontSize();
  const Line& line = lines_[static_cast<std::size_t>(l)];
  const int size = static_cast<int>(line.size());
  // The same limit as in index_entry_(), so x_index_() below can't return null for this line.
  const bool long_line = size >= kLongLineBytes;
  int i = 0;
  float x = 0.0f;
  float right = FLT_MAX;
  if (long_line) {
    // The clip edges relative to the start of the text, with two characters to spare on the left
    // so that one cut by the edge is still drawn.
    const float left = draw->GetClipRectMin().x - text_pos.x - 2.0f * char_advance_.x;
    right = draw->GetClipRectMax().x - text_pos.x;
    const auto& marks = x_index_(l)->x_marks;
    auto it = std::partition_point(marks.begin(), marks.end(),
                                   [&](const LineMark& m) { return m.x <= left; });
    if (it != marks.begin()) {
      --it;
      i = it->index;
      x = it->x;
    }
  }
  std::string run;
  float run_x = 0.0f;
  ImU32 run_color = 0;
  const auto flush = [&] {
    if (run.empty()) return;
    draw->AddText(ImVec2(text_pos.x + run_x, text_pos.y), run_color, run.data(),
                  run.data() + run.size());
    // A long line's x was already advanced as its sequences were added.
    if (!long_line) x = run_x + text_width(run.data(), run.data() + run.size());
    run.clear();
  };
  while (i < size && x <= right) {
    const Cell& cell = line[static_cast<std::size_t>(i)];
    const ImU32 color = cell_color_(cell);
    // The run is flushed before a cell that can't join it, while x and run_color still belong to
    // the run.
    if (!run.empty() && (color != run_color || cell.ch == '\t' || cell.ch == ' ' ||
                         (long_line && run.size() >= kMaxRun))) {
      flush();
    }
    if (cell.ch == '\t') {
      const float from = x;
      x = next_tab_stop(x, tab_width);
      draw_tab_mark(draw, text_pos.x + from, text_pos.x + x, text_pos.y, font_size);
      ++i;
    } else if (cell.ch == ' ') {
      draw_space_mark(draw, text_pos.x + x, text_pos.y, space_width, font_size);
      x += space_width;
      ++i;
    } else {
      if (run.empty()) {
        run_x = x;
        run_color = color;
      }
      // A sequence's bytes enter the run together, in the lead byte's colour, so a flush can't
      // split a character. A run on a long line can reach 255 + 6 = 261 bytes.
      const int n = seq_length_(line, i);
      for (int k = 0; k < n; ++k) run.push_back(line[static_cast<std::size_t>(i + k)].ch);
      if (long_line) x += seq_width_(line, i, n);
      i += n;
    }
  }
  // A run still open at the end of the line or at the right edge has not been drawn yet.
  flush();
}

}  // namespace kv::editor
