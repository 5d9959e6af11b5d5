// The callbacks the runtime builds its objects with and the sinks it hands the window, each seen
// doing its work on the runtime alone: the IO state's poster and the scripts' bridge to it, the
// replay's workspace and the recent files behind the jump list and the window title after an open
// or a save, the taskbar badge, editor_prefs.json and the update check's hand-off. (The recorders'
// profile source is seen in view_models/tests/editor_runtime_recording_test.cpp.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "platform/tests/settings_test_support.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "runtime/tests/update_fakes.h"
#include "services/tests/lwr_test_files.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::runtime::ModeId;
using nlohmann::json;

template <class Condition>
bool pumped_until(Condition condition, const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (between) between();
  }
  return true;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_editor_prefs(const std::string& text) {
  fs::create_directories(editor_prefs_path().parent_path());
  std::ofstream(editor_prefs_path()) << text;
}

// A project of an empty scene at `path`.
fs::path write_empty_project(const fs::path& path) {
  return testing::write_project(path, kv::ecs::Registry{});
}

class RecordingBadgeSink final : public ITaskbarBadgeSink {
 public:
  void show_badge(const std::string& tag, std::uint32_t argb) override {
    badges.emplace_back(tag, argb);
  }
  std::vector<std::pair<std::string, std::uint32_t>> badges;
};

class RecordingUpdateSink final : public IUpdateSink {
 public:
  void update_banner_changed() override { ++banner_changes; }
  void installer_started() override { ++installers_started; }
  int banner_changes = 0;
  int installers_started = 0;
};

using EditorRuntimeWiring = testing::TempAppDataTest;

TEST_F(EditorRuntimeWiring, IoStateChangesReachTheUiThreadOnlyThroughItsTasks) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  IoStateServiceImpl* io = runtime.io_state();
  ASSERT_NE(io, nullptr);
  std::vector<std::thread::id> emitted_on;
  const auto connection =
      io->changed().connect([&] { emitted_on.push_back(std::this_thread::get_id()); });
  std::thread worker([io] { io->set_console_inputs(0x21U); });
  worker.join();
  EXPECT_TRUE(emitted_on.empty());
  runtime.run_posted_tasks();
  ASSERT_EQ(emitted_on.size(), 1U);
  EXPECT_EQ(emitted_on.front(), std::this_thread::get_id());
}

// The IO state as the simulation starts it, how scripts reach it, and that a script's bridge
// outliving the runtime touches nothing.
TEST_F(EditorRuntimeWiring, ScriptsSeeTheConsoleThroughTheBridgeUntilTheRuntimeGoes) {
  std::shared_ptr<LuaIoBridgeAdapter> kept;
  {
    EditorRuntime runtime(config());
    runtime.boot(3);
    ASSERT_NE(runtime.io_state(), nullptr);
    EXPECT_NE(runtime.file_dialogs(), nullptr);
    EXPECT_EQ(runtime.io_state()->source(), IoSource::console);  // the simulation's console

    kept = runtime.lua_io_bridge();
    ASSERT_NE(kept, nullptr);
    int emitted = 0;
    auto connection = runtime.io_state()->changed().connect([&] { ++emitted; });
    runtime.io_state()->set_console_inputs(0x1);
    kept->write_output_mask(0x8);
    EXPECT_EQ(kept->read_bits().inputs, 0x1U);
    EXPECT_EQ(kept->read_bits().outputs, 0x8U);
    EXPECT_EQ(emitted, 0);  // posted to the UI thread's queue
    runtime.run_posted_tasks();
    EXPECT_EQ(emitted, 2);
  }
  kv::core::set_app_data_folder({});
  EXPECT_EQ(kept->read_bits().inputs, 0U);
  kept->write_output_mask(0x1);
}

TEST_F(EditorRuntimeWiring, EveryRecordingOpenedIsARecentFileWhetherItStreamsOrIsHeld) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  auto* workspaces = runtime.pipeline_service();
  auto* replay = runtime.replay_service();
  ASSERT_NE(replay, nullptr);
  if (workspaces->mode() != ModeId::Simulation) {
    ASSERT_EQ(workspaces->request_mode(ModeId::Simulation, false).status, ModeRequestStatus::done);
  }

  // Outside the replay workspace the recording is held, and the simulation goes on.
  const auto held = testing::write_lwr(dir_.path() / "held.lwr", 5);
  ASSERT_TRUE(replay->open(held).opened);
  EXPECT_EQ(runtime.pipeline()->replay_controller(), nullptr);
  EXPECT_EQ(runtime.pipeline()->active_module()->kind(), ModeId::Simulation);

  ASSERT_EQ(workspaces->request_mode(ModeId::Replay, false).status, ModeRequestStatus::done);
  const auto streamed = testing::write_lwr(dir_.path() / "streamed.lwr", 5);
  ASSERT_TRUE(replay->open(streamed).opened);
  EXPECT_NE(runtime.pipeline()->replay_controller(), nullptr);

  // The recent-files coordinator took both (and handed the list to the desktop's jump list,
  // which this desktop does not keep).
  const auto& entries = runtime.recent_files()->entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].path, streamed);
  EXPECT_EQ(entries[1].path, held);
}

