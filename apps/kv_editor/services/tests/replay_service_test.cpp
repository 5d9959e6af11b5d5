/*
 * Drives a replay service over a pipeline that is not running and checks what it reports after
 * opens, seeks, speed changes, closes and workspace switches. Both fixtures write small recordings
 * to a temporary directory, open them through the service and append its two signals to one log,
 * so tests can check order as well as occurrence. Controller events go to a separate list, because
 * a service signal and a controller event do not always come together. The second fixture adds a
 * current workspace, which decides whether an opened recording streams at once or is only held.
 * The last test covers the error toast alone.
 */
#include "services/replay_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/loopback.h"
#include "kv/platform/file_identity.h"
#include "kv/platform/testing/file_changes.h"
#include "kv/replay/lwr_reader.h"
#include "kv/runtime/pipeline.h"
#include "kv/runtime/gateway_module.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "services/gateway_service.h"
#include "services/lwr_save_copy.h"
#include "services/recording_service.h"
#include "services/replay_thumb_buttons.h"
#include "services/toast_bus.h"
#include "test_support_temp_dir.h"
#include "services/tests/idle_pipeline.h"
#include "services/tests/lwr_test_files.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::replay::ReplayController;
using kv::runtime::ModeId;

// A pipeline that is never started: the replay runner does not advance, so positions and
// speeds only change through the service.
class ReplayServiceTest : public ::testing::Test {
 protected:
  // Built from the pipeline alone, the service attaches a recording as soon as it is opened. Both
  // signals write to the same log, so a test can tell "opened" before "changed" from the reverse.
  ReplayServiceTest() {
    service_ = std::make_unique<ReplayServiceImpl>(*pipeline_);
    connections_.push_back(service_->changed().connect([this] { log_.push_back("changed"); }));
    connections_.push_back(
        service_->recording_opened().connect([this] { log_.push_back("opened"); }));
  }
  ~ReplayServiceTest() override {
    // The listener has to come off while its controller still exists, so this runs before the
    // service is destroyed.
    listen_to(nullptr);
    service_.reset();
  }

  fs::path lwr(const std::string& name, std::size_t frames, std::uint32_t gap_ms = 25) {
    return testing::write_lwr(dir_.path() / name, frames, gap_ms);
  }
  // Readable, but its motor speed wraps to 0 in the emulated scanner's 16-bit field: the
  // pipeline refuses it.
  fs::path refused_lwr() {
    // Only the motor speed value is swapped, from just after the key's line to the next newline.
    // The rest stays a valid two-frame recording, so the file reader accepts it and the refusal
    // can only come later. 65536 is 2^16, one more than a 16-bit field can hold.
    std::string text = testing::lwr_text({0, 25});
    const std::string key = "[motorSpeed]\n";
    const auto value = text.find(key) + key.size();
    text.replace(value, text.find('\n', value) - value, "65536");
    return testing::write_text_file(dir_.path() / "wide.lwr", text);
  }
  // Counts the controller's events from here on.
  void listen_to(ReplayController* controller) {
    // Removal goes through the remembered pointer, so that controller must still be alive. A test
    // that is about to replace or detach a controller it listens to calls this with nullptr first.
    if (listened_ != nullptr) listened_->remove_listener(listener_id_);
    listened_ = controller;
    if (controller != nullptr) {
      listener_id_ = controller->add_listener(
          [this](ReplayController::Event e) { events_.push_back(static_cast<int>(e)); });
    }
  }
  // Returns what was logged since the last call and leaves the log empty, so each check sees only
  // the signals of the step before it. Tests also call it just to drop the signals of their setup.
  std::vector<std::string> take_log() { return std::exchange(log_, {}); }
  std::vector<int> take_events() { return std::exchange(events_, {}); }

  kv::test::TempDir dir_;
  testing::IdlePipeline pipeline_;
  std::unique_ptr<ReplayServiceImpl> service_;
  std::vector<Connection> connections_;
  std::vector<std::string> log_;
  std::vector<int> events_;
  ReplayController* listened_ = nullptr;
  ReplayController::ListenerId listener_id_ = 0;
};

