// The runtime alone, as the windowless editor boots it: the default scene, the three stages and
// their threads, the emulated server's listener and its fallback port, the network thread, the
// scan clock and the UI task queue.

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kv/scene/components.h"
#include "loopback_client.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace sc = kv::scene;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits, generously, until the scan worker has taken a frame from the pipeline.
bool scans_arrive(const EditorRuntime& runtime) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (runtime.scan_frames_seen() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return runtime.scan_frames_seen() > 0;
}

class EditorRuntimeBoot : public testing::TempAppDataTest {
 protected:
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }
};

TEST_F(EditorRuntimeBoot, DefaultSceneIsAddedOnlyToAnEmptyScene) {
  EditorRuntime runtime(config());
  runtime.boot(1);
  auto& registry = runtime.registry();
  ASSERT_EQ(registry.entities().size(), 5U);
  const char* names[] = {"North Wall", "South Wall", "East Wall", "West Wall"};
  const sc::Transform2D places[] = {
      {0, 5, 0, 1, 1}, {0, -5, 0, 1, 1}, {5, 0, 0, 1, 1}, {-5, 0, 0, 1, 1}};
  const auto& pool = registry.pool<sc::EntityName>();
  for (int i = 0; i < 4; ++i) {
    const auto e = pool.entities()[static_cast<std::size_t>(i)];
    EXPECT_EQ(registry.get<sc::EntityName>(e).name, names[i]);
    EXPECT_EQ(registry.get<sc::Transform2D>(e), places[i]);
    EXPECT_TRUE(registry.has<sc::Obstacle>(e));
    EXPECT_TRUE(registry.has<sc::Selectable>(e));
    EXPECT_EQ(registry.get<sc::SurfaceMaterial>(e), sc::SurfaceMaterial{});
    EXPECT_EQ(registry.get<sc::Renderable>(e), (sc::Renderable{0xFFF3EAE3U, 0}));
    EXPECT_EQ(registry.get<sc::ShapeGeometry>(e).kind, sc::ShapeKind::line);
  }
  const auto sensor = pool.entities()[4];
  EXPECT_EQ(registry.get<sc::EntityName>(sensor).name, "LiDAR Sensor");
  EXPECT_EQ(registry.get<sc::LidarSensor>(sensor).device_profile, "MSR-1A");
  EXPECT_EQ(registry.get<sc::Renderable>(sensor), (sc::Renderable{0xFF78C850U, 10}));
  ASSERT_NE(runtime.pipeline(), nullptr);
  EXPECT_EQ(runtime.pipeline()->active_module()->kind(), kv::runtime::ModeId::Simulation);

  // A scene with an obstacle but no sensor gets the sensor only.
  EditorRuntime second(config());
  const auto wall = add_wall_entity(second.registry(), "Mine", {1, 1}, {0, 0}, {1, 0});
  second.boot(1);
  EXPECT_EQ(second.registry().entities().size(), 2U);
  EXPECT_TRUE(second.registry().alive(wall));
  EXPECT_EQ(second.registry().pool<sc::LidarSensor>().entities().size(), 1U);
}

TEST_F(EditorRuntimeBoot, SensorSnapshotFromTheProfile) {
  kv::devices::DeviceProfile profile;
  profile.geometry.first_step = 44;
  profile.geometry.last_step = 725;
  profile.geometry.front_step = 384;
  profile.geometry.angular_resolution_deg = 0.25F;
  profile.range.max_mm = 30000;
  const auto s = make_sensor_snapshot(profile);
  EXPECT_EQ(s.step_count, 682);
  EXPECT_NEAR(s.angle_min_rad, -85.0 * M_PI / 180.0, 1e-5);
  EXPECT_NEAR(s.angle_max_rad, 85.25 * M_PI / 180.0, 1e-5);
  EXPECT_EQ(s.max_range_mm, 30000U);
  profile.geometry.last_step = 43;
  EXPECT_EQ(make_sensor_snapshot(profile).step_count, 0);
}

TEST_F(EditorRuntimeBoot, PulsePointsInsideHiddenRainRegionsAreDropped) {
  EditorRuntime runtime(config());
  auto& r = runtime.registry();
  const auto rain = r.create();
  r.emplace_or_replace(rain, sc::Transform2D{2.0F, 0.0F, static_cast<float>(M_PI / 2), 1.0F, 1.0F});
  r.emplace_or_replace(rain, sc::ShapeGeometry::rectangle(4.0F, 1.0F));
  r.emplace_or_replace(rain, sc::AtmosphericRegion{sc::AtmosphericKind::rain});
  // Rotated a quarter turn: 1 m wide along x, 4 m along y.
  EXPECT_TRUE(runtime.accepts_pulse_point(2.0F, 1.5F));  // visible region: still drawn
  r.emplace_or_replace(rain, sc::Hidden{});
  EXPECT_FALSE(runtime.accepts_pulse_point(2.0F, 1.5F));
  EXPECT_TRUE(runtime.accepts_pulse_point(3.0F, 0.0F));
  r.get<sc::AtmosphericRegion>(rain).kind = sc::AtmosphericKind::fog;
  EXPECT_TRUE(runtime.accepts_pulse_point(2.0F, 1.5F));
}

