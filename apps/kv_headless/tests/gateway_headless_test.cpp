// The gateway workspace against the real emulator: kv_headless plays the scanner over TCP and
// a pipeline with the gateway module mirrors it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "headless_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/zeva/zeva_codec.h"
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

// One scan as the gateway's pipeline delivered it: when it arrived on the pipeline's clock, the
// emulator's own stamp, and the motor model's speed once the scan had been taken in.
struct Arrival {
  std::int64_t at_ns = 0;
  std::uint32_t stamp_ms = 0;
  double motor_rpm = 0.0;
};

// kv_headless serving `device` on a free port, and a pipeline whose gateway module streams
// from it with every prelude and the probe.
class MirroredHeadless {
 public:
  explicit MirroredHeadless(const std::string& device)
      : port_(free_loopback_port()),
        run_({"--device-name", device, "--host", "127.0.0.1", "--port", std::to_string(port_)}),
        pipeline_(make_config()) {}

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

  // Every scan the pipeline has delivered so far, in order.
  std::vector<Arrival> arrivals() const {
    const std::lock_guard lock(arrivals_mutex_);
    return arrivals_;
  }

  void finish() {
    pipeline_.detach_module();
    run_.send_signal(SIGTERM);
    EXPECT_EQ(run_.wait_exit(), 0);
  }

  std::uint16_t port() const { return port_; }
  const kv::core::TimeSource& clock() const { return *clock_; }
  ProgramRun& run() { return run_; }
  kv::runtime::modules::GatewayModule& gateway() { return gateway_; }
  kv::runtime::Pipeline& pipeline() { return pipeline_; }

 private:
  kv::runtime::Pipeline::Config make_config() {
    kv::runtime::Pipeline::Config config(io_.io());
    // A profile other than the served one, so that the mirror shows.
    config.profile = kv::devices::profile::builtin_msr1a();
    config.profile.identity.serial = "LOCAL-0";
    config.time_source = clock_;
    // Called on the network thread for each scan, after the motor model has seen it.
    config.scan_listeners.emplace_back([this](const kv::devices::ScanResult& scan) {
      const Arrival arrival{scan.timestamp_ns, scan.sensor_timestamp_ms.value_or(0),
                            pipeline_.motor().rpm()};
      const std::lock_guard lock(arrivals_mutex_);
      arrivals_.push_back(arrival);
    });
    return config;
  }

  std::uint16_t port_;
  ProgramRun run_;
  kv::network::testing::IoThread io_;
  std::shared_ptr<kv::core::SteadyTimeSource> clock_ =
      std::make_shared<kv::core::SteadyTimeSource>();
  mutable std::mutex arrivals_mutex_;
  std::vector<Arrival> arrivals_;
  kv::runtime::modules::GatewayModule gateway_;
  kv::runtime::Pipeline pipeline_;
};

// The emulator's stamp of a streamed frame (its third line), in milliseconds.
std::uint32_t frame_stamp(const std::string& frame) {
  const auto first = frame.find('\n');
  const auto second = frame.find('\n', first + 1);
  if (second == std::string::npos || frame.size() < second + 5) return 0;
  return kv::devices::zeva::decode_chars(std::string_view(frame).substr(second + 1, 4));
}

