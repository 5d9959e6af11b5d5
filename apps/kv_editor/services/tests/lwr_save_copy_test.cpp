#include "services/lwr_save_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kv/platform/file_identity.h"
#include "kv/platform/testing/file_changes.h"

namespace kv::editor {

// Found by the test framework beside the type it prints.
void PrintTo(const RecordingCopyResult& r, std::ostream* out) {
  const char* failed[] = {"nothing", "source", "target"};
  *out << "{failed " << failed[static_cast<int>(r.failed)] << ", \"" << r.reason << "\"}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::platform::file_identity;
using Failed = RecordingCopyResult::Failed;

RecordingCopyResult refusal(Failed file, std::string reason) {
  return {file, std::move(reason), {}};
}

// A copy of the file as it is now, as the replay service would have opened it. A copy that
// blocks (on a FIFO without a writer) fails the test and is released by opening the FIFO's
// other end, rather than hanging the test.
RecordingCopyResult copy_as_opened(const fs::path& source, const fs::path& target) {
  auto copy = std::async(std::launch::async, [source, target] {
    return copy_recording_file(source, file_identity(source), target);
  });
  if (copy.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the copy blocked on " << source;
    const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return copy.get();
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
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(read(dir_ / "out.lwr"), bytes) << size;
    // The copy as it stands in place, its rename included.
    EXPECT_EQ(result.copy, file_identity(dir_ / "out.lwr"));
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

// A source that is no regular file (a folder, a FIFO without a writer, a device) is refused at
// once, without blocking on it or reading without end.
TEST_F(LwrSaveCopy, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
  write(dir_ / "in.lwr", "recording");
  write(dir_ / "out.lwr", "kept");
  fs::create_directories(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.lwr").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.lwr");
  struct Case {
    fs::path source;
    fs::path target;
    RecordingCopyResult outcome;
  };
  const Case cases[] = {
      {dir_ / "absent.lwr", dir_ / "out.lwr", refusal(Failed::source, "No such file or directory")},
      {dir_ / "sub", dir_ / "out.lwr", refusal(Failed::source, "not a regular file")},
      {dir_ / "fifo.lwr", dir_ / "out.lwr", refusal(Failed::source, "not a regular file")},
      {dir_ / "zero.lwr", dir_ / "out.lwr", refusal(Failed::source, "not a regular file")},
      {dir_ / "in.lwr", dir_ / "nowhere" / "out.lwr",
       refusal(Failed::target, "No such file or directory")},
      // A folder where the file would go: the rename fails after a complete temporary file.
      {dir_ / "in.lwr", dir_ / "sub", refusal(Failed::target, "Is a directory")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy_as_opened(c.source, c.target), c.outcome) << c.source << " " << c.target;
  }
  EXPECT_EQ(read(dir_ / "out.lwr"), "kept");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"fifo.lwr", "in.lwr", "out.lwr", "sub", "zero.lwr"}));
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
      // Only the status-change time, which no one can set back, tells this one.
      {"written over in place, same size, its times set back",
       [&](const fs::path& p) {
         struct stat was {};
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         ASSERT_TRUE(kv::platform::testing::write_over(p, std::string(opened.size(), 'x')));
         ASSERT_TRUE(kv::platform::testing::set_times_back(p, was));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dir_ / "run.lwr";
    write(source, opened);
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(source));
    const auto opened_as = file_identity(source);
    ASSERT_TRUE(opened_as);
    write(dir_ / "copy.lwr", "kept");
    c.change(source);
    EXPECT_EQ(copy_recording_file(source, opened_as, dir_ / "copy.lwr"),
              refusal(Failed::source, kRecordingChangedOnDisk));
    EXPECT_EQ(read(dir_ / "copy.lwr"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy.lwr", "run.lwr"}));
    fs::remove(source);
  }
  // A file not told when it was opened cannot be vouched for.
  write(dir_ / "run.lwr", opened);
  EXPECT_EQ(copy_recording_file(dir_ / "run.lwr", std::nullopt, dir_ / "copy.lwr"),
            refusal(Failed::source, kRecordingChangedOnDisk));
  // Untouched since, it is copied.
  EXPECT_TRUE(copy_as_opened(dir_ / "run.lwr", dir_ / "copy.lwr").ok());
  EXPECT_EQ(read(dir_ / "copy.lwr"), opened);
}

// The file is looked at again once its bytes are copied: changed meanwhile, they may be part one
// recording, part another, and nothing is saved. Untouched, it is.
TEST_F(LwrSaveCopy, ASourceChangedDuringTheCopyIsNotSaved) {
  const std::string opened(3 * (1U << 20U) + 5, 'o');
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool saved;
  };
  const Case cases[] = {
      {"written over in its last block at its size, its times set back",
       [&](const fs::path& p) {
         struct stat was {};
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         ASSERT_TRUE(kv::platform::testing::write_over(p, "x", opened.size() - 2));
         ASSERT_TRUE(kv::platform::testing::set_times_back(p, was));
       },
       false},
      {"appended to",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       false},
      // The file being read is still there to read, but it lost its name: its status changed.
      {"another recording renamed over it",
       [&](const fs::path& p) {
         write(dir_ / "other.lwr", "another");
         fs::rename(dir_ / "other.lwr", p);
       },
       false},
      {"untouched", [](const fs::path&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dir_ / "run.lwr";
    write(source, opened);
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(source));
    write(dir_ / "copy.lwr", "kept");
    int blocks = 0;
    const auto result = copy_recording_file(source, file_identity(source), dir_ / "copy.lwr", {},
                                            [&](std::uint64_t) {
                                              if (blocks++ == 0) c.change(source);
                                            });
    EXPECT_EQ(blocks, 4);
    if (c.saved) {
      EXPECT_TRUE(result.ok()) << result.reason;
      EXPECT_EQ(read(dir_ / "copy.lwr"), opened);
    } else {
      EXPECT_EQ(result, refusal(Failed::source, kRecordingChangedOnDisk));
      EXPECT_EQ(read(dir_ / "copy.lwr"), "kept");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"copy.lwr", "run.lwr"}));
    fs::remove(source);
  }
}

// A stop asked for while a copy runs ends it before its next block: nothing is saved and the
// partial file is gone.
TEST_F(LwrSaveCopy, AStopEndsTheCopyBeforeItsNextBlock) {
  write(dir_ / "run.lwr", std::string(3 * (1U << 20U), 'r'));
  write(dir_ / "copy.lwr", "kept");
  std::stop_source stop;
  int blocks = 0;
  const auto result = copy_recording_file(dir_ / "run.lwr", file_identity(dir_ / "run.lwr"),
                                          dir_ / "copy.lwr", stop.get_token(), [&](std::uint64_t) {
                                            ++blocks;
                                            stop.request_stop();
                                          });
  EXPECT_EQ(result, refusal(Failed::target, kRecordingCopyStopped));
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(read(dir_ / "copy.lwr"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"copy.lwr", "run.lwr"}));
}

// The owner of a copy of many gigabytes goes (the editor closes) while the copy runs: it stops
// the copy rather than waiting for it, and nothing of it stays on disk.
TEST_F(LwrSaveCopy, AnOwnerDestroyedMidCopyStopsItInsteadOfWaitingForIt) {
  const fs::path source = dir_ / "huge.lwr";
  write(source, "");
  // Sparse: it takes no room, and copying it whole would write 8 GiB.
  fs::resize_file(source, std::uintmax_t{8} << 30U);
  std::optional<RecordingCopyResult> outcome;
  int outcomes = 0;
  {
    RecordingCopyWorkers workers;
    workers.start(source, file_identity(source), dir_ / "copy.lwr",
                  [&](const RecordingCopyResult& r) {
                    outcome = r;
                    ++outcomes;
                  });
    // Destroyed once the copy is under way.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (names().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(names().size(), 2U) << "the copy never started";
  }
  EXPECT_EQ(outcomes, 1);
  EXPECT_EQ(outcome, refusal(Failed::target, kRecordingCopyStopped));
  EXPECT_EQ(names(), (std::vector<std::string>{"huge.lwr"}));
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
    // Left to finish: the owner's going would stop them.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (workers.running() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(workers.running(), 0U);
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
