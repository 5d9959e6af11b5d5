// A workspace switch asked for while a recording runs, in the real editor under its own X
// server: the switch is held and the editor asks "A recording is running. Stop it and switch?".
// Cancel keeps the workspace and the recording; Stop and switch ends the recording (its file
// complete) and then switches, and the next recording gets the next name of the series even
// when the first name was chosen in the save dialog. The places of the question and of the
// data recorder's buttons come from headless layouts of the editor's own drawing code.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "kv/runtime/gateway_module.h"
#include "panels/data_recorder_panel.h"
#include "panels/question_modal.h"
#include "services/confirm_dialog.h"
#include "services/event_recorder_service.h"
#include "services/file_dialogs.h"
#include "services/gateway_service.h"
#include "services/recording_service.h"
#include "services/tests/lwr_test_files.h"
#include "services/toast_bus.h"
#include "shell/editor_panel_state.h"
#include "view_models/data_recorder_view_model.h"
#include "view_models/workspace_switch_question.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

// Where the question and its two buttons show, laid out headless with the editor's fonts and
// style in a display of the window's size.
struct SwitchQuestionPlaces {
  std::vector<GlyphBox> question;
  std::pair<int, int> stop_and_switch;
  std::pair<int, int> cancel;
};

SwitchQuestionPlaces switch_question_places(int width, int height) {
  SwitchQuestionPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::ConfirmDialog dialog;
  dialog.request = ed::held_switch_question([](bool) {});
  const std::string message = dialog.request->message;
  const auto draw = [&] { ed::draw_confirm_dialog(dialog); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  places.question = gui.glyph_boxes(std::u32string(message.begin(), message.end()));
  if (const auto at = gui.text_centre(U"Stop and switch")) places.stop_and_switch = *at;
  if (const auto at = gui.text_centre(U"Cancel")) places.cancel = *at;
  return places;
}

constexpr int kWorkspaceSwitchRecordingWidth = 1280;
constexpr int kWorkspaceSwitchRecordingHeight = 720;

// Where the left strip's Data recorder entry is, and where the Data Recorder view shows
// "Browse..." with no path chosen yet and "Start recording" once `chosen` is the next path.
struct RecorderPlaces {
  std::optional<std::pair<int, int>> strip_icon;
  std::optional<std::pair<int, int>> browse;
  std::optional<std::pair<int, int>> start;
};

RecorderPlaces recorder_places(const fs::path& chosen) {
  RecorderPlaces places;
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kWorkspaceSwitchRecordingWidth),
                                           static_cast<float>(kWorkspaceSwitchRecordingHeight));
  const float strip_height =
      static_cast<float>(kWorkspaceSwitchRecordingHeight) - panes.top - m.frame_height;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(kWorkspaceSwitchRecordingWidth),
                               static_cast<float>(kWorkspaceSwitchRecordingHeight)));
  places.strip_icon =
      strip_icon_centre(gui, panes.top, strip_height, ed::ui::DisplayDensity::standard, U"\uE061");

  // The view over services of its own: an idle writer, nothing recorded.
  kv::replay::LwrRecorder writer;
  kv::capture::EventRecorder engine;
  kv::runtime::modules::GatewayModule gateway_module;
  ed::GatewayServiceImpl gateway(gateway_module);
  ed::ToastBusImpl toasts;
  const kv::devices::DeviceProfile profile = ed::testing::three_step_profile();
  const auto profile_source = [&]() -> const kv::devices::DeviceProfile& { return profile; };
  ed::RecordingServiceImpl recording(writer, gateway, profile_source, toasts);
  ed::EventRecorderServiceImpl events(engine, gateway, nullptr, profile_source, toasts, {});
  ed::FileDialogsImpl dialogs(nullptr);
  ed::DataRecorderViewModel vm(recording, events, dialogs);
  const auto header = ed::left_pane_header(ed::LeftPaneView::data_recorder);
  if (!header) return places;
  HeadlessPane pane("left_panel", header->icon, header->title, 240.0F,
                    [&] { ed::draw_data_recorder_panel(vm); });
  const auto draw = [&] { pane.draw(kStrip, panes.top, panes.left, panes.upper_height); };
  gui.frame(draw);
  gui.frame(draw);
  places.browse = gui.text_centre(U"Browse...");
  recording.set_next_path(chosen, false);
  gui.frame(draw);
  gui.frame(draw);
  places.start = gui.text_centre(U"Start recording");
  return places;
}

