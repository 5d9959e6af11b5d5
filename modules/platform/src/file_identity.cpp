/*
 * Reduces a stat result to a comparable value, taken by path or from an open descriptor. Both
 * routes share one conversion, so their results can be compared with each other.
 */
#include "kv/platform/file_identity.h"

#include <sys/stat.h>

namespace kv::platform {

FileIdentity file_identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
  identity.modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  // Kept beside the modification time because a program can set that one back, which itself moves
  // the status-change time.
  identity.status_changed = {status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  return identity;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return file_identity_of(status);
}

std::optional<FileIdentity> file_identity_of_descriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return file_identity_of(status);
}

}  // namespace kv::platform
