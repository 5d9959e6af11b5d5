#include "widgets/code_editor/code_editor_token_rules.h"

namespace kv::editor {
namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_decimal_digit(c); }
// ECMAScript's '.' takes anything but a line terminator.
bool is_any(char c) { return c != '\n' && c != '\r'; }

std::size_t skip_digits(std::string_view t, std::size_t i) {
  while (i < t.size() && is_decimal_digit(t[i])) ++i;
  return i;
}

// Optional single characters in sequence, each taken greedily: [uU]?[lL]?[lL]? and the like.
std::size_t skip_optional(std::string_view t, std::size_t i, char a, char b) {
  return (i < t.size() && (t[i] == a || t[i] == b)) ? i + 1 : i;
}

std::size_t integer_suffix(std::string_view t, std::size_t i) {
  i = skip_optional(t, i, 'u', 'U');
  i = skip_optional(t, i, 'l', 'L');
  return skip_optional(t, i, 'l', 'L');
}

// L?"(\\.|[^"])*"  The starred group backtracks: at every position the engine tries an escape
// pair first, then any single non-quote byte, and only then the closing quote. From any position
// the rest can match exactly when a quote lies at or after it (single bytes walk up to it), so
// the engine's first success is a forward walk that takes an escape pair only while a quote is
// still to come behind it.
std::size_t match_double_quoted(std::string_view t, std::size_t pos) {
  std::size_t open = pos;
  if (open + 1 < t.size() && t[open] == 'L' && t[open + 1] == '"') ++open;
  if (open >= t.size() || t[open] != '"') return 0;
  std::size_t next_quote = open;  // the first quote at or after some point already looked at
  for (std::size_t k = open + 1; k < t.size();) {
    if (t[k] == '"') return k + 1 - pos;
    if (t[k] == '\\' && k + 1 < t.size() && is_any(t[k + 1])) {
      if (next_quote < k + 2) next_quote = t.find('"', k + 2);
      if (next_quote != std::string_view::npos) {
        k += 2;
        continue;
      }
      // No quote after the pair: the backslash stands alone and the escaped byte, a quote or
      // not, decides.
    }
    ++k;
  }
  return 0;
}

// '[^']*'
std::size_t match_single_quoted(std::string_view t, std::size_t pos) {
  if (pos >= t.size() || t[pos] != '\'') return 0;
  const std::size_t close = t.find('\'', pos + 1);
  return close == std::string_view::npos ? 0 : close + 1 - pos;
}

// 0[xX][0-9a-fA-F]+[uU]?[lL]?[lL]?
std::size_t match_hex_number(std::string_view t, std::size_t pos) {
  if (pos + 2 >= t.size() || t[pos] != '0' || (t[pos + 1] != 'x' && t[pos + 1] != 'X') ||
      !is_hex_digit(t[pos + 2])) {
    return 0;
  }
  std::size_t i = pos + 2;
  while (i < t.size() && is_hex_digit(t[i])) ++i;
  return integer_suffix(t, i) - pos;
}

// The body of a decimal number after its optional sign, or npos.
std::size_t decimal_body(std::string_view t, std::size_t i) {
  if (i < t.size() && is_decimal_digit(t[i])) {
    i = skip_digits(t, i);
    if (i < t.size() && t[i] == '.') i = skip_digits(t, i + 1);
  } else if (i + 1 < t.size() && t[i] == '.' && is_decimal_digit(t[i + 1])) {
    i = skip_digits(t, i + 1);
  } else {
    return std::string_view::npos;
  }
  // The exponent is taken only whole: e, an optional sign and at least one digit.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && is_decimal_digit(t[j])) i = skip_digits(t, j);
  }
  return skip_optional(t, i, 'f', 'F');
}

// [+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[fF]?  Everything after the mandatory
// body is optional, so the greedy path is the engine's first success; a sign that no body follows
// fails both ways, since without it the body would have to begin at the sign.
std::size_t match_decimal_number(std::string_view t, std::size_t pos) {
  std::size_t i = pos;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t end = decimal_body(t, i);
  return end == std::string_view::npos ? 0 : end - pos;
}

// [+-]?[0-9]+[Uu]?[lL]?[lL]?
std::size_t match_integer_number(std::string_view t, std::size_t pos) {
  std::size_t i = pos;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i >= t.size() || !is_decimal_digit(t[i])) return 0;
  return integer_suffix(t, skip_digits(t, i)) - pos;
}

// [a-zA-Z_][a-zA-Z0-9_]*
std::size_t match_identifier(std::string_view t, std::size_t pos) {
  if (pos >= t.size() || !is_word_start(t[pos])) return 0;
  std::size_t i = pos + 1;
  while (i < t.size() && is_word_char(t[i])) ++i;
  return i - pos;
}

std::size_t match_punctuation(std::string_view t, std::size_t pos) {
  static constexpr std::string_view kSet = "[]{}!%^&*()-+=~|<>?/;,.";
  return (pos < t.size() && kSet.find(t[pos]) != std::string_view::npos) ? 1 : 0;
}

// [ \t]*#[ \t]*[a-zA-Z_]+
std::size_t match_preprocessor_directive(std::string_view t, std::size_t pos) {
  std::size_t i = pos;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= t.size() || t[i] != '#') return 0;
  ++i;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= t.size() || !is_word_start(t[i])) return 0;
  while (i < t.size() && is_word_start(t[i])) ++i;
  return i - pos;
}

// '\\?[^']'  With a backslash the engine first takes it as the optional escape; when the
// closing quote is then missing it tries again with the backslash as the character.
std::size_t match_char_literal(std::string_view t, std::size_t pos) {
  if (pos >= t.size() || t[pos] != '\'') return 0;
  const std::size_t i = pos + 1;
  if (i < t.size() && t[i] == '\\' && i + 2 < t.size() && t[i + 1] != '\'' && t[i + 2] == '\'') {
    return 4;
  }
  if (i + 1 < t.size() && t[i] != '\'' && t[i + 1] == '\'') return 3;
  return 0;
}

// 0[0-7]+[Uu]?[lL]?[lL]?
std::size_t match_octal_number(std::string_view t, std::size_t pos) {
  if (pos + 1 >= t.size() || t[pos] != '0' || t[pos + 1] < '0' || t[pos + 1] > '7') return 0;
  std::size_t i = pos + 1;
  while (i < t.size() && t[i] >= '0' && t[i] <= '7') ++i;
  return integer_suffix(t, i) - pos;
}

}  // namespace

TokenMatcher builtin_token_matcher(std::string_view pattern) {
  namespace r = token_rule_text;
  struct Entry {
    std::string_view text;
    TokenMatcher matcher;
  };
  static constexpr Entry kEntries[] = {
      {r::kDoubleQuotedString, &match_double_quoted},
      {r::kSingleQuotedString, &match_single_quoted},
      {r::kHexNumber, &match_hex_number},
      {r::kDecimalNumber, &match_decimal_number},
      {r::kIntegerNumber, &match_integer_number},
      {r::kIdentifier, &match_identifier},
      {r::kPunctuation, &match_punctuation},
      {r::kPreprocessorDirective, &match_preprocessor_directive},
      {r::kCharLiteral, &match_char_literal},
      {r::kOctalNumber, &match_octal_number},
  };
  for (const Entry& e : kEntries) {
    if (e.text == pattern) return e.matcher;
  }
  return nullptr;
}

}  // namespace kv::editor
