// Opening and saving that fail in the real editor under its own X server, the paths given
// through the system's file dialog: a missing project, a damaged one, and a save into a folder
// that cannot be made. Each failure is in the editor's log with the reader's or the writer's
// reason, not only in the status bar's toast, which names the file alone.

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

// The system's file dialog for the editor's whole run: a program named like it, first on PATH,
// that answers each request with what the answer file holds at that moment.
class ChangingFileDialogAnswer {
 public:
  ChangingFileDialogAnswer() {
    const fs::path bin = folder_.path() / "bin";
    fs::create_directories(bin);
    const fs::path stub = bin / "zenity";
    std::ofstream(stub) << "#!/bin/sh\ncat '" << answer_file().string() << "'\n";
    ::chmod(stub.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", (bin.string() + ":" + (old_path != nullptr ? old_path : "")).c_str());
  }
  void answer_with(const fs::path& answer) const {
    std::ofstream(answer_file()) << answer.string() << "\n";
  }

 private:
  fs::path answer_file() const { return folder_.path() / "answer"; }

  kv::test::TempDir folder_;
  std::optional<kv::test::ScopedEnv> path_;
};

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
  const auto missing_toast =
      toast_glyphs("missing.lmx" + not_a_project, kv::editor::ToastLevel::error, 1280, 720);
  const auto damaged_toast =
      toast_glyphs("damaged.lmx" + not_a_project, kv::editor::ToastLevel::error, 1280, 720);
  const auto save_toast =
      toast_glyphs("Couldn't save kvtest.lmx", kv::editor::ToastLevel::error, 1280, 720);
  ASSERT_FALSE(missing_toast.empty() || damaged_toast.empty() || save_toast.empty());
  FakeInput input(display_.get(), shown.window);
  const CanvasPlace& place = *shown.place;
  const auto press = [&](KeySym key, KeySym second_modifier = NoSymbol) {
    input.move(place.x + place.width / 2, place.y + place.height / 2);
    input.key(key, XK_Control_L, second_modifier);
  };

  // A project that is not there.
  const fs::path missing = dir_.path() / "missing.lmx";
  dialog.answer_with(missing);
  press(XK_o);
  EXPECT_TRUE(
      toast_came_and_went(display_.get(), shown.window, missing_toast, "open-missing-toast.png"));
  const auto missing_line = wait_for_message(run, "could not open the project " + missing.string());
  ASSERT_TRUE(missing_line) << run.out();
  EXPECT_EQ(*missing_line, "could not open the project " + missing.string() +
                               " (code 1): Could not open file for reading: " + missing.string());

  // A project whose content is damaged: the reader says what it found.
  const fs::path damaged = dir_.path() / "damaged.lmx";
  std::ofstream(damaged) << "{\"name\": 5}";
  dialog.answer_with(damaged);
  press(XK_o);
  EXPECT_TRUE(
      toast_came_and_went(display_.get(), shown.window, damaged_toast, "open-damaged-toast.png"));
  const std::string damaged_prefix =
      "could not open the project " + damaged.string() + " (code 1): ";
  const auto damaged_line = wait_for_message(run, damaged_prefix);
  ASSERT_TRUE(damaged_line) << run.out();
  EXPECT_EQ(damaged_line->rfind(damaged_prefix + "JSON shape error: ", 0), 0U) << *damaged_line;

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
