// What the shell's frame wires together: the animation panel and its split (a saved collapsed
// flag holds on the first frame; dragging the split across the collapse line flips the panel,
// remembers the height it opens to and saves the layout once per flip), the replay tab jump,
// the scene edits reaching the simulation, and the update check's hand-off to the About dialog
// and the banner over a fake checker and downloader.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "runtime/tests/update_fakes.h"
#include "settings/settings_json.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace up = kv::update;

class FrameWiringTest : public testing::ShellTest {
 protected:
  // The files go where the shell will look for them.
  FrameWiringTest() {
    use_editor_app_data_folder();
    fs::create_directories(kv::core::app_data_path("editor_prefs.json").parent_path());
  }

  static void write_prefs(const char* json) {
    std::ofstream(kv::core::app_data_path("editor_prefs.json")) << json;
  }

  // A shell past "Registering panels" whose animation panel starts as the preferences say.
  static std::unique_ptr<EditorShell> make_shell() { return ShellTest::make_shell({.stages = 2}); }

  // Runs what the update threads posted until `done` holds (10 s at most).
  static bool pump_until(EditorShell& shell, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      shell_access(shell).runtime().run_posted_tasks();
    }
    return true;
  }

  kv::test::ScopedEnv update_url_{"KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json"};
  testing::HeadlessGui gui_;
};

TEST_F(FrameWiringTest, SavedCollapsedPanelStaysCollapsedWithoutAStoredLayout) {
  write_prefs(R"({"animation.panel_collapsed": true})");
  ASSERT_FALSE(fs::exists(kv::core::app_data_path("layout.json")));
  auto shell = make_shell();
  ASSERT_NE(shell_access(*shell).animation_model(), nullptr);
  auto* split = find_layout_split(shell_access(*shell).layout_root(), "##split_animation");
  ASSERT_NE(split, nullptr);
  for (int i = 0; i < 3; ++i) frame(*shell);
  EXPECT_TRUE(shell_access(*shell).animation_model()->collapsed);
  EXPECT_EQ(split->size, 48.0F);
  ImGuiWindow* window = ImGui::FindWindowByName("Animation##animation");
  ASSERT_NE(window, nullptr);
  EXPECT_NEAR(window->Size.y, 48.0F, 1.0F);
}

TEST_F(FrameWiringTest, ExpandedPanelKeepsItsStoredHeight) {
  settings_json::RefusedFiles refused;
  write_prefs(R"({"animation.panel_collapsed": false})");
  save_panel_layout(refused, SplitSizes{{"##split_animation", 150.0F}});
  auto shell = make_shell();
  frame(*shell);
  EXPECT_FALSE(shell_access(*shell).animation_model()->collapsed);
  EXPECT_EQ(find_layout_split(shell_access(*shell).layout_root(), "##split_animation")->size,
            150.0F);
}

TEST_F(FrameWiringTest, DraggingAcrossTheCollapseLineFlipsThePanel) {
  settings_json::RefusedFiles refused;
  write_prefs(R"({"animation.panel_collapsed": true})");
  auto shell = make_shell();
  AnimationPanelViewModel& model = *shell_access(*shell).animation_model();
  auto* split = find_layout_split(shell_access(*shell).layout_root(), "##split_animation");
  ASSERT_NE(split, nullptr);
  frame(*shell);
  const fs::path layout = kv::core::app_data_path("layout.json");

  struct Step {
    float dragged_to;  // 0: left where it is
    bool collapsed;
    float size;
    float remembered;
    bool saved;
  };
  const Step steps[] = {
      {70.0F, false, 81.0F, 81.0F, true},  // opened a little: at least 81
      {0.0F, false, 81.0F, 81.0F, false},  // nothing moved: nothing written
      {64.0F, true, 48.0F, 81.0F, true},   // back to the line: collapsed
      {200.0F, false, 200.0F, 200.0F, true},
      {120.0F, false, 120.0F, 200.0F, false},  // resized while open: no flip
      {30.0F, true, 48.0F, 200.0F, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.dragged_to);
    fs::remove(layout);
    if (step.dragged_to > 0.0F) split->size = step.dragged_to;
    frame(*shell);
    EXPECT_EQ(model.collapsed, step.collapsed);
    EXPECT_EQ(split->size, step.size);
    EXPECT_EQ(shell_access(*shell).animation_split_size(), step.remembered);
    EXPECT_EQ(fs::exists(layout), step.saved);
    if (step.saved) {
      EXPECT_EQ(load_panel_layout(refused).at("##split_animation"), step.size);
    }
  }

  // The panel's own expand restores the height it had when it was collapsed.
  model.set_collapsed(false);
  EXPECT_EQ(split->size, 200.0F);
}

