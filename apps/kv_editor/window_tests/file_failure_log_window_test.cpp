// Opening and saving that fail in the real editor under its own X server, the paths given
// through the system's file dialog: a missing project, a damaged one, one too large to read, and
// a save into a folder that cannot be made. Each failure is in the editor's log with the
// reader's or the writer's reason, not only in the status bar's toast, which names the file
// alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

// The editor's log messages, without their time and level.
std::vector<std::string> log_messages(ProgramRun& run) {
  read_output(run);
  std::vector<std::string> messages;
  for (const auto& line : run.log_lines()) {
    const auto at = line.find("[kv] ");
    if (at != std::string::npos) messages.push_back(line.substr(at + 5));
  }
  return messages;
}

// The first log message that starts with `prefix`, waiting for one.
std::optional<std::string> wait_for_message(ProgramRun& run, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& m : log_messages(run)) {
      if (m.rfind(prefix, 0) == 0) return m;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

class FileFailureLog : public EditorProgramFixture {};

TEST_F(FileFailureLog, OpenAndSaveFailuresAreLoggedWithTheirReasons) {
  const ChangingFileDialogAnswer dialog;
  Started shown = start_shown();
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  ProgramRun& run = *shown.run;
  // The toasts as they always read, laid out before they are due: a toast shows for 5 s.
  const std::string not_a_project =
      ": file is missing, unreadable, or not a valid Lumaro Studio "
      "project";
  const auto save_toast =
      toast_glyphs("Couldn't save kvtest.lmx", kv::editor::ToastLevel::error, 1280, 720);
  ASSERT_FALSE(save_toast.empty());
  FakeInput input(display_.get(), shown.window);
  const CanvasPlace& place = *shown.place;
  const auto press = [&](KeySym key, KeySym second_modifier = NoSymbol) {
    input.move(place.x + place.width / 2, place.y + place.height / 2);
    input.key(key, XK_Control_L, second_modifier);
  };
  // Opens the project `name` of the test's folder through the dialog; the toast names the file
  // alone, whatever went wrong, and the log gives the reader's reason, which is returned.
  const auto failed_open = [&](const std::string& name) -> std::string {
    const auto toast = toast_glyphs(name + not_a_project, kv::editor::ToastLevel::error, 1280, 720);
    EXPECT_FALSE(toast.empty());
    const fs::path path = dir_.path() / name;
    dialog.answer_with(path);
    press(XK_o);
    EXPECT_TRUE(toast_came_and_went(display_.get(), shown.window, toast,
                                    "open-" + path.stem().string() + "-toast.png"));
    const std::string prefix = "could not open the project " + path.string() + " (code 1): ";
    const auto line = wait_for_message(run, prefix);
    EXPECT_TRUE(line) << run.out();
    return line ? line->substr(prefix.size()) : std::string();
  };

  // A project that is not there.
  EXPECT_EQ(failed_open("missing.lmx"),
            "Could not open file for reading: " + (dir_.path() / "missing.lmx").string());

  // A project whose content is damaged: the reader says what it found.
  std::ofstream(dir_.path() / "damaged.lmx") << "{\"name\": 5}";
  const std::string damaged = failed_open("damaged.lmx");
  EXPECT_EQ(damaged.rfind("JSON shape error: ", 0), 0U) << damaged;

  // A project far larger than any the editor reads: the toast reads as for a missing file, the
  // log says which it was.
  const fs::path huge = dir_.path() / "huge.lmx";
  std::ofstream(huge) << "{";
  fs::resize_file(huge, 70u * 1000u * 1000u);  // sparse: costs no disk
  EXPECT_EQ(failed_open("huge.lmx"),
            "Could not open file for reading: " + huge.string() + ": larger than 64 MiB");

  // A save below a plain file, where no folder can be made.
  const fs::path plain = dir_.path() / "plain";
  std::ofstream(plain) << "x";
  const fs::path blocked = plain / "sub" / "kvtest.lmx";
  dialog.answer_with(blocked);
  press(XK_s);  // a document never saved asks where first
  EXPECT_TRUE(
      toast_came_and_went(display_.get(), shown.window, save_toast, "save-blocked-toast.png"));
  const auto save_line = wait_for_message(run, "could not save the project " + blocked.string());
  ASSERT_TRUE(save_line) << run.out();
  EXPECT_EQ(*save_line, "could not save the project " + blocked.string() +
                            " (code 2): Failed to create directories for " + blocked.string() +
                            ": " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_FALSE(fs::exists(plain / "sub"));

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();
}

}  // namespace
