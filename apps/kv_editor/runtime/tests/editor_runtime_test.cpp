// The runtime alone, as the windowless editor runs it: boot stages, the emulated server on
// loopback, the hooks the layers above add (each seen from its wiring point), and the teardown.

#include "runtime/editor_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "runtime/tests/runtime_test_config.h"
#include "services/profile_swap_command.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class RecordingTitleSink final : public ITitleSink {
 public:
  bool has_window() const override { return true; }
  void set_title(const std::string& title) override { titles.push_back(title); }
  std::vector<std::string> titles;
};

using EditorRuntimeTest = testing::TempAppDataTest;

TEST_F(EditorRuntimeTest, BootsServesAndShutsDownWithoutAnyHook) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.pipeline(), nullptr);
  ASSERT_NE(runtime.server(), nullptr);
  ASSERT_TRUE(runtime.network_running());
  ASSERT_NE(runtime.server_service(), nullptr);
  ASSERT_NE(runtime.io_state(), nullptr);
  ASSERT_NE(runtime.detection(), nullptr);
  ASSERT_NE(runtime.event_recorder_service(), nullptr);
  ASSERT_NE(runtime.recent_files_coordinator(), nullptr);
  EXPECT_EQ(runtime.stages_run(), 3);

  // The emulated scanner serves on loopback, and the scan worker takes the pipeline's frames.
  kv::headless::testing::TcpClient client(runtime.server()->tcp_server().local_port());
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(eventually([&] { return runtime.scan_frames_seen() > 0; }));

  // Without a sink the coordinator exists but titles nothing.
  ASSERT_NE(runtime.window_title(), nullptr);
  EXPECT_EQ(runtime.window_title()->title(), "");

  // Without a dialog back end a request ends as cancelled instead of waiting forever.
  std::optional<std::optional<std::filesystem::path>> answer;
  runtime.file_dialogs()->show({}, [&](std::optional<std::filesystem::path> p) { answer = p; });
  runtime.file_dialogs()->pump();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());

  runtime.shutdown();
  EXPECT_FALSE(runtime.network_running());
  EXPECT_EQ(runtime.pipeline(), nullptr);
  EXPECT_EQ(runtime.server(), nullptr);
  runtime.shutdown();  // once only; the destructor's call does nothing either
}

TEST_F(EditorRuntimeTest, TitleSinkShowsThePortBoundAndTheDocumentsEdits) {
  RecordingTitleSink sink;
  EditorRuntime runtime(config());
  runtime.set_title_sink(&sink);
  runtime.boot(3);
  ASSERT_NE(runtime.server(), nullptr);
  const auto port = std::to_string(runtime.server()->tcp_server().local_port());
  ASSERT_FALSE(sink.titles.empty());
  EXPECT_NE(sink.titles.back().find(" :" + port + "]"), std::string::npos) << sink.titles.back();
  runtime.document_service()->mark_dirty();
  EXPECT_NE(sink.titles.back().find("Untitled \xE2\x97\x8F"), std::string::npos)
      << sink.titles.back();
  // The coordinator goes first at shutdown: the sink hears nothing after.
  runtime.shutdown();
  const auto count = sink.titles.size();
  EXPECT_EQ(runtime.window_title(), nullptr);
  EXPECT_EQ(sink.titles.size(), count);
}