TEST_F(EditorRuntimeWiring, OpenAndSaveAsFeedTheRecentFilesAndTheTitle) {
  use_editor_app_data_folder();
  const auto project = write_empty_project(dir_.path() / "plan.lmx");
  auto config = testing::loopback_editor_config();
  config.profile = kv::devices::profile::load_profile_by_name("mwr4c_xt").value();
  EditorRuntime runtime(std::move(config));
  runtime.boot(3);
  ASSERT_NE(runtime.recent_files(), nullptr);
  ASSERT_NE(runtime.window_title(), nullptr);
  const std::string port = std::to_string(runtime.server()->tcp_server().local_port());
  EXPECT_EQ(runtime.window_title()->build_title(),
            "[S1 :" + port + "] Lumaro Studio \xC2\xB7 Simulation");

  ASSERT_TRUE(runtime.document_service()->open(project).ok);
  ASSERT_FALSE(runtime.recent_files()->entries().empty());
  EXPECT_EQ(runtime.recent_files()->entries().front(), (RecentFileEntry{project, "project"}));
  EXPECT_EQ(runtime.window_title()->build_title(),
            "[S1 :" + port + "] Lumaro Studio \xC2\xB7 Simulation \xE2\x80\x94 plan.lmx");

  const auto other = dir_.path() / "other.lmx";
  ASSERT_TRUE(runtime.document_service()->save_as(other).ok);
  ASSERT_EQ(runtime.recent_files()->entries().size(), 2U);
  EXPECT_EQ(runtime.recent_files()->entries()[0], (RecentFileEntry{other, "project"}));
  EXPECT_EQ(runtime.recent_files()->entries()[1], (RecentFileEntry{project, "project"}));

  // Saved at exit, as the next start reads it.
  runtime.save_settings();
  settings_json::RefusedFiles refused;
  RecentFilesStore reread(refused, kv::core::app_data_path("recent_files.json"));
  reread.load();
  EXPECT_EQ(reread.entries(), runtime.recent_files()->entries());

  // The port shows only while the server listens.
  std::atomic<bool> stopped{false};
  asio::post(runtime.io_context(), [&] {
    runtime.server()->tcp_server().stop();
    stopped = true;
  });
  ASSERT_TRUE(pumped_until([&] { return stopped.load(); }));
  EXPECT_EQ(runtime.window_title()->build_title(),
            "[S1] Lumaro Studio \xC2\xB7 Simulation \xE2\x80\x94 other.lmx");
}

TEST_F(EditorRuntimeWiring, TaskbarBadgeShowsTheTagInTheWorkspacesColour) {
  RecordingBadgeSink sink;
  EditorRuntime runtime(config());
  runtime.set_taskbar_badge_sink(&sink);
  runtime.boot(3);
  const auto target =
      runtime.pipeline_service()->mode() == ModeId::Replay ? ModeId::Simulation : ModeId::Replay;
  ASSERT_EQ(runtime.pipeline_service()->request_mode(target, false).status,
            ModeRequestStatus::done);
  ASSERT_FALSE(sink.badges.empty());
  const auto& identity = runtime.instance_identity()->identity();
  ASSERT_EQ(identity.mode, target);
  EXPECT_EQ(sink.badges.back().first, identity.tag());
  EXPECT_EQ(sink.badges.back().second,
            0xFF000000U | workspace_rgb(target, *ui::active_palette).value());
}

TEST(WorkspaceColour, EachWorkspaceHasItsPaletteColourAndAnyOtherNone) {
  const ui::ThemePalette& palette = ui::dark_palette();
  EXPECT_EQ(workspace_rgb(ModeId::Simulation, palette), palette.mode_simulation);
  EXPECT_EQ(workspace_rgb(ModeId::Replay, palette), palette.mode_replay);
  EXPECT_EQ(workspace_rgb(ModeId::Gateway, palette), palette.mode_gateway);
  EXPECT_EQ(workspace_rgb(ModeId::Proxy, palette), palette.mode_proxy);
  EXPECT_EQ(workspace_rgb(static_cast<ModeId>(7), palette), std::nullopt);
}

