// The editor's own file picker, in the real editor under its own X server on a desktop without
// the system's file dialog (no zenity on the path): Ctrl+O shows the picker and opens the file
// typed into it, Ctrl+Shift+S saves the project where the picker says, and Cancel or Escape
// closes it with nothing opened, after which it opens again. The picker's place comes from a
// headless layout of the editor's own drawing.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/file_picker.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr const char* kDash = " \xE2\x80\x94 ";  // before the document's name in the title

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Where the picker shows its name field's label, the field, and Cancel.
struct PickerPlaces {
  std::vector<GlyphBox> label;
  std::pair<int, int> field;
  std::pair<int, int> cancel;
};

PickerPlaces picker_places(int width, int height, bool save) {
  PickerPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::FilePicker picker(save ? "Save Project As" : "Open Project", save,
                        {{"Lumaro project (*.lmx)", "lmx"}, {"All files", "*"}}, {});
  for (int i = 0; i < 3; ++i) gui.frame([&] { (void)picker.draw(); });
  places.label = gui.glyph_boxes(U"File name");
  if (!places.label.empty()) {
    // The field lies left of its label, on its row.
    const auto& [lo, hi] = places.label.front();
    places.field = {static_cast<int>(lo.x) - 60, static_cast<int>((lo.y + hi.y) / 2.0F)};
  }
  if (const auto at = gui.text_centre(U"Cancel")) places.cancel = *at;
  return places;
}

class InAppFilePickerWindow : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    plan_ = dir_.path() / "plan.lmx";
    other_ = dir_.path() / "other.lmx";
    write_wall_project(plan_);
    write_wall_project(other_);
  }

  bool picker_shown(const PickerPlaces& places, bool shown) {
    std::optional<Grab> last;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      last = grab(display_.get(), shown_.window);
      if (last && text_drawn(*last, places.label) == shown) {
        if (shown) write_png(*last, "in-app-file-picker.png");
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (last)
      write_png(*last, shown ? "in-app-file-picker-none.png" : "in-app-file-picker-stays.png");
    return false;
  }

  bool title_ends(const std::string& tail) {
    return wait_for_title(
        display_.get(), shown_.window, [&](const std::string& t) { return ends_with(t, tail); },
        &last_title_);
  }

  // Types `path` into the picker's name field and takes it with Enter. The field takes typed
  // text from the frame after the one the click made it active in: a few frames go by first
  // (the performance HUD changes the picture with each one).
  void choose(const PickerPlaces& places, const fs::path& path) {
    input_->click(places.field.first, places.field.second);
    const auto since = grab(display_.get(), shown_.window);
    ASSERT_TRUE(since && wait_for_picture_changes(display_.get(), shown_.window, *since, 3, 60s))
        << "no frames drawn";
    input_->type_text(path.string());
    input_->key(XK_Return);
  }

  // A shortcut given with the pointer on the canvas.
  void shortcut(KeySym key, KeySym second_modifier = NoSymbol) {
    input_->move(shown_.place->x + shown_.place->width / 2,
                 shown_.place->y + shown_.place->height / 2);
    input_->key(key, XK_Control_L, second_modifier);
  }

  fs::path plan_;
  fs::path other_;
  Started shown_;
  std::optional<FakeInput> input_;
  std::string last_title_;
};

TEST_F(InAppFilePickerWindow, OpensSavesAsAndCancelsWithoutTheSystemDialog) {
  {
    // A path where no zenity is: the editor picks its own dialog at start.
    const kv::test::ScopedEnv path("PATH", "/usr/sbin:/sbin");
    ASSERT_NO_FATAL_FAILURE(start_shown_on(plan_, shown_));
  }
  input_.emplace(display_.get(), shown_.window);
  input_->key(XK_p, XK_Control_L, XK_Alt_L);
  const int width = shown_.first->width;
  const int height = shown_.first->height;
  const PickerPlaces open = picker_places(width, height, false);
  const PickerPlaces save = picker_places(width, height, true);
  ASSERT_FALSE(open.label.empty()) << "the picker was not laid out";
  ASSERT_GT(open.cancel.first, 0) << "Cancel was not laid out";
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;

  // Open: the file typed in is opened.
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "Ctrl+O showed no picker\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(choose(open, other_));
  ASSERT_TRUE(picker_shown(open, false)) << "the picker stays\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "other.lmx")) << last_title_;

  // Save As: the project is written where the picker says, and is that document now.
  const fs::path saved = dir_.path() / "saved.lmx";
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(save, true)) << "Ctrl+Shift+S showed no picker\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(choose(save, saved));
  ASSERT_TRUE(picker_shown(save, false)) << "the picker stays\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "saved.lmx")) << last_title_;
  EXPECT_NE(read_all(saved).find("\"Wall 1\""), std::string::npos) << read_all(saved);

  // Cancel, then Escape: nothing opened, and the picker comes again each time it is asked for.
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "no picker after a save\n" << shown_.run->out();
  input_->click(open.cancel.first, open.cancel.second);
  ASSERT_TRUE(picker_shown(open, false)) << "Cancel was not taken\n" << shown_.run->out();
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "no picker after a cancel\n" << shown_.run->out();
  input_->key(XK_Escape);
  ASSERT_TRUE(picker_shown(open, false)) << "Escape was not taken\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "saved.lmx")) << last_title_;

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

}  // namespace
