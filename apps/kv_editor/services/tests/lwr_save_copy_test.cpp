#include "services/lwr_save_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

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
    const auto result = copy_recording_file(dir_ / "in.lwr", dir_ / "out.lwr");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(read(dir_ / "out.lwr"), bytes) << size;
  }
  ASSERT_EQ(::chmod((dir_ / "out.lwr").c_str(), 0640), 0);
  write(dir_ / "in.lwr", "second");
  ASSERT_TRUE(copy_recording_file(dir_ / "in.lwr", dir_ / "out.lwr").ok());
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
    std::string message;
  };
  const Case cases[] = {
      {dir_ / "absent.lwr", dir_ / "out.lwr",
       "cannot read " + (dir_ / "absent.lwr").string() + ": No such file or directory"},
      {dir_ / "sub", dir_ / "out.lwr",
       "cannot read " + (dir_ / "sub").string() + ": Invalid argument"},
      {dir_ / "in.lwr", dir_ / "nowhere" / "out.lwr",
       "cannot write " + (dir_ / "nowhere" / "out.lwr").string() + ": No such file or directory"},
      // A folder where the file would go: the rename fails after a complete temporary file.
      {dir_ / "in.lwr", dir_ / "sub",
       "cannot write " + (dir_ / "sub").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    const auto result = copy_recording_file(c.source, c.target);
    ASSERT_FALSE(result.ok()) << c.target;
    EXPECT_EQ(result.error().code, 3);
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_EQ(read(dir_ / "out.lwr"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"in.lwr", "out.lwr", "sub"}));
}

TEST_F(LwrSaveCopy, WorkersReportOnTheirOwnThreadAndAreJoinedByTheOwner) {
  write(dir_ / "in.lwr", "recording");
  std::mutex mutex;
  std::vector<std::pair<bool, std::thread::id>> outcomes;
  {
    RecordingCopyWorkers workers;
    for (const char* name : {"a.lwr", "b.lwr"}) {
      workers.start(dir_ / "in.lwr", dir_ / name, [&](const kv::core::Result<void>& r) {
        std::lock_guard lock(mutex);
        outcomes.emplace_back(r.ok(), std::this_thread::get_id());
      });
    }
    workers.start(dir_ / "absent.lwr", dir_ / "c.lwr", [&](const kv::core::Result<void>& r) {
      std::lock_guard lock(mutex);
      outcomes.emplace_back(r.ok(), std::this_thread::get_id());
    });
    // A done callback that throws neither ends the process nor loses the worker.
    workers.start(dir_ / "in.lwr", dir_ / "d.lwr",
                  [](const kv::core::Result<void>&) { throw std::runtime_error("boom"); });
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
