/*
 * Runs a ReplayProjectCoordinator between a document service, a replay service and a navigator
 * view model, with project and recording files in a temporary folder. The tests do not call the
 * coordinator: they open, save and seek through the services or set navigator fields, then look at
 * what reached the others. A save carries the navigator's state into the project record, and
 * opening a project brings it back and looks for the recording beside the project file. The
 * player's open dialog and final_path_component, which cuts a path down to its name, are tested at
 * the end.
 */
#include "view_models/replay_project_coordinator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/pipeline.h"
#include "kv/scene/animation_properties.h"
#include "services/document_service.h"
#include "services/toast_bus.h"
#include "test_support_temp_dir.h"
#include "view_models/replay_navigator_view_model.h"
#include "services/tests/lwr_test_files.h"
#include "services/tests/replay_test_doubles.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using Bookmark = ReplayNavigatorViewModel::Bookmark;

using testing::AnsweringDialogs;

// The shell's replay side over a real document service, a real (never started) pipeline and
// real files.
class ReplayProjectTest : public ::testing::Test {
 protected:
  // The objects are built in order of dependence, as the later ones take references to the
  // earlier: pipeline, replay service, navigator, coordinator.
  ReplayProjectTest() : provider_(registry_) {
    scene::register_builtin_properties(properties_);
    document_ = std::make_unique<DocumentServiceImpl>(registry_, history_, record_, provider_,
                                                      properties_, nullptr);
    kv::runtime::Pipeline::Config config(io_thread_.io());
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    pipeline_ = std::make_unique<kv::runtime::Pipeline>(std::move(config));
    replay_ = std::make_unique<ReplayServiceImpl>(*pipeline_);
    navigator_ = std::make_unique<ReplayNavigatorViewModel>(*replay_, *document_);
    coordinator_ =
        std::make_unique<ReplayProjectCoordinator>(*document_, *replay_, *navigator_, toasts_);
    fs::create_directories(dir_.path() / "a");
    fs::create_directories(dir_.path() / "b");
  }
  ~ReplayProjectTest() override {
    // Teardown runs against the order of construction, so nothing outlives what it was given a
    // reference to. The module is detached once the replay service is gone, and the io thread
    // stops last because the pipeline was configured with its io().
    coordinator_.reset();
    navigator_.reset();
    replay_.reset();
    pipeline_->detach_module();
    pipeline_.reset();
    io_thread_.stop();
  }

  fs::path at(const char* relative) const { return dir_.path() / relative; }

  // Declared first and so destroyed last, after the members that work on files inside it.
  kv::test::TempDir dir_;
  ecs::Registry registry_;
  scene::CommandHistory history_;
  scene::ProjectDocument record_;
  scene::EcsSceneProvider provider_;
  animation::PropertyRegistry properties_;
  std::unique_ptr<DocumentServiceImpl> document_;
  kv::network::testing::IoThread io_thread_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<ReplayServiceImpl> replay_;
  std::unique_ptr<ReplayNavigatorViewModel> navigator_;
  ToastBusImpl toasts_;
  std::unique_ptr<ReplayProjectCoordinator> coordinator_;
};

TEST_F(ReplayProjectTest, AProjectRemembersItsRecordingByNameAndReopensItElsewhere) {
  // With 40 frames, the position 17 and the loop 5 to 30 used below are all in range, so clamping
  // cannot alter them.
  testing::write_lwr(at("a/run_3.lwr"), 40);
  ASSERT_TRUE(replay_->open(at("a/run_3.lwr")).opened);
  EXPECT_EQ(navigator_->recording_path, "run_3.lwr");
  replay_->seek(17);
  navigator_->bookmark_current_frame();
  navigator_->loop_enabled = true;
  navigator_->loop_start = 5;
  navigator_->loop_end = 30;
  // The test sets no last_frame itself: the 17 found in the record afterwards comes from the seek.
  ASSERT_TRUE(document_->save_as(at("a/plan.lmx")).ok);
  EXPECT_EQ(record_.replay.recording, "run_3.lwr");
  EXPECT_EQ(record_.replay.last_frame, 17U);
  EXPECT_EQ(record_.replay.bookmarks.size(), 1U);

  // The project and its recording move together to another folder.
  fs::copy_file(at("a/plan.lmx"), at("b/plan.lmx"));
  testing::write_lwr(at("b/run_3.lwr"), 40);
  fs::remove(at("a/run_3.lwr"));
  // Closing the replay and emptying the bookmarks means that what is found after the open was
  // restored from the project. With the recording in a/ removed, only the copy beside the moved
  // project can be the one loaded.
  replay_->close();
  navigator_->bookmarks.clear();
  ASSERT_TRUE(document_->open(at("b/plan.lmx")).ok);
  const auto status = replay_->status();
  EXPECT_TRUE(status.loaded);
  EXPECT_EQ(status.path, at("b/run_3.lwr"));
  EXPECT_EQ(status.frame_index, 17U);
  EXPECT_FALSE(navigator_->recording_missing);
  EXPECT_EQ(navigator_->recording_path, "run_3.lwr");
  EXPECT_EQ(navigator_->bookmarks, (std::vector<Bookmark>{{17, "Frame 17"}}));
  EXPECT_TRUE(navigator_->loop_enabled);
  EXPECT_EQ(navigator_->loop_start, 5U);
  EXPECT_EQ(navigator_->loop_end, 30U);
  // A reopening that succeeds is silent.
  EXPECT_FALSE(toasts_.current());
}

