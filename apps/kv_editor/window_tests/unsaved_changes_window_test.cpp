// Unsaved work in the real editor under its own X server: a rectangle drawn over an open project,
// then the window's close request, Ctrl+N or Ctrl+O. Each asks "Save changes to "<name>"?"
// first: Cancel keeps the window and the edit, Don't Save goes on and leaves the file as it
// was, Save writes the rectangle (through the save dialog for a document never saved) and goes
// on. The question's place comes from a headless layout of the editor's own modal.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panels/unsaved_changes_dialog.h"
#include "services/tests/fake_services.h"
#include "view_models/unsaved_changes_guard.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr const char* kDirtyMark = " \xE2\x97\x8F";  // the title's mark of unsaved changes
constexpr const char* kDash = " \xE2\x80\x94 ";      // before the document's name in the title

// Whether the process still runs (an exited child not yet reaped counts as gone).
bool running(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Where the modal shows its question and its three buttons, laid out headless with the editor's
// fonts and style in a display of the window's size.
struct QuestionPlaces {
  std::vector<GlyphBox> question;
  std::pair<int, int> save;
  std::pair<int, int> discard;
  std::pair<int, int> cancel;
};

QuestionPlaces question_places(const fs::path& document_path, int width, int height) {
  QuestionPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::testing::FakeDocument document;
  document.dirty_ = true;
  document.path_ = document_path;
  ed::UnsavedChangesGuard guard(document, nullptr);
  guard.request([] {});
  const auto draw = [&] { ed::draw_unsaved_changes_dialog(guard); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  const std::string question = guard.question();
  places.question = gui.glyph_boxes(std::u32string(question.begin(), question.end()));
  // "Save" is drawn first in the question, then on its button, then in "Don't Save".
  if (const auto at = gui.text_centre(U"Save", 1)) places.save = *at;
  if (const auto at = gui.text_centre(U"Don't Save")) places.discard = *at;
  if (const auto at = gui.text_centre(U"Cancel")) places.cancel = *at;
  return places;
}

class UnsavedChangesWindow : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    // The Obstacles group's tool is the rectangle.
    write_prefs({{"tools.last_obstacle", "obstacle_rect"}});
    plan_ = dir_.path() / "plan.lmx";
    write_wall_project(plan_);
    original_ = read_all(plan_);
  }

  // Starts the editor on `project` and lays the question out for a window of its size.
  void start_on(const fs::path& project) {
    auto args = default_args();
    args.push_back(project.string());
    shown_ = start_shown(args);
    ASSERT_NE(shown_.window, 0U) << shown_.run->out() << shown_.run->err();
    ASSERT_TRUE(shown_.first) << shown_.run->out() << shown_.run->err();
    input_.emplace(display_.get(), shown_.window);
  }

  bool title_is(const std::function<bool(const std::string&)>& wanted) {
    return wait_for_title(display_.get(), shown_.window, wanted, &last_title_);
  }
  bool title_ends(const std::string& tail) {
    return title_is([&](const std::string& t) { return t.ends_with(tail); });
  }

  // A rectangle dragged out below the sensor with the Obstacles group's tool: the title
  // marks the document as changed.
  void draw_rectangle(const std::string& document_name) {
    const CanvasPlace& place = *shown_.place;
    const int x = place.x + place.width / 2;
    const int y = place.y + place.height / 2;
    input_->move(x, y);
    input_->key(XK_o);
    input_->drag(x + 40, y + 60, x + 120, y + 120);
    input_->move(x, y);
    ASSERT_TRUE(title_ends(document_name + kDirtyMark))
        << "no rectangle drawn in " << document_name << "; the title is " << last_title_;
  }

  // Waits for the question to show (or, `shown` false, to go: with the modal, or with the
  // window once the editor has exited).
  bool question_shown(const QuestionPlaces& places, bool shown, std::chrono::seconds within = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::optional<Grab> last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = grab(display_.get(), shown_.window);
      if (!last && !shown) return true;
      if (last && text_drawn(*last, places.question) == shown) {
        // Kept as the test's artefact: the question as the user sees it.
        if (shown) write_png(*last, "unsaved-changes-question.png");
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (last) {
      write_png(*last, std::string("unsaved-changes-") +
                           (shown ? "no-question" : "question-stays") + ".png");
    }
    return false;
  }

  QuestionPlaces places_for(const fs::path& document_path) {
    return question_places(document_path, shown_.first->width, shown_.first->height);
  }

  // Gives the request and answers the question that follows by clicking `answer`.
  void ask_and_answer(const std::function<void()>& request, const QuestionPlaces& places,
                      std::pair<int, int> QuestionPlaces::*answer) {
    ASSERT_FALSE(places.question.empty()) << "the question was not laid out";
    ASSERT_GT((places.*answer).first, 0) << "the button was not laid out";
    request();
    ASSERT_TRUE(question_shown(places, true)) << "no question asked\n" << shown_.run->out();
    input_->click((places.*answer).first, (places.*answer).second);
    ASSERT_TRUE(question_shown(places, false)) << "the answer was not taken\n" << shown_.run->out();
  }

  void press(KeySym key) {
    const CanvasPlace& place = *shown_.place;
    input_->move(place.x + place.width / 2, place.y + place.height / 2);
    input_->key(key, XK_Control_L);
  }

  fs::path plan_;
  std::string original_;
  Started shown_;
  std::optional<FakeInput> input_;
  std::string last_title_;
};

// The window's close: Cancel keeps the editor and the edit; Save writes it and the editor exits.
TEST_F(UnsavedChangesWindow, CloseAsksCancelStaysAndSaveWritesTheRectangleBeforeExiting) {
  ASSERT_NO_FATAL_FAILURE(start_on(plan_));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle("plan.lmx"));
  const QuestionPlaces places = places_for(plan_);
  const auto close = [&] { close_window(display_.get(), shown_.window); };

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(close, places, &QuestionPlaces::cancel));
  EXPECT_TRUE(running(shown_.run->pid()));
  EXPECT_TRUE(title_ends(std::string("plan.lmx") + kDirtyMark)) << last_title_;
  EXPECT_EQ(read_all(plan_), original_);

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(close, places, &QuestionPlaces::save));
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
  const std::string saved = read_all(plan_);
  EXPECT_NE(saved.find("\"Rectangle 1\""), std::string::npos) << saved;
}

