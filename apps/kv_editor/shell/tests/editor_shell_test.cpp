// The shell in this process: construction, the windowless boot stages and the teardown.

#include "shell/editor_shell.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <tbb/global_control.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <cmath>
#include <filesystem>
#include <thread>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/lua/lua_transformer.h"
#include "kv/scene/components.h"
#include "loopback_client.h"
#include "test_support_temp_dir.h"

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
bool scans_arrive(const EditorShell& shell) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shell.scan_frames_seen() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shell.scan_frames_seen() > 0;
}

class EditorShellTest : public ::testing::Test {
 protected:
  EditorShellTest() : appdata_("APPDATA", dir_.path().c_str()) {}
  ~EditorShellTest() override { kv::core::set_app_data_folder({}); }

  EditorConfig config() const {
    EditorConfig c;
    c.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
    c.server.host = "127.0.0.1";
    c.server.port = 0;
    return c;
  }
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }

  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
};

TEST_F(EditorShellTest, ConstructionBuildsOnlyWhatNeedsNoPipeline) {
  {
    EditorShell shell(config());
    EXPECT_EQ(shell.config().prefs_path, app_dir() / "shell_prefs.json");
    EXPECT_TRUE(shell.registry().entities().empty());
    EXPECT_EQ(shell.document().name, "Untitled");
    EXPECT_EQ(shell.pipeline(), nullptr);
    EXPECT_EQ(shell.server(), nullptr);
    EXPECT_FALSE(shell.network_running());
  }
  auto c = config();
  c.prefs_path = dir_.path() / "mine.json";
  EditorShell shell(std::move(c));
  EXPECT_EQ(shell.config().prefs_path, dir_.path() / "mine.json");
}

TEST_F(EditorShellTest, ServicesHoldTheDocumentWorkspaceAndProfile) {
  kv::lua::register_lua_transformer();
  EditorShell shell(config());
  shell.boot(2);
  ASSERT_NE(shell.selection(), nullptr);
  ASSERT_NE(shell.document_service(), nullptr);
  ASSERT_NE(shell.pipeline_service(), nullptr);
  ASSERT_NE(shell.profile_service(), nullptr);
  ASSERT_NE(shell.unsafe_scripts(), nullptr);
  auto& document = *shell.document_service();
  auto& workspace = *shell.pipeline_service();
  EXPECT_EQ(workspace.mode(), kv::runtime::ModeId::Simulation);

  // A project whose Lua stage asks for the unsafe library: the shell installs its chain with
  // the previous document's opt-in withdrawn, and the warning lists the stage.
  document.set_pipeline_spec(nlohmann::json::array(
      {{{"type", "lua"},
        {"params",
         {{"script", "return {apply = function() end}"}, {"allow_unsafe_stdlib", true}}}}}));
  ASSERT_TRUE(document.save_as(dir_.path() / "site").ok);
  workspace.set_unsafe_scripts_allowed(true);
  ASSERT_TRUE(document.open(dir_.path() / "site.lmx").ok);
  EXPECT_FALSE(workspace.unsafe_scripts_allowed());
  EXPECT_EQ(shell.unsafe_scripts()->names(),
            (std::vector<std::string>{"Lua stage at chain position 1"}));
  EXPECT_EQ(shell.registry().entities().size(), 5U);

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_TRUE(shell.registry().entities().empty());
  EXPECT_TRUE(shell.unsafe_scripts()->names().empty());

  // A profile chosen in the editor reaches the pipeline.
  ASSERT_TRUE(shell.profile_service()->select("MSR-3A").ok());
  EXPECT_EQ(shell.pipeline()->profile().identity.model, "MSR-3A");

  // The selection's pose is the entity's transform.
  const auto e = add_wall_entity(shell.registry(), "Wall", {1.0F, 2.0F}, {0, 0}, {1, 0});
  shell.selection()->add(e);
  EXPECT_EQ(shell.selection()->primary_pose(), (SelectionPose{1.0F, 2.0F, 0.0F}));
}

TEST_F(EditorShellTest, DefaultSceneIsAddedOnlyToAnEmptyScene) {
  EditorShell shell(config());
  shell.boot(1);
  auto& registry = shell.registry();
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
  ASSERT_NE(shell.pipeline(), nullptr);
  EXPECT_EQ(shell.pipeline()->active_module()->kind(), kv::runtime::ModeId::Simulation);

  // A scene with an obstacle but no sensor gets the sensor only.
  EditorShell second(config());
  const auto wall = add_wall_entity(second.registry(), "Mine", {1, 1}, {0, 0}, {1, 0});
  second.boot(1);
  EXPECT_EQ(second.registry().entities().size(), 2U);
  EXPECT_TRUE(second.registry().alive(wall));
  EXPECT_EQ(second.registry().pool<sc::LidarSensor>().entities().size(), 1U);
}

