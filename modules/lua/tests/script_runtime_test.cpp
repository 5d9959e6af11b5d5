/*
 * Drives ScriptRuntime through Harness: init compiles a source and runs its top level and init
 * function, and run calls apply on one frame and returns the error text, empty on success. Script
 * state lives in the runtime and carries over from run to run. The tests pin down which library
 * functions a script can reach, how errors read, how parameters are converted, and that time and
 * memory limits hold even against scripts that catch errors or spend their time inside one library
 * call. The timing checks use limits far below what the unlimited work would take, so they depend
 * on the budgets given in each test.
 */
#include "kv/lua/script_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "lua_test_support.h"
#include "test_support_temp_dir.h"

namespace kv::lua {
namespace {

using testing::Harness;
using testing::make_frame;
using testing::module_with;

// Whole milliseconds, rounded down: 49.9 ms counts as 49.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(ScriptRuntime, RefusesModulesOfTheWrongShape) {
  struct Case {
    const char* source;
    const char* error;
  };
  // A chunk that returns nothing counts as one that returns no table. Setting apply to nil stores
  // no key in Lua, so the last case is the same as leaving it out, even with an init present.
  const Case cases[] = {
      {"return 5", "script must return a module table"},
      {"return 'x'", "script must return a module table"},
      {"local x = 1", "script must return a module table"},
      {"return {}", "module is missing `apply(self, frame)`"},
      {"return {apply = nil, init = function() end}", "module is missing `apply(self, frame)`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Harness h;
    EXPECT_FALSE(h.init(c.source));
    EXPECT_EQ(h.init_error, c.error);
  }
}

TEST(ScriptRuntime, SyntaxAndRuntimeErrorsCarryLuasPositions) {
  Harness h;
  EXPECT_FALSE(h.init("return {apply = function(self, frame) end"));
  // A one-line source that fits is quoted whole; the source below has several lines, so its name
  // is the first line followed by "...".
  EXPECT_EQ(h.init_error,
            "[string \"return {apply = function(self, frame) end\"]:1: '}' expected near <eof>");

  EXPECT_FALSE(h.init("local x = nil\nx.y = 1\nreturn {apply = function() end}"));
  EXPECT_EQ(h.init_error.rfind("[string \"local x = nil...\"]:2: attempt to index a nil value "
                               "(local 'x')\nstack traceback:",
                               0),
            0U)
      << h.init_error;
}

TEST(ScriptRuntime, ApplyOfTheWrongTypeFailsAtTheFirstFrame) {
  Harness h;
  // init asks only that apply is there, not that it can be called, so the number gets through and
  // the mistake shows when the first frame calls it.
  ASSERT_TRUE(h.init("return {apply = 5}")) << h.init_error;
  auto frame = make_frame(3);
  EXPECT_EQ(h.run(frame).rfind("attempt to call a number value", 0), 0U);
}

// A run without a compiled script returns false and writes neither text, so a caller must not take
// the texts as set just because run failed.
TEST(ScriptRuntime, RunBeforeInitLeavesTheTextsAlone) {
  ScriptRuntime runtime;
  auto frame = make_frame(3);
  FrameView view(frame, nullptr);
  std::string error = "a";
  std::string detail = "b";
  EXPECT_FALSE(runtime.run(view, &error, &detail));
  EXPECT_EQ(error, "a");
  EXPECT_EQ(detail, "b");
  EXPECT_TRUE(runtime.state_json().is_null());
}

TEST(ScriptRuntime, SafeModeRemovesTheUnsafeGlobals) {
  // Joins the names still present with commas, in the order of the list, and then prints one
  // result each from string and math. An empty first field means that none of the listed names is
  // left.
  const std::string probe = R"(
    local names = {"io", "os", "package", "require", "dofile", "loadfile", "load", "loadstring",
                   "debug", "collectgarbage", "coroutine", "utf8"}
    local present = {}
    for _, n in ipairs(names) do if _G[n] ~= nil then present[#present + 1] = n end end
    print(table.concat(present, ","), string.rep("a", 2), math.floor(2.5), type(print))
    return {apply = function() end})";
  Harness safe;
  ASSERT_TRUE(safe.init(probe)) << safe.init_error;
  ASSERT_EQ(safe.log.texts().size(), 1U);
  EXPECT_EQ(safe.log.texts()[0], "\taa\t2\tfunction");

  Harness unsafe;
  auto options = testing::generous();
  options.allow_unsafe_stdlib = true;
  ASSERT_TRUE(unsafe.init(probe, options)) << unsafe.init_error;
  // Here too debug, loadstring, coroutine and utf8 are absent. With debug a script could call
  // debug.sethook and replace the hook that enforces the budget.
  EXPECT_EQ(unsafe.log.texts()[0],
            "io,os,package,require,dofile,loadfile,load,collectgarbage\taa\t2\tfunction");
}

TEST(ScriptRuntime, UnsafeModeSearchesOnlyTheScriptFolder) {
  const std::string probe =
      "print(package.path, package.cpath == '' and '<empty>' or '<defaults>')\n"
      "return {apply = function() end}";
  struct Case {
    const char* dir;
    const char* expected;
  };
  // In package.path ";" separates templates and "?" marks where the module name goes, so a folder
  // with either cannot be written there: "/srv/a;b/?.lua" would read as "/srv/a" and "b/?.lua".
  // The path is then left empty. The C path is empty in all three cases.
  const Case cases[] = {
      {"/srv/scripts", "/srv/scripts/?.lua;/srv/scripts/?/init.lua\t<empty>"},
      {"/srv/a;b", "\t<empty>"},
      {"/srv/a?b", "\t<empty>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Harness h;
    auto options = testing::generous();
    options.allow_unsafe_stdlib = true;
    options.script_dir = c.dir;
    ASSERT_TRUE(h.init(probe, options)) << h.init_error;
    EXPECT_EQ(h.log.texts().at(0), c.expected);
  }
  // Without a script folder Lua's own search paths stay in place.
  Harness defaults;
  auto options = testing::generous();
  options.allow_unsafe_stdlib = true;
  ASSERT_TRUE(defaults.init(probe, options));
  EXPECT_NE(defaults.log.texts().at(0).find("<defaults>"), std::string::npos);
  EXPECT_NE(defaults.log.texts().at(0).find("?.lua"), std::string::npos);
}

TEST(ScriptRuntime, PrecompiledChunksAreRefused) {
  Harness h;
  // The escape byte and "Lua" mark a precompiled chunk. The length of 6 keeps the NUL that ends
  // the literal, where a plain C string would stop short of it.
  EXPECT_FALSE(h.init(std::string("\x1bLua\x54\x00", 6) + "rest"));
  EXPECT_NE(h.init_error.find("attempt to load a binary chunk (mode is 't')"), std::string::npos)
      << h.init_error;
}

TEST(ScriptRuntime, UnsafeModeLoadsTextOnly) {
  kv::test::TempDir dir;
  {
    // Both streams are temporaries that close at the end of their statement, so the text is on
    // disk before the script reads it.
    std::ofstream(dir.path() / "mod.lua") << "return {value = 42}";
    std::ofstream(dir.path() / "plain.lua") << "return 7";
  }
  Harness h;
  auto options = testing::generous();
  options.allow_unsafe_stdlib = true;
  options.script_dir = dir.path().string();
  // Tries each way to load code: load, loadfile, dofile and require. The raw string is broken up
  // to insert the file paths. dofile raises its error instead of returning it, hence the pcall
  // around the refused one.
  ASSERT_TRUE(h.init(R"lua(
    local bytecode = string.dump(function() return 1 end)
    local f, e = load(bytecode)
    print(f, e)
    print(load("return 5")(), load(bytecode, "x", "b"))
    local file = io.open(")lua" +
                         (dir.path() / "b.luac").string() + R"lua(", "wb")
    file:write(bytecode) file:close()
    print(loadfile(")lua" +
                         (dir.path() / "b.luac").string() + R"lua("))
    print(pcall(dofile, ")lua" +
                         (dir.path() / "b.luac").string() + R"lua("))
    print(dofile(")lua" + (dir.path() / "plain.lua").string() +
                         R"lua("), require("mod").value)
    return {apply = function() end})lua",
                     options))
      << h.init_error;
  // texts() returns a new vector; binding it to a const reference keeps it alive to the end of the
  // scope.
  const auto& t = h.log.texts();
  ASSERT_EQ(t.size(), 5U);
  EXPECT_EQ(t[0], "nil\tattempt to load a binary chunk (mode is 't')");
  // The script asked for mode "b", yet the message names mode 't': its own choice does not lift
  // the restriction.
  EXPECT_EQ(t[1], "5\tnil\tattempt to load a binary chunk (mode is 't')");
  EXPECT_NE(t[2].find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << t[2];
  EXPECT_NE(t[3].find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << t[3];
  // Text still loads: plain.lua returns 7, and require finds mod.lua in the script folder.
  EXPECT_EQ(t[4], "7\t42");
}

TEST(ScriptRuntime, BudgetStopsEndlessApplyEvenWhenTheScriptCatchesTheError) {
  // The loops sit in different places: plain code, protected calls, message handlers, metamethods,
  // and the conversion of an error object to text, which runs after the script has already failed
  // and must be limited as well.
  const char* bodies[] = {
      "while true do end",
      // The error is caught, but the hook fires again at the very next instruction.
      "while true do pcall(function() while true do end end) end",
      "for i = 1, 1e12 do local ok = pcall(error, 'x') end",
      // Once the budget error has been raised no code of the script's runs until the call
      // returns: neither a message handler (Lua runs it with the hook off), nor the code after
      // a pcall, nor the error's __tostring.
      "xpcall(function() while true do end end, function() while true do end end)",
      "xpcall(function() error('x') end, function() while true do end end)",
      "local t = setmetatable({}, {__index = function() while true do end end})\n"
      "xpcall(function() return t.x end, function() while true do end end)",
      "local t = setmetatable({}, {__newindex = function() while true do end end})\n"
      "xpcall(function() t.x = 1 end, function() while true do end end)",
      "local e = setmetatable({}, {__tostring = function() while true do end end})\n"
      "xpcall(function() while true do end end, function() error(e) end)",
      "error(setmetatable({}, {__tostring = function() while true do end end}))",
      "while true do pcall(xpcall, function() while true do end end, function() while true do "
      "end end) end",
      "local ok = pcall(function() while true do end end)\nwhile true do end",
      "for i = 1, 10 do pcall(pcall, function() while true do end end) end\nwhile true do end",
      "while true do pcall(string.format, '%s', setmetatable({}, {__tostring = function() "
      "while true do end end})) end",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Harness h;
    auto options = testing::generous();
    // Only apply is held to 10 ms; init keeps the generous budget, so a slow machine cannot fail
    // the set-up instead.
    options.time_budget_ms = 10;
    ASSERT_TRUE(h.init(module_with(body), options)) << h.init_error;
    auto frame = make_frame(4);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = h.run(frame);
    // Leaves a lot of room above the 10 ms, as the aim is to tell a stopped script from an endless
    // one, not to measure precisely.
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_NE(error.find("kv: budget exceeded"), std::string::npos) << error;
  }
}

TEST(ScriptRuntime, TopLevelCodeAndInitRunUnderTheInitBudget) {
  // One loop runs while the chunk is still building its module, the other in init after the module
  // has been returned; both must make init fail.
  for (const char* source : {"while true do end",
                             "return {apply = function() end, init = function() while true do "
                             "end end}"}) {
    SCOPED_TRACE(source);
    Harness h;
    auto options = testing::generous();
    options.init_budget_ms = 30;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.init(source, options));
    EXPECT_LT(elapsed_ms(start), 3000);
    EXPECT_NE(h.init_error.find("kv: budget exceeded"), std::string::npos) << h.init_error;
    EXPECT_NE(h.init_error.find("stack traceback:"), std::string::npos);
  }
}

// For an init that fills hundreds of megabytes: on a busy machine with slow page faults that
// takes seconds.
constexpr std::int32_t kSetUpBudgetMs = 120'000;

// A module whose init sets `setup` up once and whose apply runs the case that the parameter
// "case" picks, as a function of self.s and self.t.
std::string cases_module(const std::string& setup, const std::vector<std::string>& cases) {
  // The cases become a Lua table counted from 1 and "case" is an ordinary parameter, so one costly
  // set-up serves them all: picking another case changes a value and compiles nothing.
  std::string source =
      "local M = {params = {case = {type = 'int', default = 1}}}\n"
      "function M.init(self) " +
      setup + " end\nlocal cases = {\n";
  for (const auto& c : cases) source += "function(s, t) " + c + " end,\n";
  return source +
         "}\nfunction M.apply(self, frame) cases[self.params.case](self.s, self.t) end\n"
         "return M\n";
}

struct TimedRun {
  std::string error;
  std::int64_t ms = 0;
};

// One run of the case numbered `number` (from 1), timed.
TimedRun run_case(Harness& h, std::size_t number) {
  // The choice of case and the frame are settled before the clock starts, so the time covers the
  // run alone.
  h.runtime.apply_param_values({{"case", number}});
  auto frame = make_frame(4);
  const auto start = std::chrono::steady_clock::now();
  TimedRun run;
  run.error = h.run(frame);
  run.ms = elapsed_ms(start);
  return run;
}

// Lua orders two strings with one collation call for each NUL-separated piece, all inside one
// instruction: two strings of NUL bytes cost a call a byte, far more than memory speed.
TEST(ScriptRuntime, OrderingLongStringsOfNulBytesEndsAtTheBudget) {
  // Covers the four comparison operators, table.sort, which compares inside a C function, and a
  // loop that catches each failure and starts over.
  const std::vector<std::string> cases = {
      "local _ = s < t",       "local _ = s <= t",
      "local _ = s > t",       "local _ = s >= t",
      "table.sort({t, s, t})", "while true do pcall(function() return s < t end) end"};
  Harness h;
  auto options = testing::generous();
  // Each string is 65536 times 1024 bytes, or 64 MiB, so the pair takes 128 MiB and fits. The two
  // are equal, so a comparison has to read to the very end before it can answer.
  options.memory_limit_bytes = 256ull << 20;
  options.init_budget_ms = kSetUpBudgetMs;
  options.time_budget_ms = 10;
  ASSERT_TRUE(h.init(cases_module("local z = ('\\0'):rep(1 << 16) "
                                  "self.s, self.t = z:rep(1 << 10), z:rep(1 << 10)",
                                  cases),
                     options))
      << h.init_error;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    const auto run = run_case(h, i + 1);
    // Comparing the two whole strings takes about half a second.
    EXPECT_LT(run.ms, 150);
    EXPECT_NE(run.error.find("kv: budget exceeded"), std::string::npos) << run.error;
  }

  // Strings with NUL bytes still order as Lua orders them.
  Harness plain;
  // A string that is the beginning of another orders first, so "a" comes before "a\0" and not the
  // other way round. A comparison stopping at the first NUL would take "a\0b" and "a\0c" for equal
  // and print false first.
  ASSERT_TRUE(plain.init(module_with(
      R"(print(("a\0b" < "a\0c"), ("a\0" < "a"), ("a" < "a\0"), ("b" > "a\0z"), ("x\0" == "x\0")))")));
  auto frame = make_frame(4);
  EXPECT_EQ(plain.run(frame), "");
  EXPECT_EQ(plain.log.texts(), std::vector<std::string>{"true\tfalse\ttrue\ttrue\ttrue"});
}

// One instruction can ask for a block it then fills at memory speed, page faults included; a
// block that could not be filled before the deadline is refused before it is filled, and the
// script cannot catch the refusal and go on.
TEST(ScriptRuntime, ABigBlockThatCannotBeFilledBeforeTheDeadlineIsRefused) {
  const std::vector<std::string> cases = {
      "local _ = s .. s .. s .. s",
      "local ok = pcall(function() return s .. s .. s .. s end) while true do end"};
  Harness h;
  auto options = testing::generous();
  // s is 65536 times 2048 bytes, or 128 MiB, and the joined string would take 512 MiB. Together
  // that is 640 MiB, below the 1 GiB limit, so the refusal must come from the deadline and not
  // from the memory cap.
  options.memory_limit_bytes = 1ull << 30;
  options.init_budget_ms = kSetUpBudgetMs;
  options.time_budget_ms = 5;
  ASSERT_TRUE(h.init(cases_module("self.s = ('x'):rep(1 << 16):rep(1 << 11)", cases), options))
      << h.init_error;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    const auto run = run_case(h, i + 1);
    // Filling half a gigabyte takes a tenth of a second at the least.
    EXPECT_LT(run.ms, 50);
    // Compared whole: this failure carries neither a position nor a traceback.
    EXPECT_EQ(run.error, "kv: budget exceeded");
    // s accounts for 128 MiB of this; had the 512 MiB block been kept, the figure would be far
    // above the bound.
    EXPECT_LT(h.runtime.bytes_in_use(), 256ull << 20);
  }
}

// Parsing runs no instructions, so the instruction hook never sees it; the top level's budget
// covers it too.
TEST(ScriptRuntime, ParsingRunsUnderTheInitBudget) {
  std::string source;
  // Room for the whole body at once, so the loop does not copy a growing string. At 6 bytes a
  // line, 48 MiB make 8388608 assignments.
  source.reserve(48u << 20);
  while (source.size() < (48u << 20)) source += "x = 1\n";
  source += "return {apply = function() end}\n";
  Harness h;
  auto options = testing::generous();
  // Wide enough that the time limit, not the memory cap, should end the parse.
  options.memory_limit_bytes = 1ull << 30;
  options.init_budget_ms = 50;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.init(source, options));
  // The whole text takes a second or more to parse.
  EXPECT_LT(elapsed_ms(start), 400);
  // No traceback here, unlike an endless loop at the top level, whose text the earlier test
  // expects to contain one.
  EXPECT_EQ(h.init_error, "kv: budget exceeded");
}

