#include "services/lwr_save_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kv::editor {

// Found by the test framework beside the type it prints.
void PrintTo(const RecordingCopyResult& r, std::ostream* out) {
  const char* failed[] = {"nothing", "source", "target"};
  *out << "{failed " << failed[static_cast<int>(r.failed)] << ", \"" << r.reason << "\"}";
}

namespace {

namespace fs = std::filesystem;
using Failed = RecordingCopyResult::Failed;

// A copy of the file as it is now, as the replay service would have opened it.
RecordingCopyResult copy_as_opened(const fs::path& source, const fs::path& target) {
  return copy_recording_file(source, file_identity(source), target);
}

class LwrSaveCopy : public ::testing::Test {
 protected:
  LwrSaveCopy() {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("kv_lwr_copy_" + std::to_string(seed()));
    fs::create_directories(dir_);
  }
  ~LwrSaveCopy() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(LwrSaveCopy, CopiesEveryByteAcrossBlocksAndReplacesKeepingTheMode) {
  // Sizes around the 1 MiB block: empty, one byte, exactly one block, one past two blocks.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20U, (std::size_t{2} << 20U) + 1}) {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& b : bytes) b = static_cast<char>(random());
    write(dir_ / "in.lwr", bytes);
    const auto result = copy_as_opened(dir_ / "in.lwr", dir_ / "out.lwr");
    ASSERT_EQ(result, RecordingCopyResult{});
    EXPECT_EQ(read(dir_ / "out.lwr"), bytes) << size;
  }
  ASSERT_EQ(::chmod((dir_ / "out.lwr").c_str(), 0640), 0);
  write(dir_ / "in.lwr", "second");
  ASSERT_TRUE(copy_as_opened(dir_ / "in.lwr", dir_ / "out.lwr").ok());
  EXPECT_EQ(read(dir_ / "out.lwr"), "second");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out.lwr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(names(), (std::vector<std::string>{"in.lwr", "out.lwr"}));
}

TEST_F(LwrSaveCopy, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
  write(dir_ / "in.lwr", "recording");
  write(dir_ / "out.lwr", "kept");
  fs::create_directories(dir_ / "sub");
  struct Case {
    fs::path source;
    fs::path target;
    RecordingCopyResult outcome;
  };
  const Case cases[] = {
      {dir_ / "absent.lwr", dir_ / "out.lwr", {Failed::source, "No such file or directory"}},
      {dir_ / "sub", dir_ / "out.lwr", {Failed::source, "Invalid argument"}},
      {dir_ / "in.lwr",
       dir_ / "nowhere" / "out.lwr",
       {Failed::target, "No such file or directory"}},
      // A folder where the file would go: the rename fails after a complete temporary file.
      {dir_ / "in.lwr", dir_ / "sub", {Failed::target, "Is a directory"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy_as_opened(c.source, c.target), c.outcome) << c.source << " " << c.target;
  }
  EXPECT_EQ(read(dir_ / "out.lwr"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"in.lwr", "out.lwr", "sub"}));
}

// The recording held is the file as it was opened: a file put in its place, or written over,
// is refused rather than copied as it, and the target keeps what it had.
TEST_F(LwrSaveCopy, AFileThatChangedSinceItWasOpenedIsNotCopied) {
  const std::string opened(4096, 'o');
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"another recording renamed over it",
       [&](const fs::path& p) {
         write(dir_ / "other.lwr", std::string(9000, 'x'));
         fs::rename(dir_ / "other.lwr", p);
       }},
      {"another recording of the same size renamed over it",
       [&](const fs::path& p) {
         write(dir_ / "other.lwr", std::string(opened.size(), 'x'));
         fs::rename(dir_ / "other.lwr", p);
       }},
      {"written over in place", [&](const fs::path& p) { write(p, "short"); }},
      {"written over in place, same size, a later time",
       [&](const fs::path& p) {
         write(p, std::string(opened.size(), 'x'));
         const auto later = fs::last_write_time(p) + std::chrono::seconds(5);
         fs::last_write_time(p, later);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dir_ / "run.lwr";
    write(source, opened);
    const auto opened_as = file_identity(source);
    ASSERT_TRUE(opened_as);
    write(dir_ / "copy.lwr", "kept");
    c.change(source);
    EXPECT_EQ(copy_recording_file(source, opened_as, dir_ / "copy.lwr"),
              (RecordingCopyResult{Failed::source, kRecordingChangedOnDisk}));
    EXPECT_EQ(read(dir_ / "copy.lwr"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy.lwr", "run.lwr"}));
    fs::remove(source);
  }
  // A file not told when it was opened cannot be vouched for.
  write(dir_ / "run.lwr", opened);
  EXPECT_EQ(copy_recording_file(dir_ / "run.lwr", std::nullopt, dir_ / "copy.lwr"),
            (RecordingCopyResult{Failed::source, kRecordingChangedOnDisk}));
  // Untouched since, it is copied.
  EXPECT_TRUE(copy_as_opened(dir_ / "run.lwr", dir_ / "copy.lwr").ok());
  EXPECT_EQ(read(dir_ / "copy.lwr"), opened);
}

TEST_F(LwrSaveCopy, WorkersReportOnTheirOwnThreadAndAreJoinedByTheOwner) {
  write(dir_ / "in.lwr", "recording");
  std::mutex mutex;
  std::vector<std::pair<bool, std::thread::id>> outcomes;
  {
    RecordingCopyWorkers workers;
    for (const char* name : {"a.lwr", "b.lwr"}) {
      workers.start(dir_ / "in.lwr", file_identity(dir_ / "in.lwr"), dir_ / name,
                    [&](const RecordingCopyResult& r) {
                      std::lock_guard lock(mutex);
                      outcomes.emplace_back(r.ok(), std::this_thread::get_id());
                    });
    }
    workers.start(dir_ / "absent.lwr", std::nullopt, dir_ / "c.lwr",
                  [&](const RecordingCopyResult& r) {
                    std::lock_guard lock(mutex);
                    outcomes.emplace_back(r.ok(), std::this_thread::get_id());
                  });
    // A done callback that throws neither ends the process nor loses the worker.
    workers.start(dir_ / "in.lwr", file_identity(dir_ / "in.lwr"), dir_ / "d.lwr",
                  [](const RecordingCopyResult&) { throw std::runtime_error("boom"); });
  }
  ASSERT_EQ(outcomes.size(), 3U);
  int ok = 0;
  for (const auto& [good, thread] : outcomes) {
    ok += good ? 1 : 0;
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(read(dir_ / "a.lwr"), "recording");
  EXPECT_EQ(read(dir_ / "d.lwr"), "recording");
}

}  // namespace
}  // namespace kv::editor
