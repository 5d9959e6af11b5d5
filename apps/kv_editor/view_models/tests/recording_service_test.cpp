/*
 * Runs the recording service with a real writer on files in a scoped application data folder,
 * under a clock that the tests move by hand. Frames are handed directly to the writer, while
 * starts, stops and status go through the service or through the data recorder view model on top
 * of it. Much of the checking concerns names: which file a recording ends up in, which name comes
 * next, and when an existing file may be replaced. The final test covers the counting of file
 * names on its own.
 */
#include "services/recording_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "kv/runtime/gateway_module.h"
#include "services/event_recorder_service.h"
#include "services/gateway_service.h"
#include "services/replay_thumb_buttons.h"
#include "services/sequential_path.h"
#include "services/toast_bus.h"
#include "settings/event_recorder_settings.h"
#include "platform/tests/settings_test_support.h"
#include "settings/settings_json.h"
#include "view_models/data_recorder_view_model.h"
#include "services/tests/lwr_test_files.h"
#include "services/tests/replay_test_doubles.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::test::AppDataScope;

using testing::AnsweringDialogs;
using testing::HandClock;

// The recording writer as the shell owns it, fed the way the scan worker feeds it.
class RecordingServiceTest : public ::testing::Test {
 protected:
  // The service asks for the profile through a callback, so a test can change profile_ between two
  // starts and the next start sees it. The connection counts the change signals, which
  // take_changes reads.
  RecordingServiceTest()
      : gateway_(gateway_module_),
        service_(
            writer_, gateway_, [this]() -> const kv::devices::DeviceProfile& { return profile_; },
            toasts_, clock_) {
    connection_ = service_.changed().connect([this] { ++changes_; });
  }
  // Ends a recording that a failed assertion left running. The body runs before the members are
  // destroyed, so the writer stops while its folder and clock are still there.
  ~RecordingServiceTest() override { writer_.stop(); }

  fs::path at(const std::string& name) const { return app_.file(name); }
  // Hands the writer frames of three steps that are stamped 25 ms apart from the clock's present
  // time. The clock itself does not move, so elapsed time has to be advanced separately.
  void feed(int frames) {
    for (int i = 0; i < frames; ++i) {
      kv::devices::ScanResult scan;
      scan.distances = {1000, 1100, 1200};
      scan.intensities = {5, 6, 7};
      scan.timestamp_ns = clock_->now() + i * 25'000'000LL;
      writer_.on_frame(scan, std::nullopt);
    }
  }
  // Reads and clears the counter in one go, so a check covers only the signals since the previous
  // one.
  int take_changes() { return std::exchange(changes_, 0); }
  // Saving goes through the real settings function, so a test can load the file again to see what
  // was stored. The service borrows fixture members and must not outlive the test.
  std::unique_ptr<EventRecorderServiceImpl> make_event_recorder_service() {
    EventRecorderServiceImpl::Environment environment;
    environment.save_settings = [this](const EventRecorderSettings& settings) {
      save_event_recorder_settings(refused_, settings);
    };
    return std::make_unique<EventRecorderServiceImpl>(
        engine_, gateway_, nullptr,
        [this]() -> const kv::devices::DeviceProfile& { return profile_; }, toasts_,
        EventRecorderSettings{}, std::move(environment));
  }

  // Stays the first member: members are destroyed in reverse order, so the folder scope ends after
  // the writer and the services.
  AppDataScope app_;
  settings_json::RefusedFiles refused_;
  kv::devices::DeviceProfile profile_ = testing::three_step_profile();
  std::shared_ptr<HandClock> clock_ = std::make_shared<HandClock>();
  kv::replay::LwrRecorder writer_;
  kv::capture::EventRecorder engine_;
  kv::runtime::modules::GatewayModule gateway_module_;
  GatewayServiceImpl gateway_;
  ToastBusImpl toasts_;
  RecordingServiceImpl service_;
  Connection connection_;
  int changes_ = 0;
};

