/*
 * Compares library calls made inside the script sandbox with the same calls in a plain Lua state,
 * then checks that long matches and sorts end at the time budget. stock_result turns an expression
 * into one line of text; expect_like_stock evaluates it while a sandboxed module loads, reads the
 * line back from the log and compares the two. Error messages take the same path as results, so
 * their wording is compared as well. The budget tests put the work in apply and look for the
 * budget error in what run returns.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <string>

#include "lua_test_support.h"

namespace kv::lua {
namespace {

using testing::Harness;
using testing::make_frame;
using testing::module_with;

// The results of a call as one line, built the same way in both states.
const char* const kJoin = R"lua(
  local function join(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = tostring(t[i]) end
    return table.concat(t, "|")
  end
)lua";

// What the stock library gives for the expression (or its error message).
std::string stock_result(const std::string& expression) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // table.pack counts nils too, so they show up in the line: the three table.unpack calls in
  // BoundedLibrary give 1|2|nil|nil|1, the first two being cut to one value each. join returns a
  // string, which is true in Lua even when empty, so the and/or reaches the error branch just when
  // pcall failed.
  const std::string code = std::string(kJoin) + "local ok, r = pcall(function() return join(" +
                           expression + ") end) return ok and r or ('error: ' .. tostring(r))";
  std::string result;
  if (luaL_dostring(L, code.c_str()) == LUA_OK) {
    // The pointer belongs to the Lua state, so the text has to be copied into result before
    // lua_close frees it.
    result = lua_tostring(L, -1);
  } else {
    result = "load failed";
  }
  lua_close(L);
  return result;
}

// The expression's results (or error) in the sandbox equal the stock library's.
void expect_like_stock(const char* expression) {
  SCOPED_TRACE(expression);
  Harness h;
  // Both sources begin with kJoin, which puts the expression on the same line in each, so line
  // numbers inside error messages can agree. The expression runs during init, before any frame.
  const std::string source = std::string(kJoin) + "local ok, r = pcall(function() return join(" +
                             expression +
                             ") end) print(ok and r or ('error: ' .. tostring(r))) "
                             "return {apply = function() end}";
  ASSERT_TRUE(h.init(source)) << h.init_error;
  ASSERT_EQ(h.log.texts().size(), 1U);
  EXPECT_EQ(h.log.texts()[0], stock_result(expression));
}

TEST(BoundedPatterns, MatchTheStockLibrary) {
  // Searching for "o" from position 6 skips the one at 5 and gives 8|8; the empty pattern in gsub
  // matches before each letter and at the end, giving -a-b-c-|4. The 33 captures go one past the
  // usual limit of 32 and raise an error, while the 300 escaped parentheses are plain characters
  // and match.
  const char* const expressions[] = {
      R"lua(string.find("hello world", "o w"))lua",
      R"lua(string.find("hello world", "o", 6))lua",
      R"lua(string.find("hello", "l+"))lua",
      R"lua(string.find("a.b", ".", 1, true))lua",
      R"lua(string.find("abc", "", 10))lua",
      R"lua(string.find("abc", "b", -1))lua",
      R"lua(string.find("  key = value ", "^%s*(%w+)%s*=%s*(%w+)"))lua",
      R"lua(string.match("2024-05-06", "(%d+)-(%d+)-(%d+)"))lua",
      R"lua(string.match("[[x]]", "%b[]"))lua",
      R"lua(string.match("THE (quick) fox", "%f[%a]%a+"))lua",
      R"lua(string.match("hello", "()ll()"))lua",
      R"lua(string.match("abcabc", "(a)(b)c%1%2"))lua",
      R"lua(string.match("x = 10", "^(%a+)%s-=%s-(%d+)$"))lua",
      R"lua(string.match("aaa", "a-b"))lua",
      R"lua(string.match("key", "[%a_][%w_]*"))lua",
      R"lua(string.match("A-Z", "[A%-Z]+"))lua",
      R"lua(string.match("]x", "[]]"))lua",
      R"lua(("abc"):gsub("", "-"))lua",
      R"lua(string.gsub("hello world", "o", "0", 1))lua",
      R"lua(string.gsub("hello world", "(%w+)", "<%1>"))lua",
      R"lua(string.gsub("abc", "%w", "%0%0"))lua",
      R"lua(string.gsub("$name is $age", "%$(%w+)", {name = "Ann", age = 30}))lua",
      R"lua(string.gsub("a b c", "%a", function(c) if c ~= "b" then return c:upper() end end))lua",
      R"lua(string.gsub("abc", "b", "%2"))lua",
      R"lua(string.gsub("abc", "b", "%x"))lua",
      R"lua(string.gsub("abc", "b", function() return {} end))lua",
      R"lua(string.find("a", "%"))lua",
      R"lua(string.find("a", "[a"))lua",
      R"lua(string.find("a", "(a"))lua",
      R"lua(string.find("a", "a)"))lua",
      R"lua(string.find("a", "%g%f"))lua",
      R"lua(string.find("a", "%b"))lua",
      R"lua(string.match(string.rep("a", 40), string.rep("(a)", 33)))lua",
      R"lua(string.match(string.rep("(", 300), string.rep("%(", 300)))lua",
      R"lua(string.gsub("hello", "l*", "x"))lua",
  };
  for (const char* expression : expressions) expect_like_stock(expression);
}

// The table functions, string.rep, pcall and xpcall are written out again and the other
// string functions sit behind a wrapper; results and error texts stay the library's.
TEST(BoundedLibrary, MatchesTheStockLibrary) {
  // Moving {1, 2, 3} to position 2 overlaps its source, so the copy must run from the end to give
  // 1,1,2,3; running upwards would give 1,1,1,1. math.max returns a number, which counts as true
  // for each pair, so that sort depends on the sequence of comparisons itself: {3, 1, 2} becomes
  // {2, 1, 3}, then {1, 2, 3}. The two moves with math.maxinteger reach the overflow checks.
  const char* const expressions[] = {
      R"lua((function() local t = {1, 2, 3} table.insert(t, 2, 9) table.insert(t, 7)
         return table.concat(t, ",") end)())lua",
      R"lua(pcall(table.insert, {1}, 5, 2))lua",
      R"lua(pcall(table.insert, {1}, 1, 2, 3))lua",
      R"lua(table.insert(nil, 1))lua",
      R"lua((function() local t = {1, 2, 3} return table.remove(t), table.remove(t, 1), #t end)())lua",
      R"lua(table.remove({}), table.remove({}, 0), pcall(table.remove, {1}, 5))lua",
      R"lua(table.concat(table.move({1, 2, 3}, 1, 3, 2), ","))lua",
      R"lua(table.concat(table.move({1, 2, 3}, 2, 3, 1), ","))lua",
      R"lua(table.concat(table.move({1, 2}, 1, 2, 3, {}), ",", 3, 4))lua",
      R"lua(pcall(table.move, {}, -1, math.maxinteger, 1))lua",
      R"lua(pcall(table.move, {}, 1, 2, math.maxinteger))lua",
      R"lua(table.concat({1, "a", 2.5}, "-"), table.concat({1, 2, 3}, ",", 2, 3))lua",
      R"lua(table.concat({1, {}}))lua",
      R"lua(table.unpack({1, 2, 3}), table.unpack({1, 2, 3}, 2), table.unpack({1, 2}, -1, 1))lua",
      R"lua(pcall(table.unpack, {}, 1, 1e8))lua",
      R"lua((function() local t = {3, 1, 2} table.sort(t, math.max) return table.concat(t) end)())lua",
      R"lua(("ab"):rep(3, ","), string.rep("x", 0), string.rep("", 5), string.rep("x", -1))lua",
      R"lua(pcall(string.rep, "x", 1e10))lua",
      R"lua(("x"):rep())lua",
      R"lua(pcall(error, "x"), pcall(function(...) return ... end, 1, 2))lua",
      R"lua(xpcall(function() error("e") end, function(m) return "h:" .. m end))lua",
      R"lua(xpcall(function(a, b) return a + b end, print, 1, 2))lua",
      R"lua(pcall(pcall))lua",
      R"lua(pcall(xpcall, print))lua",
      R"lua(string.format("%5.1f|%s|%q", 3.14159, "x", "a\n"), ("abc"):upper(), ("abc"):sub(2))lua",
      R"lua(("abc"):byte(1, -1), string.char(72, 105), #string.pack("i4", 7))lua",
      R"lua(string.packsize("i4i8"), string.unpack("i4", string.pack("i4", 42)))lua",
      R"lua(tonumber("0x10"), tonumber("z", 36), "10" + 5, -"3", "2" ^ "3")lua",
      R"lua(string.format("%d", "x"))lua",
      R"lua(string.format("%y", 1))lua",
      R"lua(("x"):sub())lua",
      R"lua(("x"):sub({}))lua",
      R"lua(string.sub())lua",
      R"lua(pcall(string.sub))lua",
      R"lua(tonumber())lua",
      R"lua(pcall(tonumber, "1", 99))lua",
      R"lua("a" + {})lua",
      R"lua(string.pack("i4", "x"))lua",
      R"lua(#string.pack("c5", "ab"))lua",
      R"lua(string.format("%s", setmetatable({}, {__tostring = function() error("deep") end})))lua",
  };
  for (const char* expression : expressions) expect_like_stock(expression);
}

TEST(BoundedPatterns, GmatchIteratesLikeTheStockLibrary) {
  const std::string expression =
      R"lua((function() local out = {} for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do
           out[#out + 1] = k .. v end
         for w in ("one two"):gmatch("%a+") do out[#out + 1] = w end
         for p in ("abc"):gmatch("()") do out[#out + 1] = p end
         return table.concat(out, ",") end)())lua";
  Harness h;
  ASSERT_TRUE(h.init(std::string(kJoin) + "print(join(" + expression +
                     ")) return {apply = function() end}"))
      << h.init_error;
  EXPECT_EQ(h.log.texts().at(0), stock_result(expression));
  // The literal rules out that both sides agree on a wrong text. The empty capture () yields
  // positions, 1 to 4 for three letters, because the end of the string matches too.
  EXPECT_EQ(h.log.texts().at(0), "a1,b2,c3,one,two,1,2,3,4");
}

TEST(BoundedPatterns, BacktrackingStopsAtTheBudget) {
  // With no b in the subject, the patterns try one split of the 3000 letters after another, and
  // each further lazy repeat multiplies their number. The while loop ends only if the budget error
  // gets past the script's own pcall. The last body is a plain search with 2,000,000 starting
  // points, each comparing up to 2,000,000 equal letters before the b differs.
  const char* bodies[] = {
      R"lua(string.find(string.rep("a", 3000), ".-.-.-.-.-.-.-.-b"))lua",
      R"lua(while true do pcall(string.match, string.rep("a", 3000), ".-.-.-.-.-.-.-.-b") end)lua",
      R"lua(for _ in string.gmatch(string.rep("a", 3000), "a-a-a-a-a-a-a-b") do end)lua",
      R"lua(string.gsub(string.rep("a", 3000), "(.-)(.-)(.-)(.-)(.-)(.-)b", "x"))lua",
      R"lua(string.find(string.rep("a", 4000000), string.rep("a", 2000000) .. "b", 1, true))lua",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Harness h;
    auto options = testing::generous();
    options.time_budget_ms = 50;
    // Leaves room for the strings of 4 and 2 million bytes in the last body, so that time and not
    // memory runs out.
    options.memory_limit_bytes = 256 * 1024 * 1024;
    ASSERT_TRUE(h.init(module_with(body), options)) << h.init_error;
    auto frame = make_frame(2);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = h.run(frame);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(error.find("kv: budget exceeded"), std::string::npos) << error;
  }
}

TEST(BoundedSort, SortsAsBeforeAndStopsAtTheBudget) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"lua(
    local t = {5, 3, 9, 1}
    table.sort(t)
    local u = {"b", "c", "a"}
    table.sort(u, function(a, b) return a > b end)
    print(table.concat(t, ","), table.concat(u, ","), pcall(table.sort, {1, "x"}))
    if self.big then table.sort(self.big) end
  )lua",
                                 "local big = {} for i = 1, 300000 do big[i] = (i * 7919) % 300007 "
                                 "end")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  ASSERT_EQ(h.log.texts().size(), 1U);
  // Cutting at "attempt" leaves out the wording about the two compared types; the sorted lists,
  // pcall's false and the position prefix of the message remain.
  EXPECT_EQ(h.log.texts()[0].substr(0, h.log.texts()[0].find("attempt")),
            "1,3,5,9\tc,b,a\tfalse\ttable.sort:1: ");

  Harness slow;
  auto options = testing::generous();
  options.time_budget_ms = 20;
  // The list is filled when the chunk loads and handed over by init, so apply does nothing but
  // sort and the budget has to stop the sort itself. The formula scatters the values: i = 37 gives
  // 293003 and i = 38 wraps round to 915.
  ASSERT_TRUE(slow.init(R"lua(
    local big = {} for i = 1, 300000 do big[i] = (i * 7919) % 300007 end
    return {init = function(self) self.big = big end,
            apply = function(self) table.sort(self.big) end})lua",
                        options))
      << slow.init_error;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = slow.run(frame);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(error.find("kv: budget exceeded"), std::string::npos) << error;
}

}  // namespace
}  // namespace kv::lua