TEST_F(EditorShellTest, SensorSnapshotFromTheProfile) {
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

TEST_F(EditorShellTest, PulsePointsInsideHiddenRainRegionsAreDropped) {
  EditorShell shell(config());
  auto& r = shell.registry();
  const auto rain = r.create();
  r.emplace_or_replace(rain, sc::Transform2D{2.0F, 0.0F, static_cast<float>(M_PI / 2), 1.0F, 1.0F});
  r.emplace_or_replace(rain, sc::ShapeGeometry::rectangle(4.0F, 1.0F));
  r.emplace_or_replace(rain, sc::AtmosphericRegion{sc::AtmosphericKind::rain});
  // Rotated a quarter turn: 1 m wide along x, 4 m along y.
  EXPECT_TRUE(shell.accepts_pulse_point_(2.0F, 1.5F));  // visible region: still drawn
  r.emplace_or_replace(rain, sc::Hidden{});
  EXPECT_FALSE(shell.accepts_pulse_point_(2.0F, 1.5F));
  EXPECT_TRUE(shell.accepts_pulse_point_(3.0F, 0.0F));
  r.get<sc::AtmosphericRegion>(rain).kind = sc::AtmosphericKind::fog;
  EXPECT_TRUE(shell.accepts_pulse_point_(2.0F, 1.5F));
}

TEST_F(EditorShellTest, DestroyedAfterAnyNumberOfStagesJoinsEveryThread) {
  // The ray tracer's task pool adds workers whenever the machine is busy, and keeps them for the
  // process: held at one thread, it adds none, and the count sees only the shell's own threads.
  tbb::global_control one_pool_thread(tbb::global_control::max_allowed_parallelism, 1);
  {
    // Libraries that keep a worker pool for the process start it here, not in the loop.
    EditorShell warm(config());
    warm.boot(3);
  }
  const auto baseline = thread_count();
  for (int stages = 0; stages <= 3; ++stages) {
    {
      EditorShell shell(config());
      shell.boot(stages);
      EXPECT_EQ(shell.pipeline() != nullptr, stages >= 1) << stages;
      EXPECT_EQ(shell.instance_identity() != nullptr, stages >= 2) << stages;
      EXPECT_EQ(shell.network_running(), stages >= 3) << stages;
      EXPECT_EQ(shell.io_state() != nullptr, stages >= 3) << stages;
      if (stages >= 2) {
        EXPECT_TRUE(fs::exists(app_dir() / "instances" / (std::to_string(::getpid()) + ".json")));
      }
      if (stages == 3) {
        ASSERT_TRUE(shell.server()->tcp_server().is_listening());
        kv::headless::testing::TcpClient client(shell.server()->tcp_server().bound_port());
        EXPECT_TRUE(client.connected());
        client.send("VV\n");
        EXPECT_EQ(client.read_reply().substr(0, 3), "VV\n");
        // Scans flow through the scan worker once the network thread runs the pipeline.
        EXPECT_TRUE(scans_arrive(shell));
      }
    }
    EXPECT_EQ(thread_count(), baseline) << stages;
    EXPECT_FALSE(fs::exists(app_dir() / "instances" / (std::to_string(::getpid()) + ".json")));
  }
}

TEST_F(EditorShellTest, FailedListenStillRunsTheNetworkThreadAndTearsDown) {
  auto c = config();
  c.server.host = "256.0.0.1";  // cannot be bound: the start throws
  EditorShell shell(std::move(c));
  shell.boot(3);
  ASSERT_NE(shell.server(), nullptr);
  EXPECT_FALSE(shell.server()->tcp_server().is_listening());
  EXPECT_EQ(shell.io_state(), nullptr);
  EXPECT_TRUE(shell.network_running());
  // The pipeline still produces scans: its timers run on the network thread.
  EXPECT_TRUE(scans_arrive(shell));
}

TEST_F(EditorShellTest, NetworkThreadOutlivesAThrowingHandler) {
  EditorShell shell(config());
  shell.boot(3);
  asio::post(shell.io_context(), [] { throw std::runtime_error("handler failed"); });
  std::promise<void> reached;
  asio::post(shell.io_context(), [&reached] { reached.set_value(); });
  EXPECT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(shell.network_running());
}

TEST_F(EditorShellTest, TakenPortFallsBackWithAWarningToast) {
  kv::headless::testing::TcpListener busy;
  auto c = config();
  c.server.port = busy.port();
  EditorShell shell(std::move(c));
  shell.boot(3);
  ASSERT_TRUE(shell.server()->tcp_server().is_listening());
  const auto bound = shell.server()->tcp_server().bound_port();
  EXPECT_NE(bound, busy.port());
  const auto toast = shell.toasts().current();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "ZEVA server bound to port " + std::to_string(bound) + " (port " +
                             std::to_string(busy.port()) + " was already in use)");
  EXPECT_EQ(toast->level, ToastLevel::warning);
  EXPECT_EQ(toast->expires_at - toast->shown_at, std::chrono::milliseconds(5000));
  // Port 0 asks for any free port and never produces the message.
  EditorShell any(config());
  any.boot(3);
  EXPECT_FALSE(any.toasts().current());
}

