/*
 * Turns script text into completion lists, call signatures and hover text by looking names up in
 * the API annotations, the script's declarations and a JSON parameter schema. An expression is
 * brought to dotted form, local aliases and field types then lead it to a scope, and that scope's
 * fields, functions and child names become items. Signature help and hover fall back on the same
 * member list when a lookup by full name fails. Ranking is a separate step over a finished list.
 * Items and hover records point at annotated functions, so the annotations must outlive them.
 */
#include "lua/completion.h"

#include <algorithm>

namespace kv::lua {
namespace {

// Lua writes a method call as a:b and a field access as a.b, while annotated names are dotted, so
// both forms must become one before a lookup.
std::string colons_to_dots(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ':', '.');
  return out;
}

// Changes A to Z alone, so the bytes of a UTF-8 character compare exactly and the locale has no
// effect.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_expression_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':';
}

// Tests the type before get, which throws on a JSON value that is not a string. A missing key and
// a value of another type both give an empty string.
std::string string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const CompletionItem* find_label(const std::vector<CompletionItem>& items, std::string_view label) {
  for (const auto& item : items) {
    if (item.label == label) return &item;
  }
  return nullptr;
}

}  // namespace

std::string format_signature(const ApiFunction& function) {
  std::string out = function.member_name + "(";
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    const auto& p = function.parameters[i];
    if (i > 0) out += ", ";
    out += p.name;
    if (!p.type.empty()) out += ": " + p.type;
    // The mark follows the type: an optional n of type integer reads "n: integer?", and "n?" when
    // the type is empty.
    if (p.optional) out += "?";
  }
  out += ")";
  if (!function.return_type.empty()) out += " -> " + function.return_type;
  return out;
}

CompletionItem completion_from_function(const ApiFunction& function) {
  CompletionItem item;
  item.label = function.member_name;
  item.insert_text = function.member_name + "(";
  item.detail = function.summary;
  item.signature = format_signature(function);
  item.documentation = function.documentation.empty() ? function.summary : function.documentation;
  item.type = function.return_type;
  item.kind = CompletionKind::Function;
  item.source = &function;
  return item;
}

CompletionItem completion_from_field(const ApiParam& field) {
  CompletionItem item;
  item.label = field.name;
  item.insert_text = field.name;
  item.detail = field.description;
  item.signature = field.type.empty() ? field.name : field.name + ": " + field.type;
  item.documentation = field.description;
  item.type = field.type;
  item.kind = CompletionKind::Field;
  return item;
}

CompletionItem completion_for_namespace(std::string_view name) {
  CompletionItem item;
  item.label = std::string(name);
  item.insert_text = std::string(name);
  item.detail = "namespace";
  item.signature = "namespace";
  item.documentation = "namespace";
  item.kind = CompletionKind::Namespace;
  return item;
}

CompletionItem completion_from_param(std::string_view key, const nlohmann::json& value) {
  CompletionItem item;
  item.label = std::string(key);
  item.insert_text = std::string(key);
  item.kind = CompletionKind::Field;
  // A schema entry that is not an object still completes by its key, but without type, signature
  // or documentation.
  if (!value.is_object()) return item;
  std::string text = value.contains("label") ? string_member(value, "label") : std::string(key);
  item.type = string_member(value, "type");
  item.detail = text;
  item.signature = item.type.empty() ? text : text + ": " + item.type;
  item.documentation = text;
  return item;
}

void add_unique_completion(std::vector<CompletionItem>& items, CompletionItem item) {
  // The first item with a label wins, so the order in which a caller adds its sources decides
  // which one is shown.
  if (find_label(items, item.label) != nullptr) return;
  items.push_back(std::move(item));
}

