/*
 * Checks how window messages pass through a list of handlers before they reach the window's
 * default procedure. Handlers are registered for a set of message numbers and run in the order of
 * registration until one gives an answer other than pass. That answer either becomes the result or
 * sends the message on to the default procedure. Removal by id, handlers that throw and the
 * registered taskbar message are covered too, with no real window involved.
 */
#include "platform/win_message_router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"

namespace kv::editor::shell {
namespace {

// 0x0400 is WM_USER, where private messages begin, so neither number clashes with a system
// message.
constexpr unsigned kMsgA = 0x0400;
constexpr unsigned kMsgB = 0x0401;

TEST(WinMessageRouter, WalkStopsAtTheFirstAnswerAndMapsItToTheProcedureResult) {
  struct Case {
    const char* name;
    std::vector<WmHandlerResult> results;  // one handler each, in order
    std::int64_t returned;
    int handlers_run;
    bool default_called;
  };
  const auto P = WmHandlerResult::pass;
  const auto S = WmHandlerResult::stop;
  const auto ONE = WmHandlerResult::handled_one;
  const auto ZERO = WmHandlerResult::handled_zero;
  // A handled answer gives 1 or 0 and skips the default procedure. Stop also ends the walk but
  // still calls it: in the third case two handlers run, the third does not, and 42 comes back.
  const Case cases[] = {
      {"pass then handled_zero", {P, ZERO}, 0, 2, false},
      {"handled_one first", {ONE, ZERO}, 1, 1, false},
      {"stop goes to the window", {P, S, ONE}, 42, 2, true},
      {"all pass", {P, P}, 42, 2, true},
      {"no handler", {}, 42, 0, true},
  };
  for (const Case& c : cases) {
    WinMessageRouter router;
    int run = 0;
    for (const auto result : c.results) {
      // The result is captured by value because the loop variable is gone by the time route() runs
      // the handler; run outlives the router's use and is shared by reference.
      router.add_handler({kMsgA}, [&run, result](unsigned, std::uint64_t, std::int64_t) {
        ++run;
        return result;
      });
    }
    bool default_called = false;
    const auto value = router.route(kMsgA, 0, 0, [&](unsigned, std::uint64_t, std::int64_t) {
      default_called = true;
      // 42 differs from the 0 and 1 of the handled answers, so the value alone shows where it came
      // from.
      return std::int64_t{42};
    });
    EXPECT_EQ(value, c.returned) << c.name;
    EXPECT_EQ(run, c.handlers_run) << c.name;
    EXPECT_EQ(default_called, c.default_called) << c.name;
  }
}

TEST(WinMessageRouter, HandlersSeeTheMessageAndItsParameters) {
  WinMessageRouter router;
  std::vector<std::string> seen;
  router.add_handler({kMsgA, kMsgB}, [&](unsigned m, std::uint64_t w, std::int64_t l) {
    seen.push_back(std::to_string(m) + ":" + std::to_string(w) + ":" + std::to_string(l));
    return WmHandlerResult::pass;
  });
  // All 64 bits set and a negative number would reveal any narrowing or loss of sign on the way.
  // 1025 in the expected text is kMsgB.
  router.route(kMsgB, 0xFFFFFFFFFFFFFFFFull, -5);
  EXPECT_EQ(seen, (std::vector<std::string>{"1025:18446744073709551615:-5"}));
}

TEST(WinMessageRouter, RemovingAnIdRemovesItFromEveryListAndKeepsTheOthersInOrder) {
  WinMessageRouter router;
  std::vector<std::string> calls;
  const auto handler = [&calls](const char* name) {
    return [&calls, name](unsigned m, std::uint64_t, std::int64_t) {
      calls.push_back(std::string(name) + (m == kMsgA ? "@A" : "@B"));
      return WmHandlerResult::pass;
    };
  };
  const int first = router.add_handler({kMsgA}, handler("first"));
  const int both = router.add_handler({kMsgA, kMsgB}, handler("both"));
  // The messages are listed in reverse here: the place in each list depends on when the handler
  // was added, so "last" still runs after "first" for kMsgA.
  const int last = router.add_handler({kMsgB, kMsgA}, handler("last"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(both, 2);
  EXPECT_EQ(last, 3);

  router.remove_handler(both);
  // The removed handler sat between the others in one list and first in the other; two remain for
  // kMsgA and one for kMsgB.
  EXPECT_EQ(router.handler_count(kMsgA), 2u);
  EXPECT_EQ(router.handler_count(kMsgB), 1u);
  router.route(kMsgA, 0, 0);
  router.route(kMsgB, 0, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"first@A", "last@A", "last@B"}));
  router.remove_handler(99);  // unknown ids change nothing
  EXPECT_EQ(router.handler_count(kMsgA), 2u);
}

TEST(WinMessageRouter, AThrowingHandlerIsLoggedAndCountsAsPass) {
  WinMessageRouter router;
  router.add_handler({kMsgA}, [](unsigned, std::uint64_t, std::int64_t) -> WmHandlerResult {
    throw std::runtime_error("boom");
  });
  // An int has no what() text, so this handler needs a catch of its own and gets the fixed
  // message.
  router.add_handler({kMsgA},
                     [](unsigned, std::uint64_t, std::int64_t) -> WmHandlerResult { throw 7; });
  bool reached = false;
  kv::test::LogWatch log;
  router.add_handler({kMsgA}, [&](unsigned, std::uint64_t, std::int64_t) {
    reached = true;
    return WmHandlerResult::handled_one;
  });
  // The 1 comes from the third handler, so neither exception left route() or ended the walk.
  EXPECT_EQ(router.route(kMsgA, 0, 0), 1);
  EXPECT_TRUE(reached);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"router handler threw: boom",
                                                      "router handler threw non-std exception"}));
}

TEST(WinMessageRouter, TaskbarButtonMessageIsStableAndInTheRegisteredRange) {
  const unsigned first = taskbar_button_created_message();
  EXPECT_EQ(taskbar_button_created_message(), first);
  // Windows gives registered message names numbers from 0xC000 to 0xFFFF.
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(first, 0xFFFFu);
  // The id is four letters packed into one number, first letter highest: 0x4B565752.
  EXPECT_EQ(kRouterSubclassId,
            (unsigned{'K'} << 24) | (unsigned{'V'} << 16) | (unsigned{'W'} << 8) | unsigned{'R'});
}

}  // namespace
}  // namespace kv::editor::shell
