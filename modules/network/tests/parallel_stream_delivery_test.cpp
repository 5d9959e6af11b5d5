// Clock-driven streams over real sockets, with each boundary's frames written from several
// threads at once: every client still gets its frames whole, in order and once each, and a
// reply to a request sent in the middle of the stream lands between two frames.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/command_registry.h"
#include "kv/devices/notification_queue.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/loopback.h"
#include "kv/simulation/scan_hub.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;

kv::devices::ScanResult numbered_scan(int n) {
  kv::devices::ScanResult scan;
  for (int i = 0; i < 1081; ++i) scan.distances.push_back(static_cast<std::uint16_t>(1000 + n));
  return scan;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(ParallelStreamDelivery, EveryClientGetsItsCountedFramesInOrderWithItsReplyBetweenThem) {
  IoThread io;
  const auto profile = kv::devices::profile::builtin_msr1a();
  auto time = std::make_shared<kv::core::SteadyTimeSource>();
  kv::devices::DeviceState flags;
  kv::devices::ScanClock scan_clock(time.get(), nullptr, profile, time->now());
  kv::simulation::ScanHub scans;
  kv::devices::StreamHub hub(profile, time);
  auto queue = std::make_unique<kv::devices::NotificationQueue>(time, 4);
  // The fan-out worker posts to the queue and the queue's threads call the hub: the worker
  // stops first, then the queue, and only then does the hub go.
  struct Teardown {
    kv::devices::StreamHub& hub;
    std::unique_ptr<kv::devices::NotificationQueue>& queue;
    ~Teardown() {
      hub.set_source(nullptr);
      queue.reset();
    }
  } teardown{hub, queue};
  hub.set_notification_queue(queue.get());
  hub.set_source(&scans);
  auto device = std::make_shared<kv::devices::ZevaDevice>(
      profile, nullptr, kv::devices::zeva::make_default_command_registry(), time, &flags,
      &scan_clock, nullptr, &hub);
  kv::runtime::ZevaServerSettings settings;
  settings.port = 0;
  TcpServer server(io.io(), settings, device);
  io.run([&] { server.start(); });

  constexpr int kFrames = 5;
  const std::string request = "MD0000108001005\n";
  std::vector<LoopbackClient> clients(24);
  for (auto& c : clients) {
    ASSERT_TRUE(c.connect(server.local_port()));
    ASSERT_TRUE(c.send(request));
    ASSERT_EQ(c.read_until("\n\n"), "MD0000108001005\n00P\n\n");
  }
  ASSERT_TRUE(eventually([&] { return hub.subscription_count() == clients.size(); }));

  // Each scan reaches every client before the next is published, so every frame carries the
  // scan of its own boundary.
  std::vector<std::vector<std::string>> frames(clients.size());
  std::vector<std::vector<std::string>> replies(clients.size());
  for (int n = 0; n < kFrames; ++n) {
    kv::devices::ScanFrame frame;
    frame.result = numbered_scan(n);
    scans.publish(std::move(frame));
    if (n == 2) {
      for (auto& c : clients) ASSERT_TRUE(c.send("VV\n"));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      while (frames[i].size() < static_cast<std::size_t>(n + 1)) {
        const auto got = clients[i].read_until("\n\n", 5s);
        ASSERT_TRUE(got.size() >= 2 && got.substr(got.size() - 2) == "\n\n")
            << "client " << i << " frame " << n << ": " << got;
        (starts_with(got, "MD") ? frames[i] : replies[i]).push_back(got);
      }
    }
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (replies[i].empty()) replies[i].push_back(clients[i].read_until("\n\n", 5s));
  }

  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i].size(), static_cast<std::size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) {
      const std::string head = "MD00001080010" + std::to_string(kFrames - 1 - k).insert(0, 1, '0') +
                               (k + 1 == kFrames ? "\n00" : "\n99");
      EXPECT_TRUE(starts_with(frames[i][k], head)) << k << ": " << frames[i][k].substr(0, 24);
      // The same bytes as every other client's, and another scan than the frame before.
      EXPECT_EQ(frames[i][k], frames[0][k]) << k;
      if (k > 0) {
        EXPECT_NE(frames[i][k].substr(24), frames[i][k - 1].substr(24)) << k;
      }
    }
    ASSERT_EQ(replies[i].size(), 1u);
    EXPECT_TRUE(starts_with(replies[i][0], "VV\n00P\n")) << replies[i][0];
  }
  EXPECT_TRUE(eventually([&] { return hub.subscription_count() == 0; }));

  for (auto& c : clients) c.abort();
  EXPECT_TRUE(eventually([&] { return server.session_count() == 0; }));
  io.run([&] { server.stop(); });
}

}  // namespace
}  // namespace kv::network::testing
