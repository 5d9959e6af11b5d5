#pragma once
// Which file a path named, and as it was then: its device and inode, size and modification
// time. A file replaced under the same name, or written over in place, no longer matches, so a
// command that acts on a file the editor read earlier can tell whether it is still that file.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kv::editor {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity in a file's status.
FileIdentity file_identity_of(const struct stat& status);
// The identity of the file the path names now, following links; none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace kv::editor