TEST_F(RecordingServiceTest, StartChecksComeBeforeTheWriter) {
  struct Case {
    const char* what;
    fs::path path;
    bool usable_profile;
    RecordingStartCode code;
    // nullopt expects no toast, an empty string expects one with any text, and other strings must
    // match exactly.
    std::optional<std::string> toast;
    ToastLevel level;
  };
  const std::vector<Case> cases = {
      {"empty path", "", true, RecordingStartCode::empty_path, std::nullopt,
       ToastLevel::information},
      {"profile without a step range", at("x.lwr"), false, RecordingStartCode::no_profile,
       "Cannot record: no live sensor profile available", ToastLevel::information},
      // The writer's own message says why it refused.
      {"folder that does not exist", at("none/x.lwr"), true, RecordingStartCode::writer_refused, "",
       ToastLevel::error},
  };
  for (const auto& c : cases) {
    // Without this a toast from the previous case would be mistaken for one from this case.
    toasts_.dismiss();
    profile_ = testing::three_step_profile();
    // A first step equal to the last one leaves no range to record.
    if (!c.usable_profile) profile_.geometry.last_step = profile_.geometry.first_step;
    const auto result = service_.start(c.path);
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_FALSE(result.started) << c.what;
    // A refused start must not signal a change, because the state stays idle.
    EXPECT_EQ(take_changes(), 0) << c.what;
    EXPECT_EQ(service_.status().state, RecorderState::idle) << c.what;
    const auto toast = toasts_.current();
    ASSERT_EQ(toast.has_value(), c.toast.has_value()) << c.what;
    if (!toast) continue;
    if (c.toast->empty()) {
      EXPECT_FALSE(toast->text.empty()) << c.what;
    } else {
      EXPECT_EQ(toast->text, *c.toast) << c.what;
    }
    EXPECT_EQ(toast->level, c.level) << c.what;
    EXPECT_EQ(toast->expires_at - toast->shown_at, std::chrono::milliseconds(5000)) << c.what;
  }
}

TEST_F(RecordingServiceTest, ARecordingRunsFreezesItsClockAndReadsBack) {
  service_.stop();  // idle: nothing
  EXPECT_EQ(take_changes(), 0);
  const auto path = at("take_001.lwr");
  const auto first = service_.start(path);
  EXPECT_EQ(first.code, RecordingStartCode::started);
  EXPECT_TRUE(first.started);
  EXPECT_EQ(take_changes(), 1);
  const auto again = service_.start(at("other.lwr"));
  EXPECT_EQ(again.code, RecordingStartCode::started);
  // While a recording runs, a second start reports the code started but with the flag false: it
  // began nothing, sends no signal and leaves the running recording's path as it was.
  EXPECT_FALSE(again.started);
  EXPECT_EQ(take_changes(), 0);
  EXPECT_EQ(service_.status().state, RecorderState::recording);
  EXPECT_EQ(service_.status().current_path, path);

  feed(12);
  clock_->now_ns += 2'500'000'000;
  EXPECT_EQ(service_.status().elapsed_ms, 2500);
  service_.stop();
  EXPECT_EQ(take_changes(), 1);
  // Time goes on after the stop, but the status must keep the 2500 ms measured when the recording
  // ended.
  clock_->now_ns += 9'000'000'000;
  const auto status = service_.status();
  EXPECT_EQ(status.state, RecorderState::idle);
  EXPECT_EQ(status.elapsed_ms, 2500);
  EXPECT_EQ(status.frames_written, 12U);
  EXPECT_EQ(status.frames_dropped, 0U);
  EXPECT_TRUE(status.last_error.empty());

  const auto read = kv::replay::read_lwr_file(path);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read.value().frames.size(), 12U);
  // Step 1 is the second of the three distances fed, 1000, 1100 and 1200, so the value also shows
  // that the steps kept their order.
  EXPECT_EQ(read.value().frames[3].step(1).echoes[0].distance, 1100U);
  EXPECT_EQ(read.value().model, profile_.identity.model);
}

TEST_F(RecordingServiceTest, NextPathChangesOnlyWhenItDiffers) {
  service_.set_next_path(at("a.lwr"), false);
  service_.set_next_path(at("a.lwr"), false);
  EXPECT_EQ(take_changes(), 1);
  EXPECT_EQ(service_.status().next_path, at("a.lwr"));
}

// The next name moves on when a recording has been published, here from take_009 to take_010, and
// stays when publishing failed.
TEST_F(RecordingServiceTest, TheViewModelAdvancesTheNextPathOnlyAfterACleanStop) {
  auto events = make_event_recorder_service();
  AnsweringDialogs dialogs;
  DataRecorderViewModel vm(service_, *events, dialogs);

  vm.start_recording();  // no next path: nothing
  EXPECT_EQ(service_.status().state, RecorderState::idle);

  service_.set_next_path(at("take_009.lwr"), false);
  vm.start_recording();
  EXPECT_EQ(service_.status().state, RecorderState::recording);
  feed(3);
  EXPECT_FALSE(vm.is_finalizing());
  vm.stop_recording();
  EXPECT_TRUE(fs::is_regular_file(at("take_009.lwr")));
  EXPECT_EQ(service_.status().next_path, at("take_010.lwr"));

  // The temporary file vanishes while recording: the rename fails and the next path stays.
  vm.start_recording();
  feed(3);
  // The writer fills a file with the ending .part and gives it its final name on stop, so removing
  // it leaves nothing to rename.
  fs::remove(at("take_010.lwr.part"));
  vm.stop_recording();
  EXPECT_EQ(service_.status().state, RecorderState::error);
  EXPECT_FALSE(service_.status().last_error.empty());
  // No file of this name came into being, so the name is still the next one to use.
  EXPECT_EQ(service_.status().next_path, at("take_010.lwr"));
}