TEST_F(ReplayServiceTest, OpenLoadsAttachesAndSignalsWithTheStatusAlreadyLoaded) {
  IReplayService::Status seen_inside;
  // The status is taken inside the signal handler, which proves that a listener to
  // recording_opened can already read the new recording and need not wait for the "changed" that
  // follows.
  auto inside = service_->recording_opened().connect([&] { seen_inside = service_->status(); });
  const auto path = lwr("run.lwr", 50, 25);
  const auto result = service_->open(path);
  EXPECT_EQ(result.code, ReplayOpenCode::opened);
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"opened", "changed"}));
  EXPECT_TRUE(seen_inside.loaded);
  EXPECT_EQ(seen_inside.path, path);

  const auto status = service_->status();
  EXPECT_TRUE(status.loaded);
  EXPECT_FALSE(status.playing);
  EXPECT_EQ(status.frame_count, 50U);
  EXPECT_EQ(status.frame_index, 0U);
  // 50 frames have 49 gaps between them, so the duration is 49 * 25 ms = 1225 ms. The position of
  // the last frame therefore equals the duration.
  EXPECT_EQ(status.duration_ns, 49LL * 25 * 1'000'000);
  EXPECT_EQ(status.position_ns, 0);
  EXPECT_EQ(status.speed, 1.0F);
  // The file as it was read: a copy of the recording is made from that same file only.
  ASSERT_TRUE(status.opened_as);
  EXPECT_EQ(status.opened_as, kv::platform::file_identity(path));
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(service_->controller(), pipeline_->replay_controller());
  ASSERT_TRUE(service_->recording());
  ASSERT_TRUE(service_->analysis());
  // The analysis holds one gap entry per frame, 50 here, although there are only 49 intervals
  // between the frames.
  EXPECT_EQ(service_->analysis()->gap_us.size(), 50U);
}

TEST_F(ReplayServiceTest, RejectedOpensChangeNothing) {
  ASSERT_TRUE(service_->open(lwr("good.lwr", 10)).opened);
  // Moving off frame 0 makes the comparison below stronger: a failed open that reset the position
  // would otherwise look the same as one that changed nothing.
  service_->seek(4);
  take_log();
  const auto before = service_->status();
  const auto garbage = testing::write_text_file(dir_.path() / "bad.lwr", "[appName]\nx\n[scan]\n");
  struct Case {
    fs::path path;
    ReplayOpenCode code;
  };
  // An empty path is refused outright, while a file that cannot be parsed and a file that does not
  // exist both count as an invalid recording. After each one the full status must equal the
  // earlier one, frame 4 included.
  for (const auto& c :
       {Case{"", ReplayOpenCode::refused}, Case{garbage, ReplayOpenCode::invalid_recording},
        Case{dir_.path() / "absent.lwr", ReplayOpenCode::invalid_recording}}) {
    const auto result = service_->open(c.path);
    EXPECT_EQ(result.code, c.code) << c.path;
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(service_->status(), before) << c.path;
  }
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(service_->controller(), pipeline_->replay_controller());
}