TEST_F(EditorRuntimeBoot, DestroyedAfterAnyNumberOfStagesJoinsEveryThread) {
  // The ray tracer's task pool adds workers whenever the machine is busy, and keeps them for the
  // process: held at one thread, it adds none, and the count sees only the runtime's own threads.
  tbb::global_control one_pool_thread(tbb::global_control::max_allowed_parallelism, 1);
  {
    // Libraries that keep a worker pool for the process start it here, not in the loop.
    EditorRuntime warm(config());
    warm.boot(3);
  }
  const auto baseline = thread_count();
  for (int stages = 0; stages <= 3; ++stages) {
    {
      EditorRuntime runtime(config());
      runtime.boot(stages);
      EXPECT_EQ(runtime.pipeline() != nullptr, stages >= 1) << stages;
      EXPECT_EQ(runtime.instance_identity() != nullptr, stages >= 2) << stages;
      EXPECT_EQ(runtime.network_running(), stages >= 3) << stages;
      EXPECT_EQ(runtime.io_state() != nullptr, stages >= 3) << stages;
      if (stages >= 2) {
        EXPECT_TRUE(fs::exists(app_dir() / "instances" / (std::to_string(::getpid()) + ".json")));
      }
      if (stages == 3) {
        ASSERT_TRUE(runtime.server()->tcp_server().is_listening());
        kv::headless::testing::TcpClient client(runtime.server()->tcp_server().bound_port());
        EXPECT_TRUE(client.connected());
        client.send("VV\n");
        EXPECT_EQ(client.read_reply().substr(0, 3), "VV\n");
        // Scans flow through the scan worker once the network thread runs the pipeline.
        EXPECT_TRUE(scans_arrive(runtime));
      }
    }
    EXPECT_EQ(thread_count(), baseline) << stages;
    EXPECT_FALSE(fs::exists(app_dir() / "instances" / (std::to_string(::getpid()) + ".json")));
  }
}

TEST_F(EditorRuntimeBoot, TheUrlLaunchersReaperIsJoinedWhenTheRuntimeGoes) {
  const auto baseline = thread_count();
  {
    EditorRuntime runtime(config());
    const auto before = thread_count();
    ASSERT_TRUE(runtime.url_launcher().spawn_detached({"true"}));
    EXPECT_EQ(thread_count(), before + 1) << "the reaper runs once a handler was started";
  }
  EXPECT_EQ(thread_count(), baseline);
}

TEST_F(EditorRuntimeBoot, FailedListenStillRunsTheNetworkThreadAndTearsDown) {
  auto c = config();
  c.server.host = "256.0.0.1";  // cannot be bound: the start throws
  EditorRuntime runtime(std::move(c));
  runtime.boot(3);
  ASSERT_NE(runtime.server(), nullptr);
  EXPECT_FALSE(runtime.server()->tcp_server().is_listening());
  EXPECT_EQ(runtime.io_state(), nullptr);
  EXPECT_TRUE(runtime.network_running());
  // The pipeline still produces scans: its timers run on the network thread.
  EXPECT_TRUE(scans_arrive(runtime));
}

TEST_F(EditorRuntimeBoot, NetworkThreadOutlivesAThrowingHandler) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  asio::post(runtime.io_context(), [] { throw std::runtime_error("handler failed"); });
  std::promise<void> reached;
  asio::post(runtime.io_context(), [&reached] { reached.set_value(); });
  EXPECT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(runtime.network_running());
}

TEST_F(EditorRuntimeBoot, TakenPortFallsBackWithAWarningToast) {
  kv::headless::testing::TcpListener busy;
  auto c = config();
  c.server.port = busy.port();
  EditorRuntime runtime(std::move(c));
  runtime.boot(3);
  ASSERT_TRUE(runtime.server()->tcp_server().is_listening());
  const auto bound = runtime.server()->tcp_server().bound_port();
  EXPECT_NE(bound, busy.port());
  const auto toast = runtime.toasts().current();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "ZEVA server bound to port " + std::to_string(bound) + " (port " +
                             std::to_string(busy.port()) + " was already in use)");
  EXPECT_EQ(toast->level, ToastLevel::warning);
  EXPECT_EQ(toast->expires_at - toast->shown_at, std::chrono::milliseconds(5000));
  // Port 0 asks for any free port and never produces the message.
  EditorRuntime any(config());
  any.boot(3);
  EXPECT_FALSE(any.toasts().current());
}

TEST_F(EditorRuntimeBoot, ScansAdvanceThePlayheadOnlyOnTheSimulationClock) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  auto& playback = runtime.playback();
  playback.set_loop(true);
  playback.set_playing(true);
  EXPECT_EQ(playback.current_frame(), 1.0F);
  ASSERT_TRUE(scans_arrive(runtime));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(playback.current_frame(), 1.0F);  // wall clock: scans leave it alone

  playback.set_mode(kv::animation::ClockSource::sim);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (playback.current_frame() == 1.0F && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(playback.current_frame(), 1.0F);
}

TEST_F(EditorRuntimeBoot, ATaskPostedWhileDrainingRunsInTheNextIteration) {
  EditorRuntime runtime(config());
  std::vector<int> order;
  runtime.tasks().post([&] {
    order.push_back(1);
    runtime.tasks().post([&] { order.push_back(3); });
  });
  runtime.tasks().post([&] { order.push_back(2); });
  runtime.run_posted_tasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  runtime.run_posted_tasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kv::editor