TEST_F(FrameWiringTest, FreshReplayStatisticsBringTheReplayTabForwardOnce) {
  auto shell = make_shell();
  ASSERT_NE(shell_access(*shell).replay_inspector(), nullptr);
  ASSERT_NE(shell_access(*shell).density_view_model(), nullptr);
  struct Case {
    kv::runtime::ModeId workspace;
    ui::DisplayDensity density;
    ContextualTab before;
    ContextualTab after;
    bool flag_after;
  };
  using kv::runtime::ModeId;
  const Case cases[] = {
      {ModeId::Replay, ui::DisplayDensity::advanced, ContextualTab::inspector,
       ContextualTab::replay, false},
      {ModeId::Replay, ui::DisplayDensity::standard, ContextualTab::inspector,
       ContextualTab::inspector, false},
      {ModeId::Replay, ui::DisplayDensity::advanced, ContextualTab::none, ContextualTab::none,
       false},
      // Only the replay workspace takes the flag.
      {ModeId::Simulation, ui::DisplayDensity::advanced, ContextualTab::inspector,
       ContextualTab::inspector, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.workspace));
    (void)shell_access(*shell).runtime().pipeline_service()->request_mode(c.workspace, false);
    ASSERT_EQ(shell_access(*shell).runtime().pipeline_service()->mode(), c.workspace);
    shell_access(*shell).density_view_model()->set_density(c.density);
    shell_access(*shell).contextual()->show(c.before);
    shell_access(*shell).replay_inspector()->refreshed = true;
    frame(*shell);
    EXPECT_EQ(shell_access(*shell).contextual()->tab(), c.after);
    EXPECT_EQ(shell_access(*shell).replay_inspector()->refreshed, c.flag_after);
    // Once taken, the flag moves nothing more.
    if (!c.flag_after && c.after == ContextualTab::replay) {
      shell_access(*shell).contextual()->show(ContextualTab::inspector);
      frame(*shell);
      EXPECT_EQ(shell_access(*shell).contextual()->tab(), ContextualTab::inspector);
    }
  }
}

