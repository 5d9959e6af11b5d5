#include "view_models/menu_bar_view_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/platform/testing/file_changes.h"
#include "kv/replay/lwr_reader.h"
#include "services/file_dialogs.h"
#include "services/recent_files.h"
#include "services/replay_service.h"
#include "services/tests/fake_services.h"
#include "services/tests/idle_pipeline.h"
#include "services/tests/lwr_test_files.h"
#include "services/toast_bus.h"
#include "platform/tests/settings_test_support.h"
#include "settings/settings_json.h"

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
  OpenResult result{ReplayOpenCode::invalid_recording, false, {}};
  Signal<> opened_signal;
};

TEST(MenuBarViewModel, FileCommandsAskForAPathAndReportFailures) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  testing::FakeDocument document;
  FakeDialogs dialogs;
  OpeningReplay replay;
  RecentFilesStore recent(refused, app.file("recent_files.json"));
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
  document.open_result = {DocumentError::read_failed, false, {}};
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
  replay.result = {ReplayOpenCode::opened, true, {}};
  menu.open_recent({"/r/other.lwr", "lwr"});
  EXPECT_EQ(replay.opened.back(), "/r/other.lwr");
  EXPECT_FALSE(toasts.current());
  document.open_result = {DocumentError::write_failed, false, {}};
  menu.open_recent({"/w/plan.lmx", "project"});
  EXPECT_EQ(toasts.current()->text, "Couldn't open plan.lmx");

  recent.add("/w/plan.lmx", "project");
  menu.clear_recent();
  EXPECT_TRUE(recent.entries().empty());
}

// The menu over a dirty document, with its own dialogs, replay, recent list and toasts.
struct DirtyMenuRig {
  explicit DirtyMenuRig(const AppDataScope& app, std::filesystem::path path = {})
      : recent(refused, app.file("recent_files.json")) {
    document.dirty_ = true;
    document.path_ = std::move(path);
  }
  testing::FakeDocument document;
  FakeDialogs dialogs;
  OpeningReplay replay;
  settings_json::RefusedFiles refused;
  RecentFilesStore recent;
  ToastBusImpl toasts;
  MenuBarViewModel menu{document, dialogs, replay, recent, toasts};
};

// A failed open or save says why in the log, the reader's or writer's reason escaped and cut
// there; the toast stays as it was, naming the file alone.
TEST(MenuBarViewModel, FailedOpensAndSavesAreLoggedWithTheirReasons) {
  AppDataScope app;
  DirtyMenuRig rig(app);
  rig.document.dirty_ = false;  // nothing to ask about before an open
  testing::FakeDocument& document = rig.document;
  ToastBusImpl& toasts = rig.toasts;
  MenuBarViewModel& menu = rig.menu;
  const kv::test::LogWatch log;

  // A reason that quotes the file: control bytes escaped, cut after 200 bytes.
  document.open_result =
      DocumentResult::failure(DocumentError::read_failed, "bad \x1b[31m\n" + std::string(300, 'x'));
  menu.file_open();
  rig.dialogs.answer("/w/plan.lmx");
  EXPECT_EQ(toasts.current()->text,
            "plan.lmx: file is missing, unreadable, or not a valid Lumaro Studio project");

  document.path_ = "/w/plan.lmx";
  document.save_result =
      DocumentResult::failure(DocumentError::write_failed,
                              "Could not open file for writing: /w/plan.lmx: Permission denied");
  menu.file_save();
  EXPECT_EQ(toasts.current()->text, "Couldn't save plan.lmx");

  // No reason known: said so.
  document.open_result = DocumentResult::failure(DocumentError::write_failed);
  menu.open_recent({"/w/other.lmx", "project"});
  EXPECT_EQ(toasts.current()->text, "Couldn't open other.lmx");

  rig.replay.result = {ReplayOpenCode::invalid_recording, false, "line 3: no [scan] block"};
  menu.open_recent({"/r/run.lwr", "lwr"});

  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "could not open the project /w/plan.lmx (code 1): bad \\x1b[31m\\n" +
                    std::string(190, 'x') + "\u2026",
                "could not save the project /w/plan.lmx (code 2): Could not open file for "
                "writing: /w/plan.lmx: Permission denied",
                "could not open the project /w/other.lmx (code 2): no reason given",
                "could not open the recording /r/run.lwr (code 3): line 3: no [scan] block"}));
}