class WorkspaceSwitchWhileRecording : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    recording_ = recordings_.path() / "held.lwr";
    write_prefs({{"recording.next_path", recording_.string()}});
  }

  // Whether the window's title names the workspace `name`, waiting for it.
  bool in_workspace(const std::string& name) {
    return wait_for_title(
        display_.get(), shown_.window,
        [&](const std::string& t) { return t.ends_with("\xC2\xB7 " + name); }, &last_title_);
  }

  // Whether the question shows (or, `shown` false, has gone), waiting for it.
  bool question_shown(const SwitchQuestionPlaces& places, bool shown,
                      std::chrono::seconds within = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::optional<Grab> last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = grab(display_.get(), shown_.window);
      if (last && text_drawn(*last, places.question) == shown) {
        if (shown) write_png(*last, "held-switch-question.png");
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (last) {
      write_png(*last,
                std::string("held-switch-") + (shown ? "no-question" : "question-stays") + ".png");
    }
    return false;
  }

  // The partial files in the recordings' folder: one while a recording runs.
  std::vector<fs::path> partial_files() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings_.path(), ec)) {
      if (entry.path().extension() == ".part") found.push_back(entry.path());
    }
    return found;
  }

  // Whether only the recording's partial file is in its folder: a recording runs.
  bool recording_runs() const {
    std::error_code ec;
    bool partial = false;
    for (const auto& entry : fs::directory_iterator(recordings_.path(), ec)) {
      if (entry.path() == recording_) return false;
      partial = true;
    }
    return partial;
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds within = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }

  kv::test::TempDir recordings_;
  fs::path recording_;
  Started shown_;
  std::string last_title_;
};

TEST_F(WorkspaceSwitchWhileRecording, AsksCancelKeepsBothAndStopAndSwitchEndsTheRecordingFirst) {
  shown_ = start_shown();
  ASSERT_NE(shown_.window, 0U) << shown_.run->out() << shown_.run->err();
  ASSERT_TRUE(shown_.first) << shown_.run->out() << shown_.run->err();
  ProgramRun& run = *shown_.run;
  FakeInput input(display_.get(), shown_.window);
  const SwitchQuestionPlaces places =
      switch_question_places(shown_.first->width, shown_.first->height);
  ASSERT_FALSE(places.question.empty()) << "the question was not laid out";
  ASSERT_GT(places.cancel.first, 0) << "Cancel was not laid out";
  ASSERT_GT(places.stop_and_switch.first, 0) << "Stop and switch was not laid out";
  ASSERT_TRUE(in_workspace("Simulation")) << last_title_;

  input.key(XK_r, XK_Control_L);
  ASSERT_TRUE(wait_until([&] { return recording_runs(); })) << "no recording\n" << run.out();

  // Ctrl+2 asks for the replay workspace: held, and asked about.
  input.key(XK_2, XK_Control_L);
  ASSERT_TRUE(question_shown(places, true)) << "no question asked\n" << run.out();
  input.click(places.cancel.first, places.cancel.second);
  ASSERT_TRUE(question_shown(places, false)) << "Cancel was not taken\n" << run.out();
  EXPECT_TRUE(in_workspace("Simulation")) << last_title_;
  EXPECT_TRUE(recording_runs()) << "Cancel ended the recording";

  // Asked again, answered Stop and switch: the recording is complete and the workspace replay.
  input.key(XK_2, XK_Control_L);
  ASSERT_TRUE(question_shown(places, true)) << "no question asked the second time\n" << run.out();
  EXPECT_TRUE(in_workspace("Simulation")) << "switched before the answer: " << last_title_;
  input.click(places.stop_and_switch.first, places.stop_and_switch.second);
  ASSERT_TRUE(question_shown(places, false)) << "Stop and switch was not taken\n" << run.out();
  EXPECT_TRUE(in_workspace("Replay")) << last_title_;
  ASSERT_TRUE(wait_until([&] { return fs::exists(recording_); })) << "the recording did not end\n"
                                                                  << run.out();
  const auto read = kv::replay::read_lwr_file(recording_);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_FALSE(read.value().frames.empty());

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();
}

}  // namespace

