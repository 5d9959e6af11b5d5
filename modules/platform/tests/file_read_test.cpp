#include "kv/platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kv/platform/file_identity.h"
#include "kv/platform/testing/file_changes.h"

namespace {

using kv::platform::ContentDigest;
using kv::platform::FileReadError;
using kv::platform::InputFile;
using kv::platform::read_regular_file;
using SinceOpen = kv::platform::InputFile::SinceOpen;
namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

ContentDigest digest_in_pieces(const std::string& bytes, std::size_t piece) {
  ContentDigest digest;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    digest.add(bytes.data() + at, std::min(piece, bytes.size() - at));
  return digest;
}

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

// What proves that a file only grew: the digest of the bytes read the first time against the
// digest of the same bytes read again, in other pieces. It must not depend on the pieces, and
// must move with any byte, the last of a short word and a trailing zero included.
TEST(ContentDigest, TheSameHoweverSplitAndMovedByAnyByte) {
  const std::string bytes = random_bytes(1001, 1);
  const ContentDigest whole = digest_in_pieces(bytes, bytes.size());
  EXPECT_EQ(whole.length(), bytes.size());
  for (const std::size_t piece : {1, 3, 7, 8, 9, 31, 32, 33, 64, 1000}) {
    EXPECT_EQ(digest_in_pieces(bytes, piece), whole) << piece;
  }
  for (const std::size_t at : {0, 7, 8, 31, 32, 500, 991, 992, 999, 1000}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(digest_in_pieces(changed, 1001), whole) << at;
    EXPECT_NE(digest_in_pieces(changed, 5), whole) << at;
  }
  EXPECT_NE(digest_in_pieces(bytes + '\0', 8), whole);
  EXPECT_NE(digest_in_pieces(std::string(1, '\0'), 1), ContentDigest{});
}

// A file read whole, then changed: only a file that grew and still starts with the bytes read
// counts as appended; every other change, times alone included, is a change.
TEST_F(ReadRegularFileTest, SinceOpenTellsAnAppendFromAFileWrittenOver) {
  // Longer than the pieces it is read again in.
  const std::string text = random_bytes(200 * 1024 + 5, 2);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    SinceOpen since;
  };
  const auto append = [](const fs::path& p, const std::string& more) {
    std::ofstream(p, std::ios::binary | std::ios::app) << more;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, SinceOpen::unchanged},
      {"appended to", [&](const fs::path& p) { append(p, "one more record"); },
       SinceOpen::appended},
      {"written over from its start by a longer file",
       [&](const fs::path& p) {
         ASSERT_TRUE(kv::platform::testing::write_over(p, random_bytes(text.size() + 9, 3)));
       },
       SinceOpen::changed},
      {"written over by a longer file that starts with the bytes read",
       [&](const fs::path& p) { ASSERT_TRUE(kv::platform::testing::write_over(p, text + "tail")); },
       SinceOpen::appended},
      {"written over in its last bytes and appended to",
       [&](const fs::path& p) {
         ASSERT_TRUE(
             kv::platform::testing::write_over(p, "xy", static_cast<off_t>(text.size() - 2)));
         append(p, "more");
       },
       SinceOpen::changed},
      {"cut", [&](const fs::path& p) { fs::resize_file(p, text.size() / 2); }, SinceOpen::changed},
      {"written over at its size, its times set back",
       [&](const fs::path& p) {
         struct stat was {};
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         ASSERT_TRUE(kv::platform::testing::write_over(p, "x", 1000));
         ASSERT_TRUE(kv::platform::testing::set_times_back(p, was));
       },
       SinceOpen::changed},
      {"its mode changed", [&](const fs::path& p) { ASSERT_EQ(::chmod(p.c_str(), 0400), 0); },
       SinceOpen::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = write("read.bin", text);
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(path));
    InputFile file(path);
    ASSERT_EQ(file.error(), FileReadError::none);
    std::string read;
    char buffer[4096];
    for (std::ptrdiff_t n; (n = file.read_some(buffer, sizeof buffer)) > 0;)
      read.append(buffer, static_cast<std::size_t>(n));
    ASSERT_EQ(read, text);
    c.change(path);
    EXPECT_EQ(file.since_open(), c.since);
    EXPECT_EQ(file.unchanged_since_open(), c.since == SinceOpen::unchanged);
    fs::remove(path);
  }
}

// The one rule: a file is the one read while its device, inode, size and both times are as they
// were. A file renamed over the path is another, even with the same bytes and modification
// time; one written over in place at its size with its modification time set back is another
// too, which the status-change time alone shows.
TEST_F(ReadRegularFileTest, AFileIsTheOneReadOnlyWhileItsIdentityIsUnmoved) {
  using kv::platform::file_identity;
  const std::string text = "[model]\nMSR-1A\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool same;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"read again", [&](const fs::path& p) { EXPECT_TRUE(read_regular_file(p).ok()); }, true},
      {"a copy with its times renamed over it",
       [&](const fs::path& p) {
         struct stat was {};
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         const auto other = write("other.lwr", text);
         ASSERT_TRUE(kv::platform::testing::set_times_back(other, was));
         fs::rename(other, p);
       },
       false},
      {"written over at its size, its times set back",
       [&](const fs::path& p) {
         struct stat was {};
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         ASSERT_TRUE(kv::platform::testing::write_over(p, "[model]\nMSR-3A\n"));
         ASSERT_TRUE(kv::platform::testing::set_times_back(p, was));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = write("run.lwr", text);
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(path));
    const auto read_as = file_identity(path);
    ASSERT_TRUE(read_as);
    {
      InputFile open(path);
      EXPECT_EQ(open.identity_at_open(), *read_as);
    }
    c.change(path);
    const auto now = file_identity(path);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now == *read_as, c.same);
  }
  EXPECT_EQ(file_identity(dir_ / "absent"), std::nullopt);
}

}  // namespace