// The loop the navigator shows is the loop the replay plays: set from the panel, opened with a
// project, cleared, or dropped with a project that has none.
TEST_F(ReplayProjectTest, TheNavigatorsLoopIsTheReplaysLoop) {
  using Range = kv::replay::ReplayController::LoopRange;
  testing::write_lwr(at("a/take.lwr"), 500);
  ASSERT_TRUE(replay_->open(at("a/take.lwr")).opened);
  ASSERT_NE(replay_->controller(), nullptr);
  EXPECT_EQ(replay_->controller()->loop_range(), std::nullopt);

  // The bounds are given in reverse and come out ordered, as 284 to 304.
  navigator_->set_loop(304, 284);
  EXPECT_TRUE(document_->is_dirty());
  EXPECT_EQ(replay_->controller()->loop_range(), (Range{284, 304}));
  ASSERT_TRUE(document_->save_as(at("a/plan.lmx")).ok);
  // The result tells whether there was a loop to clear, so a second call returns false. This comes
  // after the save, which leaves the loop in the file for the open below to bring back.
  EXPECT_TRUE(navigator_->clear_loop());
  EXPECT_FALSE(navigator_->clear_loop());
  EXPECT_EQ(replay_->controller()->loop_range(), std::nullopt);

  ASSERT_TRUE(document_->open(at("a/plan.lmx")).ok);
  EXPECT_TRUE(navigator_->loop_enabled);
  ASSERT_NE(replay_->controller(), nullptr);
  EXPECT_EQ(replay_->controller()->loop_range(), (Range{284, 304}));

  // A shorter recording: the loop is brought inside it, on screen and in playback alike.
  testing::write_lwr(at("a/short.lwr"), 290);
  // The last of 290 frames is 289, so the end moves from 304 to 289 while the start, 284, is still
  // inside and stays.
  ASSERT_TRUE(replay_->open(at("a/short.lwr")).opened);
  EXPECT_EQ(navigator_->loop_start, 284U);
  EXPECT_EQ(navigator_->loop_end, 289U);
  EXPECT_EQ(replay_->controller()->loop_range(), (Range{284, 289}));

  // One that ends before the loop begins: nothing of the loop is in it, so there is none, on
  // screen or in playback, and the whole recording plays.
  testing::write_lwr(at("a/shorter.lwr"), 187);
  // Here the last frame is 186, below the loop's start of 284.
  ASSERT_TRUE(replay_->open(at("a/shorter.lwr")).opened);
  EXPECT_FALSE(navigator_->loop_enabled);
  EXPECT_EQ(replay_->controller()->loop_range(), std::nullopt);

  ASSERT_TRUE(document_->new_document().ok);
  EXPECT_FALSE(navigator_->loop_enabled);
  EXPECT_EQ(replay_->controller()->loop_range(), std::nullopt);
}