TEST(ScriptRuntime, SetTimeBudgetAppliesToTheNextRun) {
  Harness h;
  auto options = testing::generous();
  // With these 5 seconds still in force the run would miss the 2-second bound below, so passing
  // shows that the setter took effect without a new init.
  options.time_budget_ms = 5000;
  ASSERT_TRUE(h.init(module_with("while true do end"), options));
  h.runtime.set_time_budget_ms(0);  // counts as 1
  auto frame = make_frame(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(h.run(frame).find("kv: budget exceeded"), std::string::npos);
  EXPECT_LT(elapsed_ms(start), 2000);
}

TEST(ScriptRuntime, MemoryCapGivesLuasOwnMessageWithoutTraceback) {
  // Also from the library functions that sit behind the budget's wrappers.
  for (const char* body :
       {"local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(64) .. i end",
        "local s = ('x'):rep(1e6) local t = string.format('%s%s%s%s', s, s, s, s)",
        "local s = ('x'):rep(3e6, 'y')"}) {
    SCOPED_TRACE(body);
    Harness h;
    auto options = testing::generous();
    options.memory_limit_bytes = 4 * 1024 * 1024;
    options.time_budget_ms = 5000;
    ASSERT_TRUE(h.init(module_with(body), options));
    auto frame = make_frame(2);
    // The exact match matters: an added position or traceback would fail it.
    EXPECT_EQ(h.run(frame), "not enough memory");
    EXPECT_LE(h.runtime.bytes_in_use(), options.memory_limit_bytes);
  }
}

TEST(ScriptRuntime, ClonesCountAgainstTheMemoryCap) {
  Harness h;
  auto options = testing::generous();
  options.memory_limit_bytes = 2 * 1024 * 1024;
  options.time_budget_ms = 5000;
  // self.keep holds on to each clone, so the garbage collector cannot free them. 4096 distances of
  // 16 bits take 8 KiB, and at most 256 copies of that size fit into 2 MiB, long before the loop's
  // million.
  ASSERT_TRUE(h.init(module_with("self.keep = {} for i = 1, 1e6 do self.keep[i] = "
                                 "kv.buffer.clone(frame.distances) end"),
                     options));
  auto frame = make_frame(4096);
  EXPECT_EQ(h.run(frame), "not enough memory");
}

TEST(ScriptRuntime, ParameterDeclarationsGiveDefaultsAndClampValues) {
  // Some declarations are odd on purpose: an int with a fractional default, a bool whose default
  // is 1, a number among the choices, a numeric key and an entry that is no table.
  const std::string source = R"(
    return {
      name = "demo",
      params = {
        n = {type = "int", default = 2.5, min = 0, max = 10, label = "N"},
        g = {type = "float", default = 0.5, min = 0.1},
        b = {type = "bool", default = 1},
        mode = {type = "enum", default = "a", choices = {"a", 2, "b"}},
        s = {type = "string", default = "hi"},
        [1] = {type = "int"},
        junk = 5,
      },
      apply = function(self, frame) end,
    })";
  Harness h;
  ASSERT_TRUE(h.init(source)) << h.init_error;
  EXPECT_EQ(h.runtime.name(), "demo");
  // The schema gives defaults as declared, so n still shows 2.5 and b shows 1. The numeric key,
  // the junk entry and the choice 2 are dropped.
  EXPECT_EQ(h.runtime.params_schema(), nlohmann::json::parse(R"({
              "b": {"type": "bool", "default": 1},
              "g": {"type": "float", "default": 0.5, "min": 0.1},
              "mode": {"type": "enum", "default": "a", "choices": ["a", "b"]},
              "n": {"type": "int", "default": 2.5, "min": 0, "max": 10, "label": "N"},
              "s": {"type": "string", "default": "hi"}})"));
  // The values are converted: 2.5 becomes 3 for the int, and b is missing because 1 is not a
  // boolean.
  EXPECT_EQ(h.runtime.state_json(),
            nlohmann::json::parse(R"({"params": {"g": 0.5, "mode": "a", "n": 3, "s": "hi"}})"));

  // 99 comes down to the maximum 10 and 0.01 goes up to the minimum 0.1. A number for the string
  // parameter leaves "hi" in place, and the unknown name is ignored. An enum takes a string
  // outside its choices, as "zzz" shows.
  h.runtime.apply_param_values(nlohmann::json::parse(
      R"({"n": 99, "g": 0.01, "b": true, "mode": "zzz", "s": 5, "unknown": 1})"));
  EXPECT_EQ(h.runtime.state_json(),
            nlohmann::json::parse(
                R"({"params": {"b": true, "g": 0.1, "mode": "zzz", "n": 10, "s": "hi"}})"));
}

