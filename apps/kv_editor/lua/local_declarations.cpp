/*
 * Builds a table of the names a script declares by matching one line at a time, and uses it to
 * replace the head of a dotted expression with what it stands for. The scan tries a function
 * header, then a for header, then a plain local, and asks for the end of the block where a name
 * has a limited range. The type text of an entry serves both as an implied type and as an alias,
 * so the resolver treats the two alike. Line views borrow from the script text, while table
 * entries own their strings.
 */
#include "lua/local_declarations.h"

namespace kv::lua {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// A cursor over one line.
struct Cursor {
  std::string_view s;
  // May run past the end after a skipped escape or an open string, which is why at_end compares
  // with >=.
  std::size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  // Gives NUL beyond the line, so callers can compare a character ahead without a bounds check.
  char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && is_blank(s[i])) ++i;
  }
  // The position must not exceed the line length, because substr throws beyond it. Check at_end
  // first wherever the cursor may have overshot.
  bool starts(std::string_view word) const { return s.substr(i, word.size()) == word; }
  // Returns an empty view and leaves the cursor in place when no identifier starts here.
  std::string_view identifier() {
    if (at_end() || !is_ident_start(s[i])) return {};
    const auto start = i;
    while (!at_end() && is_ident_char(s[i])) ++i;
    return s.substr(start, i - start);
  }
  // `word` followed by a blank; consumes the word and the blanks.
  bool keyword_then_blank(std::string_view word) {
    // The blank keeps "locals" from being read as "local", and an anonymous "function(" from being
    // read as a named one.
    if (!starts(word) || !is_blank(peek(word.size()))) return false;
    i += word.size();
    skip_blanks();
    return true;
  }
  bool empty_or_comment() const { return at_end() || starts("--"); }
};

}  // namespace

// The views point into the text, which must outlive them. Blank lines are kept, so index plus one
// is the line number.
std::vector<std::string_view> split_script_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    auto line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Accepts a header at the start of a line, with or without local. "function M:apply(f)" gives the
// name "M.apply", the method flag and one parameter, f.
std::optional<FunctionHeader> parse_function_header(std::string_view line) {
  Cursor c{line};
  c.skip_blanks();
  if (c.empty_or_comment()) return std::nullopt;
  FunctionHeader header;
  if (c.starts("local")) {
    if (!c.keyword_then_blank("local")) return std::nullopt;
    header.local = true;
  }
  if (!c.keyword_then_blank("function")) return std::nullopt;
  auto first = c.identifier();
  if (first.empty()) return std::nullopt;
  header.name = std::string(first);
  while (c.peek() == '.' || c.peek() == ':') {
    const bool colon = c.peek() == ':';
    ++c.i;
    const auto next = c.identifier();
    if (next.empty()) return std::nullopt;
    if (colon) header.method = true;
    header.name += '.';
    header.name += next;
  }
  c.skip_blanks();
  if (c.peek() != '(') return std::nullopt;
  ++c.i;
  for (;;) {
    c.skip_blanks();
    const auto param = c.identifier();
    // Anything that is not a name ends the list, such as the closing parenthesis or "...", and the
    // parameters read so far are kept.
    if (param.empty()) break;
    header.parameters.emplace_back(param);
    c.skip_blanks();
    if (c.peek() != ',' || c.i + 1 >= line.size()) break;
    ++c.i;
  }
  return header;
}

std::optional<std::vector<std::string>> parse_for_header(std::string_view line) {
  Cursor c{line};
  c.skip_blanks();
  if (c.empty_or_comment()) return std::nullopt;
  if (!c.keyword_then_blank("for")) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    const auto name = c.identifier();
    if (name.empty()) break;
    names.emplace_back(name);
    c.skip_blanks();
    if (c.peek() != ',') break;
    ++c.i;
    c.skip_blanks();
  }
  if (names.empty()) return std::nullopt;
  // A numeric loop has one variable: "for i = 1, 10 do" gives i, while "for k, v in pairs(t) do"
  // gives k and v.
  if (c.peek() == '=') return std::vector<std::string>{names.front()};
  if (c.starts("in") && !is_ident_char(c.peek(2))) return names;
  return std::nullopt;
}

