/*
 * Pins what the script checker reports for small Lua snippets, and how the scanner beneath it
 * splits source into identifiers and dotted chains. The helper check runs the same two steps for
 * each snippet, collecting the local declarations and then checking the text against them, the
 * built-in API and an optional parameter schema. Results are flattened into tuples, so a fixture
 * compares severity, position, length, message and order at once.
 */
#include "lua/script_checker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace kv::lua {
namespace {

using Finding =
    std::tuple<int, int, int, int, std::string>;  // severity, line, column, length, message

// Without a schema argument the checker gets a null schema. The table has to be filled from the
// same text first, since the checker takes the local names from it.
std::vector<Finding> check(std::string_view text, const nlohmann::json& schema = nlohmann::json()) {
  std::vector<LocalDeclaration> table;
  scan_local_declarations(table, text);
  std::vector<Finding> out;
  // Keeps the checker's own order, which the fixtures compare too; sorting here would hide a
  // change in it.
  for (const auto& d : check_script(text, table, builtin_api_annotations(), schema)) {
    out.emplace_back(d.severity, d.line, d.column, d.length, d.message);
  }
  return out;
}

// One snippet with the complete list of findings it must produce; an empty list means that nothing
// may be reported.
struct Case {
  // Printed when the comparison fails, to tell which fixture it was.
  const char* what;
  std::string text;
  // Null in the fixtures that write {}. Only an object that lists parameters makes fields of
  // M.params checkable.
  nlohmann::json schema;
  std::vector<Finding> findings;
};

TEST(ScriptCheckerTest, Fixtures) {
  // Declares window alone, so p.size is an unknown field while p.window passes. The same script
  // with an array for a schema gives no finding.
  const nlohmann::json window_only = {{"window", {{"type", "int"}}}};
  const std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"comments only", "-- one\n--[[ two\n-- three", {}, {}},
      {"exponent numeral",
       "local x = 1e-9\nreturn x\n",
       {},
       {{0, 1, 12, 1, "undefined global 'e'"}}},
      {"hex numeral",
       "print(1e-9, 0x3)",
       {},
       {{0, 1, 8, 1, "undefined global 'e'"}, {0, 1, 14, 2, "undefined global 'x3'"}}},
      {"line breaks counted once",
       "local x = foo\nbar()\n",
       {},
       {{0, 1, 11, 3, "undefined global 'foo'"}, {0, 2, 1, 3, "undefined global 'bar'"}}},
      {"global assignment",
       "x = 1\nprint(x)\nif x == 2 then end\n",
       {},
       {{0, 2, 7, 1, "undefined global 'x'"}, {0, 3, 4, 1, "undefined global 'x'"}}},
      {"global function",
       "function helper()\nend\n",
       {},
       {{0, 1, 10, 6, "undefined global 'helper'"}}},
      {"unused local function",
       "local function helper()\nend\n",
       {},
       {{1, 1, 1, 6, "unused local 'helper'"}}},
      {"second name of a local list",
       "local a, b = 1, 2\nprint(a, b)\n",
       {},
       {{0, 2, 10, 1, "undefined global 'b'"}}},
      {"unused parameter",
       "local function f(a, b)\n  return a\nend\nreturn f\n",
       {},
       {{1, 2, 1, 1, "unused local 'b'"}}},
      {"implied parameters never unused",
       "local M = {}\nfunction M.init(self) end\nfunction M.apply(self, frame) end\nreturn M\n",
       {},
       {}},
      {"anonymous function parameters",
       "function M.apply(self, frame)\n  kv.buffer.map(frame.distances, function(v) return v + 1 "
       "end)\nend\n",
       {},
       {{0, 2, 43, 1, "undefined global 'v'"}, {0, 2, 53, 1, "undefined global 'v'"}}},
      {"fields of the frame and the stdlib",
       "function M.apply(self, frame)\n"
       "  local n = math.floor(math.pi)\n"
       "  frame.distances[1] = n\n"
       "  frame.io.outputs = 1\n"
       "  table.sort(frame.distances)\n"
       "  local c = kv.buffer.clone(frame.distances)\n"
       "  print(kv.anything.goes, frame.echoes.count(1), frame.echoes.nope)\n"
       "end\n",
       {},
       {{0, 4, 9, 2, "unknown field 'io' on 'frame'"},
        {0, 5, 9, 4, "unknown field 'sort' on 'table'"},
        {1, 1, 1, 1, "unused local 'c'"}}},
      {"aliases",
       "local d = frame.distances\nlocal f = frame\nprint(d.anything, f.nope)\n",
       {},
       {{0, 3, 21, 4, "unknown field 'nope' on 'frame'"}}},
      {"parameter alias",
       "local p = M.params\nprint(p.window, p.size)\n",
       window_only,
       {{0, 2, 19, 4, "unknown field 'size' on 'M.params'"}}},
      {"parameter alias without schema",
       "local p = M.params\nprint(p.window, p.size)\n",
       nlohmann::json::array(),
       {}},
      {"self.params unchecked",
       "function M.apply(self, frame)\n  print(self.params.size, M.params.size)\nend\n",
       window_only,
       {}},
      {"methods and indexed members",
       "obj:method()\nt[1].name = 2\n",
       {},
       {{0, 1, 1, 3, "undefined global 'obj'"}, {0, 2, 1, 1, "undefined global 't'"}}},
      {"never reported", "print(pairs, kv, M, ipairs, math, self)\n", {}, {}},
      {"declared twice", "local x = 1\nlocal x = 2\n", {}, {}},
      {"chain across a comment and lines",
       "local f = frame\nprint(f -- c\n  .\n  nope, zz)\n",
       {},
       {{0, 4, 9, 2, "undefined global 'zz'"}, {0, 2, 9, 4, "unknown field 'nope' on 'frame'"}}},
      {"strings and escaped line breaks",
       "s = 'a\\\nb' .. \"c\n\"\nzz()\n",
       {},
       {{0, 4, 1, 2, "undefined global 'zz'"}}},
      {"unterminated string ends the scan",
       "zz()\ns = 'abc",
       {},
       {{0, 1, 1, 2, "undefined global 'zz'"}}},
      {"comparison is a read",
       "if q== 1 then end\nr =\n",
       {},
       {{0, 1, 4, 1, "undefined global 'q'"}}},
  };
  for (const auto& c : cases) {
    // A failing fixture does not stop the loop, so one run shows all that differ.
    EXPECT_EQ(check(c.text, c.schema), c.findings) << c.what;
  }
}