TEST_F(UnsavedChangesWindow, CloseWithDontSaveExitsAndLeavesTheFileAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start_on(plan_));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle("plan.lmx"));
  ASSERT_NO_FATAL_FAILURE(ask_and_answer([&] { close_window(display_.get(), shown_.window); },
                                         places_for(plan_), &QuestionPlaces::discard));
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
  EXPECT_EQ(read_all(plan_), original_);
}

// Ctrl+N: Cancel keeps the project and its edit; Don't Save starts an empty document and leaves
// the file; Save on a document never saved asks where, writes there, then starts anew.
TEST_F(UnsavedChangesWindow, NewAsksCancelStaysDontSaveDiscardsAndSaveAsksWhereFirst) {
  kv::test::TempDir elsewhere;
  const fs::path chosen = elsewhere.path() / "drawn.lmx";
  const FileDialogAnswer dialog(chosen);
  ASSERT_NO_FATAL_FAILURE(start_on(plan_));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle("plan.lmx"));
  const auto new_document = [&] { press(XK_n); };
  const QuestionPlaces about_plan = places_for(plan_);

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(new_document, about_plan, &QuestionPlaces::cancel));
  EXPECT_TRUE(title_ends(std::string("plan.lmx") + kDirtyMark)) << last_title_;
  EXPECT_EQ(read_all(plan_), original_);

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(new_document, about_plan, &QuestionPlaces::discard));
  // A new, clean document: no name in the title.
  EXPECT_TRUE(title_is([](const std::string& t) { return t.find(kDash) == std::string::npos; }))
      << last_title_;
  EXPECT_EQ(read_all(plan_), original_);

  ASSERT_NO_FATAL_FAILURE(draw_rectangle("Untitled"));
  ASSERT_NO_FATAL_FAILURE(
      ask_and_answer(new_document, places_for(fs::path()), &QuestionPlaces::save));
  EXPECT_TRUE(title_is([](const std::string& t) { return t.find(kDash) == std::string::npos; }))
      << last_title_;
  const std::string saved = read_all(chosen);
  EXPECT_NE(saved.find("\"Rectangle 1\""), std::string::npos) << saved;

  // Nothing unsaved now: the close asks nothing.
  close_window(display_.get(), shown_.window);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

// Ctrl+O, answered with another project: Cancel keeps the edit; Don't Save opens the other file
// and leaves the first as it was; Save writes the edit before the file is opened again.
TEST_F(UnsavedChangesWindow, OpenAsksCancelStaysDontSaveDiscardsAndSaveWritesFirst) {
  const fs::path other = dir_.path() / "other.lmx";
  write_wall_project(other);
  const FileDialogAnswer dialog(other);
  ASSERT_NO_FATAL_FAILURE(start_on(plan_));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle("plan.lmx"));
  const auto open = [&] { press(XK_o); };
  const QuestionPlaces about_plan = places_for(plan_);

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(open, about_plan, &QuestionPlaces::cancel));
  EXPECT_TRUE(title_ends(std::string("plan.lmx") + kDirtyMark)) << last_title_;
  EXPECT_EQ(read_all(plan_), original_);

  ASSERT_NO_FATAL_FAILURE(ask_and_answer(open, about_plan, &QuestionPlaces::discard));
  EXPECT_TRUE(title_ends(std::string(kDash) + "other.lmx")) << last_title_;
  EXPECT_EQ(read_all(plan_), original_);

  ASSERT_NO_FATAL_FAILURE(draw_rectangle("other.lmx"));
  ASSERT_NO_FATAL_FAILURE(ask_and_answer(open, places_for(other), &QuestionPlaces::save));
  EXPECT_TRUE(title_ends(std::string(kDash) + "other.lmx")) << last_title_;
  const std::string saved = read_all(other);
  EXPECT_NE(saved.find("\"Rectangle 1\""), std::string::npos) << saved;

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

}  // namespace
