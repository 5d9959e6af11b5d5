// The gateway workspace against the real emulator: kv_headless plays the scanner over TCP and
// a pipeline with the gateway module mirrors it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "headless_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/gateway_module.h"
#include "kv/runtime/pipeline.h"
#include "loopback_client.h"
#include "program_runner.h"

namespace {

using kv::devices::GatewayPhase;
using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::network::testing::eventually;
using namespace std::chrono_literals;

std::string answer(kv::network::testing::LoopbackClient& client, std::string_view request) {
  client.send(request);
  return client.read_until("\n\n");
}

TEST(GatewayAgainstHeadless, TheEmulatorIsMirroredAndStreamsAtItsOwnRate) {
  const std::uint16_t port = free_loopback_port();
  ProgramRun run({"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run.wait_for_output("TcpServer listening on ")) << run.out() << run.err();

  kv::network::testing::IoThread io;
  kv::runtime::modules::GatewayModule gateway;
  kv::runtime::Pipeline::Config config(io.io());
  // A profile other than the served one, so that the mirror shows.
  config.profile = kv::devices::profile::builtin_msr1a();
  config.profile.identity.serial = "LOCAL-0";
  config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
  kv::runtime::Pipeline pipeline(std::move(config));
  ASSERT_TRUE(pipeline.attach_module(gateway).ok());

  kv::devices::GatewayConfig settings;  // every prelude and the probe
  settings.host = "127.0.0.1";
  settings.port = port;
  gateway.set_config(settings);
  ASSERT_TRUE(eventually([&] { return gateway.phase() == GatewayPhase::Complete; }, 20s))
      << gateway.status_message();
  EXPECT_EQ(gateway.status_message(), "");
  EXPECT_EQ(gateway.identity().serial, "KVX1A000001");
  EXPECT_GT(gateway.link_stats().handshake_ms, 0);

  // The emulated device answers VV and PP byte for byte as the real one does.
  kv::network::testing::LoopbackClient direct;
  ASSERT_TRUE(direct.connect(port));
  const auto device = pipeline.device();
  ASSERT_NE(device, nullptr);
  for (const char* request : {"VV\n", "PP\n"}) {
    const auto mirrored = device->on_frame(7, request);
    EXPECT_EQ(std::string(mirrored.begin(), mirrored.end()), answer(direct, request)) << request;
  }
  EXPECT_EQ(pipeline.profile().identity.serial, "KVX1A000001");

  // The link statistics and the motor model follow the rate the emulator really delivers
  // (a sanitizer build on a busy machine streams below the nominal SCAN rpm, never above).
  const auto geometry = device->geometry_override();
  ASSERT_TRUE(geometry.has_value());
  const double nominal = geometry->motor_speed / 60.0;
  ASSERT_TRUE(eventually([&] { return gateway.provider()->scans_received() >= 5; }, 10s));
  const auto count_before = gateway.provider()->scans_received();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  const auto count_after = gateway.provider()->scans_received();
  const auto stats = gateway.link_stats();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double measured = static_cast<double>(count_after - count_before) / seconds;
  EXPECT_GT(measured, 0.0);
  EXPECT_LE(measured, nominal * 1.25 + 1);
  // The last second's count and the motor model are compared with what the emulator can
  // deliver, not with this test's two-second average: on a loaded machine the two windows see
  // different stalls.
  EXPECT_GT(stats.frames_last_second, 0);
  EXPECT_LE(stats.frames_last_second, nominal * 1.25 + 1);
  EXPECT_LT(stats.ms_since_last_frame, 1000);
  EXPECT_GT(pipeline.motor().rpm(), 0.0);
  EXPECT_LE(pipeline.motor().rpm(), 60.0 * (nominal * 1.25 + 1));

  pipeline.detach_module();
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
