#include "view_models/menu_bar_view_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "services/file_dialogs.h"
#include "services/recent_files.h"
#include "services/replay_service.h"
#include "services/tests/fake_services.h"
#include "services/toast_bus.h"
#include "platform/tests/settings_test_support.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;

class FakeDialogs final : public IFileDialogs {
 public:
  void show(FileDialogRequest request, Callback callback) override {
    requests.push_back(std::move(request));
    pending = std::move(callback);
  }
  void pump() override {}
  void answer(std::optional<std::filesystem::path> path) {
    auto cb = std::move(pending);
    cb(std::move(path));
  }
  std::vector<FileDialogRequest> requests;
  Callback pending;
};

class OpeningReplay final : public testing::StubReplayService {
 public:
  OpenResult open(const std::filesystem::path& path) override {
    opened.push_back(path);
    return result;
  }
  Status status() const override { return {}; }
  Signal<>& recording_opened() override { return opened_signal; }
  std::vector<std::filesystem::path> opened;
  OpenResult result{3, false, {}};
  Signal<> opened_signal;
};

TEST(MenuBarViewModel, FileCommandsAskForAPathAndReportFailures) {
  AppDataScope app;
  testing::FakeDocument document;
  FakeDialogs dialogs;
  OpeningReplay replay;
  RecentFilesStore recent(app.file("recent_files.json"));
  ToastBusImpl toasts;
  MenuBarViewModel menu(document, dialogs, replay, recent, toasts);

  menu.file_open();
  ASSERT_EQ(dialogs.requests.size(), 1U);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogKind::open_project);
  EXPECT_EQ(dialogs.requests[0].title, "Open Project");
  EXPECT_TRUE(dialogs.requests[0].default_path.empty());
  dialogs.answer(std::nullopt);  // cancelled: nothing happens
  EXPECT_TRUE(document.opened.empty());
  menu.file_open();
  document.open_result = {1, false, {}};
  dialogs.answer("/w/plan.lmx");
  EXPECT_EQ(document.opened, std::vector<std::filesystem::path>{"/w/plan.lmx"});
  EXPECT_EQ(toasts.current()->text,
            "plan.lmx: file is missing, unreadable, or not a valid Lumaro Studio project");

  menu.file_save_as();
  EXPECT_EQ(dialogs.requests.back().kind, FileDialogKind::save_project);
  EXPECT_EQ(dialogs.requests.back().title, "Save Project As");
  dialogs.answer("/w/new.lmx");
  EXPECT_EQ(document.saved_as, std::vector<std::filesystem::path>{"/w/new.lmx"});

  menu.file_open_lwr();
  EXPECT_EQ(dialogs.requests.back().kind, FileDialogKind::open_recording);
  EXPECT_EQ(dialogs.requests.back().title, "Open LWR");
  dialogs.answer("/r/run.lwr");
  EXPECT_EQ(toasts.current()->text, "Couldn't open run.lwr: file is not a valid LWR recording");

  // With no recording open there is nothing to save: said so, no dialog.
  const std::size_t dialogs_before = dialogs.requests.size();
  menu.file_save_lwr();
  EXPECT_EQ(dialogs.requests.size(), dialogs_before);
  EXPECT_EQ(toasts.current()->text, "No recording is open to save");

  toasts.dismiss();
  replay.result = {0, true, {}};
  menu.open_recent({"/r/other.lwr", "lwr"});
  EXPECT_EQ(replay.opened.back(), "/r/other.lwr");
  EXPECT_FALSE(toasts.current());
  document.open_result = {2, false, {}};
  menu.open_recent({"/w/plan.lmx", "project"});
  EXPECT_EQ(toasts.current()->text, "Couldn't open plan.lmx");

  recent.add("/w/plan.lmx", "project");
  menu.clear_recent();
  EXPECT_TRUE(recent.entries().empty());
}

}  // namespace
}  // namespace kv::editor
