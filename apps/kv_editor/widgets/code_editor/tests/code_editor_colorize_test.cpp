// The code editor's colouring: token kinds per cell, comment flags, the pending range, the
// built-in languages and the hand-matched token rules against the regular-expression engine.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "widgets/code_editor/code_editor.h"
#include "widgets/code_editor/code_editor_token_rules.h"

namespace kv::editor {
namespace {

using Kind = CodeEditor::ColorKind;

// One character per cell: a comment flag first, else the colour kind.
char kind_letter(const CodeEditor::Cell& cell) {
  // The flags are tested before the kind because a comment cell keeps its own token kind as well.
  // A cell with both flags set would read '-'.
  if (cell.in_line_comment) return '-';
  if (cell.in_block_comment) return '=';
  switch (cell.kind) {
    case Kind::Default:
      return 'd';
    case Kind::Keyword:
      return 'k';
    case Kind::Number:
      return 'n';
    case Kind::String:
      return 's';
    case Kind::CharLiteral:
      return 'l';
    case Kind::Punctuation:
      return 'p';
    case Kind::Preprocessor:
      return 'P';
    case Kind::Identifier:
      return 'i';
    case Kind::KnownIdentifier:
      return 'K';
    case Kind::PreprocIdentifier:
      return 'I';
    // A kind without a letter of its own shows as '?', so it fails a comparison instead of passing
    // for a default cell.
    default:
      return '?';
  }
}

// Gives one string per line and one letter per cell. Cells hold bytes, so a two-byte character
// such as U+00E9 gives two letters.
std::vector<std::string> kinds_of(const CodeEditor& editor) {
  std::vector<std::string> out;
  for (const auto& line : editor.lines()) {
    std::string s;
    for (const auto& cell : line) s.push_back(kind_letter(cell));
    out.push_back(s);
  }
  return out;
}

// Colours until the editor reports nothing pending. The limit of 10000 calls keeps a range that
// never drains from hanging the test run; the caller's expectations fail instead.
void colour_fully(CodeEditor& editor) {
  for (int frame = 0; frame < 10000 && editor.colorizing_pending(); ++frame) {
    editor.colorize_pending();
  }
}

// Each call uses a fresh editor, so no comment state or pending range passes from one case to the
// next. The language goes in before the text because a new editor starts with another definition.
std::vector<std::string> coloured(const CodeEditor::Language& language, const std::string& text) {
  CodeEditor editor;
  editor.set_language(language);
  editor.set_text(text);
  colour_fully(editor);
  return kinds_of(editor);
}

TEST(CodeEditorColorize, LuaTokensAndCommentsPerCell) {
  struct Case {
    std::string text;
    std::vector<std::string> kinds;
  };
  // In "y = -1.5e3 + x-1 + 1e" the sign belongs to the number, even straight after an identifier,
  // so "x-1" reads "inn". An exponent without digits is given up, which leaves "1" a number and
  // "e" an identifier. In "s = '--x'" the opening quote is still 's': tokens are matched over the
  // whole literal and the comment flags are laid over them.
  const Case cases[] = {
      {"x = 0x1F -- note", {"idpdnnnnd-------"}},
      {"print(goto)", {"KKKKKpiiiip"}},
      {"local function f() return nil end", {"kkkkkdkkkkkkkkdippdkkkkkkdkkkdkkk"}},
      {"s = \"a\\\"b\" .. 'c'", {"idpdssssssdppdsss"}},
      {"y = -1.5e3 + x-1 + 1e", {"idpdnnnnnndpdinndpdni"}},
      // A block comment over three lines; what follows its end is coloured normally.
      {"a --[[ x\ny\nz ]] b\nc", {"id======", "=", "====di", "i"}},
      // Only double quotes hide a comment start; inside single quotes "--" still starts one.
      {"s = \"--x\"", {"idpdsssss"}},
      {"s = '--x'", {"idpds----"}},
      // Unicode text is never a token and stays the default kind.
      {"t = \"\xC3\xA9\" \xC3\xA9", {"idpdssssddd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coloured(lua_language(), c.text), c.kinds) << c.text;
  }
}

// A line counts as preprocessor when '#' is its first character after blanks, so "x # y" does not.
// The halved channels work out as (0xAA + 0x80) / 2 = 0x95 and (0xAA + 0x40) / 2 = 0x75, which
// gives 0xFF759595.
TEST(CodeEditorColorize, PreprocessorLinesAverageTheirColourWithThePreprocessorColour) {
  CodeEditor editor;
  editor.set_language(lua_language());
  editor.set_text("#x = 1\n  # print\nx # y");
  colour_fully(editor);
  const auto& lines = editor.lines();
  EXPECT_TRUE(lines[0][1].preprocessor);
  EXPECT_TRUE(lines[1][4].preprocessor);
  EXPECT_FALSE(lines[2][2].preprocessor);
  // On a preprocessor line only preprocessor identifiers count: "print" is no known word there.
  EXPECT_EQ(kinds_of(editor)[1], "ddddiiiii");
  // Identifier 0xFFAAAAAA and preprocessor 0xFF408080, each channel summed and halved.
  EXPECT_EQ(editor.cell_color(lines[0][1]), 0xFF759595u);
  // The '#' further along this line does not count, so the identifier colour comes back without
  // averaging.
  EXPECT_EQ(editor.cell_color(lines[2][0]), 0xFFAAAAAAu);
}

TEST(CodeEditorColorize, CommentColoursWinOverTokenColours) {
  CodeEditor editor;
  editor.set_language(lua_language());
  editor.set_text("x -- c\n--[[ b ]]");
  colour_fully(editor);
  const auto& lines = editor.lines();
  EXPECT_EQ(editor.cell_color(lines[0][0]), 0xFFAAAAAAu);
  // Cell 5 is the letter "c", which would have the identifier colour if the comment flag did not
  // come first.
  EXPECT_EQ(editor.cell_color(lines[0][5]), 0xFF206020u);
  // The second line also begins with "--", the line comment start. The longer "--[[" has to win
  // there, and the separate block comment colour shows that it did.
  EXPECT_EQ(editor.cell_color(lines[1][5]), 0xFF406020u);
}

TEST(CodeEditorColorize, DefaultDefinitionColoursItsOwnTokens) {
  struct Case {
    std::string text;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"float4 c = tex2D(s, uv); /* x */", {"kkkkkkdidpdKKKKKpipdiippd======="}},
      {"c = '\\n'; // n", {"idpdllllpd----"}},
      {"#define X 010", {"PPPPPPPdidnnn"}},
      {"/*/ still */ x", {"============di"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coloured(hlsl_language(), c.text), c.kinds) << c.text;
  }
}

TEST(CodeEditorColorize, TenLinesAFrameUntilEveryLineIsColoured) {
  CodeEditor editor;
  editor.set_language(lua_language());
  std::string text;
  for (int i = 0; i < 100; ++i) text += i == 0 ? "x = 1" : "\nx = 1";
  editor.set_text(text);
  for (int frame = 0; frame < 9; ++frame) editor.colorize_pending();
  EXPECT_TRUE(editor.colorizing_pending());
  EXPECT_EQ(kinds_of(editor)[89], "idpdn");
  EXPECT_EQ(kinds_of(editor)[90], "ddddd");
  editor.colorize_pending();
  EXPECT_FALSE(editor.colorizing_pending());
  for (const std::string& kinds : kinds_of(editor)) EXPECT_EQ(kinds, "idpdn");
}

TEST(CodeEditorColorize, PendingRangeOfLinesAnEditRemovedIsClamped) {
  CodeEditor editor;
  editor.set_language(lua_language());
  std::string text;
  for (int i = 0; i < 40; ++i) text += "x = 1\n";
  editor.set_text(text);
  // The forty newlines make 41 lines, the last one empty, so {40, 0} is the end of the text.
  // Nothing has been coloured yet, and the pending range still reaches lines that the backspace
  // removes.
  editor.set_selection({0, 0}, {40, 0});
  editor.backspace();
  EXPECT_EQ(editor.line_count(), 1);
  colour_fully(editor);
  EXPECT_FALSE(editor.colorizing_pending());
}

TEST(CodeEditorColorize, VeryLongTokensAreColouredWithoutDeepRecursion) {
  // The escaped quote just before the closing one makes the matcher handle an escape after 200,000
  // plain characters. A matcher that recursed once per character could run out of stack here.
  const std::string long_string = "s = \"" + std::string(200000, 'a') + "\\\"" + "\"";
  const std::string long_number = std::string(200000, '7');
  const std::string unterminated = "\"" + std::string(100000, 'b');
  const auto kinds =
      coloured(lua_language(), long_string + "\n" + long_number + "\n" + unterminated);
  EXPECT_EQ(kinds[0], "idpd" + std::string(long_string.size() - 4, 's'));
  EXPECT_EQ(kinds[1], std::string(long_number.size(), 'n'));
  // Without a closing quote the string rule fails after reading to the end. The quote stays
  // default and the rest is matched afresh as one identifier.
  EXPECT_EQ(kinds[2], "d" + std::string(100000, 'i'));
}

TEST(CodeEditorColorize, LuaWordLists) {
  const CodeEditor::Language& lua = lua_language();
  EXPECT_EQ(lua.name, "Lua");
  EXPECT_EQ(lua.keywords.size(), 21u);
  EXPECT_EQ(lua.identifiers.size(), 162u);
  // Every word has the same declaration, which is the text a tooltip shows for it.
  for (const auto& [word, declaration] : lua.identifiers)
    EXPECT_EQ(declaration, "Built-in function");
  EXPECT_TRUE(lua.identifiers.contains("print"));
  // "goto" is in neither list, so it is coloured as a plain identifier.
  EXPECT_FALSE(lua.keywords.contains("goto"));
  EXPECT_FALSE(lua.identifiers.contains("goto"));
  EXPECT_FALSE(lua.auto_indentation);
  EXPECT_EQ(lua.block_comment_start, "--[[");
  EXPECT_EQ(lua.block_comment_end, "]]");
  EXPECT_EQ(lua.line_comment_start, "--");
  EXPECT_EQ(lua.token_rules.size(), 7u);
  // Both calls must return the same object, so the reference taken above stays good and the tables
  // are not built again for each caller.
  EXPECT_EQ(&lua_language(), &lua);
  EXPECT_EQ(hlsl_language().name, "HLSL");
  // A new editor starts with the default definition.
  CodeEditor editor;
  EXPECT_EQ(editor.language().name, "HLSL");
  EXPECT_EQ(editor.palette(), CodeEditor::dark_palette());
}

TEST(CodeEditorColorize, CustomRulesFallBackToTheRegularExpressionEngine) {
  CodeEditor::Language language;
  language.name = "custom";
  language.token_rules = {{"[", Kind::String},  // does not compile: skipped
                          {"@[a-z]+", Kind::Preprocessor},
                          {"x*", Kind::Number}};  // matches empty: never a token
  // Without case sensitivity the keyword is stored in upper case, and "if" in the text still has
  // to find it.
  language.case_sensitive = false;
  language.keywords = {"IF"};
  // Keywords are looked up among identifier matches, so without this rule "if" would not become a
  // keyword. Its text is a built-in one, which puts a hand-matched rule beside those left to the
  // regular-expression engine.
  language.token_rules.push_back({std::string(token_rule_text::kIdentifier), Kind::Identifier});
  EXPECT_EQ(coloured(language, "@ab if y"), std::vector<std::string>{"PPPdkkdi"});
}

// Every hand matcher gives the match the ECMAScript engine gives, at every start position.
TEST(CodeEditorTokenRules, HandMatchersAgreeWithTheRegularExpressionEngine) {
  namespace r = token_rule_text;
  const std::string_view rules[] = {
      r::kDoubleQuotedString, r::kSingleQuotedString, r::kHexNumber,   r::kDecimalNumber,
      r::kIntegerNumber,      r::kIdentifier,         r::kPunctuation, r::kPreprocessorDirective,
      r::kCharLiteral,        r::kOctalNumber};
  // The lines mix closed and open literals, trailing backslashes, signs and exponents without
  // digits, and bytes outside ASCII: places where a greedy matcher has to step back or give up.
  const std::string lines[] = {
      "\"a\\\"",
      "x-1",
      "1e",
      "\"ab\\\\\"c\"",
      "L\"x\" L'y' Lz",
      "\"\\\\\\\"\"",
      "'it''s'",
      "0x1fULL 0X",
      "-.5e+3f +.e1",
      "+12uL 1.e5 1.5.6",
      "_a1 b2 9c",
      "[]{}!%^&*()-+=~|<>?/;,.:@#",
      "  #  define X",
      "'\\n' '\\'' '' 'ab'",
      "0777ul 08 0x",
      "\"open \\",
      "\xC3\xA9\"x\"\xE2\x82",
      "e+5 1E-2F 3f",
      "\"a\\\"b\" \"c\"",
      "'\\\\' '\\",
      "\t#\tif",
      "\"\\\"\\\"\\\"",
  };
  for (const std::string_view rule : rules) {
    const TokenMatcher matcher = builtin_token_matcher(rule);
    ASSERT_NE(matcher, nullptr) << rule;
    const std::regex oracle(std::string(rule),
                            std::regex_constants::ECMAScript | std::regex_constants::optimize);
    for (const std::string& line : lines) {
      // The position one past the last character is included, because a matcher must answer 0
      // there and not read beyond the text.
      for (std::size_t pos = 0; pos <= line.size(); ++pos) {
        std::cmatch m;
        std::size_t expected = 0;
        // match_continuous ties the match to pos. Without it the search could report a token that
        // starts later in the line. Length 0 stands for no match on both sides.
        if (std::regex_search(line.data() + pos, line.data() + line.size(), m, oracle,
                              std::regex_constants::match_continuous)) {
          expected = static_cast<std::size_t>(m.length(0));
        }
        EXPECT_EQ(matcher(line, pos), expected) << rule << " on [" << line << "] at " << pos;
      }
    }
  }
  // A rule text without a hand matcher gives null, which tells the caller to use the
  // regular-expression engine.
  EXPECT_EQ(builtin_token_matcher("[a-z]+"), nullptr);
}

TEST(CodeEditorTokenRules, BacktrackingCasesWorthNaming) {
  namespace r = token_rule_text;
  struct Case {
    std::string_view rule;
    std::string text;
    std::size_t length;
  };
  // In "1e+" the exponent needs a digit after its sign, so the match falls back to the single "1".
  // In the character literal the backslash first takes the quote as an escape, finds no closing
  // quote, and is then read as a plain character, giving length 3.
  const Case cases[] = {
      // No later quote: the escape is given up and the escaped quote closes the string.
      {r::kDoubleQuotedString, "\"a\\\"", 4}, {r::kDecimalNumber, "-1", 2},
      {r::kDecimalNumber, "1e", 1},           {r::kDecimalNumber, "1e+", 1},
      {r::kCharLiteral, "'\\'", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin_token_matcher(c.rule)(c.text, 0), c.length) << c.text;
  }
}

}  // namespace
}  // namespace kv::editor