TEST(ScriptRuntime, AParamsFieldTheScriptBrokeFailsTheNextRunOnly) {
  Harness h;
  ASSERT_TRUE(h.init(R"(return {params = {n = {type = "int", default = 1}},
                                apply = function(self) self.params = 5 end})"));
  auto frame = make_frame(2);
  EXPECT_EQ(h.run(frame), "");
  // The first run left a number in self.params, so the new value has nowhere to go. This call
  // reports nothing itself; the failure comes out as the error of the next run, and the run after
  // that works again.
  h.runtime.apply_param_values(nlohmann::json{{"n", 2}});
  const std::string error = h.run(frame);
  EXPECT_NE(error.find("attempt to index a number value"), std::string::npos) << error;
  EXPECT_EQ(h.run(frame), "");
}

TEST(ScriptRuntime, FailedRecompilationKeepsThePreviousState) {
  Harness h;
  ASSERT_TRUE(h.init(module_with("self.n = (self.n or 0) + 1")));
  auto frame = make_frame(2);
  EXPECT_EQ(h.run(frame), "");
  // A failed init returns false but leaves the running script and its self in place, so n goes
  // from 1 to 2 instead of starting again or being lost.
  EXPECT_FALSE(h.init("return 5"));
  EXPECT_EQ(h.run(frame), "");
  EXPECT_EQ(h.runtime.state_json(), nlohmann::json::parse(R"({"n": 2, "params": {}})"));
}