// A recording written over while it is read is refused with the reader's reason, and the one
// open before stays as it was: its file, its frames and the file a copy is checked against.
// Written over from its start by a longer recording, it only grew, as an append would.
TEST_F(ReplayServiceTest, ARecordingChangedWhileItIsReadIsRefusedAndTheOpenOneKept) {
  ASSERT_TRUE(service_->open(lwr("good.lwr", 10)).opened);
  service_->seek(4);
  take_log();
  const auto before = service_->status();
  const auto recording_before = service_->recording();
  const fs::path path = dir_.path() / "run.lwr";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"written over from its start by a longer recording",
       [&] {
         // A failed ASSERT in these lambdas leaves only the lambda, not the test. The open then
         // carries on, and the checks after it run on a file that was not changed as planned.
         ASSERT_TRUE(kv::platform::testing::write_over(
             path, testing::lwr_text(testing::even_stamps(80, 30))));
       }},
      {"written over at its size, its times set back",
       [&] {
         // The times are taken before the write so that they can be put back after it. 1500 and
         // 1600 have the same number of digits, so the new text has the old size, and neither size
         // nor restored times give the change away.
         struct stat was {};
         ASSERT_EQ(::stat(path.c_str(), &was), 0);
         const std::string text = testing::lwr_text(testing::even_stamps(40, 25), 1600);
         ASSERT_EQ(text.size(), fs::file_size(path));
         ASSERT_TRUE(kv::platform::testing::write_over(path, text));
         ASSERT_TRUE(kv::platform::testing::set_times_back(path, was));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a freshly written file, since the case before it has overwritten this
    // path.
    testing::write_text_file(path, testing::lwr_text(testing::even_stamps(40, 25), 1500));
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(path));
    kv::replay::LwrReadOptions options;
    int pieces = 0;
    options.on_piece = [&](std::uint64_t, std::uint64_t) {
      // The change is made on the first callback only, so the file is altered once, in the middle
      // of the read. The count checked after the open shows that the callback came exactly once.
      if (pieces++ == 0) c.change();
    };
    service_->set_read_options(options);
    const auto result = service_->open(path);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(result.code, ReplayOpenCode::invalid_recording);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.reason, kv::replay::kLwrChangedWhileRead);
    EXPECT_EQ(service_->status(), before);
    // Comparing the recording itself, and not just the status, shows that the held one was not
    // dropped and read again.
    EXPECT_EQ(service_->recording(), recording_before);
    EXPECT_TRUE(take_log().empty());
  }
}

// Saved over its own file, the recording's file is the copy from then on, so that the next
// copy of it is made; a copy put elsewhere, or one of a recording no longer open, changes
// nothing.
TEST_F(ReplayServiceTest, ACopySavedOverTheRecordingsOwnFileBecomesItsFile) {
  const auto path = lwr("run.lwr", 20);
  ASSERT_TRUE(service_->open(path).opened);
  const auto read_as = service_->status().opened_as;
  ASSERT_TRUE(read_as);
  EXPECT_EQ(read_as, kv::platform::file_identity(path));

  const auto elsewhere = copy_recording_file(path, read_as, dir_.path() / "elsewhere.lwr");
  ASSERT_TRUE(elsewhere.ok() && elsewhere.copy) << elsewhere.reason;
  // The source identity matches the open recording, but the copy lies at another path, so a
  // matching source alone is not enough for the service to take over the new identity.
  service_->adopt_saved_copy(*read_as, *elsewhere.copy);
  EXPECT_EQ(service_->status().opened_as, read_as);

  // Source and target are the same path here. The save puts a different file in place, so the path
  // now has a new identity while the service still holds the one it read.
  const auto over_itself = copy_recording_file(path, read_as, path);
  ASSERT_TRUE(over_itself.ok() && over_itself.copy) << over_itself.reason;
  ASSERT_NE(over_itself.copy, read_as) << "the copy is another file";
  EXPECT_EQ(over_itself.copy, kv::platform::file_identity(path));
  auto not_open = *read_as;
  // One inode further on, the identity no longer matches the open recording. This stands for a
  // save that finishes after another recording was opened, and it must not change the current one.
  not_open.inode += 1;
  service_->adopt_saved_copy(not_open, *over_itself.copy);
  EXPECT_EQ(service_->status().opened_as, read_as);
  service_->adopt_saved_copy(*read_as, *over_itself.copy);
  EXPECT_EQ(service_->status().opened_as, over_itself.copy);
  // A copy is checked against opened_as, so this succeeds only because the new identity was
  // adopted. With the old one the file at the path would no longer match.
  EXPECT_TRUE(
      copy_recording_file(path, service_->status().opened_as, dir_.path() / "again.lwr").ok());
}