// New, Open and a recent project replace the document: on a dirty one each waits for the
// answer, and a recording (which replaces nothing) does not.
TEST(MenuBarViewModel, CommandsThatReplaceADirtyDocumentAskFirst) {
  AppDataScope app;
  struct Command {
    const char* name;
    std::function<void(MenuBarViewModel&, FakeDialogs&)> run;
    std::function<bool(const testing::FakeDocument&)> happened;
  };
  const Command commands[] = {
      {"New", [](MenuBarViewModel& m, FakeDialogs&) { m.file_new(); },
       [](const testing::FakeDocument& d) { return d.new_documents == 1; }},
      {"Open",
       [](MenuBarViewModel& m, FakeDialogs& dialogs) {
         m.file_open();
         dialogs.answer("/w/other.lmx");
       },
       [](const testing::FakeDocument& d) { return d.opened.size() == 1; }},
      {"Recent project",
       [](MenuBarViewModel& m, FakeDialogs&) {
         m.open_recent({"/w/r.lmx", "project"});
       },
       [](const testing::FakeDocument& d) { return d.opened.size() == 1; }},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    for (const bool discard : {false, true}) {
      DirtyMenuRig rig(app);
      command.run(rig.menu, rig.dialogs);
      ASSERT_TRUE(rig.menu.unsaved_changes().asking());
      EXPECT_FALSE(command.happened(rig.document));
      if (discard) {
        rig.menu.unsaved_changes().discard();
      } else {
        rig.menu.unsaved_changes().cancel();
      }
      EXPECT_EQ(command.happened(rig.document), discard);
      EXPECT_EQ(rig.document.saves, 0);
    }
  }
  DirtyMenuRig rig(app);
  rig.menu.open_recent({"/r/run.lwr", "lwr"});
  EXPECT_FALSE(rig.menu.unsaved_changes().asking());
  EXPECT_EQ(rig.replay.opened, std::vector<std::filesystem::path>{"/r/run.lwr"});
}

