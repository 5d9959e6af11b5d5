// Routing a session's traffic to the handler it opened with, and the boot banner.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/boot_banner_handler.h"
#include "kv/runtime/indirect_request_handler.h"

namespace kv::runtime {
namespace {

using kv::network::testing::RecordingHandler;

std::string str(const std::vector<char>& v) { return {v.begin(), v.end()}; }

TEST(BootBannerHandler, EchoesTheFrameThenTheBannerStatus) {
  struct Case {
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {"VV\n", std::string("\x56\x56\x0A\x30\x4C\x0A\x0A", 7)},
      {"VV\r\n", "VV\r\n0L\n\n"},
      {"VV", "VV\n0L\n\n"},
      {"\n", "\n0L\n\n"},
      {"", "\n0L\n\n"},
      {"MD0000108001101\n", "MD0000108001101\n0L\n\n"},
  };
  BootBannerHandler banner;
  for (const auto& c : cases) EXPECT_EQ(str(banner.on_frame(7, c.frame)), c.reply) << c.frame;
}

// Each target tags its replies, so the test sees who answered.
std::shared_ptr<RecordingHandler> tagged(const std::string& tag) {
  return std::make_shared<RecordingHandler>([tag](std::uint64_t, std::string_view frame) {
    auto reply = tag + ":" + std::string(frame);
    return std::vector<char>(reply.begin(), reply.end());
  });
}

// A router over a device, with a proxy target at hand.
class Routing : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingHandler> device = tagged("dev");
  std::shared_ptr<RecordingHandler> proxy = tagged("proxy");
  IndirectRequestHandler router{device};
};

TEST_F(Routing, SessionsStayWithTheTargetTheyOpenedWith) {
  router.on_session_opened(1, nullptr);
  router.set_target(proxy);
  router.on_session_opened(2, nullptr);
  EXPECT_EQ(str(router.on_frame(1, "VV\n")), "dev:VV\n");
  EXPECT_EQ(str(router.on_frame(2, "VV\n")), "proxy:VV\n");

  // The close goes to the handler the session was bound to, not the current target.
  router.on_session_closed(1);
  EXPECT_EQ(device->closed(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(proxy->closed().empty());

  router.set_target(nullptr);
  router.on_session_opened(3, nullptr);
  EXPECT_EQ(str(router.on_frame(3, "II\n")), "dev:II\n");
  EXPECT_EQ(str(router.on_frame(2, "PP\n")), "proxy:PP\n");
  router.on_session_closed(2);
  EXPECT_EQ(proxy->closed(), std::vector<std::uint64_t>{2});

  EXPECT_EQ(device->opened(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(proxy->opened(), std::vector<std::uint64_t>{2});
}

TEST_F(Routing, UnknownSessionsGoToTheCurrentTargetAndTheirCloseToNobody) {
  router.set_target(proxy);
  EXPECT_EQ(str(router.on_frame(99, "VV\n")), "proxy:VV\n");
  router.on_session_closed(99);
  EXPECT_TRUE(device->closed().empty());
  EXPECT_TRUE(proxy->closed().empty());

  // A closed session is unbound: a second close reaches nobody.
  router.on_session_opened(5, nullptr);
  router.on_session_closed(5);
  router.on_session_closed(5);
  EXPECT_EQ(proxy->closed(), std::vector<std::uint64_t>{5});
}

TEST_F(Routing, ReopeningAnIdentifierRebindsIt) {
  router.on_session_opened(4, nullptr);
  router.set_target(proxy);
  router.on_session_opened(4, nullptr);
  EXPECT_EQ(str(router.on_frame(4, "VV\n")), "proxy:VV\n");
}

TEST(IndirectRequestHandler, TargetsAreCalledWithoutTheLockHeld) {
  auto device = tagged("dev");
  auto router = std::make_shared<IndirectRequestHandler>(device);
  // A target that swaps the routing from inside its own call, as a handler that hands a
  // session over might; with the lock held this would never return.
  auto swapper = std::make_shared<RecordingHandler>([&](std::uint64_t, std::string_view) {
    router->set_target(nullptr);
    return std::vector<char>{'o', 'k'};
  });
  router->set_target(swapper);
  router->on_session_opened(1, nullptr);
  EXPECT_EQ(str(router->on_frame(1, "X\n")), "ok");
  router->on_session_opened(2, nullptr);
  EXPECT_EQ(str(router->on_frame(2, "X\n")), "dev:X\n");
}

TEST(IndirectRequestHandler, ReplacedTargetLivesUntilItsCallReturns) {
  auto device = tagged("dev");
  auto router = std::make_shared<IndirectRequestHandler>(device);
  std::weak_ptr<RecordingHandler> watch;
  bool alive_after_swap = false;
  {
    auto transient = std::make_shared<RecordingHandler>([&](std::uint64_t, std::string_view) {
      router->set_target(nullptr);
      router->on_session_closed(1);  // drops the session's binding, the last other owner
      alive_after_swap = !watch.expired();
      return std::vector<char>{};
    });
    watch = transient;
    router->set_target(transient);
    router->on_session_opened(1, nullptr);
  }
  router->on_frame(1, "X\n");
  EXPECT_TRUE(alive_after_swap);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kv::runtime
