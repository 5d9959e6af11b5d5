/*
 * Pins down how a signal treats its slot list while callbacks change it. An emission works on the
 * subscribers present at its start, skips those disconnected meanwhile and erases dead slots when
 * it finishes, so `slot_count` can include ended subscriptions between emissions. The tests record
 * calls as text and compare them with the slot counts. They also cover connection handles that are
 * moved or outlive their signal, and a callback that throws before the clean-up is reached.
 */
#include "services/signal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::editor {
namespace {

TEST(Signal, ConnectAndDisconnectDuringEmission) {
  Signal<int> signal;
  std::vector<std::string> calls;
  Connection late;
  // Both handles are declared before the first callback because it captures them by reference.
  // `second` is still unconnected at that point and is filled before the emission.
  Connection second;
  Connection first = signal.connect([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.disconnect();
    late = signal.connect([&](int w) { calls.push_back("late " + std::to_string(w)); });
  });
  second = signal.connect([&](int) { calls.push_back("second"); });
  signal.emit(1);
  // `second` was in the list when the emission began but is skipped once disconnected, and `late`
  // joined too late to be called.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1"}));
  EXPECT_EQ(signal.slot_count(), 2U);  // the disconnected one was erased

  calls.clear();
  // Without this the first callback would run again and connect another "late" subscriber.
  first.disconnect();
  signal.emit(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"late 2"}));
}

TEST(Signal, ConnectionOutlivingItsSignalAndMoveAssignment) {
  Connection kept;
  int a = 0;
  int b = 0;
  {
    Signal<> signal;
    Connection ca = signal.connect([&] { ++a; });
    Connection cb = signal.connect([&] { ++b; });
    // `ca` held the subscription that counts `a`. Being assigned over ends it before the emission,
    // so `a` stays 0 while `b` reaches 1.
    ca = std::move(cb);  // ends the first subscription, keeps the second
    signal.emit();
    // Carries the live subscription out of the block, so the handle outlives the signal it came
    // from.
    kept = std::move(ca);
  }
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  kept.disconnect();  // inert after the signal is gone
  EXPECT_FALSE(kept.connected());
}

// One story per row: subscribers made by `setup`, then two emissions (1, then 2); the calls of
// each emission and the slot count before and after each are checked.
struct SignalStory {
  // The callbacks capture the story by reference, so it must stay at one address while they are
  // connected; the test builds one in place for each row. Declared first, the signal is also
  // destroyed after the handles.
  Signal<int> signal;
  std::vector<std::string> calls;
  std::array<Connection, 3> c;
  void log(const char* who, int v) { calls.push_back(who + std::to_string(v)); }
};

struct SignalCase {
  const char* name;
  std::function<void(SignalStory&)> setup;
  std::size_t count_before;
  std::vector<std::string> first;
  std::size_t count_after_first;
  std::vector<std::string> second;
  std::size_t count_after_second;
};

TEST(Signal, EdgeCasesOfEmissionKeepTheSlotListRight) {
  using V = std::vector<std::string>;
  const std::vector<SignalCase> cases = {
      {"connected during an emission: called from the next one",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) {
           s.log("A", v);
           // The check on 1 keeps the second emission from connecting another B, so the count
           // stays at 2.
           if (v == 1) s.c[1] = s.signal.connect([&s](int w) { s.log("B", w); });
         });
       },
       1, V{"A1"}, 2, V{"A2", "B2"}, 2},
      {"disconnected by an earlier callback: not called later in that emission",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) {
           s.log("A", v);
           s.c[1].disconnect();
         });
         s.c[1] = s.signal.connect([&s](int v) { s.log("B", v); });
       },
       2, V{"A1"}, 1, V{"A2"}, 1},
      {"a callback ends its own subscription: the call completes, the slot goes at the end",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) {
           // Disconnecting before the log call shows that the callback and its captures stay
           // usable until it returns.
           s.c[0].disconnect();
           s.log("A", v);
         });
         s.c[1] = s.signal.connect([&s](int v) { s.log("B", v); });
       },
       2, V{"A1", "B1"}, 1, V{"B2"}, 1},
      {"nested emission runs whole on its own snapshot, then the outer one goes on",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) {
           s.log("A", v);
           // The nested call passes 10, so A does not nest again. The order is A1, then A10, B10,
           // C10 from the inner emission, where B disconnects itself; the outer one then skips B
           // and ends with C1.
           if (v == 1) s.signal.emit(10);
         });
         s.c[1] = s.signal.connect([&s](int v) {
           s.log("B", v);
           if (v == 10) s.c[1].disconnect();
         });
         s.c[2] = s.signal.connect([&s](int v) { s.log("C", v); });
       },
       3, V{"A1", "A10", "B10", "C10", "C1"}, 2, V{"A2", "C2"}, 2},
      {"disconnected between emissions: kept until the next one erases it",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) { s.log("A", v); });
         s.c[1] = s.signal.connect([&s](int v) { s.log("B", v); });
         s.c[1].disconnect();
       },
       2, V{"A1"}, 1, V{"A2"}, 1},
      {"a live handle moved onto another: the target's subscription ends",
       [](SignalStory& s) {
         s.c[0] = s.signal.connect([&s](int v) { s.log("A", v); });
         s.c[1] = s.signal.connect([&s](int v) { s.log("B", v); });
         s.c[0] = std::move(s.c[1]);
       },
       2, V{"B1"}, 1, V{"B2"}, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    SignalStory story;
    row.setup(story);
    // Subscriptions ended by `setup` may still be counted here: the row that disconnects B between
    // emissions expects 2 before the first emission and 1 after it.
    EXPECT_EQ(story.signal.slot_count(), row.count_before);
    story.signal.emit(1);
    EXPECT_EQ(story.calls, row.first);
    EXPECT_EQ(story.signal.slot_count(), row.count_after_first);
    story.calls.clear();
    story.signal.emit(2);
    EXPECT_EQ(story.calls, row.second);
    EXPECT_EQ(story.signal.slot_count(), row.count_after_second);
  }
}

TEST(Signal, ThrowingCallbackLeavesTheListUncompacted) {
  Signal<> signal;
  int later = 0;
  Connection a = signal.connect([] { throw std::runtime_error("boom"); });
  Connection b = signal.connect([&] { ++later; });
  Connection gone = signal.connect([] {});
  gone.disconnect();
  EXPECT_THROW(signal.emit(), std::runtime_error);
  EXPECT_EQ(later, 0);
  // The exception leaves emit before the erasing step, so the disconnected third slot is still
  // counted. The second subscriber was not reached either.
  EXPECT_EQ(signal.slot_count(), 3U);
}

}  // namespace
}  // namespace kv::editor