// A person's click on either strip goes through the same writer as the palette's toggle and the
// workspace switch: the pane shows the entry, the entry is highlighted, a second click closes it.
TEST_F(FrameWiringTest, ClicksOnTheStripsShowTheirPaneAndHighlightIt) {
  auto shell = make_shell();
  ASSERT_NE(shell_access(*shell).density_view_model(), nullptr);
  shell_access(*shell).density_view_model()->set_density(ui::DisplayDensity::advanced);
  LeftPaneState* left = shell_access(*shell).left_pane();
  ContextualViewModel* contextual = shell_access(*shell).contextual();
  ASSERT_NE(left, nullptr);
  ASSERT_NE(contextual, nullptr);
  frame(*shell);
  frame(*shell);
  // The n-th button of a strip: 10 px of padding, 38 px buttons 4 px apart.
  const auto click = [&](const char* strip_name, int n) {
    const ImGuiWindow* strip = ImGui::FindWindowByName(strip_name);
    ASSERT_NE(strip, nullptr) << strip_name;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(strip->Pos.x + 24.0F, strip->Pos.y + 10.0F + 42.0F * n + 19.0F);
    frame(*shell);
    io.MouseDown[0] = true;
    frame(*shell);
    io.MouseDown[0] = false;
    frame(*shell);
  };

  // The simulation workspace's left strip: simulation, scene, IO console.
  click("##IconStrip", 1);
  EXPECT_EQ(left->view(), LeftPaneView::scene);
  EXPECT_EQ(left->selected_icon(), IconStripId::scene);
  click("##IconStrip", 1);
  EXPECT_EQ(left->view(), LeftPaneView::none);
  EXPECT_EQ(left->selected_icon(), IconStripId::none);
  left->toggle();
  frame(*shell);
  EXPECT_EQ(left->selected_icon(), IconStripId::simulation);

  // The right strip: live sensor, replay, inspector, scan data, ...
  ASSERT_EQ(contextual->tab(), ContextualTab::inspector);
  click("##ContextualIconStrip", 3);
  EXPECT_EQ(contextual->tab(), ContextualTab::scan_data);
  click("##ContextualIconStrip", 3);
  EXPECT_EQ(contextual->tab(), ContextualTab::none);
  shell_access(*shell).runtime().on_workspace_changed(kv::runtime::ModeId::Simulation);
  EXPECT_EQ(contextual->tab(), ContextualTab::inspector);
}

TEST_F(FrameWiringTest, SceneEditsReachTheSimulationOnTheNextFrame) {
  auto shell = make_shell();
  kv::scene::EcsSceneProvider* provider = shell_access(*shell).runtime().scene_provider();
  ASSERT_NE(provider, nullptr);
  frame(*shell);
  const std::size_t before = provider->scene().view().segments().size();
  // A wall added to the store and the scene marked for rebuild: the frame rebuilds it.
  auto& registry = shell_access(*shell).runtime().registry();
  const auto wall =
      add_wall_entity(registry, "Extra wall", {0.0F, 0.0F}, {3.0F, -1.0F}, {3.0F, 1.0F});
  ASSERT_TRUE(registry.alive(wall));
  provider->mark_dirty();
  EXPECT_EQ(provider->scene().view().segments().size(), before);
  frame(*shell);
  EXPECT_FALSE(provider->is_dirty());
  EXPECT_EQ(provider->scene().view().segments().size(), before + 1);
}

TEST_F(FrameWiringTest, NoUpdateControllerWhenTheLaunchCheckIsOff) {
  write_prefs(R"({"update.check_on_launch": false})");
  auto shell = make_shell();
  bool asked = false;
  shell_access(*shell).runtime().updates().set_backends([&asked] {
    asked = true;
    return UpdateHandOff::Backends{};
  });
  shell_access(*shell).runtime().updates().start_launch_check();
  EXPECT_FALSE(asked);
  EXPECT_EQ(shell_access(*shell).runtime().updates().controller(), nullptr);
  shell_access(*shell).about()->kind = AboutUpdateKind::available;
  frame(*shell);
  EXPECT_EQ(shell_access(*shell).about()->kind, AboutUpdateKind::disabled);
  EXPECT_FALSE(shell_access(*shell).about()->check_now);
  EXPECT_FALSE(shell_access(*shell).runtime().updates().banner().model.visible);
}