// An earlier capture is never replaced by a name the editor proposed: the next name skips
// files that exist, and a recording whose name was taken meanwhile lands under the next free
// one. Only a name picked in the save dialog, which asked first, replaces a file.
TEST_F(RecordingServiceTest, EarlierCapturesAreNeverReplacedUnlessTheUserConfirmed) {
  auto events = make_event_recorder_service();
  AnsweringDialogs dialogs;
  DataRecorderViewModel vm(service_, *events, dialogs);
  auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
  auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  service_.set_next_path(at("capture_001.lwr"), false);
  write(at("capture_002.lwr"), "earlier 2");
  write(at("capture_003.lwr"), "earlier 3");
  vm.start_recording();
  feed(3);
  vm.stop_recording();
  EXPECT_TRUE(kv::replay::read_lwr_file(at("capture_001.lwr")).ok());
  // 002 and 003 exist already, so the count from 001 goes on to the first free name, 004.
  EXPECT_EQ(service_.status().next_path, at("capture_004.lwr"));

  // Taken while recording: capture_004.lwr stays as it is.
  vm.start_recording();
  feed(3);
  // The file appears only after the start, so a check made at the start cannot find it. The name
  // has to be checked again when the recording is published.
  write(at("capture_004.lwr"), "earlier 4");
  vm.stop_recording();
  EXPECT_EQ(service_.status().state, RecorderState::idle);
  EXPECT_EQ(read(at("capture_002.lwr")), "earlier 2");
  EXPECT_EQ(read(at("capture_003.lwr")), "earlier 3");
  EXPECT_EQ(read(at("capture_004.lwr")), "earlier 4");
  // The recording meant for 004 lands in 005, and the next name counts on from the file really
  // written.
  EXPECT_TRUE(kv::replay::read_lwr_file(at("capture_005.lwr")).ok());
  EXPECT_EQ(service_.status().next_path, at("capture_006.lwr"));

  // Picked in the save dialog: the user agreed to replace it.
  dialogs.answers = {at("capture_002.lwr")};
  vm.request_pick_save_path();
  vm.start_recording();
  feed(3);
  vm.stop_recording();
  EXPECT_TRUE(kv::replay::read_lwr_file(at("capture_002.lwr")).ok());
  // Counting on from 002 skips 003, 004 and 005, which all exist by now.
  EXPECT_EQ(service_.status().next_path, at("capture_006.lwr"));

  // Restored from the preferences: not confirmed now, whatever happened then.
  service_.set_next_path(at("capture_003.lwr"), false);
  vm.start_recording();
  feed(3);
  vm.stop_recording();
  EXPECT_EQ(read(at("capture_003.lwr")), "earlier 3");
  EXPECT_TRUE(kv::replay::read_lwr_file(at("capture_006.lwr")).ok());
}

// However a recording ends, the panel's Stop, the workspace switch's stop or the taskbar's, once
// it is published under the name chosen in the save dialog the next recording gets the next
// name of the series, and the dialog's leave to replace that name is used up: the next
// recording never replaces the one just made.
TEST_F(RecordingServiceTest, EveryStopOfAPublishedRecordingMovesTheNameOnAndSpendsTheLeave) {
  auto events = make_event_recorder_service();
  AnsweringDialogs dialogs;
  DataRecorderViewModel vm(service_, *events, dialogs);
  struct Way {
    const char* what;
    const char* name;
    std::function<void()> stop;
  };
  const std::vector<Way> ways = {
      {"the panel's Stop", "panel", [&] { vm.stop_recording(); }},
      {"the workspace switch's stop", "switch", [&] { service_.stop(); }},
      {"the taskbar's Stop", "taskbar",
       [&] {
         // The button handler gets only the recording service and no view model, so moving the
         // name on cannot depend on the view model's own stop.
         handle_replay_thumb_button(shell::ThumbButtonId::stop_recording, nullptr, &service_, {});
       }},
  };
  // Gives nullopt for a file that is not a readable recording, such as the plain text put there
  // first, so a frame count proves that the file was replaced.
  const auto frames_in = [](const fs::path& path) -> std::optional<std::size_t> {
    const auto read = kv::replay::read_lwr_file(path);
    return read ? std::optional<std::size_t>(read.value().frames.size()) : std::nullopt;
  };
  for (const auto& way : ways) {
    const auto chosen = at(std::string(way.name) + ".lwr");
    // The chosen name has to be taken already, otherwise the recording would land there even
    // without the leave to replace.
    std::ofstream(chosen) << "an earlier file of that name";
    dialogs.answers = {chosen};
    vm.request_pick_save_path();
    vm.start_recording();
    feed(3);
    way.stop();
    // Replaced, as the user agreed in the dialog.
    EXPECT_EQ(frames_in(chosen), 3U) << way.what;
    EXPECT_EQ(service_.status().next_path, at(std::string(way.name) + "_002.lwr")) << way.what;

    vm.start_recording();
    // Five frames instead of three tell the second recording from the first, so a replaced file
    // would show in its count.
    feed(5);
    way.stop();
    EXPECT_EQ(frames_in(chosen), 3U) << way.what << ": the first recording was replaced";
    EXPECT_EQ(frames_in(at(std::string(way.name) + "_002.lwr")), 5U) << way.what;
    EXPECT_EQ(service_.status().next_path, at(std::string(way.name) + "_003.lwr")) << way.what;
  }
}

