#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kv/lua/lua_transformer.h"
#include "lua_test_support.h"

namespace kv::lua {
namespace {

using testing::Harness;
using testing::make_frame;
using testing::module_with;

using Clock = std::chrono::steady_clock;

// A call whose work grows with an argument, a length or a __len result, repeated until the
// budget (or the memory cap) ends it. `setup` runs first. The sizes are those a sanitised
// build sets up within the compilation's budget; a release build takes five times as much.
struct Hostile {
  const char* setup;
  const char* call;
};

const Hostile kHostile[] = {
    {"", R"lua(string.rep("", 2e9))lua"},
    {"", R"lua(string.rep("", 2e9, ""))lua"},
    {"", R"lua(string.rep("ab", 1e6, ","))lua"},
    {"", R"lua(table.move({}, 1, 2e9, 2))lua"},
    {"", R"lua(table.move({}, 1, math.maxinteger - 1, 2))lua"},
    {"local f = string.rep('i4', 3e6)", R"lua(string.packsize(f))lua"},
    {"local f = string.rep('i4', 1e6)", R"lua(string.packsize(f))lua"},
    {"local t = {}", R"lua(table.unpack(t, 1, 9e5))lua"},
    {"local t = {} for i = 1, 2e5 do t[i] = i end", R"lua(table.insert(t, 1, 0))lua"},
    {"local a, b = string.rep('x', 4e6), string.rep('x', 4e6)", R"lua(local _ = a == b)lua"},
    {"local a, b = string.rep('x', 4e6), string.rep('x', 4e6)", R"lua(local _ = a < b)lua"},
    {"local a = string.rep('x', 5e6)", R"lua(local _ = a .. a)lua"},
    {"local h = setmetatable({}, {__len = function() return math.maxinteger // 2 end})",
     R"lua(table.insert(h, 1, 0))lua"},
    {"local h = setmetatable({}, {__len = function() return math.maxinteger // 2 end})",
     R"lua(table.remove(h, 1))lua"},
    {"local h = setmetatable({}, {__len = function() return 2^40 end, __index = type})",
     R"lua(table.concat(h))lua"},
    {"local h = setmetatable({}, {__len = function() return 2^31 - 2 end, __index = rawlen})",
     R"lua(table.sort(h, rawequal))lua"},
    {"local s = string.rep('1', 4e6)", R"lua(local _ = tonumber(s))lua"},
    {"local s = string.rep('1', 4e6)", R"lua(local _ = s + 0)lua"},
    {"local s = string.rep('x', 4e6)", R"lua(string.format('%q', s))lua"},
    {"local s = string.rep('x', 4e6)", R"lua(string.upper(s))lua"},
    {"", R"lua(string.pack('c60000000', ''))lua"},
    {"local s = string.rep('a', 4e6)", R"lua(s:find('b', 1, true))lua"},
    {"local s = string.rep('a', 1e6)", R"lua(s:gsub('a', '%0%0'))lua"},
    {"local t = {} t[9e5] = 1",
     R"lua(local function f(...) return select('#', ...) end f(table.unpack(t, 1, 9e5)))lua"},
};

bool is_bound_error(const std::string& error) {
  return error.find("kv: budget exceeded") != std::string::npos ||
         error.find("not enough memory") != std::string::npos;
}

// Wide enough for a sanitised build on a busy machine; what matters is that the call ends.
constexpr auto kEnds = std::chrono::seconds(20);

std::string looped(const Hostile& c) {
  return std::string(c.setup) + "\nwhile true do " + c.call + " end\n";
}

TEST(BoundedLibrary, HostileCallsEndAtTheBudgetInApply) {
  for (const auto& c : kHostile) {
    SCOPED_TRACE(c.call);
    LuaTransformer stage;
    stage.set_time_budget_ms(30);
    stage.set_script(module_with(looped(c)));
    auto frame = make_frame(16);
    const auto before = frame;
    for (int i = 0; i < 2; ++i) {
      const auto start = Clock::now();
      stage.apply(frame);
      EXPECT_LT(Clock::now() - start, kEnds);
      const auto status = stage.status();
      EXPECT_EQ(status.error_count, i + 1) << status.last_error;
      EXPECT_TRUE(is_bound_error(status.last_error)) << status.last_error;
      EXPECT_EQ(frame.result.distances, before.result.distances);
      EXPECT_EQ(frame.result.intensities, before.result.intensities);
    }
  }
}

TEST(BoundedLibrary, HostileCallsEndAtTheBudgetAtTopLevelAndInInit) {
  for (const auto& c : kHostile) {
    SCOPED_TRACE(c.call);
    const std::string sources[] = {
        looped(c) + "return {apply = function() end}",
        "return {apply = function() end, init = function(self)\n" + looped(c) + "end}",
    };
    for (const auto& source : sources) {
      Harness h;
      auto options = testing::generous();
      options.init_budget_ms = 60;
      const auto start = Clock::now();
      EXPECT_FALSE(h.init(source, options));
      EXPECT_LT(Clock::now() - start, kEnds);
      EXPECT_TRUE(is_bound_error(h.init_error)) << h.init_error;
    }
  }
}

// The owner's stop ends a running script at once and every later apply; the frames leave as
// they came, and since the stop is not the script's failure, neither the status nor the outcome
// listener hears of it (a program would otherwise warn of a fault at every stop that met a
// frame in flight).
TEST(BoundedLibrary, InterruptEndsARunningScriptAndEveryLaterOneWithoutAFailure) {
  LuaTransformer stage;
  stage.set_time_budget_ms(2147483647);
  std::atomic<bool> started{false};
  stage.set_log_sink([&started](const LogEntry&) { started = true; });
  std::atomic<int> outcomes{0};
  stage.set_outcome_listener(
      [&outcomes](bool, const std::string&, const std::string&) { ++outcomes; });
  stage.set_script(
      module_with("frame.distances[1] = 0 print('go')\n"
                  "while true do table.move({}, 1, math.maxinteger - 1, 2) end"));
  ASSERT_TRUE(stage.compile_if_needed());
  auto frame = make_frame(8);
  const auto before = frame;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    stage.apply(frame);
    done = true;
  });
  auto start = Clock::now();
  while (!started && Clock::now() - start < kEnds) std::this_thread::yield();
  EXPECT_TRUE(started.load());
  stage.interrupt();
  start = Clock::now();
  while (!done && Clock::now() - start < kEnds) std::this_thread::yield();
  EXPECT_TRUE(done.load());
  worker.join();
  EXPECT_EQ(frame.result.distances, before.result.distances);
  started = false;
  stage.apply(frame);
  EXPECT_FALSE(started.load()) << "the script ran again after the stop";
  EXPECT_EQ(frame.result.distances, before.result.distances);
  EXPECT_EQ(stage.error_count(), 0);
  EXPECT_EQ(stage.last_error(), "");
  EXPECT_EQ(outcomes.load(), 0);
}

// A stop that comes before the script was ever compiled: nothing compiles or runs, and nothing
// is reported.
TEST(BoundedLibrary, InterruptBeforeTheFirstFrameReportsNothing) {
  LuaTransformer stage;
  std::atomic<int> logged{0};
  stage.set_log_sink([&logged](const LogEntry&) { ++logged; });
  std::atomic<int> outcomes{0};
  stage.set_outcome_listener(
      [&outcomes](bool, const std::string&, const std::string&) { ++outcomes; });
  stage.set_script(module_with("frame.distances[1] = 0", "print('init')"));
  stage.interrupt();
  auto frame = make_frame(8);
  const auto before = frame;
  stage.apply(frame);
  EXPECT_EQ(frame.result.distances, before.result.distances);
  EXPECT_EQ(logged.load(), 0);
  EXPECT_EQ(stage.error_count(), 0);
  EXPECT_EQ(outcomes.load(), 0);
}

}  // namespace
}  // namespace kv::lua