TEST_F(EditorShellTest, ScansAdvanceThePlayheadOnlyOnTheSimulationClock) {
  EditorShell shell(config());
  shell.boot(3);
  auto& playback = shell.playback();
  playback.set_loop(true);
  playback.set_playing(true);
  EXPECT_EQ(playback.current_frame(), 1.0F);
  ASSERT_TRUE(scans_arrive(shell));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(playback.current_frame(), 1.0F);  // wall clock: scans leave it alone

  playback.set_mode(kv::animation::ClockSource::sim);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (playback.current_frame() == 1.0F && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(playback.current_frame(), 1.0F);
}

TEST_F(EditorShellTest, ATaskPostedWhileDrainingRunsInTheNextIteration) {
  EditorShell shell(config());
  std::vector<int> order;
  shell.tasks().post([&] {
    order.push_back(1);
    shell.tasks().post([&] { order.push_back(3); });
  });
  shell.tasks().post([&] { order.push_back(2); });
  shell.run_posted_tasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  shell.run_posted_tasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Scene, properties and animation view models
TEST_F(EditorShellTest, InspectorEditsKeyAtThePlayheadOnlyUnderAutoKey) {
  EditorShell shell(config());
  shell.boot(2);
  ASSERT_NE(shell.scene_model(), nullptr);
  ASSERT_NE(shell.properties_model(), nullptr);
  ASSERT_NE(shell.animation_model(), nullptr);

  auto& registry = shell.registry();
  const kv::ecs::Entity box = registry.create();
  registry.emplace_or_replace(box, kv::scene::EntityName{"Box"});
  registry.emplace_or_replace(box, kv::scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  shell.selection()->set_selection({box});
  EXPECT_EQ(shell.selection()->primary_pose(), (SelectionPose{1.0F, 2.0F, 0.0F}));
  shell.playback().set_current_frame(12.0F);

  const std::uint32_t pos_y = kv::animation::fnv1a_32("position_y");
  const auto action = [&] {
    return shell.document_service()->document().animation.active_action();
  };
  shell.animation_model()->auto_key = false;
  shell.properties_model()->set_position(1.0F, 3.0F, 0.0F);
  ASSERT_NE(action(), nullptr);
  EXPECT_EQ(action()->find_track(box, pos_y), nullptr);

  shell.animation_model()->auto_key = true;
  shell.properties_model()->set_position(1.0F, 4.0F, 0.0F);
  const auto* keys = action()->find_track(box, pos_y);
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ((*keys)[0].t, 12.0F);
  EXPECT_EQ((*keys)[0].v, 4.0F);
  EXPECT_EQ(action()->find_track(box, kv::animation::fnv1a_32("position_x")), nullptr);
}

TEST_F(EditorShellTest, ThePanelStateAndPlayheadTravelWithTheProjectFile) {
  EditorShell shell(config());
  shell.boot(2);
  ASSERT_NE(shell.animation_model(), nullptr);
  auto& document = *shell.document_service();
  auto& panel = *shell.animation_model();

  panel.search = "door";
  shell.playback().set_current_frame(37.4F);
  ASSERT_TRUE(document.save_as(dir_.path() / "timeline").ok);
  EXPECT_EQ(document.document().animation_settings.current_frame, 37);
  EXPECT_EQ(document.document().animation_settings.search_query, "door");

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_EQ(panel.search, "");
  ASSERT_TRUE(document.open(dir_.path() / "timeline.lmx").ok);
  EXPECT_EQ(panel.search, "door");
  EXPECT_EQ(shell.playback().current_frame(), 37.0F);
}

}  // namespace
}  // namespace kv::editor
