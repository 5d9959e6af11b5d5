// What the open document drives in the shell: the emulated device's outputs after an open, an
// undo and an animated frame; the recent files and the window title after an open or a save;
// the data view D cycles; the animation applied before the scene's hand-off; the strip's
// highlight of a hidden left pane.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/post.hpp>

#include "kv/animation/animation_model.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "kv/scene/scene_commands.h"
#include "services/tests/live_link_test_support.h"
#include "settings/settings_json.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_panels_fixture.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace sc = kv::scene;
namespace an = kv::animation;
using namespace std::chrono_literals;

constexpr std::uint32_t kAllOff = 0x3FFFF;  // on the wire a set bit is an output that is off

// A wall 3 m ahead of the sensor and a detection area over it on output 2, whose y is keyed
// from 0 at frame 0 to 4 m (clear of the wall) at frame 10.
fs::path write_area_project(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, sc::EntityName{"LiDAR Sensor"});
  registry.emplace_or_replace(sensor, sc::Transform2D{0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(sensor, sc::LidarSensor{"MWR-4C-XT", {}, {}});
  add_wall_entity(registry, "Wall", {3.0F, 0.0F}, {0.0F, -2.0F}, {0.0F, 2.0F});
  const auto area = registry.create();
  registry.emplace_or_replace(area, sc::EntityName{"Area"});
  registry.emplace_or_replace(area, sc::Transform2D{3.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(area, sc::ShapeGeometry::rectangle(2.0F, 2.0F));
  sc::DetectionArea settings;
  settings.output_bit = 2;
  registry.emplace_or_replace(area, settings);

  sc::ProjectDocument document;
  document.name = "Area";
  document.animation.ensure_active_action();
  auto& keys = document.animation.active_action()->track(area, an::fnv1a_32("position_y"));
  keys.push_back(an::Keyframe{0.0F, 0.0F, an::Interpolation::linear, {}, {}});
  keys.push_back(an::Keyframe{10.0F, 4.0F, an::Interpolation::linear, {}, {}});
  an::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  const auto saved = sc::save_project_file(path, registry, document, properties);
  EXPECT_TRUE(saved.ok()) << saved.error().message;
  return path;
}

class EditorShellDocumentWiring : public testing::ShellPanelsTest {
 protected:
  static std::unique_ptr<EditorShell> make_io_shell() {
    auto config = testing::loopback_editor_config();
    // A model that answers the I/O commands.
    config.profile = kv::devices::profile::load_profile_by_name("mwr4c_xt").value();
    return make_shell({}, std::move(config));
  }

  // One frame and the tasks it posted for the UI thread.
  static void frame_and_tasks(EditorShell& shell) {
    frame(shell);
    shell_access(shell).runtime().run_posted_tasks();
  }

  // The output word of the emulated device's I/O reply to a client on the editor's port.
  static std::optional<std::uint32_t> device_outputs(EditorShell& shell) {
    const std::string reply = testing::ask(
        shell_access(shell).runtime().server()->tcp_server().local_port(), "GF0000000201\n");
    const auto first = reply.find('\n');
    const auto second = first == std::string::npos ? first : reply.find('\n', first + 1);
    if (second == std::string::npos || reply.size() < second + 7) return std::nullopt;
    return kv::devices::zeva::decode_chars(std::string_view(reply).substr(second + 4, 3));
  }

  // Frames run until a client reads `outputs`.
  static bool outputs_become(EditorShell& shell, std::uint32_t outputs) {
    return testing::wait_until(
        [&] {
          frame_and_tasks(shell);
          return device_outputs(shell) == outputs;
        },
        30s);
  }
};

TEST_F(EditorShellDocumentWiring, OpenUndoAndAnimationDriveTheDeviceOutputs) {
  const auto project = write_area_project(dir_.path() / "area.lmx");
  auto shell = make_io_shell();
  ASSERT_NE(shell_access(*shell).runtime().detection(), nullptr);
  ASSERT_TRUE(outputs_become(*shell, kAllOff));  // the default room has no area

  // The opened project's area sees the wall: output 2 turns on without any other edit.
  ASSERT_TRUE(shell_access(*shell).runtime().document_service()->open(project).ok);
  ASSERT_TRUE(outputs_become(*shell, kAllOff & ~(1U << 2)));

  // An edit of the area moves it to output 5; its undo brings output 2 back.
  const auto* areas = shell_access(*shell).runtime().registry().find_pool<sc::DetectionArea>();
  ASSERT_NE(areas, nullptr);
  ASSERT_EQ(areas->entities().size(), 1U);
  const auto area = areas->entities().front();
  const sc::DetectionArea before =
      shell_access(*shell).runtime().registry().get<sc::DetectionArea>(area);
  sc::DetectionArea after = before;
  after.output_bit = 5;
  shell_access(*shell).runtime().document_service()->execute(
      std::make_unique<sc::ModifyComponentCommand<sc::DetectionArea>>(area, before, after,
                                                                      "Output"));
  ASSERT_TRUE(outputs_become(*shell, kAllOff & ~(1U << 5)));
  shell_access(*shell).runtime().document_service()->undo();
  ASSERT_TRUE(outputs_become(*shell, kAllOff & ~(1U << 2)));

  // The playhead at frame 10: the animation carries the area off the wall.
  shell_access(*shell).runtime().playback().set_current_frame(10.0F);
  ASSERT_TRUE(outputs_become(*shell, kAllOff));
  EXPECT_FLOAT_EQ(shell_access(*shell).runtime().registry().get<sc::Transform2D>(area).y, 4.0F);
  shell_access(*shell).runtime().playback().set_current_frame(0.0F);
  EXPECT_TRUE(outputs_become(*shell, kAllOff & ~(1U << 2)));
}

TEST_F(EditorShellDocumentWiring, AnimatedPosesReachTheSimulationInTheFrameThatAppliesThem) {
  const auto project = write_area_project(dir_.path() / "area.lmx");
  auto shell = make_io_shell();
  ASSERT_TRUE(shell_access(*shell).runtime().document_service()->open(project).ok);
  frame(*shell);
  frame(*shell);
  ASSERT_FALSE(shell_access(*shell).runtime().scene_provider()->is_dirty());
  const auto area =
      shell_access(*shell).runtime().registry().find_pool<sc::DetectionArea>()->entities().front();

  shell_access(*shell).runtime().playback().set_current_frame(5.0F);
  frame(*shell);
  EXPECT_FLOAT_EQ(shell_access(*shell).runtime().registry().get<sc::Transform2D>(area).y, 2.0F);
  // Applied before the hand-off, not left for the next frame's.
  EXPECT_FALSE(shell_access(*shell).runtime().scene_provider()->is_dirty());
}

TEST_F(EditorShellDocumentWiring, OpenAndSaveAsFeedTheRecentFilesAndTheTitle) {
  settings_json::RefusedFiles refused;
  const auto project = write_area_project(dir_.path() / "plan.lmx");
  auto shell = make_io_shell();
  ASSERT_NE(shell_access(*shell).runtime().recent_files(), nullptr);
  ASSERT_NE(shell_access(*shell).runtime().window_title(), nullptr);
  const std::string port =
      std::to_string(shell_access(*shell).runtime().server()->tcp_server().local_port());
  EXPECT_EQ(shell_access(*shell).runtime().window_title()->build_title(),
            "[S1 :" + port + "] Lumaro Studio \xC2\xB7 Simulation");

  ASSERT_TRUE(shell_access(*shell).runtime().document_service()->open(project).ok);
  ASSERT_FALSE(shell_access(*shell).runtime().recent_files()->entries().empty());
  EXPECT_EQ(shell_access(*shell).runtime().recent_files()->entries().front(),
            (RecentFileEntry{project, "project"}));
  EXPECT_EQ(shell_access(*shell).runtime().window_title()->build_title(),
            "[S1 :" + port + "] Lumaro Studio \xC2\xB7 Simulation \xE2\x80\x94 plan.lmx");

  const auto other = dir_.path() / "other.lmx";
  ASSERT_TRUE(shell_access(*shell).runtime().document_service()->save_as(other).ok);
  ASSERT_EQ(shell_access(*shell).runtime().recent_files()->entries().size(), 2U);
  EXPECT_EQ(shell_access(*shell).runtime().recent_files()->entries()[0],
            (RecentFileEntry{other, "project"}));
  EXPECT_EQ(shell_access(*shell).runtime().recent_files()->entries()[1],
            (RecentFileEntry{project, "project"}));

  // Saved at exit, as the next start reads it.
  shell_access(*shell).save_settings();
  RecentFilesStore reread(refused, kv::core::app_data_path("recent_files.json"));
  reread.load();
  EXPECT_EQ(reread.entries(), shell_access(*shell).runtime().recent_files()->entries());

  // The port shows only while the server listens.
  std::atomic<bool> stopped{false};
  asio::post(shell_access(*shell).runtime().io_context(), [&] {
    shell_access(*shell).runtime().server()->tcp_server().stop();
    stopped = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return stopped.load(); }));
  EXPECT_EQ(shell_access(*shell).runtime().window_title()->build_title(),
            "[S1] Lumaro Studio \xC2\xB7 Simulation \xE2\x80\x94 other.lmx");
}

TEST_F(EditorShellDocumentWiring, CycleDataViewChangesWhatTheCanvasDraws) {
  auto shell = make_io_shell();
  const EditorAction* cycle = shell_access(*shell).actions().find("view.cycle_data_view");
  ASSERT_NE(cycle, nullptr);
  ASSERT_EQ(shell_access(*shell).canvas_view_settings().data_view, sc::DataView::lines);
  const sc::DataView expected[] = {sc::DataView::dots, sc::DataView::polylines,
                                   sc::DataView::lines};
  for (const auto view : expected) {
    cycle->run();
    EXPECT_EQ(shell_access(*shell).canvas_view_settings().data_view, view);
  }
}

TEST_F(EditorShellDocumentWiring, AHiddenLeftPaneHighlightsNoStripEntry) {
  auto shell = make_shell();
  frame(*shell);
  ASSERT_EQ(shell_access(*shell).selected_icon(), IconStripId::simulation);
  shell_access(*shell).left_pane()->view = LeftPaneView::none;
  frame(*shell);
  EXPECT_EQ(static_cast<int>(shell_access(*shell).selected_icon()), 0);
}

}  // namespace
}  // namespace kv::editor
