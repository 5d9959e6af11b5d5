// The gateway workspace against the real emulator: kv_headless plays the scanner over TCP and
// a pipeline with the gateway module mirrors it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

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

// kv_headless serving `device` on a free port, and a pipeline whose gateway module streams
// from it with every prelude and the probe.
class MirroredHeadless {
 public:
  explicit MirroredHeadless(const std::string& device)
      : port_(free_loopback_port()),
        run_({"--device-name", device, "--host", "127.0.0.1", "--port", std::to_string(port_)}),
        pipeline_(make_config(io_)) {}

  // False (with the reason in `why`) when the emulator did not listen or the stream never came.
  bool connect(std::string& why) {
    if (!run_.wait_for_output("TcpServer listening on ")) {
      why = run_.out() + run_.err();
      return false;
    }
    if (!pipeline_.attach_module(gateway_).ok()) {
      why = "attach failed";
      return false;
    }
    kv::devices::GatewayConfig settings;
    settings.host = "127.0.0.1";
    settings.port = port_;
    gateway_.set_config(settings);
    if (!eventually([&] { return gateway_.phase() == GatewayPhase::Complete; }, 20s)) {
      why = gateway_.status_message();
      return false;
    }
    return true;
  }

  std::uint64_t scans() const { return gateway_.provider()->scans_received(); }

  void finish() {
    pipeline_.detach_module();
    run_.send_signal(SIGTERM);
    EXPECT_EQ(run_.wait_exit(), 0);
  }

  std::uint16_t port() const { return port_; }
  ProgramRun& run() { return run_; }
  kv::runtime::modules::GatewayModule& gateway() { return gateway_; }
  kv::runtime::Pipeline& pipeline() { return pipeline_; }

 private:
  static kv::runtime::Pipeline::Config make_config(kv::network::testing::IoThread& io) {
    kv::runtime::Pipeline::Config config(io.io());
    // A profile other than the served one, so that the mirror shows.
    config.profile = kv::devices::profile::builtin_msr1a();
    config.profile.identity.serial = "LOCAL-0";
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    return config;
  }

  std::uint16_t port_;
  ProgramRun run_;
  kv::network::testing::IoThread io_;
  kv::runtime::modules::GatewayModule gateway_;
  kv::runtime::Pipeline pipeline_;
};

TEST(GatewayAgainstHeadless, TheEmulatorIsMirroredAndStreamsAtItsOwnRate) {
  MirroredHeadless headless("msr1a");
  std::string why;
  ASSERT_TRUE(headless.connect(why)) << why;
  auto& gateway = headless.gateway();
  auto& pipeline = headless.pipeline();
  const std::uint16_t port = headless.port();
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
  ASSERT_TRUE(eventually([&] { return headless.scans() >= 5; }, 10s));
  // From below, the gateway is compared with a direct client of the same emulator over the same
  // frames: the emulator skips the revolutions it was too late for, so a loaded sanitizer build
  // streams well below the nominal rate, but it does so for both. The window is a number of the
  // direct client's frames (about two nominal seconds' worth), not a fixed time.
  EXPECT_EQ(answer(direct, "MD0044072501000\n"), "MD0044072501000\n00P\n\n");
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(direct.read_until("\n\n").empty());
  const auto window = static_cast<int>(std::ceil(nominal * 2));
  const auto count_before = headless.scans();
  const auto t0 = std::chrono::steady_clock::now();
  // The motor model's speed is the last interval's (60 / dt): a frame late after a stall and the
  // next one on time read as a burst, so it is sampled at every frame and its median compared.
  std::vector<double> motor_rpm;
  for (int i = 0; i < window; ++i) {
    ASSERT_NE(direct.read_until("\n\n", 30s).find("\n99b\n"), std::string::npos) << i;
    motor_rpm.push_back(pipeline.motor().rpm());
  }
  const auto count_after = headless.scans();
  const auto stats = gateway.link_stats();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto received = static_cast<double>(count_after - count_before);
  const double measured = received / seconds;
  EXPECT_LE(measured, nominal * 1.25 + 1);
  EXPECT_GE(received, window * 0.75 - 2) << "the direct client got " << window << " frames";
  EXPECT_LE(received, window * 1.25 + 2) << "the direct client got " << window << " frames";
  // The last second's count and the motor model are compared with what the emulator can
  // deliver, not with this test's two-second average: on a loaded machine the two windows see
  // different stalls.
  EXPECT_GT(stats.frames_last_second, 0);
  EXPECT_LE(stats.frames_last_second, nominal * 1.25 + 1);
  EXPECT_LT(stats.ms_since_last_frame, 1000);
  EXPECT_GT(pipeline.motor().rpm(), 0.0);
  std::nth_element(motor_rpm.begin(), motor_rpm.begin() + motor_rpm.size() / 2, motor_rpm.end());
  EXPECT_LE(motor_rpm[motor_rpm.size() / 2], 60.0 * (nominal * 1.25 + 1));

  headless.finish();
}

// "Reboot…" sends RB twice; the scanner answers both between scans, drops every client, stays
// offline for its shutdown grace and then answers only with a boot banner for a while. The
// gateway treats all of that as a lost link and streams again once the scanner is up.
TEST(GatewayAgainstHeadless, StreamsAgainAfterTheScannerReboots) {
  MirroredHeadless headless("msr3a");
  std::string why;
  ASSERT_TRUE(headless.connect(why)) << why;
  auto& gateway = headless.gateway();
  ASSERT_TRUE(eventually([&] { return headless.scans() >= 3; }, 20s));

  gateway.reboot();
  ASSERT_TRUE(eventually([&] { return gateway.phase() != GatewayPhase::Complete; }, 20s))
      << "the reboot never dropped the stream";
  ASSERT_TRUE(headless.run().wait_for_output("ZEVA server reboot: Booting -> Running", 60s))
      << headless.run().out() << headless.run().err();
  const auto before = headless.scans();
  EXPECT_TRUE(eventually(
      [&] { return gateway.phase() == GatewayPhase::Complete && headless.scans() >= before + 3; },
      60s))
      << "phase " << static_cast<int>(gateway.phase()) << ": " << gateway.status_message();
  headless.finish();
}

}  // namespace