std::string resolve_member_scope(std::string_view expression,
                                 const std::vector<LocalDeclaration>& declarations,
                                 std::int32_t line, const ApiAnnotations& api) {
  std::string resolved = resolve_local_alias(colons_to_dots(expression), declarations, line);
  // An alias lookup turns self into M just where a declaration gives self that type; elsewhere
  // this line maps the parameters by name.
  if (resolved == "self.params") resolved = "M.params";
  if (resolved == "M.params" || api.is_known_scope(resolved)) return resolved;

  // The name is no known scope, so it is followed step by step through field types. Empty
  // components, as in "a..b" or a trailing dot, are dropped.
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= resolved.size()) {
    auto dot = resolved.find('.', pos);
    if (dot == std::string::npos) dot = resolved.size();
    if (dot > pos) names.push_back(resolved.substr(pos, dot - pos));
    pos = dot + 1;
  }
  if (names.empty()) return resolved;
  std::string current = names.front() == "self" ? "M" : names.front();
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (current == "M" && names[i] == "params") {
      current = "M.params";
      continue;
    }
    const auto* cls = api.find_class(current);
    const ApiParam* field = nullptr;
    if (cls != nullptr) {
      for (const auto& f : cls->fields) {
        if (f.name == names[i]) {
          field = &f;
          break;
        }
      }
    }
    // A component that is no field of the current class ends the walk, and the unresolved name
    // goes back whole instead of a half-walked type.
    if (field == nullptr) return resolved;
    // The field's type becomes the class for the next component. Optional marks come off first,
    // then one array suffix, so "kv_buffer[]?" becomes "kv_buffer[]" and then "kv_buffer". In the
    // other order the suffix would not be at the end and would stay.
    current = field->type;
    while (!current.empty() && current.back() == '?') current.pop_back();
    if (current.size() > 2 && current.ends_with("[]")) current.resize(current.size() - 2);
  }
  return current;
}

std::vector<CompletionItem> complete_members(std::string_view expression,
                                             const std::vector<LocalDeclaration>& declarations,
                                             std::int32_t line, const ApiAnnotations& api,
                                             const nlohmann::json& param_schema) {
  const auto scope = resolve_member_scope(expression, declarations, line, api);
  std::vector<CompletionItem> items;
  if (const auto* cls = api.find_class(scope)) {
    for (const auto& field : cls->fields)
      add_unique_completion(items, completion_from_field(field));
  }
  for (const auto* function : api.functions_of(scope))
    add_unique_completion(items, completion_from_function(*function));
  // Child names can include the last component of a function's name. With the functions already
  // added, such a name stays a function and is not listed again as a namespace.
  for (const auto& child : api.child_names(scope))
    add_unique_completion(items, completion_for_namespace(child));
  if (scope == "M.params" && param_schema.is_object()) {
    for (const auto& [key, value] : param_schema.items())
      add_unique_completion(items, completion_from_param(key, value));
  }
  return items;
}

// Labels are not made unique here. Since global functions come first, a lookup with find_label
// prefers one of them to a local of the same name.
std::vector<CompletionItem> complete_in_scope(const std::vector<LocalDeclaration>& declarations,
                                              std::int32_t line, const ApiAnnotations& api) {
  std::vector<CompletionItem> items;
  for (const auto* function : api.functions_of(""))
    items.push_back(completion_from_function(*function));
  for (const auto& decl : declarations) {
    if (!decl.in_scope(line)) continue;
    CompletionItem item;
    item.label = decl.name;
    item.insert_text = decl.name;
    item.signature = decl.type.empty() ? decl.name : decl.name + ": " + decl.type;
    item.type = decl.type;
    item.kind = CompletionKind::Local;
    items.push_back(std::move(item));
  }
  return items;
}

void rank_completions(std::vector<CompletionItem>& items, std::string_view prefix) {
  // With nothing typed, each item counts as a prefix match and the list keeps its order, without
  // the sort by length.
  if (prefix.empty()) {
    for (auto& item : items) item.rank = CompletionRank::prefix;
    return;
  }
  std::string folded_prefix;
  for (const char c : prefix) folded_prefix += fold(c);
  std::vector<CompletionItem> kept;
  for (auto& item : items) {
    if (item.label.empty()) continue;
    std::string label;
    for (const char c : item.label) label += fold(c);
    if (label.starts_with(folded_prefix)) {
      item.rank = CompletionRank::prefix;
    } else {
      // One pass from the left is enough to test for a subsequence: "bc" matches "buffer_clone"
      // through its first b and the later c. A label that runs out before the prefix does is
      // dropped.
      std::size_t matched = 0;
      for (const char c : label) {
        if (matched < folded_prefix.size() && c == folded_prefix[matched]) ++matched;
      }
      if (matched < folded_prefix.size()) continue;
      item.rank = CompletionRank::subsequence;
    }
    kept.push_back(std::move(item));
  }
  // The sort has to be stable so that labels of equal rank and length keep the order in which they
  // were collected.
  std::stable_sort(kept.begin(), kept.end(), [](const CompletionItem& a, const CompletionItem& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.label.size() < b.label.size();
  });
  items = std::move(kept);
}