TEST_F(ReplayServiceTest, TransportClampsAndEmitsControllerEventsOnlyForRealChanges) {
  ASSERT_TRUE(service_->open(lwr("run.lwr", 50)).opened);
  listen_to(service_->controller());
  take_log();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These are the integer values of the controller's events, in the form in which listen_to stores
  // them.
  constexpr int kPlay = 0, kPosition = 1, kSpeed = 2;
  struct Step {
    const char* what;
    std::function<void()> call;
    std::vector<int> events;
    std::uint64_t frame;
    float speed;
    bool playing;
  };
  // The steps run in order on one service, so each row's frame, speed and playing state build on
  // the rows above. With 50 frames, a seek to 1'000'000 stops at frame 49. Speeds are held between
  // 0.01 and 16, so 0 gives 0.01 and 100 gives 16, while a value that is not a number leaves the
  // speed at 2.
  const std::vector<Step> steps = {
      {"seek far past the end", [&] { service_->seek(1'000'000); }, {kPosition}, 49, 1.0F, false},
      {"seek to the same frame", [&] { service_->seek(49); }, {}, 49, 1.0F, false},
      {"seek back", [&] { service_->seek(7); }, {kPosition}, 7, 1.0F, false},
      {"speed 0", [&] { service_->set_speed(0.0F); }, {kSpeed}, 7, 0.01F, false},
      {"speed 100", [&] { service_->set_speed(100.0F); }, {kSpeed}, 7, 16.0F, false},
      {"speed 2", [&] { service_->set_speed(2.0F); }, {kSpeed}, 7, 2.0F, false},
      {"speed 2 again", [&] { service_->set_speed(2.0F); }, {}, 7, 2.0F, false},
      {"speed not a number", [&] { service_->set_speed(nan); }, {}, 7, 2.0F, false},
      {"play", [&] { service_->play(); }, {kPlay}, 7, 2.0F, true},
      {"play again", [&] { service_->play(); }, {}, 7, 2.0F, true},
      {"toggle pauses", [&] { service_->toggle_play(); }, {kPlay}, 7, 2.0F, false},
      {"pause while paused", [&] { service_->pause(); }, {}, 7, 2.0F, false},
      {"toggle plays", [&] { service_->toggle_play(); }, {kPlay}, 7, 2.0F, true},
  };
  for (const auto& step : steps) {
    step.call();
    EXPECT_EQ(take_events(), step.events) << step.what;
    // With a controller attached, the service signals "changed" once per call, even when the call
    // had no effect. Only the controller's own events tell a real change from a repeated one.
    EXPECT_EQ(take_log(), std::vector<std::string>{"changed"}) << step.what;
    const auto status = service_->status();
    EXPECT_EQ(status.frame_index, step.frame) << step.what;
    EXPECT_FLOAT_EQ(status.speed, step.speed) << step.what;
    EXPECT_EQ(status.playing, step.playing) << step.what;
    // Frames are 25 ms apart, so frame 7 lies at 175'000'000 ns and frame 49 at 1'225'000'000 ns.
    EXPECT_EQ(status.position_ns, static_cast<std::int64_t>(step.frame) * 25'000'000) << step.what;
  }
}

TEST_F(ReplayServiceTest, WithoutAControllerTransportDoesNothing) {
  // The same calls run twice: once with nothing open and once with a recording held but detached.
  // The log is emptied between the two, so the silence is checked for the second run.
  const std::vector<std::function<void()>> calls = {
      [&] { service_->play(); },          [&] { service_->pause(); },
      [&] { service_->toggle_play(); },   [&] { service_->seek(3); },
      [&] { service_->set_speed(2.0F); },
  };
  for (const auto& call : calls) call();  // nothing open
  ASSERT_TRUE(service_->open(lwr("run.lwr", 5)).opened);
  service_->on_mode_changed(ModeId::Gateway);  // detached
  take_log();
  for (const auto& call : calls) call();
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(service_->controller(), nullptr);
  EXPECT_TRUE(service_->status().loaded);
}

TEST_F(ReplayServiceTest, OneFrameRecordingHasNoDuration) {
  ASSERT_TRUE(service_->open(lwr("one.lwr", 1)).opened);
  // With one frame the last index is 0, so the seek to 5 is clamped back to where it was. There is
  // no gap to count, which makes the duration 0 rather than negative or undefined.
  service_->seek(5);
  const auto status = service_->status();
  EXPECT_EQ(status.frame_count, 1U);
  EXPECT_EQ(status.frame_index, 0U);
  EXPECT_EQ(status.duration_ns, 0);
  EXPECT_EQ(status.position_ns, 0);
}

