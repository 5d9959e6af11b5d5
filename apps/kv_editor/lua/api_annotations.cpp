/*
 * Turns Lua annotation text into lists of classes and functions, and answers name lookups over
 * them. The parser goes line by line: doc, parameter and return lines wait in pending variables
 * until a `function` line takes them, while field and operator lines go straight into the class
 * opened last. Lines it cannot use become warnings and parsing goes on. The built-in texts are
 * parsed and merged once, on first use. Lookups scan the lists in order and return pointers into
 * them, which hold only while those lists are left unchanged.
 */
#include "lua/api_annotations.h"

#include <optional>

#include "lua/api_annotation_texts.h"

namespace kv::lua {
namespace {

// With `\r` in the set, text with CRLF line ends parses the same, since lines are split at `\n`
// alone.
constexpr std::string_view kWhite = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kWhite);
  // An all-blank text must stop here: `substr` throws when it starts at `npos`.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kWhite);
  return s.substr(first, last - first + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // `substr` clamps the length, so a text shorter than the prefix simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

// Splits "text # description" at its first '#'.
void split_description(std::string_view& rest, std::string& description) {
  const auto hash = rest.find('#');
  // Without a `#` both arguments keep their values, so the description stays as the caller set it.
  if (hash == std::string_view::npos) return;
  description = std::string(trim(rest.substr(hash + 1)));
  rest = trim(rest.substr(0, hash));
}

// "name type # description" of a "---@param" or "---@field" line.
std::optional<ApiParam> parse_typed_name(std::string_view rest, std::string_view tag,
                                         std::string_view line,
                                         std::vector<std::string>& warnings) {
  ApiParam param;
  // The trim puts the name first, so the first blank found below is the one after it: `lo number`
  // splits into `lo` and `number`.
  rest = trim(rest);
  split_description(rest, param.description);
  const auto split = rest.find_first_of(" \t");
  if (split == std::string_view::npos) {
    warnings.push_back(std::string(tag) + " missing type: " + std::string(line));
    return std::nullopt;
  }
  param.name = std::string(rest.substr(0, split));
  param.type = std::string(trim(rest.substr(split + 1)));
  if (!param.type.empty() && param.type.back() == '?') {
    param.optional = true;
    param.type.pop_back();
  }
  return param;
}

void parse_operator(std::string_view rest, std::string_view line, ApiClass& cls,
                    std::vector<std::string>& warnings) {
  ApiOperator op;
  rest = trim(rest);
  split_description(rest, op.description);
  const auto open = rest.find('(');
  const auto close = rest.find(')');
  // The search starts after the `)`, so a colon inside the parentheses is not taken for the one
  // before the return type. In `index(integer): number` it finds the colon at 14; in `len:
  // integer`, without parentheses, the one at 3.
  const auto colon = rest.find(':', close == std::string_view::npos ? 0 : close + 1);
  const std::string quoted(line);
  if (colon == std::string_view::npos) {
    warnings.push_back("---@operator missing return type: " + quoted);
    return;
  }
  op.return_type = std::string(trim(rest.substr(colon + 1)));
  if (op.return_type.empty()) {
    warnings.push_back("---@operator malformed: " + quoted);
    return;
  }
  if (open != std::string_view::npos) {
    if (close == std::string_view::npos || close < open) {
      warnings.push_back("---@operator unbalanced parens: " + quoted);
      return;
    }
    op.name = std::string(trim(rest.substr(0, open)));
    const auto argument = trim(rest.substr(open + 1, close - open - 1));
    if (argument.find(',') != std::string_view::npos) {
      warnings.push_back("---@operator multi-arg form not supported: " + quoted);
      return;
    }
    op.argument_type = std::string(argument);
  } else {
    op.name = std::string(trim(rest.substr(0, colon)));
  }
  if (op.name.empty()) {
    warnings.push_back("---@operator missing name: " + quoted);
    return;
  }
  // Added only after every check has passed, so a malformed line leaves the class as it was.
  cls.operators.push_back(std::move(op));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// True when `name` is longer than `prefix`, begins with it and has a '.' right after it.
bool continues_with_dot(std::string_view name, std::string_view prefix) {
  // The size test comes first because it keeps the index in range. `kv.log` continues `kv`, but
  // `kv_echoes` does not, as the next character is no dot.
  return name.size() > prefix.size() && starts_with(name, prefix) && name[prefix.size()] == '.';
}

}  // namespace

ApiAnnotations parse_annotations(std::string_view text) {
  ApiAnnotations out;
  std::vector<std::string> pending_doc;
  std::vector<ApiParam> pending_params;
  std::string pending_return;
  // An index rather than an optional: GCC 12 at -O3 takes the optional for uninitialised.
  constexpr std::size_t kNoClass = static_cast<std::size_t>(-1);
  // An index also stays valid when `classes` grows and moves its elements.
  std::size_t current_class = kNoClass;

  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    // A last line without a newline ends at the end of the text, and `pos` then passes the size
    // and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;

    if (line.size() >= 3 && starts_with(line, "---") &&
        (line.size() == 3 || (line[3] != '@' && line[3] != '-'))) {
      auto doc = line.substr(3);
      // Only one space goes, so deeper indentation in a doc text is kept.
      if (!doc.empty() && doc.front() == ' ') doc.remove_prefix(1);
      pending_doc.emplace_back(doc);
    } else if (starts_with(line, "---@meta")) {
      out.meta_name = std::string(trim(line.substr(8)));
    } else if (starts_with(line, "---@class")) {
      out.classes.push_back(ApiClass{std::string(trim(line.substr(9))), {}, {}});
      current_class = out.classes.size() - 1;
    } else if (starts_with(line, "---@field")) {
      if (current_class == kNoClass) {
        out.warnings.push_back("---@field with no preceding ---@class: " + std::string(line));
      } else if (auto field = parse_typed_name(line.substr(9), "---@field", line, out.warnings)) {
        out.classes[current_class].fields.push_back(std::move(*field));
      }
    } else if (starts_with(line, "---@param")) {
      if (auto param = parse_typed_name(line.substr(9), "---@param", line, out.warnings)) {
        pending_params.push_back(std::move(*param));
      }
    } else if (starts_with(line, "---@return")) {
      auto rest = trim(line.substr(10));
      rest = trim(rest.substr(0, rest.find('#')));
      pending_return = std::string(rest);
    } else if (starts_with(line, "---@operator")) {
      if (current_class == kNoClass) {
        out.warnings.push_back("---@operator with no preceding ---@class: " + std::string(line));
      } else {
        parse_operator(line.substr(12), line, out.classes[current_class], out.warnings);
      }
    } else if (starts_with(line, "---@")) {
      // This test must follow those for the known tags, since they all begin with `---@` too.
      out.warnings.push_back("unknown annotation: " + std::string(line));
    } else if (starts_with(line, "function ")) {
      const auto header = trim(line.substr(9));
      const auto paren = header.find('(');
      if (paren == std::string_view::npos) {
        out.warnings.push_back("function header missing '(': " + std::string(line));
        continue;
      }
      ApiFunction fn;
      fn.full_name = std::string(trim(header.substr(0, paren)));
      // The last dot divides the name: `kv.log.info` gives the table `kv.log` and the member
      // `info`.
      const auto dot = fn.full_name.rfind('.');
      if (dot == std::string::npos) {
        fn.member_name = fn.full_name;
      } else {
        fn.table = fn.full_name.substr(0, dot);
        fn.member_name = fn.full_name.substr(dot + 1);
      }
      if (!pending_doc.empty()) fn.summary = pending_doc.front();
      fn.documentation = join_lines(pending_doc);
      fn.parameters = std::move(pending_params);
      fn.return_type = std::move(pending_return);
      out.functions.push_back(std::move(fn));
      // The moves above leave the parameters and return type in an unspecified state, so they are
      // cleared before the next function uses them.
      pending_doc.clear();
      pending_params.clear();
      pending_return.clear();
      current_class = kNoClass;
    } else {
      // Other Lua code and `--` comments end a doc block, so its text does not reach a later
      // function.
      pending_doc.clear();
    }
  }
  return out;
}

const ApiAnnotations& builtin_api_annotations() {
  // A local static is initialised once, even with concurrent first calls, and the reference
  // returned stays valid until static objects are destroyed at exit.
  static const ApiAnnotations set = [] {
    ApiAnnotations merged;
    for (const auto text : {kKvAnnotationText, kFrameAnnotationText, kStdlibAnnotationText}) {
      auto part = parse_annotations(text);
      for (auto& f : part.functions) merged.functions.push_back(std::move(f));
      for (auto& c : part.classes) merged.classes.push_back(std::move(c));
      for (auto& w : part.warnings) merged.warnings.push_back(std::move(w));
    }
    return merged;
  }();
  return set;
}

const ApiFunction* ApiAnnotations::find_function(std::string_view name) const {
  for (const auto& f : functions) {
    if (f.full_name == name) return &f;
  }
  return nullptr;
}

const ApiClass* ApiAnnotations::find_class(std::string_view name) const {
  for (const auto& c : classes) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool ApiAnnotations::is_namespace(std::string_view name) const {
  for (const auto& f : functions) {
    if (continues_with_dot(f.full_name, name)) return true;
  }
  for (const auto& c : classes) {
    if (continues_with_dot(c.name, name)) return true;
  }
  return false;
}

std::vector<const ApiFunction*> ApiAnnotations::functions_of(std::string_view table) const {
  std::vector<const ApiFunction*> out;
  for (const auto& f : functions) {
    // The match is exact: `kv` does not return the functions of `kv.log`, and an empty name
    // returns those without a dot, such as `print`.
    if (f.table == table) out.push_back(&f);
  }
  return out;
}

// Functions are visited before classes and repeats are skipped. For the built-in set, `kv` gives
// log, debug, time, buffer and then sensor, which has no functions and is known by its class
// alone.
std::vector<std::string> ApiAnnotations::child_names(std::string_view prefix) const {
  std::vector<std::string> out;
  const auto consider = [&](std::string_view name) {
    std::string_view child;
    if (prefix.empty()) {
      const auto dot = name.find('.');
      // At the top level only the first part of a dotted name counts, so `print` is left out.
      if (dot == std::string_view::npos) return;
      child = name.substr(0, dot);
    } else {
      if (!continues_with_dot(name, prefix)) return;
      const auto rest = name.substr(prefix.size() + 1);
      child = rest.substr(0, rest.find('.'));
    }
    for (const auto& seen : out) {
      if (seen == child) return;
    }
    out.emplace_back(child);
  };
  for (const auto& f : functions) consider(f.full_name);
  for (const auto& c : classes) consider(c.name);
  return out;
}

bool ApiAnnotations::is_known_scope(std::string_view name) const {
  if (find_class(name) != nullptr) return true;
  for (const auto& f : functions) {
    if (f.table == name) return true;
  }
  // Catches names that are just a prefix, such as `kv`, which is neither a class nor the direct
  // table of a function.
  return !child_names(name).empty();
}

}  // namespace kv::lua
