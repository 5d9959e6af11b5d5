/*
 * Checks the scanner that turns script text into a table of local names, along with its helpers
 * for headers, block ends and aliases. Each entry has a name, a type that is empty when nothing is
 * implied, and a 1-based inclusive line range, where 0, 0 means visible everywhere. Scanning works
 * on lines and words, not on parsed Lua, and several cases fix results that differ from real Lua
 * scoping.
 */
#include "lua/local_declarations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::lua {

// Kept outside the unnamed namespace so that argument-dependent lookup finds it when vectors of
// declarations are compared.
bool operator==(const LocalDeclaration& a, const LocalDeclaration& b) {
  return a.name == b.name && a.type == b.type && a.first_line == b.first_line &&
         a.last_line == b.last_line;
}

// GoogleTest finds this by argument-dependent lookup too; the quotes make an empty type visible in
// a failure.
void PrintTo(const LocalDeclaration& d, std::ostream* os) {
  *os << "(" << d.name << ", \"" << d.type << "\", " << d.first_line << ", " << d.last_line << ")";
}

namespace {

// The table starts with a stale row, so each expectation also proves that scanning replaces
// earlier content.
std::vector<LocalDeclaration> scan(std::string_view text) {
  std::vector<LocalDeclaration> table{{"stale", "", 0, 0}};
  scan_local_declarations(table, text);
  return table;
}

TEST(LocalDeclarationsTest, ApplyAndInitParametersCarryImpliedTypes) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "-- filler\n";
  text += "function M.apply(self, frame)\n";  // line 12
  for (int i = 0; i < 7; ++i) text += "  x = 1\n";
  text += "end\n";  // line 20
  EXPECT_EQ(scan(text),
            (std::vector<LocalDeclaration>{{"self", "M", 13, 20}, {"frame", "frame", 13, 20}}));

  // The colon form has no written self, so one is added with type M, and frame is still typed. For
  // T:go below, no self is added.
  EXPECT_EQ(scan("function M:apply(frame)\r\n  return\r\nend\r\n"),
            (std::vector<LocalDeclaration>{{"self", "M", 2, 3}, {"frame", "frame", 2, 3}}));
  EXPECT_EQ(scan("function M.init(self)\nend"),
            (std::vector<LocalDeclaration>{{"self", "M", 2, 2}}));
  EXPECT_EQ(scan("function T:go(a)\nend"), (std::vector<LocalDeclaration>{{"a", "", 2, 2}}));
  EXPECT_EQ(
      scan("local function helper(a, b)\n  return a\nend\n"),
      (std::vector<LocalDeclaration>{{"helper", "", 0, 0}, {"a", "", 2, 3}, {"b", "", 2, 3}}));
}

TEST(LocalDeclarationsTest, ForLoopsAndLocals) {
  // Loop variables are visible from the loop's own header line, unlike function parameters.
  EXPECT_EQ(scan("for i = 1, n do\n  x()\nend\n"),
            (std::vector<LocalDeclaration>{{"i", "", 1, 3}}));
  EXPECT_EQ(scan("x()\nfor k, v in pairs(t) do\nend\n"),
            (std::vector<LocalDeclaration>{{"k", "", 2, 3}, {"v", "", 2, 3}}));
  // A type is kept only when the right side is a complete dotted chain, so calls, numbers and `a.`
  // leave it empty. Of `local a, b` just the first name is recorded, a repeated x gives two
  // entries, and the anonymous function's parameter is not added.
  EXPECT_EQ(scan("local buf = frame.distances\n"
                 "local d = frame.distances -- note\n"
                 "local x = foo()\n"
                 "local y = 5\n"
                 "  local p = M.params\n"
                 "local a, b = 1, 2\n"
                 "local z = a.\n"
                 "-- local q = 1\n"
                 "locals = 1\n"
                 "local x = function(a)\n"
                 "end\n"),
            (std::vector<LocalDeclaration>{{"buf", "frame.distances", 0, 0},
                                           {"d", "frame.distances", 0, 0},
                                           {"x", "", 0, 0},
                                           {"y", "", 0, 0},
                                           {"p", "M.params", 0, 0},
                                           {"a", "", 0, 0},
                                           {"z", "", 0, 0},
                                           {"x", "", 0, 0}}));
}

