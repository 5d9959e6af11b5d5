// The code editor's colouring: the pending range, the token pass over marked lines, the comment
// pass over the whole text and the colour a cell is drawn in.

#include <algorithm>
#include <cctype>
#include <climits>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

// Lines tokenised per frame: the regular-expression step is the expensive one, so a large file
// is coloured over several frames instead of stalling one.
constexpr int kLinesPerFrame = 10;
// Bytes a frame's comment pass and token pass go through at most: a text or a line larger than
// this is coloured over several frames.
constexpr std::size_t kCommentBytesPerFrame = 256 * 1024;
constexpr std::size_t kTokenBytesPerFrame = 128 * 1024;

bool matches_at(const CodeEditor::Line& line, std::size_t index, const std::string& what) {
  if (what.empty() || index + what.size() > line.size() || line[index].ch != what[0]) return false;
  for (std::size_t k = 0; k < what.size(); ++k) {
    if (line[index + k].ch != what[k]) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

ImU32 average(ImU32 a, ImU32 b) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const ImU32 channel = (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2;
    out |= channel << shift;
  }
  return out;
}

}  // namespace

const CodeEditor::Palette& CodeEditor::dark_palette() {
  static const Palette kDark = {
      0xFF7F7F7F,  // default
      0xFFD69C56,  // keyword
      0xFF00FF00,  // number
      0xFF7070E0,  // string
      0xFF70A0E0,  // character literal
      0xFFFFFFFF,  // punctuation
      0xFF408080,  // preprocessor
      0xFFAAAAAA,  // identifier
      0xFF9BC64D,  // known identifier
      0xFFC040A0,  // preprocessor identifier
      0xFF206020,  // line comment
      0xFF406020,  // block comment
      0xFF101010,  // background
      0xFFE0E0E0,  // cursor
      0x80A06020,  // selection
      0x800020FF,  // error marker
      0x40F08000,  // breakpoint
      0xFF707000,  // line number
      0x40000000,  // current line fill (focused)
      0x40808080,  // current line fill (not focused)
      0x40A0A0A0,  // current line edge
  };
  return kDark;
}

void CodeEditor::set_language(const Language& language) {
  language_ = language;
  rules_.clear();
  for (const TokenRule& rule : language_.token_rules) {
    CompiledRule compiled;
    compiled.kind = rule.kind;
    compiled.matcher = builtin_token_matcher(rule.pattern);
    if (compiled.matcher == nullptr) {
      try {
        compiled.regex = std::make_shared<const std::regex>(
            rule.pattern, std::regex_constants::ECMAScript | std::regex_constants::optimize);
      } catch (const std::regex_error&) {
        // A rule that does not compile colours nothing; the others still work.
        kv::core::logger()->warn("Code editor: token rule {} of language {} does not compile",
                                 kv::core::escape_for_log(rule.pattern),
                                 kv::core::escape_for_log(language_.name));
        continue;
      }
    }
    rules_.push_back(std::move(compiled));
  }
  colorize_(0, -1);
}

void CodeEditor::colorize_(int from_line, int count) {
  const int lines = line_count();
  const int from = std::max(0, from_line);
  const int to = count == -1 ? lines : std::min(lines, from_line + count);
  pending_start_ = std::min(pending_start_, from);
  pending_end_ = std::max(pending_end_, to);
  comment_pass_pending_ = true;
  restart_colouring_jobs_();
}

void CodeEditor::restart_colouring_jobs_() {
  comment_state_ = CommentPassState{};
  token_line_ = -1;
  token_pos_ = 0;
}

void CodeEditor::colorize_pending_() {
  if (comment_pass_pending_ && comment_pass_(kCommentBytesPerFrame)) {
    comment_pass_pending_ = false;
    comment_state_ = CommentPassState{};
  }
  // Edits since the range was asked for may have removed lines.
  pending_end_ = std::min(pending_end_, line_count());
  if (pending_start_ < pending_end_) {
    // A line's tokens read the preprocessor flags the comment pass writes, so only lines the
    // pass is done with are tokenised.
    const int ready = comment_pass_pending_ ? static_cast<int>(comment_state_.line) : INT_MAX;
    const int to = std::min({pending_start_ + kLinesPerFrame, pending_end_, ready});
    int l = pending_start_;
    while (l < to && colorize_line_(l, kTokenBytesPerFrame)) ++l;
    pending_start_ = l;
  }
  if (pending_start_ >= pending_end_) {
    pending_start_ = INT_MAX;
    pending_end_ = 0;
  }
}