TEST_F(RecordingServiceTest, TheViewModelsDialogsPickTheNextPathAndTheEventFolder) {
  auto events = make_event_recorder_service();
  AnsweringDialogs dialogs;
  DataRecorderViewModel vm(service_, *events, dialogs);
  service_.set_next_path(at("n.lwr"), false);
  // The answers are used up in order, two for the recording path and then two for the event
  // folder, and in both pairs the first is a cancel.
  dialogs.answers = {std::nullopt, at("m.lwr"), std::nullopt, at("out/x.lwr")};

  vm.request_pick_save_path();
  EXPECT_EQ(service_.status().next_path, at("n.lwr"));
  vm.request_pick_save_path();
  EXPECT_EQ(service_.status().next_path, at("m.lwr"));
  vm.request_pick_event_output_dir();
  EXPECT_EQ(events->snapshot().settings.output_dir, EventRecorderSettings::default_output_dir());
  // A cancelled choice must not save settings either, so the file does not exist yet.
  EXPECT_FALSE(fs::exists(at("event_recorder.json")));
  vm.request_pick_event_output_dir();
  // The dialog returns a file, out/x.lwr, but only its folder becomes the setting.
  EXPECT_EQ(events->snapshot().settings.output_dir, at("out"));
  EXPECT_EQ(load_event_recorder_settings(refused_).output_dir, at("out"));

  ASSERT_EQ(dialogs.requests.size(), 4U);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogKind::save_recording);
  EXPECT_EQ(dialogs.requests[0].title, "Save LWR...");
  EXPECT_EQ(dialogs.requests[0].default_path, at("n.lwr"));
  EXPECT_EQ(dialogs.requests[2].kind, FileDialogKind::save_recording);
  EXPECT_EQ(dialogs.requests[2].title, "Choose event recording folder...");
  // The folder is picked through a save dialog, so the proposed path needs a file name. Only its
  // folder part matters.
  EXPECT_EQ(dialogs.requests[2].default_path,
            EventRecorderSettings::default_output_dir() / "event-sample.lwr");
}

// The digits after the last underscore are counted up and padded to at least three: 7 gives 008,
// and 0099 gives 100 because the old width is not kept. Without such digits _002 is added, even
// after a bare underscore, and a path without an extension gets .lwr. A name with a leading dot
// counts as having no extension.
TEST(NextSequentialPath, CountsTheNumberedEndingAsText) {
  struct Case {
    const char* path;
    const char* next;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value. Its successor no longer fits in
  // such an integer, so the sum has to be carried out on the digits themselves.
  const Case cases[] = {
      {"/r/capture.txt", "/r/capture_002.txt"},
      {"/r/capture_001.txt", "/r/capture_002.txt"},
      {"/r/run_999.txt", "/r/run_1000.txt"},
      {"/r/take_7", "/r/take_008.lwr"},
      {"/r/take_009.lwr", "/r/take_010.lwr"},
      {"/r/my_file.txt", "/r/my_file_002.txt"},
      {"/r/name_.txt", "/r/name__002.txt"},
      {"/r/.hidden", "/r/.hidden_002.lwr"},
      {"/r/run_0099.lwr", "/r/run_100.lwr"},
      {"/r/run_000.lwr", "/r/run_001.lwr"},
      {"/r/run_99999999999.lwr", "/r/run_100000000000.lwr"},
      {"/r/run_18446744073709551615.lwr", "/r/run_18446744073709551616.lwr"},
      {"plain.lwr", "plain_002.lwr"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_sequential_path(c.path), fs::path(c.next)) << c.path;
}

}  // namespace
}  // namespace kv::editor