TEST_F(EditorRuntimeWiring, WithoutAWindowEditorPrefsGoBackAsLoadedWithTheRuntimesKeys) {
  // The runtime names the application-data folder the file is in.
  EditorRuntime runtime(config());
  const std::string next = (dir_.path() / "next.lwr").string();
  write_editor_prefs(json{
      {"window.width", 1600},
      {"measurement.angle_unit", "rad"},
      {"recording.next_path", next},
      {"last_active_mode", "simulation"},
      {"update.dismissed_version",
       "1.0.2"}}.dump());
  runtime.load_editor_prefs();
  EXPECT_EQ(runtime.recording_path(), next);
  runtime.boot(3);
  ASSERT_EQ(runtime.pipeline_service()->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::done);
  runtime.save_settings();

  const json saved = json::parse(file_text(editor_prefs_path()));
  EXPECT_EQ(saved.at("window.width"), 1600);
  EXPECT_EQ(saved.at("measurement.angle_unit"), "rad");
  EXPECT_EQ(saved.at("recording.next_path"), next);
  EXPECT_EQ(saved.at("last_active_mode"), "replay");
  EXPECT_EQ(saved.at("update.dismissed_version"), "1.0.2");
  EXPECT_EQ(saved.at("theme_choice"), "system");
}

TEST_F(EditorRuntimeWiring, SettingsAreWrittenInTheirOrderWithTheWindowsKeys) {
  std::vector<std::string> order;
  EditorRuntime runtime(config());
  write_editor_prefs(json{{"window.width", 1600}, {"measurement.angle_unit", "rad"}}.dump());
  RuntimeHooks hooks;
  hooks.fill_editor_prefs = [&](EditorPrefs& p) {
    order.push_back("window keys");
    p.window_width = 1234;
  };
  hooks.save_panel_settings = [&] {
    // editor_prefs.json is on disk already.
    order.push_back(file_text(editor_prefs_path()).find("1234") != std::string::npos
                        ? "panels after editor_prefs"
                        : "panels before editor_prefs");
  };
  runtime.set_hooks(std::move(hooks));
  runtime.load_editor_prefs();
  ASSERT_EQ(runtime.editor_prefs().measurement_angle_unit, "rad");
  runtime.boot(2);
  runtime.save_settings();
  EXPECT_EQ(order, (std::vector<std::string>{"window keys", "panels after editor_prefs"}));

  // The window's hook decides its keys: one it does not fill goes back to its default.
  const json saved = json::parse(file_text(editor_prefs_path()));
  EXPECT_EQ(saved.at("window.width"), 1234);
  EXPECT_EQ(saved.at("measurement.angle_unit"), "deg");
}

TEST_F(EditorRuntimeWiring, UpdateCheckReachesTheSinkOnlyThroughTheUiThreadsTasks) {
  kv::test::ScopedEnv update_url("KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json");
  const fs::path served = dir_.path() / "served-installer.bin";
  std::ofstream(served, std::ios::binary) << "installer bytes";
  kv::update::UpdateManifest manifest;
  manifest.latest = kv::update::parse_semver("1.0.2").value();
  manifest.installer_url = "https://example.invalid/LumaroStudio-Setup.exe";
  manifest.installer_sha256 = kv::update::sha256_file_hex(served);
  manifest.installer_size_bytes = static_cast<std::int64_t>(fs::file_size(served));
  auto urls = std::make_shared<std::vector<std::string>>();

  RecordingUpdateSink sink;
  EditorRuntime runtime(config());
  runtime.set_update_sink(&sink);
  UpdateHandOff& updates = runtime.updates();
  updates.set_backends([&] {
    UpdateHandOff::Backends b;
    b.checker = std::make_unique<testing::FakeUpdateChecker>(manifest, urls);
    b.downloader =
        std::make_unique<testing::FakeInstallerDownloader>(served, dir_.path() / "dl.tmp");
    return b;
  });
  updates.start_launch_check();
  ASSERT_NE(updates.controller(), nullptr);
  EXPECT_EQ(sink.banner_changes, 1);  // the first record: nothing checked yet
  ASSERT_TRUE(pumped_until([&] {
    return std::holds_alternative<kv::update::StatusAvailable>(updates.controller()->status());
  }));
  // Until the posted task runs, the UI thread and the sink know nothing of the result.
  EXPECT_TRUE(std::holds_alternative<kv::update::StatusNotChecked>(updates.status()));
  EXPECT_TRUE(updates.check_in_flight());
  EXPECT_EQ(sink.banner_changes, 1);
  // The checker's thread posts the result just after its own status changes: on a busy machine
  // the task may still be on its way when the UI thread first runs its tasks.
  ASSERT_TRUE(pumped_until(
      [&] { return std::holds_alternative<kv::update::StatusAvailable>(updates.status()); },
      [&] { runtime.run_posted_tasks(); }));
  EXPECT_FALSE(updates.check_in_flight());
  EXPECT_EQ(sink.banner_changes, 2);
  ASSERT_TRUE(updates.banner().model.visible);

  // Install: the verified installer's path; this desktop starts nothing, so the editor stays.
  ASSERT_TRUE(updates.banner().model.on_install);
  updates.banner().model.on_install();
  ASSERT_TRUE(pumped_until([&] { return !updates.banner().installer_path.empty(); },
                           [&] { runtime.run_posted_tasks(); }));
  EXPECT_EQ(file_text(updates.banner().installer_path), "installer bytes");
  EXPECT_EQ(sink.installers_started, 0);

  // Dismiss: written to editor_prefs.json at once, without a window, and the banner folds away.
  const auto on_dismiss = updates.banner().model.on_dismiss;
  ASSERT_TRUE(on_dismiss);
  on_dismiss(updates.banner().model.version_text);
  const json saved = json::parse(file_text(editor_prefs_path()));
  EXPECT_EQ(saved.at("update.dismissed_version"), "1.0.2");
  runtime.run_posted_tasks();
  EXPECT_FALSE(updates.banner().model.visible);

  // The check stops first at shutdown.
  runtime.shutdown();
  EXPECT_EQ(updates.controller(), nullptr);
}