TEST_F(ReplayServiceTest, WorkspaceSwitchesDetachAndReattachTheHeldRecording) {
  const auto path = lwr("run.lwr", 20);
  ASSERT_TRUE(service_->open(path).opened);
  const auto recording = service_->recording();
  take_log();

  service_->on_mode_changed(ModeId::Replay);  // the replay module is already active
  EXPECT_TRUE(take_log().empty());

  // The module goes first and the service is told afterwards, so the service has to cope with a
  // controller that has already gone by the time it hears of the switch.
  pipeline_->detach_module();  // what the workspace switch does first
  service_->on_mode_changed(ModeId::Gateway);
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  EXPECT_EQ(service_->controller(), nullptr);
  service_->on_mode_changed(ModeId::Simulation);  // already detached: nothing more
  EXPECT_TRUE(take_log().empty());

  fs::remove(path);  // re-attaching must not read the file again
  service_->on_mode_changed(ModeId::Replay);
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  ASSERT_NE(service_->controller(), nullptr);
  // The service and the replay module must both hold the very recording that was opened. With the
  // file deleted, a second read would have failed.
  EXPECT_EQ(service_->recording(), recording);
  EXPECT_EQ(pipeline_->replay_module().recording(), recording);
  EXPECT_EQ(service_->status().frame_count, 20U);
  EXPECT_EQ(service_->status().path, path);
}

TEST_F(ReplayServiceTest, CloseDetachesAndEmpties) {
  ASSERT_TRUE(service_->open(lwr("run.lwr", 5)).opened);
  take_log();
  service_->close();
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  EXPECT_EQ(pipeline_->active_module(), nullptr);
  // After a close nothing of the recording remains: path, counts and position are all back to the
  // values of a default status.
  EXPECT_EQ(service_->status(), IReplayService::Status{});
  EXPECT_FALSE(service_->recording());
  EXPECT_FALSE(service_->analysis());
}

TEST_F(ReplayServiceTest, AControllerGoneWithItsModuleIsNeverUsed) {
  ASSERT_TRUE(service_->open(lwr("run.lwr", 5)).opened);
  service_->seek(3);
  pipeline_->detach_module();  // before the service hears of the switch
  take_log();
  // No mode change was reported, so the service has to notice by itself that the controller is
  // gone. The seek is dropped without a signal, and the status gives frame 0 instead of the 3 it
  // had reached.
  service_->seek(1);
  EXPECT_TRUE(take_log().empty());
  const auto status = service_->status();
  EXPECT_TRUE(status.loaded);
  EXPECT_EQ(status.frame_index, 0U);
  EXPECT_EQ(service_->controller(), nullptr);
}

TEST_F(ReplayServiceTest, ARecordingThePipelineRefusesLeavesThePreviousOneDetached) {
  const auto good = lwr("good.lwr", 10);
  ASSERT_TRUE(service_->open(good).opened);
  service_->seek(4);
  const auto refused = refused_lwr();
  // The reader accepts this file, so the refusal below is the pipeline's and not a parse error.
  // That is why the code is refused and not invalid_recording.
  ASSERT_TRUE(kv::replay::read_lwr_file(refused));
  take_log();
  const auto result = service_->open(refused);
  EXPECT_EQ(result.code, ReplayOpenCode::refused);
  EXPECT_FALSE(result.opened);
  EXPECT_TRUE(take_log().empty());
  // The module that streamed the previous recording is gone, and its controller with it.
  EXPECT_EQ(service_->controller(), nullptr);
  const auto status = service_->status();
  EXPECT_TRUE(status.loaded);
  EXPECT_EQ(status.path, good);
  EXPECT_FALSE(status.playing);
  // The previous recording is still loaded but nothing streams it, so play has no effect and sends
  // no signal until the recording is attached again.
  service_->play();
  EXPECT_TRUE(take_log().empty());

  // Re-attaching brings back the recording that was held, with its 10 frames, and not the refused
  // one with two.
  service_->on_mode_changed(ModeId::Replay);  // the workspace re-attaches what is held
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(pipeline_->replay_module().recording(), service_->recording());
  EXPECT_EQ(service_->status().frame_count, 10U);
}

