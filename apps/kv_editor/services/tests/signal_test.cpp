#include "services/signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::editor {
namespace {

TEST(Signal, ConnectAndDisconnectDuringEmission) {
  Signal<int> signal;
  std::vector<std::string> calls;
  Connection late;
  Connection second;
  Connection first = signal.connect([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.disconnect();
    late = signal.connect([&](int w) { calls.push_back("late " + std::to_string(w)); });
  });
  second = signal.connect([&](int) { calls.push_back("second"); });
  signal.emit(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1"}));
  EXPECT_EQ(signal.slot_count(), 2U);  // the disconnected one was erased

  calls.clear();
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
    ca = std::move(cb);  // ends the first subscription, keeps the second
    signal.emit();
    kept = std::move(ca);
  }
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  kept.disconnect();  // inert after the signal is gone
  EXPECT_FALSE(kept.connected());
}

}  // namespace
}  // namespace kv::editor
