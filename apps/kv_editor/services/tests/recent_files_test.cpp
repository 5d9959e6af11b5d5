/*
 * Covers the recent files list from disk to user messages. The store tests check loading, adding,
 * the limit of ten entries, the pending flag and saving, with the changed signal counted to prove
 * which calls alter the list. The coordinator test then emits signals from fake document and
 * replay services and follows them into the store and the rebuild callback. The last test checks
 * the toasts shown when a project or recording fails to open.
 */
#include "services/recent_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/tests/fake_services.h"
#include "platform/tests/settings_test_support.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;
using kv::test::LogWatch;
using nlohmann::json;

// Joins path and kind so that one comparison checks order, spelling and kind together.
std::vector<std::string> paths(const RecentFilesStore& store) {
  std::vector<std::string> out;
  for (const auto& e : store.entries()) out.push_back(e.path.string() + "|" + e.kind);
  return out;
}

TEST(RecentFilesStore, LoadsTheFirstTenValidEntries) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  json list = json::array();
  // A numeric path and a bare string are skipped without using up a place. Of the 12 valid entries
  // f0 to f9 are kept, and f10 and f11 fall off the end.
  list.push_back(json{{"path", 5}, {"kind", "project"}});
  list.push_back("text");
  for (int i = 0; i < 12; ++i) {
    list.push_back(json{{"path", "/p/f" + std::to_string(i) + ".lmx"}, {"kind", "project"}});
  }
  app.write("recent_files.json", list.dump());
  RecentFilesStore store(refused, app.file("recent_files.json"));
  int emitted = 0;
  auto conn = store.changed().connect([&] { ++emitted; });
  store.load();
  ASSERT_EQ(store.entries().size(), 10U);
  EXPECT_EQ(store.entries().front().path, "/p/f0.lmx");
  EXPECT_EQ(store.entries().back().path, "/p/f9.lmx");
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(emitted, 0);

  // Both texts give an empty list, but only the one that does not parse is logged; valid JSON of
  // another shape passes silently. The first character tells the two cases apart.
  for (const char* text : {R"({"recent_files": []})", "[{"}) {
    LogWatch log;
    app.write("recent_files.json", text);
    store.load();
    EXPECT_TRUE(store.entries().empty()) << text;
    EXPECT_EQ(log.messages().size(), text[0] == '[' ? 1U : 0U) << text;
  }
  LogWatch log;
  // The syntax is valid, but 1e400 does not fit a double, so the parser reports an error and the
  // file counts as malformed.
  app.write("recent_files.json", "[1e400]");
  store.load();
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(log.messages()[0].rfind("recent_files malformed, starting empty: ", 0), 0U);
}

TEST(RecentFilesStore, AddComparesNormalFormsAndKeepsTen) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  const auto file = app.file("recent_files.json");
  RecentFilesStore store(refused, file);
  store.load();
  int emitted = 0;
  auto conn = store.changed().connect([&] { ++emitted; });

  store.add("/w/plan.lmx", "project");
  EXPECT_EQ(emitted, 1);
  // Both spellings normalize to /w/plan.lmx, which is already first with the same kind, so nothing
  // changes and no signal is sent. An empty path is ignored too.
  store.add("/w/./plan.lmx", "project");
  store.add("/w//plan.lmx", "project");
  store.add("", "project");
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(paths(store), std::vector<std::string>{"/w/plan.lmx|project"});

  store.add("/w/run.lwr", "lwr");
  // The match is made on the normal form, but the entry keeps the spelling and kind given last.
  store.add("/w/sub/../plan.lmx", "lwr");  // the same file as a recording moves first
  EXPECT_EQ(paths(store), (std::vector<std::string>{"/w/sub/../plan.lmx|lwr", "/w/run.lwr|lwr"}));
  EXPECT_EQ(emitted, 3);

  // Two entries plus eight make ten, with run.lwr the oldest. The next add pushes it out and
  // leaves plan.lmx at the end.
  for (int i = 0; i < 8; ++i) store.add("/x/" + std::to_string(i), "project");
  ASSERT_EQ(store.entries().size(), 10U);
  EXPECT_EQ(store.entries().back().path, "/w/run.lwr");
  store.add("/x/eleventh", "project");
  ASSERT_EQ(store.entries().size(), 10U);
  EXPECT_EQ(store.entries().front().path, "/x/eleventh");
  EXPECT_EQ(store.entries().back().path, "/w/sub/../plan.lmx");

  // Not UTF-8: the writer could not write it, so it is not taken.
  store.add(std::string("/x/\xff"), "project");
  EXPECT_EQ(store.entries().front().path, "/x/eleventh");

  store.save();
  EXPECT_FALSE(store.dirty());
  const auto text = app.read("recent_files.json");
  const auto saved = json::parse(text);
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved.size(), 10U);
  EXPECT_EQ(saved[0], (json{{"kind", "project"}, {"path", "/x/eleventh"}}));

  // Nothing changed: the file is left alone.
  std::filesystem::remove(file);
  // The file was deleted by hand, so its absence afterwards proves that a clean store does not
  // write.
  store.save();
  EXPECT_FALSE(std::filesystem::exists(file));

  RecentFilesStore again(refused, file);
  app.write("recent_files.json", text);
  again.load();
  EXPECT_EQ(again.entries(), store.entries());
  // The second clear finds an empty list and must not cancel the pending change of the first.
  // Saving then writes an empty array and does not remove the file.
  again.clear();
  again.clear();
  EXPECT_TRUE(again.dirty());
  again.save();
  EXPECT_EQ(app.read("recent_files.json"), "[]");
}