TEST(ScriptCheckerTest, TokensAndChains) {
  // The chain is spread over two lines with spaces around its dots, and a comment line precedes b,
  // to test positions across both.
  const auto tokens = scan_source_tokens("a = frame .\n echoes . count(x)\n--c\nb");
  std::vector<std::string> ids;
  for (const auto& t : tokens.identifiers) ids.push_back(t.text);
  // The root of a chain is also listed as an identifier, but its fields echoes and count are not;
  // otherwise each field would be looked up as a global.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "frame", "x", "b"}));
  ASSERT_EQ(tokens.chains.size(), 1u);
  const auto& chain = tokens.chains[0];
  // The text is joined without the blanks, 18 characters, while the length further down spans the
  // source as written, 23 characters with blanks and the line break. Code that marks the chain in
  // the editor needs the second.
  EXPECT_EQ(chain.text, "frame.echoes.count");
  EXPECT_EQ(chain.line, 1);
  EXPECT_EQ(chain.column, 5);
  // The offset counts from zero and the column from one, so the same place is 4 here and 5 there.
  EXPECT_EQ(chain.offset, 4u);
  EXPECT_EQ(chain.length, std::string_view("frame .\n echoes . count").size());
  EXPECT_EQ(tokens.identifiers[2].line, 2);
  // Columns start again after the line break inside the chain: x is the 17th character of the
  // second line.
  EXPECT_EQ(tokens.identifiers[2].column, 17);
  EXPECT_EQ(tokens.identifiers[3].line, 4);
  EXPECT_EQ(lua_keywords().size(), 23u);
  // The set treats self as a keyword, although Lua itself does not reserve it.
  EXPECT_EQ(lua_keywords().count("self"), 1u);
}

}  // namespace
}  // namespace kv::lua