// Save in the question: a document with a file is saved there, one never saved asks for a
// path; the command goes on only once the document was written.
TEST(MenuBarViewModel, SaveInTheQuestionGoesOnOnlyOnceWritten) {
  AppDataScope app;
  struct Case {
    const char* name;
    std::filesystem::path path;                   // the document's file; empty: never saved
    bool write_fails;                             // the document's save fails
    std::optional<std::filesystem::path> picked;  // the Save As dialog's answer
    bool goes_on;
    std::string toast;
  };
  const Case cases[] = {
      {"saved to its file", "/w/plan.lmx", false, std::nullopt, true, ""},
      {"its file not written", "/w/plan.lmx", true, std::nullopt, false, "Couldn't save plan.lmx"},
      {"saved where the user chose", "", false, "/w/new.lmx", true, ""},
      {"the Save As cancelled", "", false, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirtyMenuRig rig(app, c.path);
    if (c.write_fails) {
      rig.document.save_result = DocumentResult::failure(DocumentError::write_failed);
    }
    rig.menu.file_new();
    rig.menu.unsaved_changes().save();
    if (c.path.empty()) {
      ASSERT_EQ(rig.dialogs.requests.size(), 1U);
      EXPECT_EQ(rig.dialogs.requests[0].kind, FileDialogKind::save_project);
      EXPECT_EQ(rig.document.new_documents, 0);  // not before the answer
      rig.dialogs.answer(c.picked);
      EXPECT_EQ(rig.document.saved_as.size(), c.picked ? 1U : 0U);
    } else {
      EXPECT_TRUE(rig.dialogs.requests.empty());
      EXPECT_EQ(rig.document.saves, 1);
    }
    EXPECT_EQ(rig.document.new_documents, c.goes_on ? 1 : 0);
    EXPECT_FALSE(rig.menu.unsaved_changes().asking());
    EXPECT_EQ(rig.toasts.current() ? rig.toasts.current()->text : std::string(), c.toast);
  }
}

// The menu over the editor's own replay service and a pipeline that is never started; copies
// are made on the calling thread.
class MenuOverTheReplay : public ::testing::Test {
 protected:
  MenuOverTheReplay() {
    replay_ = std::make_unique<ReplayServiceImpl>(*pipeline_);
    menu_ = std::make_unique<MenuBarViewModel>(document_, dialogs_, *replay_, recent_, toasts_);
  }
  ~MenuOverTheReplay() override {
    menu_.reset();
    replay_.reset();
  }
  // The toast that the command left, or "" without one; the bus is emptied.
  std::string toast() {
    std::string text = toasts_.current() ? toasts_.current()->text : std::string();
    toasts_.dismiss();
    return text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  AppDataScope app_;
  settings_json::RefusedFiles refused_;
  testing::IdlePipeline pipeline_;
  std::unique_ptr<ReplayServiceImpl> replay_;
  testing::FakeDocument document_;
  FakeDialogs dialogs_;
  RecentFilesStore recent_{refused_, app_.file("recent_files.json")};
  ToastBusImpl toasts_;
  std::unique_ptr<MenuBarViewModel> menu_;
};

// Save LWR onto the open recording's own file replaces it with its copy; the copy is then the
// recording's file, and the next Save LWR, elsewhere, saves it too.
TEST_F(MenuOverTheReplay, SaveLwrOverTheOpenFileAndThenElsewhereBothSave) {
  const std::string text = testing::lwr_text(testing::even_stamps(30, 25));
  const auto path = testing::write_text_file(app_.file("run.lwr"), text);
  menu_->file_open_lwr();
  dialogs_.answer(path);
  ASSERT_TRUE(replay_->status().loaded) << toast();

  menu_->file_save_lwr();
  dialogs_.answer(path);
  EXPECT_EQ(toast(), "Saved run.lwr");
  EXPECT_EQ(read(path), text);

  const auto elsewhere = app_.file("elsewhere.lwr");
  menu_->file_save_lwr();
  dialogs_.answer(elsewhere);
  EXPECT_EQ(toast(), "Saved elsewhere.lwr");
  EXPECT_EQ(read(elsewhere), text);
  // Saved over itself again, too.
  menu_->file_save_lwr();
  dialogs_.answer(path);
  EXPECT_EQ(toast(), "Saved run.lwr");
}

// A recording written over while it is read is refused, and the user is told why as with every
// other recording that cannot be opened.
TEST_F(MenuOverTheReplay, ARecordingChangedWhileItIsReadIsToastedWithWhy) {
  const auto path = testing::write_text_file(app_.file("run.lwr"),
                                             testing::lwr_text(testing::even_stamps(30, 25)));
  kv::replay::LwrReadOptions options;
  options.on_piece = [&](std::uint64_t, std::uint64_t) {
    ASSERT_TRUE(
        kv::platform::testing::write_over(path, testing::lwr_text(testing::even_stamps(60, 30))));
  };
  replay_->set_read_options(options);
  menu_->file_open_lwr();
  dialogs_.answer(path);
  EXPECT_FALSE(replay_->status().loaded);
  EXPECT_EQ(toast(),
            "Couldn't open run.lwr: file is not a valid LWR recording (the recording changed "
            "while it was read; open it again once it is complete)");
}

}  // namespace
}  // namespace kv::editor