// Milliseconds from stamp `from` to stamp `to`, across the 24-bit wrap.
std::uint32_t stamp_span(std::uint32_t from, std::uint32_t to) {
  return (to - from) & kv::devices::zeva::kTimestampMask;
}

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

  // The emulator streams at its own rate, and the gateway takes in every frame it streams. A
  // busy machine makes both late in their own ways: the emulator skips the revolutions it was
  // too late for (a loaded sanitizer build streams well below the nominal SCAN rpm, never above),
  // and the gateway's network thread falls behind the direct client's and catches up in a burst.
  // So the rate is read from the emulator's own stamps, the gateway is compared with a direct
  // client over the same frames (picked by stamp), and the link statistics and the motor model
  // are compared with the arrivals the gateway's pipeline saw, on the same clock. The window is
  // a number of the direct client's frames (about two nominal seconds' worth).
  const auto geometry = device->geometry_override();
  ASSERT_TRUE(geometry.has_value());
  const double nominal = geometry->motor_speed / 60.0;
  ASSERT_TRUE(eventually([&] { return headless.scans() >= 5; }, 10s));
  EXPECT_EQ(answer(direct, "MD0044072501000\n"), "MD0044072501000\n00P\n\n");
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(direct.read_until("\n\n").empty());
  const auto window = static_cast<int>(std::ceil(nominal * 2));
  std::vector<std::uint32_t> stamps;
  for (int i = 0; i < window; ++i) {
    const std::string frame = direct.read_until("\n\n", 30s);
    ASSERT_NE(frame.find("\n99b\n"), std::string::npos) << i;
    stamps.push_back(frame_stamp(frame));
  }
  const std::uint32_t span_ms = stamp_span(stamps.front(), stamps.back());
  ASSERT_GT(span_ms, 0U);
  const double measured = (window - 1) * 1000.0 / span_ms;
  EXPECT_LE(measured, nominal * 1.25 + 1) << "over " << span_ms << " ms of the emulator's stamps";

  // The window's frames as the gateway got them, once it has got the last one (or a later one).
  constexpr std::uint32_t kBehind = kv::devices::zeva::kTimestampMask / 2;
  const auto reached_end = [&] {
    const auto all = headless.arrivals();
    return !all.empty() && stamp_span(stamps.front(), all.back().stamp_ms) >= span_ms &&
           stamp_span(stamps.front(), all.back().stamp_ms) < kBehind;
  };
  ASSERT_TRUE(eventually(reached_end, 30s)) << "the gateway never got the window's last frame";
  const auto n0 = headless.clock().now();
  const auto stats = gateway.link_stats();
  const auto n1 = headless.clock().now();
  const auto arrivals = headless.arrivals();
  const auto received = std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) {
    return stamp_span(stamps.front(), a.stamp_ms) <= span_ms;
  });
  EXPECT_GE(received, window * 0.75 - 2) << "the direct client got " << window << " frames";
  EXPECT_LE(received, window * 1.25 + 2) << "the direct client got " << window << " frames";

  // The last second's count is that of the arrivals in the second before the call: at least
  // those in the second before it ended, at most those in the second before it began.
  constexpr std::int64_t kSecondNs = 1'000'000'000;
  const auto arrived_since = [&](std::int64_t from_ns, std::int64_t to_ns) {
    return std::count_if(arrivals.begin(), arrivals.end(),
                         [&](const Arrival& a) { return a.at_ns >= from_ns && a.at_ns <= to_ns; });
  };
  EXPECT_GE(stats.frames_last_second, std::min<double>(arrived_since(n1 - kSecondNs, n0), 128));
  EXPECT_LE(stats.frames_last_second, arrived_since(n0 - kSecondNs, n1));
  // The time since the last frame counts from no earlier than the last arrival before the call.
  const auto before_call = std::find_if(arrivals.rbegin(), arrivals.rend(),
                                        [&](const Arrival& a) { return a.at_ns <= n0; });
  ASSERT_NE(before_call, arrivals.rend());
  EXPECT_GE(stats.ms_since_last_frame, 0);
  EXPECT_LE(stats.ms_since_last_frame, (n1 - before_call->at_ns) / 1'000'000);

  // The motor model reads the speed of the revolution that each scan's arrival closed (a gap
  // shorter than 5 ms or of a second and more is a burst or a stall, and changes nothing).
  EXPECT_GT(pipeline.motor().rpm(), 0.0);
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    const double dt = static_cast<double>(arrivals[i].at_ns - arrivals[i - 1].at_ns) / 1e9;
    if (dt <= 0.005 || dt >= 1.0) continue;
    EXPECT_NEAR(arrivals[i].motor_rpm, 60.0 / dt, 60.0 / dt * 1e-6) << i;
  }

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
