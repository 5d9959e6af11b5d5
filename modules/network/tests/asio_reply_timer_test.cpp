#include "kv/network/asio_reply_timer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"

namespace kv::network {
namespace {

class CollectingSink final : public ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    std::lock_guard lock(mutex);
    got.emplace_back(bytes.begin(), bytes.end());
  }
  void close() override {}
  std::mutex mutex;
  std::vector<std::string> got;
};

class StillRotor final : public kv::devices::IRotor {
 public:
  kv::devices::RotorSample sample() const override { return {}; }
};

// A delayed reply leaves through the context's timer; the frame handler returns at once.
TEST(AsioReplyTimer, DelayedReplyIsSentFromTheIoContextWithoutBlockingTheHandler) {
  asio::io_context io;
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.timing.response_delay = std::chrono::seconds(3);
  auto clock = std::make_shared<kv::core::SteadyTimeSource>();
  kv::devices::DeviceState state;
  StillRotor rotor;
  kv::devices::ScanClock scan_clock(clock.get(), &rotor, profile, 0);
  auto device = std::make_shared<kv::devices::ZevaDevice>(profile, nullptr, nullptr, clock, &state,
                                                          &scan_clock, nullptr, nullptr);
  device->set_reply_timer(std::make_shared<AsioReplyTimer>(io.get_executor()));
  auto slow = std::make_shared<CollectingSink>();
  auto other = std::make_shared<CollectingSink>();
  device->on_session_opened(1, slow);
  device->on_session_opened(2, other);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(device->on_frame(1, "BM\n").empty());
  EXPECT_TRUE(device->on_frame(2, "RS\n").empty());
  // Nothing was sent from inside the handler; the delay is long enough that a busy machine
  // cannot make a handler that returned at once look blocked (300 ms was not, under a CPU hog).
  EXPECT_TRUE(slow->got.empty());
  EXPECT_TRUE(other->got.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  io.run();  // returns once both timers have fired
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(slow->got, (std::vector<std::string>{"BM\n00P\n\n"}));
  EXPECT_EQ(other->got, (std::vector<std::string>{"RS\n00P\n\n"}));
}

TEST(AsioReplyTimer, TasksOfAStoppedContextAreDropped) {
  int ran = 0;
  {
    asio::io_context io;
    AsioReplyTimer timer(io.get_executor());
    timer.run_at(std::chrono::steady_clock::now() + std::chrono::hours(1), [&] { ++ran; });
  }  // destroying the context abandons the wait
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace kv::network
