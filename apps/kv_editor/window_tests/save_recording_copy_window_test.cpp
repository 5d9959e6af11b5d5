// File > Save LWR... in the real kv_editor under its own X server, with a recording opened from
// the command line and the target given through the system's file dialog: the copy is of the
// recording the player holds. Another recording put in its file's place on disk is not saved
// in its stead, and a file deleted meanwhile is named as the one missing. Saved over its own
// file, the recording goes on being saved; a FIFO put in its place is refused at once, and the
// editor still closes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/tests/lwr_test_files.h"
#include "services/toast_bus.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/headless_menu_bar.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kSaveCopyWidth = 1280;
constexpr int kSaveCopyHeight = 720;

// Where "File" is on the menu bar, and where its "Save LWR..." item is once it is open, laid out
// headless by the editor's own menu.
struct SaveLwrMenuPlaces {
  std::pair<int, int> file;
  std::pair<int, int> save_lwr;
  std::vector<GlyphBox> save_lwr_glyphs;
};

std::optional<SaveLwrMenuPlaces> save_lwr_menu_places(const fs::path& scratch) {
  HeadlessEditorGui gui(
      ImVec2(static_cast<float>(kSaveCopyWidth), static_cast<float>(kSaveCopyHeight)));
  HeadlessMenuBar bar(scratch / "recent_files.json");
  const auto file = bar.open_file_menu(gui);
  const auto item = gui.text_centre(U"Save LWR...");
  if (!file || !item) return std::nullopt;
  return SaveLwrMenuPlaces{*file, *item, gui.glyph_boxes(U"Save LWR...")};
}

class SaveRecordingCopyWindow : public EditorProgramFixture {
 protected:
  // File > Save LWR..., the menu opened again while a busy editor missed the click.
  void save_lwr(FakeInput& input, Window w, const SaveLwrMenuPlaces& menu) {
    std::optional<Grab> open;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
      input.click(menu.file.first, menu.file.second);
      open = wait_for_frame(display_.get(), w, 30s,
                            [&](const Grab& g) { return text_drawn(g, menu.save_lwr_glyphs); });
      if (!open) input.key(XK_Escape);
    }
    ASSERT_TRUE(open) << "File > Save LWR... does not show where laid out";
    input.click(menu.save_lwr.first, menu.save_lwr.second);
  }
  // Where the toast's text would be drawn.
  static std::vector<GlyphBox> toast(const std::string& text,
                                     ed::ToastLevel level = ed::ToastLevel::error) {
    auto glyphs = toast_glyphs(text, level, kSaveCopyWidth, kSaveCopyHeight);
    EXPECT_FALSE(glyphs.empty()) << "not laid out: " << text;
    return glyphs;
  }
};

TEST_F(SaveRecordingCopyWindow, ARecordingChangedOnDiskIsNotSavedInItsPlace) {
  const fs::path opened = dir_.path() / "swap.lwr";
  const std::string opened_text = ed::testing::lwr_text(ed::testing::even_stamps(200, 25), 1500);
  ed::testing::write_text_file(opened, opened_text);
  const fs::path target = dir_.path() / "swapcopy.lwr";
  const FileDialogAnswer dialog(target);
  const auto menu = save_lwr_menu_places(dir_.path());
  ASSERT_TRUE(menu) << "the File menu was not laid out";
  const auto saved_toast = toast("Saved swapcopy.lwr", ed::ToastLevel::information);
  const auto changed_toast =
      toast("Couldn't save a copy of swap.lwr: the file changed on disk since it was opened");
  const auto missing_toast = toast("Couldn't save a copy of swap.lwr: No such file or directory");

  Started shown = start_shown({"--workspace", "replay", "--port", "0", opened.string()});
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  ProgramRun& run = *shown.run;
  FakeInput input(display_.get(), shown.window);

  // As opened, the recording is saved.
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(toast_came_and_went(display_.get(), shown.window, saved_toast, "save-lwr-saved.png"))
      << run.out() << run.err();
  EXPECT_EQ(read_all(target), opened_text);

  // Another recording renamed over it: nothing is saved, the copy made before stays as it was.
  const fs::path other = dir_.path() / "other.lwr";
  ed::testing::write_text_file(other,
                               ed::testing::lwr_text(ed::testing::even_stamps(1112, 25), 1500));
  fs::rename(other, opened);
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(
      toast_came_and_went(display_.get(), shown.window, changed_toast, "save-lwr-changed.png"))
      << run.out() << run.err();
  EXPECT_EQ(read_all(target), opened_text);

  // Deleted: the toast names the recording that is missing, not the target.
  fs::remove(opened);
  fs::remove(target);
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(
      toast_came_and_went(display_.get(), shown.window, missing_toast, "save-lwr-missing.png"))
      << run.out() << run.err();
  EXPECT_FALSE(fs::exists(target));

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();
}

TEST_F(SaveRecordingCopyWindow, SavedOverItselfThenElsewhereAndAFifoInItsPlaceRefusedAtOnce) {
  const fs::path opened = dir_.path() / "loop.lwr";
  const std::string opened_text = ed::testing::lwr_text(ed::testing::even_stamps(200, 25), 1500);
  ed::testing::write_text_file(opened, opened_text);
  const fs::path elsewhere = dir_.path() / "elsewhere.lwr";
  const ChangingFileDialogAnswer dialog;
  const auto menu = save_lwr_menu_places(dir_.path());
  ASSERT_TRUE(menu) << "the File menu was not laid out";
  const auto saved_over_toast = toast("Saved loop.lwr", ed::ToastLevel::information);
  const auto saved_elsewhere_toast = toast("Saved elsewhere.lwr", ed::ToastLevel::information);
  const auto fifo_toast = toast("Couldn't save a copy of loop.lwr: not a regular file");

  Started shown = start_shown({"--workspace", "replay", "--port", "0", opened.string()});
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  ProgramRun& run = *shown.run;
  FakeInput input(display_.get(), shown.window);

  // Over its own file: the copy takes the file's place, and is the recording's file from then on.
  dialog.answer_with(opened);
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(toast_came_and_went(display_.get(), shown.window, saved_over_toast,
                                  "save-lwr-over-itself.png"))
      << run.out() << run.err();
  EXPECT_TRUE(read_all(opened) == opened_text) << "the copy differs from the recording";
  dialog.answer_with(elsewhere);
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(toast_came_and_went(display_.get(), shown.window, saved_elsewhere_toast,
                                  "save-lwr-elsewhere.png"))
      << run.out() << run.err();
  EXPECT_TRUE(read_all(elsewhere) == opened_text) << "the copy differs from the recording";

  // A FIFO nothing writes to: refused, naming the recording, without waiting for a writer.
  fs::remove(opened);
  ASSERT_EQ(::mkfifo(opened.c_str(), 0600), 0);
  dialog.answer_with(dir_.path() / "fromfifo.lwr");
  save_lwr(input, shown.window, *menu);
  EXPECT_TRUE(toast_came_and_went(display_.get(), shown.window, fifo_toast, "save-lwr-fifo.png"))
      << run.out() << run.err();
  EXPECT_FALSE(fs::exists(dir_.path() / "fromfifo.lwr"));

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();
}

}  // namespace