TEST_F(ReplayServiceTest, ThumbnailButtonsDriveTheReplayAndTheRecording) {
  using shell::ThumbButtonId;
  // The recording service is given the writer, the gateway, the profile callback and the toasts,
  // so these are declared before it and destroyed after it.
  kv::replay::LwrRecorder writer;
  kv::runtime::modules::GatewayModule gateway_module;
  GatewayServiceImpl gateway(gateway_module);
  ToastBusImpl toasts;
  const auto profile = testing::three_step_profile();
  RecordingServiceImpl recording(
      writer, gateway, [&]() -> const kv::devices::DeviceProfile& { return profile; }, toasts);
  const auto target = dir_.path() / "thumb.lwr";
  auto press = [&](ThumbButtonId id) {
    handle_replay_thumb_button(id, service_.get(), &recording, target);
  };

  press(ThumbButtonId::play_pause);  // nothing loaded: nothing happens
  press(ThumbButtonId::step_forward);
  EXPECT_TRUE(take_log().empty());
  // Both services may be null, and the handler must then do nothing.
  handle_replay_thumb_button(ThumbButtonId::step_back, nullptr, nullptr, target);

  ASSERT_TRUE(service_->open(lwr("run.lwr", 3)).opened);
  take_log();
  struct Case {
    ThumbButtonId id;
    std::uint64_t frame;
    bool playing;
    bool changed;
  };
  // The presses run in order on three frames, numbered 0 to 2. A step at either end must send no
  // signal. Since a seek to the current frame does signal "changed", the handler has to leave the
  // seek out there. Stop both pauses and returns to the first frame, here from frame 1 while
  // playing. The last row is an id without an action.
  const Case cases[] = {
      {ThumbButtonId::step_back, 0, false, false},  // already at the first frame
      {ThumbButtonId::step_forward, 1, false, true},
      {ThumbButtonId::step_forward, 2, false, true},
      {ThumbButtonId::step_forward, 2, false, false},  // already at the last frame
      {ThumbButtonId::play_pause, 2, true, true},
      {ThumbButtonId::play_pause, 2, false, true},
      {ThumbButtonId::step_back, 1, false, true},
      {ThumbButtonId::play_pause, 1, true, true},
      {ThumbButtonId::stop, 0, false, true},
      {static_cast<ThumbButtonId>(0x4006), 0, false, false},
  };
  for (const auto& c : cases) {
    press(c.id);
    const auto status = service_->status();
    EXPECT_EQ(status.frame_index, c.frame) << static_cast<int>(c.id);
    EXPECT_EQ(status.playing, c.playing) << static_cast<int>(c.id);
    // This asks only whether there was a signal, not how many, since one press may take more than
    // one call to the service.
    EXPECT_EQ(!take_log().empty(), c.changed) << static_cast<int>(c.id);
  }

  // The recorder buttons act on the recording service and write to the target passed in. The file
  // must be there once the stop press returns.
  press(ThumbButtonId::record);
  EXPECT_EQ(recording.status().state, RecorderState::recording);
  EXPECT_EQ(recording.status().current_path, target);
  press(ThumbButtonId::stop_recording);
  EXPECT_EQ(recording.status().state, RecorderState::idle);
  EXPECT_TRUE(fs::is_regular_file(target));
}