TEST_F(ReplayProjectTest, MissingAndCorruptRecordingsAreNoted) {
  struct Case {
    const char* what;
    const char* file_text;  // null: the file is absent
    std::optional<std::string> toast;
  };
  // An absent file is only noted in the navigator, while one that is there but cannot be read also
  // raises a toast with the reason. The corrupt text begins with a bracketed key line, so reading
  // gets past the first line and fails at the end of the file.
  const std::vector<Case> cases = {
      {"deleted", nullptr, std::nullopt},
      {"corrupt", "[appName]\nnot a recording\n",
       "Couldn't open gone.lwr: file is not a valid LWR recording (reached EOF before any [scan] "
       "record found)"},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, and a toast left from an earlier case would be taken for this
    // one's.
    toasts_.dismiss();
    // What a save writes when no recording is loaded: the navigator's fields.
    navigator_->recording_path = "D:\\elsewhere\\gone.lwr";  // only the name counts
    navigator_->last_frame = 3;
    ASSERT_TRUE(document_->save_as(at("a/plan.lmx")).ok) << c.what;
    // Removing a file that does not exist is no error for fs::remove, so the first pass needs no
    // check.
    fs::remove(at("a/gone.lwr"));
    // The file goes into the project's folder although the saved path names another one, since the
    // lookup uses the name alone.
    if (c.file_text != nullptr) testing::write_text_file(at("a/gone.lwr"), c.file_text);
    ASSERT_TRUE(document_->open(at("a/plan.lmx")).ok) << c.what;
    EXPECT_TRUE(navigator_->recording_missing) << c.what;
    EXPECT_EQ(navigator_->missing_text, "gone.lwr") << c.what;
    EXPECT_FALSE(replay_->status().loaded) << c.what;
    const auto toast = toasts_.current();
    // Both sides are optionals, so a toast that should not be there fails the comparison just as a
    // wrong text does.
    EXPECT_EQ(toast ? std::optional<std::string>(toast->text) : std::nullopt, c.toast) << c.what;
  }
  // A recording that opens later clears the note.
  testing::write_lwr(at("a/other.lwr"), 5);
  ASSERT_TRUE(replay_->open(at("a/other.lwr")).opened);
  EXPECT_FALSE(navigator_->recording_missing);
  EXPECT_EQ(navigator_->missing_text, "");
}

TEST_F(ReplayProjectTest, AnotherRecordingKeepsTheBookmarksClampedAndANewProjectKeepsItOpen) {
  testing::write_lwr(at("a/long.lwr"), 800);
  testing::write_lwr(at("a/short.lwr"), 100);
  ASSERT_TRUE(replay_->open(at("a/long.lwr")).opened);
  // Frames 600 and 700 both clamp to 99, the last of 100 frames. They merge into one bookmark that
  // keeps the first label, "late", and 50 is untouched.
  navigator_->bookmarks = {{50, "early"}, {600, "late"}, {700, "later"}};
  ASSERT_TRUE(replay_->open(at("a/short.lwr")).opened);
  EXPECT_EQ(navigator_->bookmarks, (std::vector<Bookmark>{{50, "early"}, {99, "late"}}));
  EXPECT_EQ(navigator_->recording_path, "short.lwr");

  // Set by hand while a recording is open, so that the new project has a note to clear.
  navigator_->mark_recording_missing("x.lwr");
  ASSERT_TRUE(document_->new_document().ok);
  EXPECT_FALSE(navigator_->recording_missing);
  EXPECT_TRUE(navigator_->bookmarks.empty());
  EXPECT_TRUE(replay_->status().loaded);
  EXPECT_EQ(replay_->status().path, at("a/short.lwr"));
}

TEST_F(ReplayProjectTest, ThePlayerOpensWhatTheDialogPicks) {
  AnsweringDialogs dialogs;
  PlayerViewModel player(*replay_, dialogs, toasts_);
  testing::write_lwr(at("a/pick.lwr"), 5);
  testing::write_text_file(at("a/junk.lwr"), "junk");
  // One answer is used up per request, in this order, and nullopt stands for a cancelled dialog.
  dialogs.answers = {std::nullopt, at("a/junk.lwr"), at("a/pick.lwr")};

  player.request_open_lwr();  // cancelled
  EXPECT_FALSE(replay_->status().loaded);
  EXPECT_FALSE(toasts_.current());
  player.request_open_lwr();
  ASSERT_TRUE(toasts_.current());
  EXPECT_EQ(toasts_.current()->text,
            "Couldn't open junk.lwr: file is not a valid LWR recording (line 1: expected [key] "
            "line at byte offset 0)");
  player.request_open_lwr();
  EXPECT_EQ(replay_->status().path, at("a/pick.lwr"));

  // The cancelled request counts too.
  ASSERT_EQ(dialogs.requests.size(), 3U);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogKind::open_recording);
  EXPECT_EQ(dialogs.requests[0].title, "Open LWR...");
  EXPECT_TRUE(dialogs.requests[0].default_path.empty());
}

TEST(FinalPathComponent, TakesTheTextAfterEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The later of the two kinds of separator decides, whatever the platform: "a/b\\c.lwr" gives
  // "c.lwr". A path that ends in a separator has an empty name.
  for (const auto& c :
       {Case{"", ""}, Case{"run.lwr", "run.lwr"}, Case{"/data/run.lwr", "run.lwr"},
        Case{"C:\\data\\run.lwr", "run.lwr"}, Case{"a/b\\c.lwr", "c.lwr"}, Case{"folder/", ""}}) {
    EXPECT_EQ(final_path_component(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace kv::editor
