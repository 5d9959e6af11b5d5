#include "kv/platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using kv::platform::FileReadError;
using kv::platform::read_regular_file;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ReadRegularFileTest, RegularFilesUpToTheCapAreReadWhole) {
  const std::string bytes("{\"a\":1}\n\0tail", 13);
  auto result = read_regular_file(write("f.json", bytes));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.bytes, bytes);

  result = read_regular_file(write("empty", ""));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.bytes, "");

  result = read_regular_file(write("ten", "0123456789"), 10);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.bytes, "0123456789");
}

// Every path that is not a readable regular file within the cap gives its reason and no bytes,
// and none of them blocks: a FIFO without a writer would hang a plain open forever.
TEST_F(ReadRegularFileTest, AnythingElseIsRefusedWithoutBlocking) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = write("big", std::string(11, 'x'));
  struct Case {
    std::filesystem::path path;
    std::size_t cap;
    FileReadError error;
  };
  const Case cases[] = {
      {dir_ / "missing.json", 1024, FileReadError::cannot_open},
      {dir_, 1024, FileReadError::not_regular},
      {fifo, 1024, FileReadError::not_regular},
      {"/dev/zero", 1024, FileReadError::not_regular},
      {"/dev/null", 1024, FileReadError::not_regular},
      {big, 10, FileReadError::too_large},
  };
  for (const auto& c : cases) {
    const auto result = read_regular_file(c.path, c.cap);
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_FALSE(result.ok()) << c.path;
    EXPECT_TRUE(result.bytes.empty()) << c.path;
  }
}

// The words a loader puts after a path it refused: the cap in MiB when it is a whole number of
// them, else in bytes; nothing when the file was read.
TEST(RefusalReason, SaysWhyWithTheCap) {
  using kv::platform::refusal_reason;
  using kv::platform::with_refusal_reason;
  const struct {
    FileReadError error;
    std::size_t cap;
    const char* reason;
  } cases[] = {
      {FileReadError::none, 10, ""},
      {FileReadError::cannot_open, 10, "could not be opened"},
      {FileReadError::not_regular, 10, "not a regular file"},
      {FileReadError::too_large, 64u * 1024u * 1024u, "larger than 64 MiB"},
      {FileReadError::too_large, 1024u * 1024u + 1u, "larger than 1048577 bytes"},
      {FileReadError::too_large, 10, "larger than 10 bytes"},
      {FileReadError::read_failed, 10, "read failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_reason(c.error, c.cap), c.reason);
    // A file that could not be opened at all, or was read, is only named.
    const bool named_only = c.error == FileReadError::none || c.error == FileReadError::cannot_open;
    EXPECT_EQ(with_refusal_reason("could not open 'p'", c.error, c.cap),
              named_only ? std::string("could not open 'p'")
                         : std::string("could not open 'p': ") + c.reason);
  }
}

}  // namespace