bool CodeEditor::colorize_line_(int l, std::size_t budget) {
  Line& line = lines_[static_cast<std::size_t>(l)];
  if (token_line_ != l || token_buffer_.size() != line.size()) {
    token_line_ = l;
    token_pos_ = 0;
    token_buffer_.resize(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) token_buffer_[i] = line[i].ch;
  }
  std::string word;
  {
    const std::string_view text(token_buffer_);
    std::size_t pos = token_pos_;
    const std::size_t stop = budget >= text.size() - pos ? text.size() : pos + budget;
    while (pos < stop) {
      std::size_t length = 0;
      ColorKind kind = ColorKind::Default;
      for (const CompiledRule& rule : rules_) {
        if (rule.matcher != nullptr) {
          length = rule.matcher(text, pos);
        } else {
          std::cmatch m;
          if (std::regex_search(text.data() + pos, text.data() + text.size(), m, *rule.regex,
                                std::regex_constants::match_continuous)) {
            length = static_cast<std::size_t>(m.length(0));
          }
        }
        if (length > 0) {
          kind = rule.kind;
          break;
        }
      }
      if (length == 0) {
        line[pos].kind = ColorKind::Default;
        ++pos;
        continue;
      }
      if (kind == ColorKind::Identifier) {
        word.assign(text.substr(pos, length));
        if (!language_.case_sensitive) {
          std::transform(word.begin(), word.end(), word.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        if (!line[pos].preprocessor) {
          if (language_.keywords.contains(word)) {
            kind = ColorKind::Keyword;
          } else if (language_.identifiers.contains(word)) {
            kind = ColorKind::KnownIdentifier;
          } else if (language_.preprocessor_identifiers.contains(word)) {
            kind = ColorKind::PreprocIdentifier;
          }
        } else if (language_.preprocessor_identifiers.contains(word)) {
          kind = ColorKind::PreprocIdentifier;
        }
      }
      for (std::size_t k = 0; k < length; ++k) line[pos + k].kind = kind;
      pos += length;
    }
    token_pos_ = pos;
  }
  if (token_pos_ < token_buffer_.size()) return false;
  token_line_ = -1;
  return true;
}

bool CodeEditor::comment_pass_(std::size_t budget) {
  const std::string& block_start = language_.block_comment_start;
  const std::string& block_end = language_.block_comment_end;
  const std::string& line_start = language_.line_comment_start;
  CommentPassState& s = comment_state_;
  std::size_t spent = 0;

  for (; s.line < lines_.size(); ++s.line, s.i = 0, s.entered = false) {
    Line& line = lines_[s.line];
    if (!s.entered) {
      if (!s.continued) {
        s.in_line_comment = false;
        s.in_preprocessor = false;
        s.first_char = true;
      }
      s.continued = !line.empty() && line.back().ch == '\\';
      s.entered = true;
    }
    const std::size_t size = line.size();
    const auto flag = [&](std::size_t from, std::size_t to, bool block) {
      for (std::size_t k = from; k < to && k < size; ++k) {
        line[k].in_block_comment = block;
        line[k].in_line_comment = s.in_line_comment;
        line[k].preprocessor = s.in_preprocessor;
      }
    };
    std::size_t& i = s.i;
    while (i < size) {
      if (spent >= budget) return false;
      const char c = line[i].ch;
      const std::size_t n = static_cast<std::size_t>(seq_length_(line, static_cast<int>(i)));
      spent += n;
      if (c != language_.preprocessor_char && !is_space(c)) s.first_char = false;

      if (s.in_string) {
        if (c == '"') {
          if (i + 1 < size && line[i + 1].ch == '"') {
            flag(i, i + 2, s.block_open);
            i += 2;
            continue;
          }
          s.in_string = false;
        } else if (c == '\\' && i + 1 < size) {
          flag(i, i + 2, s.block_open);
          i += 2;
          continue;
        }
        flag(i, i + n, s.block_open);
        i += n;
        continue;
      }

      if (s.first_char && c == language_.preprocessor_char) s.in_preprocessor = true;
      if (c == '"') {
        s.in_string = true;
      } else if (!s.in_line_comment && matches_at(line, i, block_start)) {
        s.block_open = true;
        s.block_line = s.line;
        s.block_body = i + block_start.size();
      } else if (matches_at(line, i, line_start)) {
        s.in_line_comment = true;
      }
      flag(i, i + n, s.block_open);
      // The block closes after the cell on which its end delimiter ends; an end delimiter that
      // shares bytes with the opening one ("/*/" in a C-like language) closes nothing.
      if (s.block_open && !block_end.empty() && c == block_end.back() &&
          i + 1 >= block_end.size() && matches_at(line, i + 1 - block_end.size(), block_end) &&
          (s.line > s.block_line || i + 1 - block_end.size() >= s.block_body)) {
        s.block_open = false;
      }
      i += n;
    }
    ++spent;
  }
  return true;
}

ImU32 CodeEditor::cell_color_(const Cell& cell) const {
  if (cell.in_line_comment)
    return working_palette_[static_cast<std::size_t>(ColorKind::LineComment)];
  if (cell.in_block_comment) {
    return working_palette_[static_cast<std::size_t>(ColorKind::BlockComment)];
  }
  const ImU32 color = working_palette_[static_cast<std::size_t>(cell.kind)];
  if (cell.preprocessor) {
    return average(color, working_palette_[static_cast<std::size_t>(ColorKind::Preprocessor)]);
  }
  return color;
}

}  // namespace kv::editor
