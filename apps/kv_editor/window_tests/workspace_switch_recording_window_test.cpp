// A workspace switch asked for while a recording runs, in the real editor under its own X
// server: the switch is held and the editor asks "A recording is running. Stop it and switch?".
// Cancel keeps the workspace and the recording; Stop and switch ends the recording (its file
// complete) and then switches. The question's place comes from a headless layout of the
// editor's own modal.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "panels/question_modal.h"
#include "services/confirm_dialog.h"
#include "view_models/workspace_switch_question.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

// Where the question and its two buttons show, laid out headless with the editor's fonts and
// style in a display of the window's size.
struct QuestionPlaces {
  std::vector<GlyphBox> question;
  std::pair<int, int> stop_and_switch;
  std::pair<int, int> cancel;
};

QuestionPlaces question_places(int width, int height) {
  QuestionPlaces places;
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

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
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
        [&](const std::string& t) { return ends_with(t, "\xC2\xB7 " + name); }, &last_title_);
  }

  // Whether the question shows (or, `shown` false, has gone), waiting for it.
  bool question_shown(const QuestionPlaces& places, bool shown, std::chrono::seconds within = 60s) {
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
  const QuestionPlaces places = question_places(shown_.first->width, shown_.first->height);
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