std::int32_t find_block_end(const std::vector<std::string_view>& lines, std::size_t first) {
  std::int32_t depth = 1;
  for (std::size_t d = first + 1; d < lines.size(); ++d) {
    Cursor c{lines[d]};
    c.skip_blanks();
    if (c.empty_or_comment()) continue;
    while (!c.at_end()) {
      const char ch = c.peek();
      // Quoted text is stepped over so that a word like "end" inside it does not change the depth.
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string.
      if (ch == '"' || ch == '\'') {
        ++c.i;
        while (!c.at_end() && c.peek() != ch) c.i += c.peek() == '\\' ? 2 : 1;
        ++c.i;  // past the closing quote; a string left open ends the line
      } else if (c.starts("--")) {
        break;
      } else if (is_ident_start(ch)) {
        const auto word = c.identifier();
        // The loop words for and while are not listed, because their do already opens the block
        // and one end closes both. Whole identifiers are compared, so "endpoint" does not count as
        // an end.
        if (word == "function" || word == "do" || word == "then" || word == "repeat") {
          ++depth;
        } else if (word == "end" || word == "until") {
          if (--depth == 0) return static_cast<std::int32_t>(d + 1);
        }
        c.skip_blanks();
      } else {
        ++c.i;
      }
    }
  }
  return static_cast<std::int32_t>(lines.size());
}

std::string implied_param_type(std::string_view function_name, std::size_t position) {
  if (function_name == "M.apply") {
    if (position == 0) return "M";
    if (position == 1) return "frame";
  }
  if (function_name == "M.init" && position == 0) return "M";
  return {};
}

void scan_local_declarations(std::vector<LocalDeclaration>& table, std::string_view text) {
  table.clear();
  const auto lines = split_script_lines(text);
  for (std::size_t d = 0; d < lines.size(); ++d) {
    const auto line_no = static_cast<std::int32_t>(d + 1);
    if (auto header = parse_function_header(lines[d])) {
      const auto end = find_block_end(lines, d);
      // The function's own name is visible in the whole file, unlike its parameters, which start
      // on the line after the header.
      if (header->local) table.push_back({header->name, {}, 0, 0});
      if (header->method) {
        auto self_type = implied_param_type(header->name, 0);
        if (!self_type.empty()) table.push_back({"self", std::move(self_type), line_no + 1, end});
      }
      for (std::size_t i = 0; i < header->parameters.size(); ++i) {
        // A method's written parameters move up one place because self takes position 0. In
        // "function M:apply(f)", f is therefore looked up at position 1 and gets the type "frame".
        table.push_back({header->parameters[i],
                         implied_param_type(header->name, header->method ? i + 1 : i), line_no + 1,
                         end});
      }
      // Just the header line is finished here; the loop still visits the body, so nested
      // declarations get their own entries.
      continue;
    }
    if (auto names = parse_for_header(lines[d])) {
      const auto end = find_block_end(lines, d);
      for (auto& name : *names) table.push_back({std::move(name), {}, line_no, end});
      continue;
    }
    Cursor c{lines[d]};
    c.skip_blanks();
    if (c.empty_or_comment() || !c.keyword_then_blank("local")) continue;
    const auto name = c.identifier();
    if (name.empty()) continue;
    LocalDeclaration decl{std::string(name), {}, 0, 0};
    c.skip_blanks();
    if (c.peek() == '=') {
      ++c.i;
      c.skip_blanks();
      std::string chain(c.identifier());
      while (!chain.empty() && c.peek() == '.' && is_ident_start(c.peek(1))) {
        ++c.i;
        chain += '.';
        chain += c.identifier();
      }
      c.skip_blanks();
      // The type is kept when the chain is the whole right side. "local b = kv.buffer" records
      // "kv.buffer", but a call such as "kv.buffer.clone(x)" leaves text behind and the local is
      // stored without a type.
      if (!chain.empty() && c.empty_or_comment()) decl.type = std::move(chain);
    }
    table.push_back(std::move(decl));
  }
}

std::string resolve_local_alias(std::string_view expression,
                                const std::vector<LocalDeclaration>& table, std::int32_t line) {
  std::string out(expression);
  // The limit stops declarations that refer to themselves: "local a = a.b" would otherwise
  // lengthen the expression forever. Ordinary chains end sooner, when the head has no alias left.
  for (int round = 0; round < 4; ++round) {
    const auto dot = out.find('.');
    const std::string head = out.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : out.substr(dot);
    const LocalDeclaration* alias = nullptr;
    for (const auto& decl : table) {
      // Entries without a type are passed over, and the first remaining match in table order wins.
      if (decl.in_scope(line) && decl.name == head && !decl.type.empty()) {
        alias = &decl;
        break;
      }
    }
    if (alias == nullptr) break;
    // The rest keeps its leading dot, so with b standing for "kv.buffer", "b.clone" becomes
    // "kv.buffer.clone".
    out = alias->type + rest;
  }
  return out;
}

}  // namespace kv::lua