// The service as the editor builds it: it follows the workspace, which the test moves as the
// workspace switch does (the pipeline's module detached first, then the report).
class ReplayServiceWorkspaceTest : public ReplayServiceTest {
 protected:
  ReplayServiceWorkspaceTest() {
    // The base constructor has already built a service and connected to it. Those connections are
    // dropped before that service is replaced by one that can ask for the current workspace.
    connections_.clear();
    service_ = std::make_unique<ReplayServiceImpl>(*pipeline_, [this] { return mode_; });
    connections_.push_back(service_->changed().connect([this] { log_.push_back("changed"); }));
    connections_.push_back(
        service_->recording_opened().connect([this] { log_.push_back("opened"); }));
    // The starting mode is Simulation, so its module is attached to make the pipeline agree with
    // what the service is told.
    EXPECT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  }
  void switch_to(ModeId mode) {
    // The mode changes first, so the service gets the new one whenever it asks. The simulation
    // module is attached here, before the report, while attaching the replay module is left to the
    // service.
    mode_ = mode;
    pipeline_->detach_module();
    if (mode == ModeId::Simulation) {
      EXPECT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
    }
    service_->on_mode_changed(mode);
  }

  ModeId mode_ = ModeId::Simulation;
};

TEST_F(ReplayServiceWorkspaceTest, OutsideReplayARecordingIsHeldAndStreamsOnlyInReplay) {
  const auto path = lwr("run.lwr", 30);
  ASSERT_TRUE(service_->open(path).opened);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"opened", "changed"}));
  // Read and analysed, but the simulation keeps the pipeline.
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());
  EXPECT_EQ(service_->controller(), nullptr);
  ASSERT_TRUE(service_->analysis());
  EXPECT_EQ(service_->analysis()->gap_us.size(), 30U);
  auto status = service_->status();
  EXPECT_TRUE(status.loaded);
  EXPECT_EQ(status.path, path);
  EXPECT_EQ(status.frame_count, 30U);

  // Where a project left the replay is kept, quietly, for the attach to come.
  service_->seek(1'000);
  // The later seek wins over the earlier one, which lay beyond the 30 frames. Position follows
  // from the held recording without a controller, 12 * 25 ms = 300 ms, but play is not remembered.
  service_->seek(12);
  service_->play();
  EXPECT_TRUE(take_log().empty());
  status = service_->status();
  EXPECT_EQ(status.frame_index, 12U);
  EXPECT_EQ(status.position_ns, 12LL * 25'000'000);
  EXPECT_FALSE(status.playing);

  fs::remove(path);  // entering Replay does not read the file again
  switch_to(ModeId::Replay);
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->replay_module());
  EXPECT_EQ(pipeline_->replay_module().recording(), service_->recording());
  // The new controller starts at the frame kept while detached, not at 0.
  EXPECT_EQ(service_->controller()->current(), 12U);
  EXPECT_EQ(service_->status().frame_index, 12U);

  // Back to the simulation: the pipeline is the simulation's again, the recording stays held.
  switch_to(ModeId::Simulation);
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  EXPECT_EQ(service_->controller(), nullptr);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());
  EXPECT_TRUE(service_->status().loaded);
}

// The navigator sets its loop whatever the workspace; each controller the service takes plays it.
TEST_F(ReplayServiceWorkspaceTest, TheLoopRangeReachesEveryControllerTheServiceTakes) {
  using Range = ReplayController::LoopRange;
  ASSERT_TRUE(service_->open(lwr("run.lwr", 30)).opened);
  take_log();
  // The bounds are given in reverse and before any controller exists. The service keeps them, and
  // the controller taken later has them in order, 10 to 20.
  service_->set_loop_range(Range{20, 10});
  EXPECT_TRUE(take_log().empty());  // nothing plays: nothing to announce

  switch_to(ModeId::Replay);
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(service_->controller()->loop_range(), (Range{10, 20}));
  listen_to(service_->controller());
  service_->set_loop_range(Range{3, 8});
  EXPECT_EQ(service_->controller()->loop_range(), (Range{3, 8}));
  service_->set_loop_range(std::nullopt);
  EXPECT_EQ(service_->controller()->loop_range(), std::nullopt);
  // Setting or clearing the loop raises no controller event.
  EXPECT_TRUE(take_events().empty());
  // The switches below replace this controller, so the listener is removed while it still exists.
  listen_to(nullptr);

  // The 30-frame recording ends at frame 29, so its controller gets 25 to 29. The service keeps 40
  // as the requested end, and the 50-frame recording opened later gets the full 25 to 40.
  service_->set_loop_range(Range{25, 40});
  switch_to(ModeId::Simulation);
  switch_to(ModeId::Replay);
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(service_->controller()->loop_range(), (Range{25, 29}));

  // Another recording opened in Replay: a new controller, the same range.
  ASSERT_TRUE(service_->open(lwr("other.lwr", 50)).opened);
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(service_->controller()->loop_range(), (Range{25, 40}));
}

