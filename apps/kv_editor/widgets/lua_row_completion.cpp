// The completion list, signature help and hover of a Lua row's script editor. The editor counts
// display columns (a tab runs to the next stop, a UTF-8 sequence is one column); the analysis
// counts bytes, so every position crosses over through the editor's own mapping.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_keys.h"
#include "widgets/lua_row.h"

namespace kv::editor {
namespace {

bool is_ident(char c) { return is_identifier_char(c); }

// Both Lua separators count, so "buf:len" is taken as one word. The callers turn ':' into '.'
// before the lookup.
bool is_chain(char c) { return is_ident(c) || c == '.' || c == ':'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lines count from 0 and the result leaves out the newline. A line beyond the text gives an empty
// view. The view points into `text`, which must outlive it.
std::string_view line_of(std::string_view text, std::int32_t line) {
  std::size_t start = 0;
  for (std::int32_t l = 0; l < line; ++l) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  const auto end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool key_pressed(GuiKey key, bool repeat) {
  return ImGui::IsKeyPressed(static_cast<int>(key), repeat);
}

// A tooltip fits its window to its text, so wrapping at the window's own edge would wrap at the
// width the text had last frame: one character the first time, and so on ever after. Its text
// wraps at a width of its own instead, room for a signature and a sentence a line.
constexpr float kTooltipWrapEms = 35.0f;

// The end pointer is passed and no format string is involved, so a '%' in a signature or summary
// prints as it is.
void tooltip_text(const std::string& text) {
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * kTooltipWrapEms);
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
  ImGui::PopTextWrapPos();
}

// The editor's cursor as (line, byte column).
std::pair<std::int32_t, std::int32_t> byte_cursor(const CodeEditor& editor) {
  const auto pos = editor.cursor_position();
  return {pos.line, editor.byte_index(pos)};
}

}  // namespace

std::uint64_t lua_text_fingerprint(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ static_cast<std::uint64_t>(text.size());
  for (const char c : text) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended into the upper
    // bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::size_t lua_text_offset(std::string_view text, std::int32_t line, std::int32_t column) {
  if (line < 0 || column < 0) return 0;
  std::size_t offset = 0;
  for (std::int32_t l = 0; l < line; ++l) {
    const auto nl = text.find('\n', offset);
    if (nl == std::string_view::npos) return text.size();
    offset = nl + 1;
  }
  for (std::int32_t c = 0; c < column && offset < text.size() && text[offset] != '\n'; ++c) {
    ++offset;
  }
  return offset;
}

// Walks back from the final separator over chain characters: "x = foo.bar:" gives "foo.bar". After
// "foo()." the ')' stops the walk at once and the result is empty, which completion_trigger takes
// as no member access.
std::string member_access_prefix(std::string_view before) {
  if (before.size() < 2) return {};
  const char last = before.back();
  if (last != '.' && last != ':') return {};
  std::size_t start = before.size() - 1;
  while (start > 0 && is_chain(before[start - 1])) --start;
  std::string chain(before.substr(start, before.size() - 1 - start));
  std::replace(chain.begin(), chain.end(), ':', '.');
  return chain;
}

// Without an edit or Ctrl+Space nothing opens, so merely moving the cursor brings up no list.
// Member access is tested first. Otherwise typing "lo" opens the identifiers, while "l" needs
// Ctrl+Space.
std::pair<bool, CompletionMode> completion_trigger(std::string_view before, bool changed,
                                                   bool forced) {
  if (!changed && !forced) return {false, CompletionMode::none};
  if (!member_access_prefix(before).empty()) return {true, CompletionMode::members};
  if (!before.empty() && is_ident(before.back())) {
    std::size_t start = before.size();
    while (start > 0 && is_ident(before[start - 1])) --start;
    const std::string_view word = before.substr(start);
    if (!is_digit(word.front())) {
      if (word.size() >= 2 || forced) return {true, CompletionMode::identifiers};
      return {false, CompletionMode::none};
    }
  }
  // Reached after a space, an operator or a number such as "12": typing there opens nothing, but
  // Ctrl+Space still lists what is in scope.
  return {forced, forced ? CompletionMode::identifiers : CompletionMode::none};
}

// An `active` outside the parameter list, such as -1, puts brackets around none of them.
std::string format_signature_with_active(const kv::lua::ApiFunction& function,
                                         std::int32_t active) {
  std::string out = function.member_name + "(";
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    const auto& p = function.parameters[i];
    if (i > 0) out += ", ";
    const bool is_active = static_cast<std::int32_t>(i) == active;
    if (is_active) out += "[";
    out += p.name;
    if (!p.type.empty()) out += ": " + p.type;
    if (p.optional) out += "?";
    if (is_active) out += "]";
  }
  out += ")";
  if (!function.return_type.empty()) out += " -> " + function.return_type;
  return out;
}

// Leaves the hovered cell and its start time alone, so hiding during the pause does not restart
// the pause.
void CompletionState::hide_hover_() {
  hover_shown = false;
  hover_info.reset();
}

// The text length and fingerprint stay, so the next update still compares with the text last seen
// and does not take unchanged text for typing.
void CompletionState::reset() {
  open = false;
  signature_shown = false;
  hide_hover_();
}

// Runs in a fixed order: the keys of an open list, then perhaps a new list, then signature help,
// then hover, whose early returns end the method. `text` must be the editor's current text,
// because the cursor is turned into an offset in it. The rect_ fields are only read here and must
// already hold the area in which hovering counts.
void CompletionState::update(CodeEditor& editor, const std::string& text,
                             const std::vector<kv::lua::LocalDeclaration>& declarations,
                             const kv::lua::ApiAnnotations& api, const nlohmann::json& schema,
                             ImVec2 mouse, std::int64_t now_ns) {
  const auto [cl, cc] = byte_cursor(editor);
  const std::size_t o = lua_text_offset(text, cl, cc);
  const std::uint64_t fingerprint = lua_text_fingerprint(text);
  // Has to be worked out before the stored length and fingerprint are overwritten below.
  const bool changed = fingerprint != text_fingerprint || text.size() != text_length;
  const ImGuiIO& io = ImGui::GetIO();
  const bool forced = io.KeyCtrl && key_pressed(GuiKey::Space, false);
  text_length = text.size();
  text_fingerprint = fingerprint;
  cursor_line = cl;
  cursor_column = cc;

  bool trigger = true;
  bool accepted_now = false;
  if (open) {
    // The list belongs to one word on one line. Leaving the line or moving before the anchor
    // closes it, but `trigger` stays true, so an edit can open a fresh list in the same frame.
    if (cl != anchor_line || cc < anchor_column) {
      open = false;
    } else {
      const std::size_t a = lua_text_offset(text, anchor_line, anchor_column);
      if (a <= o) typed = text.substr(a, o - a);
      // Ranks a copy, so `items` is replaced only once the outcome is known to keep the list open.
      auto ranked = items;
      kv::lua::rank_completions(ranked, typed);
      if (!typed.empty() && ranked.empty()) {
        open = false;
      } else {
        items = std::move(ranked);
        // Ranking may have shortened the list, so an index past its end goes back to the first
        // item.
        if (selected < 0 || selected >= static_cast<std::int32_t>(items.size())) selected = 0;
        const auto count = static_cast<std::int32_t>(items.size());
        if (key_pressed(GuiKey::DownArrow, true)) {
          selected = count > 0 ? (selected + 1) % count : 0;
        } else if (key_pressed(GuiKey::UpArrow, true)) {
          // Adding `count` keeps the left side of % from going negative: with 3 items, going up
          // from 0 gives (0 + 3 - 1) % 3 = 2.
          selected = count > 0 ? (selected + count - 1) % count : 0;
        } else if (key_pressed(GuiKey::Escape, false)) {
          // `trigger` stays true here, yet the list does not come straight back, since
          // completion_trigger wants an edit or Ctrl+Space.
          open = false;
        } else if (key_pressed(GuiKey::Enter, false) || key_pressed(GuiKey::Tab, false)) {
          if (count > 0) {
            const auto item = items[static_cast<std::size_t>(selected)];
            accept(editor, text, item);
            accepted_now = true;
            trigger = false;
          } else {
            open = false;
          }
        }
        // A list that is still open is only narrowed. Triggering again would move its anchor and
        // reset the selection.
        if (open) trigger = false;
      }
    }
  }

  // Accepting replaced the text: what follows reads the new one, and opens no new list.
  const std::string* current = &text;
  // Declared at this level because `current`, `before` and the line views below point into it
  // until the method ends.
  std::string accepted;
  if (accepted_now) {
    accepted = editor.text();
    current = &accepted;
  }
  // Read again because accepting moves the cursor.
  const auto [ncl, ncc] = byte_cursor(editor);
  const std::size_t no = lua_text_offset(*current, ncl, ncc);
  const std::string_view before(current->data(), no);

  if (trigger) {
    const auto [opens, new_mode] = completion_trigger(before, changed, forced);
    if (opens) {
      mode = new_mode;
      typed.clear();
      anchor_line = ncl;
      anchor_column = ncc;
      if (new_mode == CompletionMode::members) {
        // The anchor stays at the cursor, just behind the separator, so the typed part starts
        // empty. The editor counts lines from 0 and the analysis is given them from 1, hence ncl +
        // 1.
        items = kv::lua::complete_members(member_access_prefix(before), declarations, ncl + 1, api,
                                          schema);
      } else {
        items = kv::lua::complete_in_scope(declarations, ncl + 1, api);
        std::size_t start = before.size();
        while (start > 0 && is_ident(before[start - 1])) --start;
        std::string word(before.substr(start));
        if (!word.empty() && is_digit(word.front())) word.clear();
        // Moves the anchor back to the start of the word, so that accepting replaces what was
        // already typed: with "pri" before a cursor at byte column 9, the anchor is 6. A word that
        // starts with a digit was cleared, which leaves the anchor at the cursor.
        anchor_column = std::max<std::int32_t>(ncc - static_cast<std::int32_t>(word.size()), 0);
        typed = word;
        kv::lua::rank_completions(items, typed);
      }
      if (!items.empty()) {
        open = true;
        selected = 0;
      }
    }
  }

  // Signature help over the cursor's line.
  {
    const std::string_view line = line_of(*current, ncl);
    std::int32_t active = 0;
    // Only the cursor's own line is passed, so a call opened on an earlier line is not found here.
    const auto* function = kv::lua::find_call_signature(
        line, static_cast<std::size_t>(std::min<std::int32_t>(ncc, line.size())), declarations, api,
        schema, &active);
    // The signature that accepting a function shows stays up for that frame.
    if (function != nullptr) {
      active_argument = active;
      // The list takes precedence: while it is open the signature is kept up to date but not
      // shown.
      signature_shown = !open;
      signature = function;
    } else if (!accepted_now) {
      signature_shown = false;
      signature = nullptr;
    }
  }

  // Hover, with the editor's own mouse mapping (scroll and gutter included).
  const bool inside = mouse.x >= rect_min_x && mouse.x <= rect_max_x && mouse.y >= rect_min_y &&
                      mouse.y <= rect_max_y && editor.line_height() > 0.0f;
  if (!inside) {
    hide_hover_();
    return;
  }
  auto pos = editor.text_pos_at(mouse);
  const float x_in_line = mouse.x - editor.text_origin().x - editor.text_start();
  // The click mapping rounds to the nearest boundary; the hover wants the cell under the mouse.
  if (pos.column > 0 && editor.text_distance_to_line_start(pos) > x_in_line) --pos.column;
  // The huge column stands for the end of the line, so the distance compared with is the line's
  // full width.
  const bool past_end = pos.line < 0 || pos.line >= editor.line_count() ||
                        x_in_line >= editor.text_distance_to_line_start({pos.line, 1 << 30}) ||
                        x_in_line < 0.0f;
  const std::int32_t hl = pos.line;
  // -2 is neither a real column nor the initial -1, so moving from text into the empty space
  // behind it counts as a new cell and restarts the pause.
  const std::int32_t hc = past_end ? -2 : pos.column;
  const std::int64_t now = now_ns;
  if (hl != hover_line || hc != hover_column) {
    hover_line = hl;
    hover_column = hc;
    hover_since_ns = now;
    hide_hover_();
    return;
  }
  // The mouse must rest on one cell for 300 ms: at 299,999,999 ns the tooltip is still hidden, one
  // nanosecond later it may show.
  if (now - hover_since_ns <= 299'999'999) {
    hide_hover_();
    return;
  }
  if (past_end) {
    hide_hover_();
    return;
  }
  const std::string_view line = line_of(*current, hl);
  const auto at = static_cast<std::size_t>(editor.byte_index(pos));
  if (at >= line.size()) {
    hide_hover_();
    return;
  }
  // Grows in both directions, so hovering any part of "buf:len" looks up the whole chain as
  // "buf.len".
  std::size_t lo = at;
  std::size_t hi = at;
  while (lo > 0 && is_chain(line[lo - 1])) --lo;
  while (hi < line.size() && is_chain(line[hi])) ++hi;
  std::string word(line.substr(lo, hi - lo));
  if (word.empty()) {
    hide_hover_();
    return;
  }
  std::replace(word.begin(), word.end(), ':', '.');
  auto info = kv::lua::hover_info(word, declarations, hl + 1, api, schema);
  if (info) {
    hover_info = std::move(info);
    hover_shown = true;
  } else {
    hide_hover_();
  }
}

// Replaces the bytes between anchor and cursor, for a key press in update and a click in draw.
// With "x = pri", anchor 4 and cursor 7, inserting "print" gives "x = print" and puts the cursor
// at 4 + 5 = 9.
void CompletionState::accept(CodeEditor& editor, const std::string& text,
                             const kv::lua::CompletionItem& item) {
  const auto [cl, cc] = byte_cursor(editor);
  const std::size_t c = lua_text_offset(text, cl, cc);
  const std::size_t a = lua_text_offset(text, anchor_line, anchor_column);
  const std::size_t lo = std::min(a, c);
  const std::size_t hi = std::max(a, c);
  std::string replaced = text.substr(0, lo) + item.insert_text + text.substr(hi);
  // Must come before display_column and set_cursor_position below, which work on the new text.
  editor.set_text(replaced);
  // The list saw this text already: the next frame must not take it for typing.
  text_length = replaced.size();
  text_fingerprint = lua_text_fingerprint(replaced);
  const std::size_t stop = std::min(replaced.size(), a + item.insert_text.size());
  std::int32_t line = 0;
  std::size_t line_start = 0;
  // Turns the byte offset back into line and column by counting newlines, which also covers an
  // inserted text of several lines.
  for (std::size_t i = 0; i < stop; ++i) {
    if (replaced[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const auto byte_column = static_cast<int>(stop - line_start);
  const CodeEditor::TextPos target{line, editor.display_column(line, byte_column)};
  if (target != editor.cursor_position()) editor.set_cursor_position(target);
  open = false;
  if (item.kind == kv::lua::CompletionKind::Function && item.source != nullptr) {
    signature_shown = true;
    // A plain pointer is kept, so the function it points to must outlive the shown signature.
    signature = item.source;
    active_argument = 0;
  }
}

void CompletionState::draw(CodeEditor& editor, const std::string& text) {
  if (open && !items.empty()) {
    ImVec2 pos = editor.text_origin();
    if (anchor_line >= 0 && anchor_line < editor.line_count()) {
      const int column = editor.display_column(anchor_line, anchor_column);
      pos.x += editor.text_start() + editor.text_distance_to_line_start({anchor_line, column});
      pos.y += static_cast<float>(anchor_line) * editor.line_height();
    }
    // One text line further down, so the list does not cover the word being typed.
    ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y + ImGui::GetTextLineHeight()));
    ImGui::SetNextWindowSize(ImVec2(300.0f, 200.0f), ImGuiCond_Appearing);
    // NoFocusOnAppearing leaves the keyboard with the editor when the list pops up, and NoNav
    // keeps ImGui's own navigation off the arrow keys that update handles.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##lua_completion", nullptr, flags)) {
      std::optional<kv::lua::CompletionItem> clicked;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // The index as ID keeps two items with the same label apart.
        ImGui::PushID(static_cast<int>(i));
        const bool is_selected = static_cast<std::int32_t>(i) == selected;
        if (ImGui::Selectable(item.label.c_str(), is_selected)) clicked = item;
        if (is_selected) ImGui::SetItemDefaultFocus();
        const std::string& extra = item.signature.empty() ? item.detail : item.signature;
        if (!extra.empty()) {
          ImGui::SameLine();
          ImGui::TextDisabled("%s", extra.c_str());
        }
        ImGui::PopID();
      }
      // Done after the loop with a copy of the item, so the text and state do not change while the
      // list is being drawn.
      if (clicked) accept(editor, text, *clicked);
    }
    // ImGui wants End for every Begin, even when Begin returned false.
    ImGui::End();
  }
  if (signature_shown && signature != nullptr) {
    ImGui::BeginTooltip();
    tooltip_text(format_signature_with_active(*signature, active_argument));
    if (!signature->summary.empty()) {
      ImGui::Separator();
      tooltip_text(signature->summary);
    }
    ImGui::EndTooltip();
  }
  // ImGui adds to the same tooltip window within a frame, so when a signature is shown too, this
  // text appears below it.
  if (hover_shown && hover_info) {
    std::string shown = hover_info->title.empty() ? hover_info->label : hover_info->title;
    if (!hover_info->documentation.empty()) {
      if (!shown.empty()) shown += "\n";
      shown += hover_info->documentation;
    }
    ImGui::BeginTooltip();
    tooltip_text(shown);
    ImGui::EndTooltip();
  }
}

}  // namespace kv::editor