// The log's lines about the update check and the installer download, in order.
std::vector<std::string> update_lines(const kv::test::LogWatch& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.messages()) {
    if (line.starts_with("update ")) lines.push_back(line);
  }
  return lines;
}

// A loopback port nothing listens on: one the system handed out and took back at once.
std::uint16_t closed_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The window says only that the last check failed and hides the banner: the reason the
// controller gives is in the log, once, for a check (through the real HTTPS checker, to a port
// that refuses it) and for a download whose file does not match its digest.
TEST_F(EditorRuntimeWiring, AFailedCheckOrDownloadLeavesItsReasonInTheLog) {
  {
    SCOPED_TRACE("check");
    const std::string url =
        "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/manifest.json";
    kv::test::ScopedEnv update_url("KV_UPDATE_URL_OVERRIDE", url.c_str());
    kv::test::LogWatch log;
    EditorRuntime runtime(config());
    UpdateHandOff& updates = runtime.updates();
    updates.start_launch_check();
    ASSERT_NE(updates.controller(), nullptr);
    ASSERT_TRUE(pumped_until(
        [&] { return std::holds_alternative<kv::update::StatusFailed>(updates.status()); },
        [&] { runtime.run_posted_tasks(); }));
    EXPECT_EQ(std::get<kv::update::StatusFailed>(updates.status()).error, "net:connect_failed");
    EXPECT_EQ(update_lines(log),
              std::vector<std::string>{"update check failed: net:connect_failed"});
    runtime.shutdown();
  }

  SCOPED_TRACE("download");
  kv::test::ScopedEnv update_url("KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json");
  const fs::path served = dir_.path() / "served-installer.bin";
  std::ofstream(served, std::ios::binary) << "installer bytes";
  const std::string expected(64, 'a');
  kv::update::UpdateManifest manifest;
  manifest.latest = kv::update::parse_semver("1.0.2").value();
  manifest.installer_url = "https://example.invalid/LumaroStudio-Setup.exe";
  manifest.installer_sha256 = expected;
  manifest.installer_size_bytes = static_cast<std::int64_t>(fs::file_size(served));
  const fs::path folder = dir_.path() / "download";
  fs::create_directories(folder);

  kv::test::LogWatch log;
  EditorRuntime runtime(config());
  UpdateHandOff& updates = runtime.updates();
  updates.set_backends([&] {
    UpdateHandOff::Backends b;
    b.checker = std::make_unique<testing::FakeUpdateChecker>(
        manifest, std::make_shared<std::vector<std::string>>());
    b.downloader = std::make_unique<testing::FakeInstallerDownloader>(
        served, folder / "LumaroStudio-Setup.exe.tmp");
    return b;
  });
  updates.start_launch_check();
  ASSERT_TRUE(pumped_until(
      [&] { return std::holds_alternative<kv::update::StatusAvailable>(updates.status()); },
      [&] { runtime.run_posted_tasks(); }));
  ASSERT_TRUE(updates.banner().model.on_install);
  updates.banner().model.on_install();
  const std::string reason =
      "sha256_mismatch:expected=" + expected + ":got=" + kv::update::sha256_file_hex(served);
  ASSERT_TRUE(pumped_until([&] { return !update_lines(log).empty(); },
                           [&] { runtime.run_posted_tasks(); }));
  runtime.run_posted_tasks();
  EXPECT_EQ(update_lines(log), std::vector<std::string>{"update download failed: " + reason});
  ASSERT_TRUE(std::holds_alternative<kv::update::StatusFailed>(updates.status()));
  EXPECT_EQ(std::get<kv::update::StatusFailed>(updates.status()).error, reason);
  EXPECT_FALSE(updates.banner().model.visible);
  runtime.shutdown();
}

}  // namespace
}  // namespace kv::editor
