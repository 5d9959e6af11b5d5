/*
 * Checks a Lua script without running it and reports undefined globals, unknown fields and unused
 * locals. A single scan turns the text into identifiers and dotted chains with their positions;
 * check_script then compares these with the script's declarations, the API annotations and the
 * parameter schema. The scan does not parse the grammar, so small helpers look at the characters
 * around an identifier to tell reads from member names, assignments and new locals.
 */
#include "lua/script_checker.h"

namespace kv::lua {
namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale, and bytes of
// multi-byte UTF-8 characters do not count as letters.
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position state of the scan: where we are, which line, where that line began.
struct ScanPos {
  std::size_t i = 0;
  std::int32_t line = 1;
  // Byte offset of the line's first character; a 1-based column is `i - line_start + 1`.
  std::size_t line_start = 0;
};

// Passes spaces, line breaks and "--" comments. False when the text ends inside a comment.
bool skip_gap(std::string_view text, ScanPos& p) {
  while (p.i < text.size()) {
    const char c = text[p.i];
    if (c == '\n') {
      ++p.line;
      p.line_start = ++p.i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++p.i;
    } else if (c == '-' && p.i + 1 < text.size() && text[p.i + 1] == '-') {
      const auto lf = text.find('\n', p.i);
      if (lf == std::string_view::npos) return false;
      // Stops on the line break and not behind it, so that the next round counts the line.
      p.i = lf;
    } else {
      break;
    }
  }
  // Also true when the text simply ran out, so callers must check the position before they read a
  // character.
  return true;
}

std::size_t identifier_end(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ident_char(text[i])) ++i;
  return i;
}

std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (;;) {
    const auto dot = text.find('.', pos);
    // Without a further dot the count is huge, and substr cuts it at the end of the text. At least
    // one name is returned, even for an empty text, so callers may use front().
    names.push_back(text.substr(pos, dot - pos));
    if (dot == std::string::npos) return names;
    pos = dot + 1;
  }
}

bool has_field(const ApiClass* cls, const std::string& name) {
  if (cls == nullptr) return false;
  for (const auto& f : cls->fields) {
    if (f.name == name) return true;
  }
  return false;
}

bool has_member_function(const ApiAnnotations& api, const std::string& table,
                         const std::string& member) {
  for (const auto& f : api.functions) {
    if (f.table == table && f.member_name == member) return true;
  }
  return false;
}

// The rules that keep an identifier from being an undefined-global read.
bool is_member_name(std::string_view text, std::size_t offset) {
  // Looks back across line breaks too, so a member written on the line after its dot or colon is
  // still recognised.
  std::size_t i = offset;
  while (i > 0 && is_space(text[i - 1])) --i;
  return i > 0 && (text[i - 1] == '.' || text[i - 1] == ':');
}

bool is_assignment_target(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return false;
  // `x = 1` assigns, `x == 1` reads. Keys in a table constructor, such as `min = 1`, pass as
  // targets as well and are not reported.
  return i + 1 >= text.size() || text[i + 1] != '=';
}

bool follows_local(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i > 0 && is_space(text[i - 1])) --i;
  constexpr std::string_view kLocal = "local";
  // The length test comes first because the subtraction would wrap round near the start of the
  // text.
  if (i < kLocal.size() || text.substr(i - kLocal.size(), kLocal.size()) != kLocal) return false;
  const auto start = i - kLocal.size();
  // `local` must be a whole word: in `mylocal x` the character before it belongs to an identifier.
  return start == 0 || !is_ident_char(text[start - 1]);
}

}  // namespace

const std::unordered_set<std::string>& lua_keywords() {
  // Built on the first call and shared afterwards. `self` is not reserved in Lua, but it is the
  // implicit parameter of methods and would otherwise be reported as undefined.
  static const std::unordered_set<std::string> words = {
      "and",      "break",  "do",   "else", "elseif", "end",   "false", "for",
      "function", "goto",   "if",   "in",   "local",  "nil",   "not",   "or",
      "repeat",   "return", "then", "true", "until",  "while", "self"};
  return words;
}