TEST_F(FrameWiringTest, UpdateStatusReachesAboutAndBannerThroughThePostedTask) {
  // The installer the fake serves, and its digest as the manifest announces it.
  const fs::path served = dir_.path() / "served-installer.bin";
  std::ofstream(served, std::ios::binary) << "installer bytes";
  up::UpdateManifest manifest;
  manifest.latest = up::parse_semver("1.0.2").value();
  manifest.release_notes_url = "https://example.invalid/notes";
  manifest.release_notes_summary = "Faster scans";
  manifest.installer_url = "https://example.invalid/LumaroStudio-Setup.exe";
  manifest.installer_sha256 = up::sha256_file_hex(served);
  manifest.installer_size_bytes = static_cast<std::int64_t>(fs::file_size(served));
  auto urls = std::make_shared<std::vector<std::string>>();

  write_prefs(R"({"update.check_on_launch": true})");
  auto shell = make_shell();
  shell_access(*shell).runtime().updates().set_backends([&] {
    UpdateHandOff::Backends b;
    b.checker = std::make_unique<testing::FakeUpdateChecker>(manifest, urls);
    b.downloader =
        std::make_unique<testing::FakeInstallerDownloader>(served, dir_.path() / "download.tmp");
    return b;
  });
  shell_access(*shell).runtime().updates().start_launch_check();
  ASSERT_NE(shell_access(*shell).runtime().updates().controller(), nullptr);
  ASSERT_EQ(urls->size(), 1U);
  EXPECT_EQ(urls->front(), "https://127.0.0.1:9/manifest.json?source=editor&v=1.0.1");

  // Until the posted task runs, the UI thread knows nothing of the result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::holds_alternative<up::StatusAvailable>(
             shell_access(*shell).runtime().updates().controller()->status()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(std::holds_alternative<up::StatusNotChecked>(
      shell_access(*shell).runtime().updates().status()));
  EXPECT_TRUE(shell_access(*shell).runtime().updates().check_in_flight());
  frame(*shell);
  EXPECT_EQ(shell_access(*shell).about()->kind, AboutUpdateKind::checking);
  ASSERT_TRUE(pump_until(*shell, [&] {
    return std::holds_alternative<up::StatusAvailable>(
        shell_access(*shell).runtime().updates().status());
  }));
  EXPECT_FALSE(shell_access(*shell).runtime().updates().check_in_flight());
  frame(*shell);
  const AboutDialogState& about = *shell_access(*shell).about();
  EXPECT_EQ(about.kind, AboutUpdateKind::available);
  EXPECT_EQ(about.latest_version, "1.0.2");
  EXPECT_EQ(about.release_notes_summary, "Faster scans");
  ASSERT_TRUE(about.check_now);
  const up::UpdateBannerModel& offer = shell_access(*shell).runtime().updates().banner().model;
  EXPECT_TRUE(offer.visible);
  EXPECT_EQ(offer.kind, up::UpdateBannerKind::available);
  EXPECT_EQ(offer.version_text, "1.0.2");
  for (int i = 0; i < 10; ++i) frame(*shell);
  EXPECT_EQ(shell_access(*shell).frame_state().banner_reveal, 1.0F);

  // Install: the verified installer's path and a Dismiss, nothing started.
  ASSERT_TRUE(offer.on_install);
  offer.on_install();
  ASSERT_TRUE(pump_until(*shell, [&] {
    return !shell_access(*shell).runtime().updates().banner().installer_path.empty();
  }));
  const EditorUpdateBanner& downloaded = shell_access(*shell).runtime().updates().banner();
  EXPECT_TRUE(downloaded.model.visible);
  EXPECT_EQ(downloaded.model.kind, kv::update::UpdateBannerKind::downloaded);
  EXPECT_FALSE(downloaded.model.on_install);
  ASSERT_TRUE(downloaded.model.on_dismiss);
  EXPECT_EQ(kv::test::read_file(downloaded.installer_path), "installer bytes");

  // Dismiss: written to the preferences at once, and the banner folds away.
  downloaded.model.on_dismiss(downloaded.model.version_text);
  shell_access(*shell).runtime().run_posted_tasks();
  const auto prefs =
      nlohmann::json::parse(kv::test::read_file(kv::core::app_data_path("editor_prefs.json")));
  EXPECT_EQ(prefs.at("update.dismissed_version"), "1.0.2");
  EXPECT_FALSE(shell_access(*shell).runtime().updates().banner().model.visible);
  for (int i = 0; i < 10; ++i) frame(*shell);
  EXPECT_EQ(shell_access(*shell).frame_state().banner_reveal, 0.0F);
}

}  // namespace
}  // namespace kv::editor