// Every hook of RuntimeHooks, each fired by what fires it in the editor.
TEST_F(EditorRuntimeTest, HooksRunAtTheirWiringPoints) {
  struct Seen {
    std::vector<ModeId> workspaces;
    std::optional<IoSource> io_source_in_hook;
    int document_changes = 0;
    int dialog_backends = 0;
    int pose_resolvers = 0;
    std::vector<std::string> shutdown;
  } seen;
  EditorRuntime runtime(config());
  RuntimeHooks hooks;
  hooks.file_dialog_backend = [&]() -> std::unique_ptr<IFileDialogBackend> {
    ++seen.dialog_backends;
    return nullptr;
  };
  hooks.pose_resolver = [&](kv::ecs::Registry&) {
    ++seen.pose_resolvers;
    return SelectionServiceImpl::PoseResolver{};
  };
  hooks.workspace_changed = [&](ModeId workspace) {
    seen.workspaces.push_back(workspace);
    seen.io_source_in_hook = runtime.io_state()->source();
  };
  hooks.document_changed = [&] { ++seen.document_changes; };
  hooks.release_panels = [&] {
    // The panels save their layout while the server and the network thread still run.
    seen.shutdown.push_back(std::string("panels") +
                            (runtime.network_running() && runtime.server() ? " live" : " down"));
  };
  hooks.release_views = [&] {
    // The views go once every thread has stopped, while the services they hold still exist.
    seen.shutdown.push_back(
        std::string("views") + (runtime.network_running() ? " live" : " down") +
        (runtime.document_service() && runtime.pipeline_service() ? " services" : " none"));
  };
  runtime.set_hooks(std::move(hooks));
  runtime.boot(3);
  EXPECT_EQ(seen.dialog_backends, 1);
  EXPECT_EQ(seen.pose_resolvers, 1);

  ASSERT_EQ(runtime.io_state()->source(), IoSource::console);
  ASSERT_EQ(runtime.pipeline_service()->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::done);
  ASSERT_EQ(seen.workspaces, std::vector<ModeId>{ModeId::Replay});
  // The shell's panes follow before the IO source moves to the device's words.
  EXPECT_EQ(seen.io_source_in_hook, IoSource::console);
  EXPECT_EQ(runtime.io_state()->source(), IoSource::live);

  const int before = seen.document_changes;
  runtime.document_service()->mark_dirty();
  EXPECT_EQ(seen.document_changes, before + 1);

  runtime.shutdown();
  EXPECT_EQ(seen.shutdown, (std::vector<std::string>{"panels live", "views down services"}));
}

TEST_F(EditorRuntimeTest, RefusedProfileIsToastedAsAnError) {
  EditorRuntime runtime(config());
  runtime.report_refused_profile("no steps");
  const auto toast = runtime.toasts().current();
  ASSERT_TRUE(toast.has_value());
  EXPECT_EQ(toast->text, "Profile not applied: no steps");
  EXPECT_EQ(toast->level, ToastLevel::error);
  // Long enough to be read: six seconds.
  EXPECT_EQ(toast->expires_at - toast->shown_at, std::chrono::milliseconds(6000));
}

// A profile edit the pipeline refuses, committed as the simulation panel commits it: told of,
// and never the active profile, so the panel and the motor's set point stay with the profile
// the simulation runs.
TEST_F(EditorRuntimeTest, ARefusedProfileIsToastedAndTheServedOneStaysActive) {
  EditorRuntime runtime(config());
  runtime.boot(2);
  ASSERT_NE(runtime.pipeline(), nullptr);
  const auto running = runtime.pipeline()->profile();
  ASSERT_GT(running.geometry.angular_resolution_deg, 0.0F);
  ASSERT_GT(running.timing.scan_rpm, 0);

  struct Case {
    const char* label;
    std::function<void(kv::devices::DeviceProfile&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"Set angular resolution",
       [](auto& p) { p.geometry.angular_resolution_deg = 0.0F; },  // "Reset to default" gives 0
       "profile.geometry.angular_resolution_deg must be > 0"},
      {"Set scan RPM", [](auto& p) { p.timing.scan_rpm = 0; }, "timing.scan_rpm must be > 0"},
      {"Set step range",
       [](auto& p) {
         p.geometry.first_step = 1080;
         p.geometry.last_step = 0;
       },
       "profile.geometry.last_step must be >= first_step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runtime.toasts().dismiss();
    auto invalid = runtime.profile_service()->profile();
    c.edit(invalid);
    commit_profile_swap(*runtime.profile_service(), *runtime.document_service(), invalid, c.label);

    const auto toast = runtime.toasts().current();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->level, ToastLevel::error);
    EXPECT_EQ(toast->text, "Profile not applied: " + c.message);
    EXPECT_TRUE(runtime.pipeline()->profile() == running);
    EXPECT_TRUE(runtime.profile_service()->profile() == running);
  }
  EXPECT_EQ(runtime.pipeline()->motor().snapshot().setpoint_rpm,
            static_cast<float>(running.timing.scan_rpm));

  // The edits' commands stay in the history as every profile edit's does; undoing them puts
  // back the same profile, without a complaint.
  runtime.toasts().dismiss();
  while (runtime.document_service()->can_undo()) runtime.document_service()->undo();
  EXPECT_TRUE(runtime.profile_service()->profile() == running);
  EXPECT_FALSE(runtime.toasts().current().has_value());
}

}  // namespace
}  // namespace kv::editor