SourceTokens scan_source_tokens(std::string_view text) {
  SourceTokens out;
  // About one identifier in every eight bytes of a script, one chain in every forty.
  out.identifiers.reserve(text.size() / 8);
  out.chains.reserve(text.size() / 40);
  ScanPos p;
  while (p.i < text.size()) {
    const char c = text[p.i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p.i;
    } else if (c == '\n') {
      ++p.line;
      p.line_start = ++p.i;
    } else if (c == '-') {
      if (p.i + 1 < text.size() && text[p.i + 1] == '-') {
        const auto lf = text.find('\n', p.i);
        // A comment on the last line without a line break ends the scan; the tokens found so far
        // are returned.
        if (lf == std::string_view::npos) break;
        p.i = lf;
      } else {
        ++p.i;
      }
    } else if (c == '"' || c == '\'') {
      ++p.i;
      bool closed = false;
      while (p.i < text.size()) {
        const char s = text[p.i];
        if (s == c) {
          closed = true;
          ++p.i;
          break;
        }
        // Steps over the backslash, so the character after it, even a matching quote, cannot close
        // the string. An escaped line break still reaches the line count below.
        if (s == '\\') {
          ++p.i;
          if (p.i >= text.size()) break;
        }
        if (text[p.i] == '\n') {
          ++p.line;
          p.line_start = p.i + 1;
        }
        ++p.i;
      }
      // With no closing quote the rest of the text is string content, so scanning stops.
      if (!closed) break;
    } else if (is_ident_start(c)) {
      const auto end = identifier_end(text, p.i);
      SourceToken token;
      token.line = p.line;
      token.column = static_cast<std::int32_t>(p.i - p.line_start + 1);
      token.offset = p.i;
      token.length = end - p.i;
      token.text.assign(text.data() + p.i, end - p.i);

      // The chain is copied from the identifier only when a member follows it.
      SourceToken chain;
      // `look` runs ahead while `resume` moves only after a complete `.name`. In `a.b + c` the
      // scan thus resumes right behind `b`, and in an unfinished `a.` right behind `a`. The names
      // after the dots are not pushed as identifiers: `frame.distances[i]` yields `frame` and `i`,
      // plus the chain `frame.distances`.
      ScanPos resume{end, p.line, p.line_start};
      ScanPos look = resume;
      bool extended = false;
      for (;;) {
        if (!skip_gap(text, look) || look.i >= text.size() || text[look.i] != '.') break;
        ++look.i;
        if (!skip_gap(text, look) || look.i >= text.size() || !is_ident_start(text[look.i])) break;
        const auto name_end = identifier_end(text, look.i);
        if (!extended) chain = token;
        // The text drops spaces and comments around dots, while the length covers them: `a . b`
        // becomes "a.b" with length 5.
        chain.text += '.';
        chain.text += text.substr(look.i, name_end - look.i);
        chain.length = name_end - chain.offset;
        look.i = name_end;
        resume = look;
        extended = true;
      }
      out.identifiers.push_back(std::move(token));
      if (extended) out.chains.push_back(std::move(chain));
      p = resume;
    } else {
      ++p.i;
    }
  }
  return out;
}