TEST(ScriptRuntime, InitRunsOnceWithSelf) {
  Harness h;
  // Without init, count would be nil and the addition would fail; 101 is init's 100 plus one
  // apply.
  ASSERT_TRUE(h.init(R"(return {init = function(self) self.count = 100 end,
                                apply = function(self) self.count = self.count + 1 end})"));
  auto frame = make_frame(2);
  EXPECT_EQ(h.run(frame), "");
  EXPECT_EQ(h.runtime.state_json()["count"], 101);
}

// Lua runs finalisers with hooks off, beyond the budget's reach, so scripts cannot set them.
TEST(ScriptRuntime, FinalisersAreRefused) {
  Harness h;
  // The refusal comes from setmetatable itself, so the top level fails at once and the endless
  // finaliser is never installed.
  EXPECT_FALSE(h.init(R"(setmetatable({}, {__gc = function() while true do end end})
                         return {apply = function() end})"));
  EXPECT_NE(h.init_error.find("setmetatable: __gc metamethods are not available to scripts"),
            std::string::npos)
      << h.init_error;
  // The ban covers __gc alone: __index still answers t.x with 1, and a metatable protected by
  // __metatable still cannot be replaced, with the message Lua itself gives.
  ASSERT_TRUE(h.init(R"(local t = setmetatable({}, {__index = function() return 1 end})
                        local p = setmetatable({}, {__metatable = "locked"})
                        print(t.x, pcall(setmetatable, p, {}))
                        return {apply = function() end})"));
  EXPECT_EQ(h.log.texts().at(0), "1\tfalse\tcannot change a protected metatable");
}

}  // namespace
}  // namespace kv::lua
