/*
 * Exercises the JSON file writer against real temporary folders: the exact bytes it produces, and
 * what stays on disk when a write fails. Failures are checked three ways: the returned false, the
 * newest line in the process log buffer, and the old content read back unchanged. The label passed
 * to the writer reappears in its log messages, which is what the log checks search for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kv/core/json_file.h"
#include "kv/core/logging.h"
#include "test_support_temp_dir.h"

namespace {

// Gives an empty string when the file cannot be opened, so a missing file fails a comparison
// instead of throwing.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks at the newest line only, so call it straight after the write whose message is expected.
// The emptiness test must come first because back() on an empty list is undefined.
bool last_log_line_contains(const std::string& needle) {
  auto snap = kv::core::LogBuffer::instance()->snapshot();
  return !snap.lines.empty() && snap.lines.back().text.find(needle) != std::string::npos;
}

}  // namespace

TEST(WriteJsonFileTest, CreatesParentFoldersAndIndentsByTwoWithoutTrailingNewline) {
  kv::test::TempDir dir;
  auto target = dir.path() / "a" / "b" / "settings.json";
  nlohmann::json value = {{"version", 1}, {"nested", {{"k", "v"}}}};
  ASSERT_TRUE(kv::core::write_json_file(target, value, "test settings"));
  // Keys come out sorted, since nlohmann::json keeps objects ordered by key: "nested" precedes
  // "version" although it was given second.
  EXPECT_EQ(read_all(target), "{\n  \"nested\": {\n    \"k\": \"v\"\n  },\n  \"version\": 1\n}");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteJsonFileTest, BareFileNameWritesIntoTheWorkingDirectory) {
  kv::test::TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  bool ok = kv::core::write_json_file("bare.json", nlohmann::json::array({1, 2}), "bare");
  // The working directory belongs to the whole process. It is restored before the assertion
  // because a failing ASSERT_TRUE returns at once and would leave later tests in a deleted folder.
  std::filesystem::current_path(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_all(dir.path() / "bare.json"), "[\n  1,\n  2\n]");
}

TEST(WriteJsonFileTest, FailedWriteReportsFailureAndKeepsTheOldFileWhole) {
  if (::geteuid() == 0) {
    // root ignores folder permissions; use a parent that is a regular file instead.
    kv::test::TempDir dir;
    auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(
        kv::core::write_json_file(blocker / "s.json", nlohmann::json::object(), "blocked"));
    EXPECT_TRUE(last_log_line_contains("could not create blocked directory: "));
  }
  kv::test::TempDir dir;
  auto target = dir.path() / "keep.json";
  ASSERT_TRUE(kv::core::write_json_file(target, {{"old", true}}, "keep"));
  const std::string before = read_all(target);

  // A value that cannot be serialised must not truncate what is there.
  nlohmann::json bad = {{"text", std::string("\xff\xfe")}};
  // These bytes are not valid UTF-8, so serialising them fails; the writer must turn that into
  // false.
  EXPECT_FALSE(kv::core::write_json_file(target, bad, "keep"));
  EXPECT_EQ(read_all(target), before);

  // Only the folder loses its write permission, not keep.json. TempDir's destructor gives the
  // owner's permissions back before it removes the folder.
  if (::geteuid() != 0) {
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(kv::core::write_json_file(target, {{"new", 1}}, "keep"));
    EXPECT_TRUE(last_log_line_contains("could not open keep for writing: "));
    EXPECT_EQ(read_all(target), before);
  }
}

TEST(WriteJsonFileTest, ReplacingAFolderWithAFileFailsCleanly) {
  kv::test::TempDir dir;
  auto target = dir.path() / "is_a_dir";
  std::filesystem::create_directory(target);
  // A file inside lets the test see that the folder's content survives, not just the folder.
  std::ofstream(target / "inside") << "data";
  EXPECT_FALSE(kv::core::write_json_file(target, {{"x", 1}}, "dir"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(read_all(target / "inside"), "data");
}