TEST(RecentFilesStore, AFailedWriteKeepsTheListPending) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  const auto blocker = app.file("blocker");
  app.write("blocker", "a file where a folder should be");
  // The parent is a regular file, so the folder cannot be made and the write has to fail.
  RecentFilesStore store(refused, blocker / "recent_files.json");
  store.add("/w/plan.lmx", "project");
  store.save();
  EXPECT_TRUE(store.dirty());
}

using testing::FakeDocument;

class FakeReplay final : public testing::StubReplayService {
 public:
  OpenResult open(const std::filesystem::path&) override { return {}; }
  Status status() const override { return status_; }
  Signal<>& recording_opened() override { return opened_; }
  // Public so that a test can set the path first and then emit opened_, the order in which the
  // coordinator needs them.
  Status status_;
  Signal<> opened_;
};

TEST(RecentFilesCoordinator, FeedsTheStoreFromTheServices) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  RecentFilesStore store(refused, app.file("recent_files.json"));
  store.load();
  FakeDocument document;
  FakeReplay replay;
  int rebuilt = 0;
  RecentFilesCoordinator coordinator(store, document, replay,
                                     [&](const RecentFilesStore&) { ++rebuilt; });
  // The callback runs once during construction, before any signal, so a view built from it starts
  // out filled.
  EXPECT_EQ(rebuilt, 1);
  document.replaced_.emit();  // a new, unsaved document
  EXPECT_TRUE(store.entries().empty());
  // The path is set before the emission because the coordinator reads it when the signal arrives.
  // While it was empty, the signal above added nothing.
  document.path_ = "/w/plan.lmx";
  document.saved_.emit();
  replay.status_.path = "/w/run.lwr";
  replay.opened_.emit();
  // Now the document has a path, so plan.lmx moves back in front of run.lwr. That is the fourth
  // rebuild, after construction, the save and the opened recording.
  document.replaced_.emit();
  EXPECT_EQ(paths(store), (std::vector<std::string>{"/w/plan.lmx|project", "/w/run.lwr|lwr"}));
  EXPECT_EQ(rebuilt, 4);
}

TEST(OpenErrors, ToastsNameTheFile) {
  ToastBusImpl toasts;
  // On POSIX systems std::filesystem does not split at backslashes, so the file name in the toast
  // cannot come from filename() alone there.
  const std::filesystem::path plan = "C:\\projects\\plan.lmx";
  // Codes 1 and 3 share one explanation, while 2 and 4 get the general text without a reason.
  const std::pair<int, const char*> project_rows[] = {
      {0, "plan.lmx: invalid path"},
      {1, "plan.lmx: file is missing, unreadable, or not a valid Lumaro Studio project"},
      {3, "plan.lmx: file is missing, unreadable, or not a valid Lumaro Studio project"},
      {2, "Couldn't open plan.lmx"},
      {4, "Couldn't open plan.lmx"},
  };
  for (const auto& [code, text] : project_rows) {
    show_project_open_error(toasts, plan, static_cast<DocumentError>(code));
    ASSERT_TRUE(toasts.current()) << code;
    EXPECT_EQ(toasts.current()->text, text);
    EXPECT_EQ(toasts.current()->level, ToastLevel::error);
    EXPECT_EQ(toasts.current()->expires_at - toasts.current()->shown_at,
              std::chrono::milliseconds(5000));
  }
  show_recording_open_error(toasts, "/r/run.lwr", ReplayOpenCode::invalid_recording);
  EXPECT_EQ(toasts.current()->text, "Couldn't open run.lwr: file is not a valid LWR recording");
  show_recording_open_error(toasts, "/r/run.lwr", ReplayOpenCode::refused);
  EXPECT_EQ(toasts.current()->text, "Couldn't open run.lwr");
  // Clears the previous toast, so that the check below sees only what the unlisted code 9
  // produces, which is nothing.
  toasts.dismiss();
  show_recording_open_error(toasts, "/r/run.lwr", static_cast<ReplayOpenCode>(9));
  EXPECT_FALSE(toasts.current());
}

}  // namespace
}  // namespace kv::editor
