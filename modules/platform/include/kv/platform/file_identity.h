#pragma once
// Whether a file is still the one that was read. A command that acts later on a file read
// earlier (copying the recording the editor holds, trusting the bytes a reader took) compares
// what the file is now with what it was then: any difference, and the bytes read may no longer
// be the file's.

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace kv::platform {

// A time stamp of a file, to the nanosecond.
struct FileTime {
  std::int64_t seconds = 0;  // since 1970
  std::int64_t nanoseconds = 0;

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Which file, and as it was: a file renamed over the path is another device or inode; one
// written over in place has another size or modification time, and since anyone may set the
// modification time back, the status-change time too, which only the system sets (a write, a
// change of the times or of the mode, a rename all move it on). Two identities that are equal
// are the same file, unchanged: that equality is the one rule.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime status_changed;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity in a file's status.
FileIdentity file_identity_of(const struct stat& status);
// The identity of the file the path names now, following links; none when it cannot be looked
// at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// The identity of the open file; none when it cannot be looked at.
std::optional<FileIdentity> file_identity_of_descriptor(int fd);

}  // namespace kv::platform
