// The emulated server in front of the real emulated device: RB twice reboots it over TCP.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/command_registry.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/asio_reply_timer.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/zeva_server.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using kv::network::testing::eventually;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;

kv::devices::DeviceProfile msr1a_answering_after(std::int64_t response_delay_ms) {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.timing.response_delay = std::chrono::milliseconds(response_delay_ms);
  return profile;
}

struct DeviceServer {
  // reply_timer: held replies wait on the I/O thread's timers, as in both programs; without
  // it they block that thread.
  explicit DeviceServer(IoThread& io, std::int64_t grace_ms, std::int64_t banner_ms,
                        std::int64_t response_delay_ms = 0, bool reply_timer = false)
      : profile(msr1a_answering_after(response_delay_ms)),
        clock(time.get(), nullptr, profile, time->now()),
        device(std::make_shared<kv::devices::ZevaDevice>(
            profile, nullptr, kv::devices::zeva::make_default_command_registry(), time, &flags,
            &clock, nullptr, nullptr)) {
    if (reply_timer) {
      device->set_reply_timer(
          std::make_shared<kv::network::AsioReplyTimer>(io.io().get_executor()));
    }
    ZevaServerSettings settings;
    settings.port = 0;
    server = std::make_unique<ZevaServer>(ZevaServer::Config{
        .io = io.io(),
        .target = device,
        .settings = settings,
        .control = &flags,
        .shutdown_grace_ms = grace_ms,
        .boot_banner_delay_ms = banner_ms,
    });
    io.run([this] { server->start(); });
    port = server->tcp_server().local_port();
  }

  kv::devices::DeviceProfile profile;
  std::shared_ptr<kv::core::SteadyTimeSource> time = std::make_shared<kv::core::SteadyTimeSource>();
  kv::devices::ScanClock clock;
  kv::devices::DeviceControlFlags flags;
  std::shared_ptr<kv::devices::ZevaDevice> device;
  std::unique_ptr<ZevaServer> server;
  std::uint16_t port = 0;
};

std::string ask(LoopbackClient& c, const std::string& frame) {
  EXPECT_TRUE(c.send(frame));
  return c.read_until("\n\n", 3s);
}

TEST(ZevaServerWithDevice, ConfirmedRbRebootsThroughTheBannerBackToTheDevice) {
  IoThread io;
  DeviceServer s(io, 200, 200);
  LoopbackClient client;
  ASSERT_TRUE(client.connect(s.port));
  EXPECT_EQ(ask(client, "RB\n"), "RB\n01Q\n\n");
  EXPECT_EQ(ask(client, "RB\n"), "RB\n00P\n\n");
  EXPECT_TRUE(client.wait_closed(1s));
  ASSERT_TRUE(eventually([&] { return s.server->status().phase == ServerPhase::Offline; }, 1s));
  LoopbackClient refused;
  EXPECT_FALSE(refused.connect(s.port));

  ASSERT_TRUE(eventually([&] { return s.server->status().phase == ServerPhase::Booting; }, 2s));
  LoopbackClient booting;
  ASSERT_TRUE(booting.connect(s.port));
  EXPECT_EQ(ask(booting, "VV\n"), std::string("\x56\x56\x0A\x30\x4C\x0A\x0A", 7));
  EXPECT_TRUE(booting.wait_closed(2s));

  ASSERT_TRUE(eventually([&] { return s.server->status().phase == ServerPhase::Running; }, 1s));
  LoopbackClient after;
  ASSERT_TRUE(after.connect(s.port));
  EXPECT_EQ(ask(after, "VV\n").rfind("VV\n00P\n", 0), 0u);
}

// The confirming RB is answered before the reboot drops its client, however long the device
// holds its replies back and however long the port then stays closed; the client finds the
// device serving again afterwards.
TEST(ZevaServerWithDevice, EveryConfirmedRbIsAnsweredBeforeTheRebootDropsTheClient) {
  struct Case {
    std::int64_t response_delay_ms;
    std::int64_t grace_ms;
    bool reply_timer;
  };
  const Case cases[] = {
      {0, 0, true}, {0, 500, true}, {30, 0, true}, {30, 500, true}, {30, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("response delay " + std::to_string(c.response_delay_ms) + " ms, grace " +
                 std::to_string(c.grace_ms) + " ms" + (c.reply_timer ? "" : ", blocking delay"));
    IoThread io;
    DeviceServer s(io, c.grace_ms, 0, c.response_delay_ms, c.reply_timer);
    LoopbackClient client;
    ASSERT_TRUE(client.connect(s.port));
    for (int pair = 1; pair <= 10; ++pair) {
      SCOPED_TRACE("pair " + std::to_string(pair));
      EXPECT_EQ(ask(client, "RB\n"), "RB\n01Q\n\n");
      EXPECT_EQ(ask(client, "RB\n"), "RB\n00P\n\n");
      ASSERT_TRUE(client.wait_closed(5s));
      // Refused while the port is closed for the grace.
      ASSERT_TRUE(eventually([&] { return client.connect(s.port); }, 10s));
      EXPECT_EQ(ask(client, "VV\n").rfind("VV\n00P\n", 0), 0u);
    }
  }
}

// A rebooted scanner comes up with its laser off, whatever its grace and boot delays; nothing
// turns it on but a client.
TEST(ZevaServerWithDevice, ARebootTurnsTheLaserOff) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {200, 0}, {0, 200}, {200, 200}};
  for (const auto& [grace_ms, banner_ms] : cases) {
    SCOPED_TRACE("grace " + std::to_string(grace_ms) + " ms, banner " + std::to_string(banner_ms) +
                 " ms");
    IoThread io;
    DeviceServer s(io, grace_ms, banner_ms);
    LoopbackClient client;
    ASSERT_TRUE(client.connect(s.port));
    EXPECT_EQ(ask(client, "BM\n"), "BM\n00P\n\n");
    EXPECT_TRUE(s.flags.laser_on);
    EXPECT_EQ(ask(client, "RB\n"), "RB\n01Q\n\n");
    EXPECT_EQ(ask(client, "RB\n"), "RB\n00P\n\n");
    ASSERT_TRUE(client.wait_closed(5s));
    EXPECT_FALSE(s.flags.laser_on);
    // Served again once the device answers rather than the boot banner.
    ASSERT_TRUE(eventually(
        [&] {
          LoopbackClient after;
          return after.connect(s.port) && ask(after, "VV\n").rfind("VV\n00P\n", 0) == 0;
        },
        10s));
    EXPECT_FALSE(s.flags.laser_on);
  }
}

TEST(ZevaServerWithDevice, TeardownReleasesTheDeviceThatHoldsItsSessions) {
  IoThread io;
  std::weak_ptr<kv::devices::ZevaDevice> watch;
  {
    DeviceServer s(io, 0, 0);
    watch = s.device;
    LoopbackClient client;
    ASSERT_TRUE(client.connect(s.port));
    EXPECT_EQ(ask(client, "VV\n").rfind("VV\n00P\n", 0), 0u);
    s.server.reset();
    EXPECT_TRUE(client.wait_closed(1s));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kv::runtime
