// The simulation's path into the emulated scanner: the continuous runner casts scans of a scene,
// publishes them on the output hub, and the device answers GD from the newest one.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/commands/scan_commands.h"
#include "kv/devices/device_state.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/devices/zeva_device.h"
#include "kv/simulation/continuous_scan_runner.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/raycast_scan_provider.h"
#include "raycast_test_support.h"

namespace kv::simulation {
namespace {

using namespace std::chrono_literals;
using testing::OwnedSceneProvider;
using testing::wall;

class StillClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return 7'000'000'000; }
};

// Splits a reply into echo, status and data lines, each without its checksum character.
kv::devices::ZevaReply split_reply(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  kv::devices::ZevaReply reply;
  if (lines.size() < 2) return reply;
  reply.echo = lines[0];
  reply.status = lines[1].substr(0, lines[1].size() - 1);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].empty()) reply.data.push_back(lines[i].substr(0, lines[i].size() - 1));
  }
  return reply;
}

TEST(RunnerToDevice, GdReturnsTheSimulatedScan) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  OwnedSceneProvider scenes;
  scenes.set({wall(-4, -3, 4, -3), wall(4, -3, 4, 3), wall(4, 3, -4, 3), wall(-4, 3, -4, -3)});

  auto steady = std::make_shared<kv::core::SteadyTimeSource>();
  MotorModel motor;
  motor.start_at(static_cast<float>(profile.timing.scan_rpm));
  kv::devices::ScanClock runner_clock(steady.get(), &motor, profile, steady->now());
  auto params = make_raycast_params(profile);
  params.seed = 5U;
  auto provider = std::make_shared<RaycastScanProvider>(scenes, steady, params);
  provider->set_motor_model(&motor);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  MotorClock mc{steady.get(), &motor, &runner_clock, 0, false};
  auto runner =
      std::make_shared<ContinuousScanRunner>(io, steady, provider, mc, profile.step_angles_rad());
  ScanHub output;
  runner->set_publisher(&output, 1);
  runner->start();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (SnapshotHandle(&output).latest().version < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  runner->stop();
  guard.reset();
  io.stop();
  io_thread.join();

  const auto newest = SnapshotHandle(&output).latest();
  ASSERT_GE(newest.version, 3U);
  const auto& scan = newest.frame->result;
  ASSERT_EQ(scan.distances.size(), 1081U);
  EXPECT_EQ(scan.step_times_us.size(), 1081U);
  // Straight ahead the room's wall is 4 m away, to the side 3 m.
  EXPECT_NEAR(scan.distances[540], 4000, 60);
  EXPECT_NEAR(scan.distances[540 + 360], 3000, 60);

  kv::devices::DeviceState state;
  auto still = std::make_shared<StillClock>();
  kv::devices::ScanClock device_clock(still.get(), &motor, profile, still->now());
  auto device = std::make_shared<kv::devices::ZevaDevice>(profile, nullptr, nullptr, still, &state,
                                                          &device_clock, nullptr, nullptr);
  device->set_scans(SnapshotHandle(&output));
  const auto bm = device->on_frame(1, "BM\n");
  EXPECT_EQ(std::string(bm.begin(), bm.end()), "BM\n00P\n\n");

  const auto raw = device->on_frame(1, "GD0000108001\n");
  const auto reply = split_reply(std::string(raw.begin(), raw.end()));
  EXPECT_EQ(reply.echo, "GD0000108001");
  EXPECT_EQ(reply.status, "00");
  const auto decoded = kv::devices::zeva::decode_distance_reply(reply);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->ranges.size(), scan.distances.size());
  for (std::size_t i = 0; i < scan.distances.size(); ++i) {
    ASSERT_FALSE(decoded->ranges[i].error.has_value()) << "step " << i;
    EXPECT_EQ(decoded->ranges[i].distance_mm, scan.distances[i]) << "step " << i;
  }
}

// A scan of one distance; the hold does not look at scans.
class OneStepProvider final : public IScanProvider {
 public:
  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out, const StepWindow&,
                                     std::span<const float>) override {
    out = kv::devices::ScanResult{};
    out.distances = {1000};
    return out;
  }
  std::optional<RainGroundTruth> take_ground_truth() override { return std::nullopt; }
};

// The device holds a reply back only when the rotor has just passed the end of the scan window,
// and then until its next boundary. Asked at moments spread over many turns of the rotor that
// the runner keeps turning, it holds about a quarter of the replies (msr1a at 600 rpm: 25 of
// each 100 ms lie outside the window), each until a boundary within one turn; a rotor read as it
// stood at its last step would hold every one, a whole turn from its ask.
TEST(RunnerToDevice, RepliesAreHeldByWhereTheRunnersRotorIsNow) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  auto steady = std::make_shared<kv::core::SteadyTimeSource>();
  MotorModel motor;
  motor.start_at(600.0F);
  kv::devices::ScanClock clock(steady.get(), &motor, profile, steady->now());
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  MotorClock mc{steady.get(), &motor, &clock, 0, false};
  auto runner = std::make_shared<ContinuousScanRunner>(
      io, steady, std::make_shared<OneStepProvider>(), mc, std::vector<float>{0.0F});
  runner->start();

  constexpr int kAsks = 80;
  constexpr std::int64_t kTurnNs = 100'000'000;
  int held = 0;
  for (int i = 0; i < kAsks; ++i) {
    // Paced unevenly, so that the asks fall at every phase of the turn.
    std::this_thread::sleep_for(std::chrono::milliseconds((i * 7919) % 31));
    const std::int64_t before = steady->now();
    const auto hold = kv::devices::zeva::scan_boundary_hold(clock, *steady);
    const std::int64_t after = steady->now();
    if (!hold) continue;
    ++held;
    EXPECT_GT(*hold, before) << i;
    EXPECT_LE(*hold - after, kTurnNs) << i;
  }
  runner->stop();
  guard.reset();
  io.stop();
  io_thread.join();
  EXPECT_LE(held, kAsks * 6 / 10);
}

}  // namespace
}  // namespace kv::simulation
