// Streams of the emulated device over real sockets: many clients streaming ME each get every
// scan in order, while a client that never reads is dropped at the write-queue cap.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/command_registry.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/loopback.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;

kv::devices::ScanResult numbered_scan(int n) {
  kv::devices::ScanResult scan;
  for (int i = 0; i < 1081; ++i) {
    scan.distances.push_back(static_cast<std::uint16_t>(1000 + n));
    scan.intensities.push_back(static_cast<std::uint16_t>(i));
  }
  return scan;
}

// Splits a byte stream into replies at each blank line.
std::vector<std::string> replies_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = bytes.find("\n\n", from)) != std::string::npos; from = at + 2) {
    out.push_back(bytes.substr(from, at + 2 - from));
  }
  return out;
}

TEST(StreamingLoad, EveryReaderGetsEveryScanInOrderWhileAStuckClientIsDropped) {
  IoThread io;
  const auto profile = kv::devices::profile::builtin_msr1a();
  auto time = std::make_shared<kv::core::SteadyTimeSource>();
  kv::devices::DeviceState flags;
  kv::devices::ScanClock scan_clock(time.get(), nullptr, profile, time->now());
  kv::devices::StreamHub hub(profile);
  auto device = std::make_shared<kv::devices::ZevaDevice>(
      profile, nullptr, kv::devices::zeva::make_default_command_registry(), time, &flags,
      &scan_clock, nullptr, &hub);
  kv::runtime::ZevaServerSettings settings;
  settings.port = 0;
  kv::core::LogBuffer::instance()->clear();
  TcpServer server(io.io(), settings, device);
  io.run([&] { server.start(); });

  const std::string request = "ME0000108001000\n";
  std::vector<LoopbackClient> readers(8);
  for (auto& r : readers) {
    ASSERT_TRUE(r.connect(server.local_port()));
    ASSERT_TRUE(r.send(request));
  }
  LoopbackClient stuck;
  ASSERT_TRUE(stuck.connect(server.local_port(), 4096));
  ASSERT_TRUE(stuck.send(request));
  for (auto& r : readers) ASSERT_EQ(replies_of(r.read_until("\n\n")).size(), 1u);
  ASSERT_TRUE(eventually([&] { return hub.subscription_count() == readers.size() + 1; }));

  // Scans go out until the stuck client has been dropped; the readers drain as they go.
  std::vector<std::string> received(readers.size());
  int scans = 0;
  const auto stuck_dropped = [&] { return server.session_count() == readers.size(); };
  for (; scans < 3000 && !stuck_dropped(); ++scans) {
    hub.on_boundary(numbered_scan(scans));
    for (std::size_t i = 0; i < readers.size(); ++i) {
      received[i] += readers[i].read_until("\n\n", 2s);
    }
  }
  ASSERT_TRUE(stuck_dropped()) << "after " << scans << " scans";
  EXPECT_TRUE(stuck.wait_closed());

  for (std::size_t i = 0; i < readers.size(); ++i) {
    const auto got = replies_of(received[i]);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(scans)) << "reader " << i;
    EXPECT_EQ(received[i], received[0]) << "reader " << i;
  }
  // In order: scan n carries distance 1000 + n in every step, so consecutive replies differ
  // and each is the status-99 stream reply.
  const auto first = replies_of(received[0]);
  for (int n = 0; n < scans; ++n) {
    ASSERT_EQ(first[n].rfind(request.substr(0, request.size() - 1) + "\n99", 0), 0u) << n;
    if (n > 0) {
      EXPECT_NE(first[n], first[n - 1]) << n;
    }
  }
  const auto logs = log_messages();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) {
                            return l.find("write queue would exceed 1048576 bytes") !=
                                   std::string::npos;
                          }),
            1);

  for (auto& r : readers) r.abort();
  EXPECT_TRUE(eventually([&] { return server.session_count() == 0; }));
  io.run([&] { server.stop(); });
}

}  // namespace
}  // namespace kv::network::testing