namespace {

// The story of a recording whose name was chosen in the save dialog (which asked before it
// allowed a name that exists): started, ended by "Stop and switch", and after coming back a
// second recording started. It gets the next name of the series; the first file stays as it
// was. The panel's own Stop, used for the second recording, moves the name on once more.
TEST_F(WorkspaceSwitchWhileRecording, TheNextRecordingAfterStopAndSwitchNeverReplacesTheFirst) {
  const fs::path chosen = recordings_.path() / "crash1.lwr";
  write_prefs(json::object());  // no next path: "Start recording" waits for the dialog's answer
  const FileDialogAnswer dialog(chosen);
  const RecorderPlaces recorder = recorder_places(chosen);
  ASSERT_TRUE(recorder.strip_icon) << "no Data recorder entry on the strip";
  ASSERT_TRUE(recorder.browse) << "Browse... was not laid out";
  ASSERT_TRUE(recorder.start) << "Start recording was not laid out";
  shown_ = start_shown(default_args(), kWorkspaceSwitchRecordingWidth);
  ASSERT_NE(shown_.window, 0U) << shown_.run->out() << shown_.run->err();
  ASSERT_TRUE(shown_.first) << shown_.run->out() << shown_.run->err();
  ProgramRun& run = *shown_.run;
  FakeInput input(display_.get(), shown_.window);
  const SwitchQuestionPlaces places =
      switch_question_places(shown_.first->width, shown_.first->height);
  ASSERT_GT(places.stop_and_switch.first, 0) << "Stop and switch was not laid out";
  ASSERT_TRUE(in_workspace("Simulation")) << last_title_;

  // Data recorder, Browse..., the dialog answers crash1.lwr; then Start recording, pressed
  // again until the answer has come back and the button starts. A press that comes after the
  // start lands on the running recording's readouts.
  input.click(recorder.strip_icon->first, recorder.strip_icon->second);
  input.click(recorder.browse->first, recorder.browse->second);
  ASSERT_TRUE(wait_until([&] {
    input.click(recorder.start->first, recorder.start->second);
    return wait_until([&] { return !partial_files().empty(); }, 10s);
  })) << "no recording started\n"
      << run.out();
  EXPECT_EQ(partial_files(), std::vector<fs::path>{chosen.string() + ".part"});

  input.key(XK_2, XK_Control_L);
  ASSERT_TRUE(question_shown(places, true)) << "no question asked\n" << run.out();
  input.click(places.stop_and_switch.first, places.stop_and_switch.second);
  ASSERT_TRUE(in_workspace("Replay")) << last_title_;
  ASSERT_TRUE(wait_until([&] { return fs::exists(chosen) && partial_files().empty(); }))
      << "the recording did not end\n"
      << run.out();
  const std::string first = read_all(chosen);
  const auto first_read = kv::replay::read_lwr_file(chosen);
  ASSERT_TRUE(first_read.ok()) << first_read.error().message;
  ASSERT_FALSE(first_read.value().frames.empty());

  // Back in the simulation, Ctrl+R starts the next recording and, once it runs, stops it.
  input.key(XK_1, XK_Control_L);
  ASSERT_TRUE(in_workspace("Simulation")) << last_title_;
  input.key(XK_r, XK_Control_L);
  ASSERT_TRUE(wait_until([&] { return !partial_files().empty(); })) << "no second recording\n"
                                                                    << run.out();
  EXPECT_EQ(partial_files(),
            std::vector<fs::path>{(recordings_.path() / "crash1_002.lwr").string() + ".part"});
  input.key(XK_r, XK_Control_L);
  ASSERT_TRUE(wait_until([&] { return partial_files().empty(); }))
      << "the second recording did not end\n"
      << run.out();

  EXPECT_TRUE(read_all(chosen) == first) << "the first recording was replaced";
  const auto second = kv::replay::read_lwr_file(recordings_.path() / "crash1_002.lwr");
  EXPECT_TRUE(second.ok()) << (second.ok() ? "" : second.error().message);

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();
  // The panel's Stop moved the name on again; the preferences keep where it stands.
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved.value("recording.next_path", ""),
            (recordings_.path() / "crash1_003.lwr").string());
}

}  // namespace