TEST(LocalDeclarationsTest, HeaderForms) {
  const auto header = parse_function_header("  local function a.b:c (x, y, ...)");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->name, "a.b.c");
  EXPECT_EQ(header->parameters, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(header->method);
  EXPECT_TRUE(header->local);
  // An unclosed parameter list is accepted with the names read so far.
  EXPECT_EQ(parse_function_header("function f(a,")->parameters, (std::vector<std::string>{"a"}));
  for (const auto* line : {"", "-- function f()", "localfunction f()", "function(a)",
                           "function a.(x)", "function f", "x = function f()", "local x"}) {
    EXPECT_FALSE(parse_function_header(line)) << line;
  }
  // The keyword must be a whole word: the "in" that begins "index" does not end the variable list,
  // and "inside" below does not count as `in`.
  EXPECT_EQ(parse_for_header("for index in"), (std::vector<std::string>{"index"}));
  EXPECT_EQ(parse_for_header("\tfor a ,b in x"), (std::vector<std::string>{"a", "b"}));
  for (const auto* line :
       {"for x inside", "for = 1", "-- for i = 1, 2 do", "fori = 1, 2 do", "for i, j"}) {
    EXPECT_FALSE(parse_for_header(line)) << line;
  }
}

TEST(LocalDeclarationsTest, BlockEndCountsWordsNotStructure) {
  const auto lines = split_script_lines(
      "function f(a)\n"                    // 1
      "  if a then x()\n"                  // 2
      "  elseif b then y() end\n"          // 3
      "  s = \"end\" -- end\n"             // 4
      "end\n"                              // 5
      "end\n"                              // 6
      "for i = 1, 3 do x() end\n"          // 7
      "z()\n"                              // 8
      "end\n");                            // 9
  EXPECT_EQ(find_block_end(lines, 0), 6);  // the elseif's then opens a level of its own
  EXPECT_EQ(find_block_end(lines, 6), 9);  // a one-line loop is closed by a later end
  EXPECT_EQ(find_block_end(split_script_lines("repeat\n  x()\nuntil done\n"), 0), 3);
  EXPECT_EQ(find_block_end(split_script_lines("function f()\n  'unclosed end\n"), 0), 2);
}

TEST(LocalDeclarationsTest, AliasResolution) {
  const std::vector<LocalDeclaration> table{
      {"p", "M.params", 0, 0}, {"a", "b", 0, 0}, {"b", "a", 0, 0}, {"f", "frame", 3, 5}};
  // Only the first name of the chain is replaced; the rest is carried over.
  EXPECT_EQ(resolve_local_alias("p.window", table, 1), "M.params.window");
  EXPECT_EQ(resolve_local_alias("a", table, 1), "a");  // four replacements, then stop
  EXPECT_EQ(resolve_local_alias("a.x", table, 1), "a.x");
  EXPECT_EQ(resolve_local_alias("f.echoes", table, 4), "frame.echoes");
  EXPECT_EQ(resolve_local_alias("f.echoes", table, 6), "f.echoes");
  // Parameter positions count from 0, so apply has implied types at 0 and 1 and init only at 0.
  EXPECT_EQ(implied_param_type("M.apply", 2), "");
  EXPECT_EQ(implied_param_type("M.init", 1), "");
}

TEST(LocalDeclarationsTest, EmptyTextGivesEmptyTable) {
  EXPECT_TRUE(scan("").empty());
  // The blank line counts, as does a last line without a newline; a final newline opens no extra
  // line.
  EXPECT_EQ(split_script_lines("a\r\nb\n\nc").size(), 4u);
  EXPECT_EQ(split_script_lines("a\n").size(), 1u);
}

}  // namespace
}  // namespace kv::lua
