/*
 * Feeds script outcomes to a LuaStageHealthLog and compares the log lines they produce with the
 * exact expected ones. The first test keeps one object through a sequence of steps and moves a
 * shared ManualClock by hand, so the repeat interval is tested without sleeping. The second gives
 * every error text a new object. Both take log_count() just before on_outcome, so that lines_since
 * returns what that one call logged.
 */
#include "kv/headless/lua_stage_health.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "headless_test_support.h"

namespace kv::headless {
namespace {

using kv::headless::testing::lines_since;
using kv::headless::testing::log_count;
using kv::headless::testing::ManualClock;

constexpr std::int64_t kMs = 1'000'000;

TEST(LuaStageHealthLog, TellsTheFirstFailureThenCountsThenTheRecovery) {
  auto clock = std::make_shared<ManualClock>();
  LuaStageHealthLog health(3, clock);
  const std::string chunk = "[string \"return {\"]";
  const std::string error = chunk + ":4: attempt to call a nil value (global 'f')\n" +
                            "stack traceback:\n\t[C]: in function 'f'\n\t" + chunk +
                            ":4: in function <" + chunk + ":2>";
  struct Step {
    std::int64_t at_ms;
    bool ok;
    std::vector<std::string> lines;
  };
  const std::string at_line_4 = "attempt to call a nil value (global 'f') (line 4)";
  // The failure at 0 ms is told in full, with its traceback line. Those at 500, 999 and 1000 are
  // the "3 more" reported once a full second has passed; 999 is still silent. The recovery counts
  // all five failures, including the unreported one at 1500, and the success at 1700 has nothing
  // to end.
  const Step steps[] = {
      {0, true, {}},
      {0,
       false,
       {"[warning] [kv] lua[chain 3]: " + at_line_4,
        "[warning] [kv] lua[chain 3]: at " + chunk + ":4: in function <" + chunk + ":2>"}},
      {500, false, {}},
      {999, false, {}},
      {1000,
       false,
       {"[warning] [kv] lua[chain 3]: still failing, 3 more failed frame(s): " + at_line_4}},
      {1500, false, {}},
      {1600,
       true,
       {"[info] [kv] lua[chain 3]: the script runs clean again after 5 failed frame(s)"}},
      {1700, true, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    clock->now_ns = 5'000'000'000 + step.at_ms * kMs;
    const auto before = log_count();
    health.on_outcome(step.ok, step.ok ? "" : error, step.ok ? "" : error);
    EXPECT_EQ(lines_since(before), step.lines);
  }
}

TEST(LuaStageHealthLog, ErrorsWithoutAPositionAndHostileErrorTexts) {
  struct Case {
    const char* name;
    std::string error;
    std::string detail;
    std::string line;
  };
  // The huge message is cut to 16381 bytes plus a three-byte ellipsis, 16384 in all, and the line
  // number is still added after the cut.
  const Case cases[] = {
      {"compile error without a position", "script must return a module table", "",
       "[warning] [kv] lua[chain 0]: script must return a module table"},
      {"memory error", "not enough memory", "not enough memory",
       "[warning] [kv] lua[chain 0]: not enough memory"},
      {"a message that would forge a line or drive the terminal",
       "[string \"x\"]:2: a\x1b[2J\n[error] forged", "[string \"x\"]:2: a\x1b[2J\n[error] forged",
       "[warning] [kv] lua[chain 0]: a\\x1b[2J (line 2)"},
      {"a line without a position", "oops\r[error] forged", "",
       "[warning] [kv] lua[chain 0]: oops\\r[error] forged"},
      {"a huge message", "[string \"x\"]:9: " + std::string(1'000'000, 'e'), "",
       "[warning] [kv] lua[chain 0]: " + std::string(16381, 'e') + "\xE2\x80\xA6 (line 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case makes its error a first failure, which is logged at once.
    LuaStageHealthLog health(0);
    const auto before = log_count();
    health.on_outcome(false, c.error, c.detail);
    EXPECT_EQ(lines_since(before), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace kv::headless
