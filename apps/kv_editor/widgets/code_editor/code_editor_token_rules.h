#pragma once
// The built-in token rules of the code editor's languages, matched by hand.
//
// The standard library's regular-expression engine recurses once per character it repeats, so a
// single long string literal or number on a line would overflow the UI thread's stack. The rules
// the built-in languages use are simple enough to match directly; each matcher gives exactly the
// match the ECMAScript engine would give (same backtracking order), anchored at the position.

#include <cstddef>
#include <string_view>

namespace kv::editor {

// The length of the match that begins at pos, or 0 when the rule does not match there.
using TokenMatcher = std::size_t (*)(std::string_view text, std::size_t pos);

// The rule texts as the regular-expression engine would receive them.
namespace token_rule_text {
inline constexpr std::string_view kDoubleQuotedString = R"(L?\"(\\.|[^\"])*\")";
inline constexpr std::string_view kSingleQuotedString = R"(\'[^\']*\')";
inline constexpr std::string_view kHexNumber = R"(0[xX][0-9a-fA-F]+[uU]?[lL]?[lL]?)";
inline constexpr std::string_view kDecimalNumber =
    R"([+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[fF]?)";
inline constexpr std::string_view kIntegerNumber = R"([+-]?[0-9]+[Uu]?[lL]?[lL]?)";
inline constexpr std::string_view kIdentifier = R"([a-zA-Z_][a-zA-Z0-9_]*)";
inline constexpr std::string_view kPunctuation =
    R"([\[\]\{\}\!\%\^\&\*\(\)\-\+\=\~\|\<\>\?\/\;\,\.])";
inline constexpr std::string_view kPreprocessorDirective = R"([ \t]*#[ \t]*[a-zA-Z_]+)";
inline constexpr std::string_view kCharLiteral = R"(\'\\?[^\']\')";
inline constexpr std::string_view kOctalNumber = R"(0[0-7]+[Uu]?[lL]?[lL]?)";
}  // namespace token_rule_text

// The hand matcher for one of the rule texts above, or nullptr for any other text.
TokenMatcher builtin_token_matcher(std::string_view pattern);

}  // namespace kv::editor