std::vector<ScriptDiagnostic> check_script(std::string_view text,
                                           const std::vector<LocalDeclaration>& declarations,
                                           const ApiAnnotations& api,
                                           const nlohmann::json& param_schema) {
  std::vector<ScriptDiagnostic> out;
  const auto tokens = scan_source_tokens(text);
  std::unordered_set<std::string> declared;
  for (const auto& d : declarations) declared.insert(d.name);

  // A declaration is one occurrence, so a name is used when it occurs twice anywhere.
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> used;
  for (const auto& id : tokens.identifiers) {
    if (declared.count(id.text) == 0) continue;
    // The insert fails when the name was seen before, which marks its second occurrence. Names
    // after a dot are not in this list, so `frame.count` does not count as a use of a local
    // `count`.
    if (!seen.insert(id.text).second) used.insert(id.text);
  }

  const auto& keywords = lua_keywords();
  // The annotation lookups walk the whole set: each name is looked up once.
  std::unordered_map<std::string, bool> in_api;
  const auto known_to_api = [&](const std::string& name) {
    // Inserts a placeholder and learns in the same step whether the name is new; only then are the
    // annotations searched.
    const auto [it, inserted] = in_api.try_emplace(name, false);
    if (inserted) {
      it->second = api.find_function(name) != nullptr || api.find_class(name) != nullptr ||
                   api.is_namespace(name);
    }
    return it->second;
  };
  for (const auto& id : tokens.identifiers) {
    if (keywords.count(id.text) != 0 || is_member_name(text, id.offset) ||
        is_assignment_target(text, id.offset + id.length) || follows_local(text, id.offset) ||
        declared.count(id.text) != 0 || known_to_api(id.text) || id.text == "M") {
      continue;
    }
    out.push_back({ScriptDiagnostic::kWarning, id.line, id.column,
                   static_cast<std::int32_t>(id.length), "undefined global '" + id.text + "'"});
  }

  // The type of the first typed declaration of each name, as a walk of the table finds it.
  std::unordered_map<std::string, const std::string*> first_type;
  for (const auto& d : declarations) {
    // try_emplace keeps the first entry. The stored pointer refers into `declarations`, which
    // outlives the map.
    if (!d.type.empty()) first_type.try_emplace(d.name, &d.type);
  }
  for (const auto& chain : tokens.chains) {
    const auto names = split_dots(chain.text);
    std::string head = names.front();
    // A typed variable is checked as its type, while `prefix` keeps the name as written, because
    // member functions and later links are looked up by that spelling.
    if (const auto it = first_type.find(head); it != first_type.end()) head = *it->second;
    const ApiClass* cls = api.find_class(head);
    // A schema that is not an object switches the parameter check off entirely.
    const bool check_params = param_schema.is_object();
    bool param_mode = check_params && head == "M.params";
    std::string prefix = names.front();
    // Distance from the chain's start to the member: in `frame.foo` it is 6, so a chain at column
    // 5 reports column 11.
    std::size_t name_offset = names.front().size() + 1;
    for (std::size_t k = 1; k < names.size(); ++k) {
      const auto& name = names[k];
      // Parameters are consulted only where no class describes the table. `M.params.window` gets
      // that far only if `params` is itself known on `M`.
      const bool known = has_field(cls, name) ||
                         (cls == nullptr && param_mode && param_schema.is_object() &&
                          param_schema.contains(name)) ||
                         has_member_function(api, prefix, name);
      if (!known) {
        // A table that neither a class nor the schema describes gives no warning. Either way the
        // chain ends here, since nothing is known about what follows an unknown name.
        if (cls != nullptr || param_mode) {
          out.push_back({ScriptDiagnostic::kWarning, chain.line,
                         chain.column + static_cast<std::int32_t>(name_offset),
                         static_cast<std::int32_t>(name.size()),
                         "unknown field '" + name + "' on '" + head + "'"});
        }
        break;
      }
      prefix += '.';
      prefix += name;
      cls = api.find_class(prefix);
      param_mode = check_params && prefix == "M.params";
      name_offset += name.size() + 1;
    }
  }

  for (const auto& d : declarations) {
    // Declarations with a type are left out of the unused check.
    if (!d.type.empty() || used.count(d.name) != 0) continue;
    out.push_back({ScriptDiagnostic::kHint, d.first_line == 0 ? 1 : d.first_line, 1,
                   static_cast<std::int32_t>(d.name.size()), "unused local '" + d.name + "'"});
  }
  return out;
}

}  // namespace kv::lua