TEST_F(ReplayServiceWorkspaceTest, InReplayAnOpenedRecordingStreamsAtOnce) {
  switch_to(ModeId::Replay);
  ASSERT_TRUE(service_->open(lwr("run.lwr", 5)).opened);
  ASSERT_NE(service_->controller(), nullptr);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->replay_module());
}

TEST_F(ReplayServiceWorkspaceTest, OutsideReplayARecordingThePipelineWouldRefuseIsRefusedAtOnce) {
  const auto good = lwr("good.lwr", 10);
  ASSERT_TRUE(service_->open(good).opened);
  take_log();
  const auto refused = refused_lwr();
  ASSERT_TRUE(kv::replay::read_lwr_file(refused));
  // Nothing is attached outside Replay, yet the refusal comes at the open and not at the next
  // switch to Replay. Unlike a refusal in Replay, it leaves the active module alone.
  const auto result = service_->open(refused);
  EXPECT_EQ(result.code, ReplayOpenCode::refused);
  EXPECT_FALSE(result.opened);
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(service_->status().path, good);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());
}

TEST_F(ReplayServiceWorkspaceTest, ClosingOutsideReplayLeavesThePipelineToItsWorkspace) {
  ASSERT_TRUE(service_->open(lwr("run.lwr", 5)).opened);
  switch_to(ModeId::Replay);
  switch_to(ModeId::Simulation);
  take_log();
  // The pipeline belongs to the simulation now, so the close may drop only the recording.
  // Detaching whatever is active would stop the simulation.
  service_->close();
  EXPECT_EQ(take_log(), std::vector<std::string>{"changed"});
  EXPECT_FALSE(service_->status().loaded);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());

  // In Replay, closing still ends the replay's stream.
  switch_to(ModeId::Replay);
  ASSERT_TRUE(service_->open(lwr("again.lwr", 5)).opened);
  service_->close();
  EXPECT_EQ(pipeline_->active_module(), nullptr);
}

TEST(ReplayOpenError, ToastsTheFileNameAndTheReason) {
  ToastBusImpl toasts;
  struct Case {
    ReplayOpenCode code;
    const char* text;
  };
  for (const auto& c : {Case{ReplayOpenCode::opened, "Couldn't open run.lwr"},
                        Case{ReplayOpenCode::refused, "Couldn't open run.lwr"},
                        Case{ReplayOpenCode::invalid_recording,
                             "Couldn't open run.lwr: file is not a valid LWR recording"}}) {
    // Clearing the last toast first makes sure that the one checked below comes from this case.
    toasts.dismiss();
    // Only the file name is shown, so the path must be split at backslashes too. A code other than
    // invalid_recording adds no explanation.
    show_recording_open_error(toasts, "C:\\data\\run.lwr", c.code);
    ASSERT_TRUE(toasts.current()) << static_cast<int>(c.code);
    EXPECT_EQ(toasts.current()->text, c.text);
    EXPECT_EQ(toasts.current()->level, ToastLevel::error);
    EXPECT_EQ(toasts.current()->expires_at - toasts.current()->shown_at,
              std::chrono::milliseconds(5000));
  }

  // The reader's reason quotes the file: a long token is clipped, so a toast never carries
  // megabytes.
  const std::string token(100'000, '7');
  show_recording_open_error(toasts, "run.lwr", ReplayOpenCode::invalid_recording,
                            "line 9: non-numeric echo token: " + token);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->text,
            "Couldn't open run.lwr: file is not a valid LWR recording (line 9: non-numeric echo "
            "token: " +
                token.substr(0, 200 - 32) + "\u2026)");
}

}  // namespace
}  // namespace kv::editor
