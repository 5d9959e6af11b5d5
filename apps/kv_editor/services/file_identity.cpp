/*
 * Turns a path's stat record into a comparable value, with one conversion serving both a path and
 * a status the caller already holds.
 */
#include "services/file_identity.h"

namespace kv::editor {

FileIdentity file_identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::int64_t>(status.st_size);
  // The cast widens the seconds before the multiplication: 2 s and 5 ns give 2'000'000'005.
  identity.modified_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return identity;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return file_identity_of(status);
}

}  // namespace kv::editor