// A column past the end is clamped, and blanks before it are skipped so that "clone (" still
// yields "clone". For "x = kv.buffer:clone(" and column 19 the scan stops at the blank before kv
// and gives "kv.buffer.clone". Blanks inside an expression end it.
std::string expression_before(std::string_view line, std::size_t column) {
  std::size_t end = std::min(column, line.size());
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  std::size_t start = end;
  while (start > 0 && is_expression_char(line[start - 1])) --start;
  return colons_to_dots(line.substr(start, end - start));
}

const ApiFunction* find_call_signature(std::string_view line, std::size_t column,
                                       const std::vector<LocalDeclaration>& declarations,
                                       const ApiAnnotations& api,
                                       const nlohmann::json& param_schema,
                                       std::int32_t* active_argument) {
  std::int32_t active = 0;
  // Cleared before the first return, so the caller reads 0 whenever the result is null.
  if (active_argument != nullptr) *active_argument = 0;
  if (column > line.size()) return nullptr;
  bool in_double = false;
  bool in_single = false;
  std::int32_t parens = 0;
  std::int32_t brackets = 0;
  std::int32_t braces = 0;
  std::optional<std::size_t> open;
  // Walks left from the cursor to the nearest parenthesis that is still open. Closers raise a
  // counter and openers lower it, the reverse of a forward scan, and text between quotes is
  // skipped.
  for (std::size_t i = column; i-- > 0;) {
    const char c = line[i];
    if (c == '"' && !in_single) {
      in_double = !in_double;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      continue;
    }
    if (in_double || in_single) continue;
    switch (c) {
      case ')':
        ++parens;
        break;
      case ']':
        ++brackets;
        break;
      case '[':
        --brackets;
        break;
      case '}':
        ++braces;
        break;
      case '{':
        --braces;
        break;
      case ',':
        // Commas inside a nested pair belong to that pair. In "f(a, {1, 2}, " with the cursor at
        // the end, the comma between 1 and 2 is passed over and the other two give index 2.
        if (parens == 0 && brackets == 0 && braces == 0) ++active;
        break;
      case '(':
        if (parens > 0) {
          --parens;
        } else {
          open = i;
        }
        break;
      default:
        break;
    }
    if (open) break;
  }
  if (!open) return nullptr;
  const auto callee = expression_before(line, *open);
  // A parenthesis that merely groups, with no name before it, has no signature to show.
  if (callee.empty()) return nullptr;

  const ApiFunction* answer = api.find_function(callee);
  if (answer == nullptr && callee.find('.') != std::string::npos) {
    const auto dot = callee.rfind('.');
    const auto member = callee.substr(dot + 1);
    if (!member.empty()) {
      for (const auto& item :
           complete_members(callee.substr(0, dot), declarations, 1, api, param_schema)) {
        if (item.label == member && item.kind == CompletionKind::Function &&
            item.source != nullptr) {
          answer = item.source;
          break;
        }
      }
    }
  }
  if (answer != nullptr && active_argument != nullptr) *active_argument = active;
  return answer;
}

HoverInfo to_hover_info(const CompletionItem& item) {
  HoverInfo info;
  info.label = item.label;
  // Falls back on the label, since an item built from a parameter that is not an object has no
  // signature.
  info.title = item.signature.empty() ? item.label : item.signature;
  info.documentation = item.documentation.empty() ? item.detail : item.documentation;
  info.type = item.type;
  info.kind = item.kind;
  info.source = item.source;
  return info;
}

std::optional<HoverInfo> hover_info(std::string_view word,
                                    const std::vector<LocalDeclaration>& declarations,
                                    std::int32_t line, const ApiAnnotations& api,
                                    const nlohmann::json& param_schema) {
  const auto text = colons_to_dots(word);
  if (text.empty()) return std::nullopt;
  // Aliases are replaced first, so a local declared as "local c = kv.buffer.clone" shows the
  // documentation of the function it names.
  if (const auto* function = api.find_function(resolve_local_alias(text, declarations, line))) {
    return to_hover_info(completion_from_function(*function));
  }
  const auto dot = text.rfind('.');
  if (dot != std::string::npos && dot + 1 < text.size()) {
    // The list must stay alive until to_hover_info has copied the record, as find_label returns a
    // pointer into it.
    const auto items = complete_members(text.substr(0, dot), declarations, line, api, param_schema);
    if (const auto* item = find_label(items, text.substr(dot + 1))) return to_hover_info(*item);
  }
  // Last resort for plain names, such as a local or parameter whose type leads to no annotated
  // function.
  const auto items = complete_in_scope(declarations, line, api);
  if (const auto* item = find_label(items, text)) return to_hover_info(*item);
  return std::nullopt;
}

}  // namespace kv::lua
