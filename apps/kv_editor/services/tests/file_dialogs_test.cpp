/*
 * Checks the file dialogs from the request down to the child process. Pure functions come first: a
 * request becomes a spec, the spec becomes zenity arguments, and an exit code with output becomes
 * a path. The service is then run over a scripted back end that finishes when told to, which shows
 * that results wait for pump() and that one dialog is open at a time. Finally small shell scripts
 * stand in for zenity, so starting, reading, ending and reaping a real child are exercised too.
 */
#include "services/file_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/tests/scripted_file_dialogs.h"
#include "services/zenity_file_dialog.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using Path = std::filesystem::path;
using testing::ScriptedFileDialogBackend;

// Kinds are written as plain numbers, so the table also pins the enum's numbering. The numbers 11
// and -1 are expected to give an open dialog without filters instead of an error.
struct SpecRow {
  int kind;
  bool save;
  const char* filter;  // nullptr: no filters at all
  const char* pattern;
};

TEST(FileDialogs, EachKindsDirectionAndFilters) {
  const SpecRow rows[] = {
      {0, false, "Lumaro project (*.lmx)", "lmx"},
      {1, true, "Lumaro project (*.lmx)", "lmx"},
      {2, false, "LWR recording (*.lwr)", "lwr"},
      {3, true, "LWR recording (*.lwr)", "lwr"},
      {4, false, "Device profile (*.json)", "json"},
      {5, true, "Device profile (*.json)", "json"},
      {6, true, "Proxy raw log (*.txt)", "txt"},
      {7, true, "Text file (*.txt)", "txt"},
      {8, true, "CSV (*.csv)", "csv"},
      {9, false, "Lua Script (*.lua)", "lua"},
      {10, true, "Lua Script (*.lua)", "lua"},
      {11, false, nullptr, nullptr},
      {-1, false, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const auto spec =
        file_dialog_spec({static_cast<FileDialogKind>(row.kind), "/data/start", "Pick"});
    EXPECT_EQ(spec.save, row.save);
    EXPECT_EQ(spec.default_path, Path("/data/start"));
    EXPECT_EQ(spec.title, "Pick");
    if (row.filter == nullptr) {
      EXPECT_TRUE(spec.filters.empty());
    } else {
      // The Lua rows' kinds name the catch-all as the rows always have.
      const char* all = row.kind >= 9 ? "All Files" : "All files";
      EXPECT_EQ(spec.filters,
                (std::vector<FileDialogFilter>{{row.filter, row.pattern}, {all, "*"}}));
    }
  }
}

TEST(FileDialogs, ZenityArgumentsPerKind) {
  kv::test::TempDir dir;
  const std::string folder = dir.path().string();
  struct Row {
    FileDialogRequest request;
    std::vector<std::string> args;
  };
  // An empty title or path leaves its option out, and saving adds the overwrite question. The
  // folder row uses a directory that exists and gets a trailing slash, while table.csv, which was
  // not created, gets none. The title that looks like an option stays behind --title= in one
  // argument, so it cannot be taken for an option of its own.
  const Row rows[] = {
      {{FileDialogKind::open_project, {}, ""},
       {"--file-selection", "--file-filter=Lumaro project (*.lmx) | *.lmx",
        "--file-filter=All files | *"}},
      {{FileDialogKind::save_csv, dir.path() / "table.csv", "Export CSV"},
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Export CSV",
        "--filename=" + folder + "/table.csv", "--file-filter=CSV (*.csv) | *.csv",
        "--file-filter=All files | *"}},
      // A folder opens inside itself.
      {{FileDialogKind::open_recording, dir.path(), "--help $(id)"},
       {"--file-selection", "--title=--help $(id)", "--filename=" + folder + "/",
        "--file-filter=LWR recording (*.lwr) | *.lwr", "--file-filter=All files | *"}},
      {{FileDialogKind::save_lua_script, {}, ""},
       {"--file-selection", "--save", "--confirm-overwrite",
        "--file-filter=Lua Script (*.lua) | *.lua", "--file-filter=All Files | *"}},
      {{static_cast<FileDialogKind>(42), {}, ""}, {"--file-selection"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(zenity_arguments(file_dialog_spec(row.request)), row.args)
        << static_cast<int>(row.request.kind);
  }
}

TEST(FileDialogs, ZenityOutputBecomesThePathOnlyOnSuccess) {
  // The line end is removed if there is one, and spaces inside the path stay. Output counts only
  // with exit code 0, and a bare line end is no path even then.
  EXPECT_EQ(zenity_result(0, "/home/u/scene one.lmx\n"), Path("/home/u/scene one.lmx"));
  EXPECT_EQ(zenity_result(0, "/no/newline.lmx"), Path("/no/newline.lmx"));
  EXPECT_EQ(zenity_result(1, ""), std::nullopt);           // cancelled
  EXPECT_EQ(zenity_result(5, "/a.lmx\n"), std::nullopt);   // timed out
  EXPECT_EQ(zenity_result(-1, "/a.lmx\n"), std::nullopt);  // killed
  EXPECT_EQ(zenity_result(0, "\n"), std::nullopt);
}

// A dialog service over a scripted back end, recording every callback and its thread.
struct ScriptedRig {
  // The script is shared with the back end, so the test can steer it and still read its counters
  // after the service is gone. dialogs is an optional so that a test can destroy the service with
  // reset() while the rig and its records live on. The callbacks capture this, so a rig must not
  // be moved.
  std::shared_ptr<ScriptedFileDialogBackend::Script> script =
      std::make_shared<ScriptedFileDialogBackend::Script>();
  std::optional<FileDialogsImpl> dialogs{std::in_place,
                                         std::make_unique<ScriptedFileDialogBackend>(script)};
  std::vector<std::optional<Path>> results;
  std::vector<std::string> who;
  int off_thread = 0;
  const std::thread::id ui = std::this_thread::get_id();

  IFileDialogs::Callback callback(std::string name) {
    return [this, name](std::optional<Path> result) {
      if (std::this_thread::get_id() != ui) ++off_thread;
      who.push_back(name);
      results.push_back(std::move(result));
    };
  }
};

TEST(FileDialogs, ResultsArriveOnlyAtTheNextPumpAndASecondShowIsDropped) {
  ScriptedRig rig;
  rig.script->answers = {Path("/p/a.lmx"), std::nullopt};
  rig.dialogs->show({FileDialogKind::open_project, {}, "Open Project"}, rig.callback("first"));
  EXPECT_TRUE(rig.dialogs->busy());
  rig.dialogs->show({FileDialogKind::save_csv, {}, "Export"}, rig.callback("second"));
  ASSERT_EQ(rig.script->opened.size(), 1U);  // the second never reached the back end

  rig.dialogs->pump();
  EXPECT_TRUE(rig.results.empty());
  rig.script->release();
  ASSERT_TRUE(rig.script->wait_completed(1));
  // busy() turns false as soon as the dialog has finished, before its result is delivered. Not
  // being busy therefore does not mean that the callback has run.
  EXPECT_FALSE(rig.dialogs->busy());
  EXPECT_TRUE(rig.results.empty());  // finished on the dialog's thread, delivered by pump only
  rig.dialogs->pump();
  EXPECT_EQ(rig.who, (std::vector<std::string>{"first"}));
  EXPECT_EQ(rig.results.back(), Path("/p/a.lmx"));
  rig.dialogs->pump();
  EXPECT_EQ(rig.results.size(), 1U);

  // Cancelled: none at the next pump. The callback may open the next dialog.
  rig.dialogs->show({FileDialogKind::save_csv, {}, "Export"}, [&](std::optional<Path> result) {
    rig.callback("cancelled")(std::move(result));
    // Shown from inside pump(), so the service must already be free for a new dialog when it calls
    // back. The new one is open, not finished, when pump() returns.
    rig.dialogs->show({FileDialogKind::open_profile, {}, ""}, rig.callback("after"));
  });
  EXPECT_TRUE(rig.script->opened.back().save);
  rig.script->release();
  ASSERT_TRUE(rig.script->wait_completed(2));
  rig.dialogs->pump();
  EXPECT_EQ(rig.who, (std::vector<std::string>{"first", "cancelled"}));
  EXPECT_EQ(rig.results.back(), std::nullopt);
  EXPECT_TRUE(rig.dialogs->busy());
  ASSERT_EQ(rig.script->opened.size(), 3U);
  EXPECT_EQ(rig.script->opened.back().filters.front().name, "Device profile (*.json)");
  EXPECT_EQ(rig.off_thread, 0);
}

TEST(FileDialogs, DestroyingWhileOpenEndsTheDialogWithoutACallback) {
  ScriptedRig rig;
  rig.dialogs->show({FileDialogKind::open_project, {}, ""}, rig.callback("never"));
  rig.dialogs.reset();  // joins the dialog's thread
  EXPECT_EQ(rig.script->completed, 0);
  EXPECT_TRUE(rig.results.empty());

  // A result finished but not yet pumped is dropped with the service.
  ScriptedRig late;
  late.script->answers = {Path("/x.lmx")};
  late.dialogs->show({FileDialogKind::open_project, {}, ""}, late.callback("dropped"));
  late.script->release();
  ASSERT_TRUE(late.script->wait_completed(1));
  late.dialogs.reset();
  EXPECT_TRUE(late.results.empty());
}

TEST(FileDialogs, AFailingBackEndLeavesTheServiceIdle) {
  class Throwing final : public IFileDialogBackend {
   public:
    void open(FileDialogSpec, Completion) override { throw std::runtime_error("no display"); }
    void close() override {}
  };
  FileDialogsImpl dialogs(std::make_unique<Throwing>());
  // The exception reaches the caller of show(), and the busy state must be undone on the way, or
  // later dialogs would be dropped.
  EXPECT_THROW(dialogs.show({}, [](std::optional<Path>) {}), std::runtime_error);
  EXPECT_FALSE(dialogs.busy());
}

// zenity's place taken by a small script, so the child-process handling runs for real.
class FakeDialogProgram {
 public:
  explicit FakeDialogProgram(const std::string& body) {
    path_ = dir_.path() / "fake-dialog";
    // The stream is a temporary, so the file is closed at the end of this statement. Linux refuses
    // to run a file that is still open for writing.
    std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path_.c_str(), 0755);
  }
  const Path& path() const { return path_; }
  const Path& folder() const { return dir_.path(); }

 private:
  kv::test::TempDir dir_;
  Path path_;
};

std::optional<Path> run_to_completion(FileDialogsImpl& dialogs, FileDialogRequest request) {
  // The outer optional says whether the callback has run, the inner one whether a path was chosen.
  // A cancelled dialog is thus told apart from one that has not finished.
  std::optional<std::optional<Path>> got;
  dialogs.show(std::move(request), [&](std::optional<Path> r) { got = std::move(r); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!got && std::chrono::steady_clock::now() < deadline) {
    dialogs.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(got) << "the dialog never finished";
  return got ? *got : std::nullopt;
}

TEST(FileDialogs, TheChildsArgumentsArriveIntactAndItsOutputIsThePath) {
  // Prints the chosen path and records each argument on a line of its own.
  FakeDialogProgram program(
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
      "printf '%s\\n' '/home/u/my scene.lmx'");
  FileDialogsImpl dialogs(std::make_unique<ZenityFileDialogBackend>(program.path()));
  // The path and title hold characters a shell would act on. They must come back unchanged, one
  // argument per line, which shows that no shell reads them on the way to the program.
  const FileDialogRequest request{FileDialogKind::save_project, "/tmp/a;b $(x)", "Save `as`"};
  EXPECT_EQ(run_to_completion(dialogs, request), Path("/home/u/my scene.lmx"));

  std::ifstream in(program.folder() / "args");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, zenity_arguments(file_dialog_spec(request)));

  FakeDialogProgram cancelling("exit 1");
  FileDialogsImpl cancelled(std::make_unique<ZenityFileDialogBackend>(cancelling.path()));
  EXPECT_EQ(run_to_completion(cancelled, {}), std::nullopt);

  FileDialogsImpl missing(std::make_unique<ZenityFileDialogBackend>("/nonexistent/zenity"));
  EXPECT_EQ(run_to_completion(missing, {}), std::nullopt);
  EXPECT_FALSE(missing.busy());
}

TEST(FileDialogs, DestroyingWhileTheChildShowsTerminatesItAndJoins) {
  // Writes its pid, then waits far longer than the test.
  FakeDialogProgram program("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 300");
  bool called = false;
  const auto started = std::chrono::steady_clock::now();
  {
    FileDialogsImpl dialogs(std::make_unique<ZenityFileDialogBackend>(program.path()));
    dialogs.show({}, [&](std::optional<Path>) { called = true; });
    // Once this file exists the child is running, so the destructor has a live process to end. The
    // script's exec lets sleep take over the shell's process, so the pid written is also that of
    // the sleep.
    const auto pid_file = program.folder() / "pid";
    while (!std::filesystem::exists(pid_file) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(pid_file));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(called);
  long pid = 0;
  std::ifstream(program.folder() / "pid") >> pid;
  // kill treats 0 and negative numbers as process groups, so the pid has to be positive before it
  // is used. Signal 0 sends nothing and just asks whether the process exists; an ended child that
  // was not reaped would still be found.
  ASSERT_GT(pid, 0);
  // Terminated and reaped: the pid no longer names our child.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST(FileDialogs, FindsProgramsOnPathOnly) {
  kv::test::TempDir dir;
  const auto tool = dir.path() / "kv-tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  ::chmod(tool.c_str(), 0755);
  std::ofstream(dir.path() / "kv-plain") << "data";
  // The tool sits in the last entry, so the search has to get past a folder that does not exist
  // and an empty entry. A name with a slash is refused below instead of being resolved against the
  // folders.
  kv::test::ScopedEnv path("PATH", ("/nonexistent::" + dir.path().string()).c_str());
  EXPECT_EQ(find_program_on_path("kv-tool"), tool);
  EXPECT_EQ(find_program_on_path("kv-plain"), std::nullopt);  // not executable
  EXPECT_EQ(find_program_on_path("kv-missing"), std::nullopt);
  EXPECT_EQ(find_program_on_path("../kv-tool"), std::nullopt);
}

}  // namespace
}  // namespace kv::editor
