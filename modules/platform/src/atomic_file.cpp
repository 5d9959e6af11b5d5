/*
 * Replaces a file's contents in one step, so that a reader of the name finds either the old bytes
 * or the new ones. The name is first followed through symbolic links. The bytes then go to a
 * temporary file beside the final target, are synced, and may be looked at by the caller's check
 * before a rename puts them in place. A failure up to and including the rename removes the
 * temporary file and leaves the target as it was.
 */
#include "kv/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kv::platform {
namespace {

bool fail(std::string* out, const std::string& what, int err) {
  if (out) *out = what + ": " + std::strerror(err);
  return false;
}

// As many links as the system follows in one lookup.
constexpr int kMaxLinkHops = 40;

}  // namespace

// A relative link is read against the folder that holds it: /etc/a pointing to b/c gives /etc/b/c.
// After 40 hops the result may still be a link, which atomic_write_file refuses with ELOOP.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec) || ec) break;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                       std::string* error_message) {
  return atomic_write_file(target, bytes, TempFileCheck{}, error_message);
}

bool atomic_write_file(const std::filesystem::path& requested, std::string_view bytes,
                       const TempFileCheck& check, std::string* error_message) {
  // Renaming over the requested name itself would replace the link and leave the file behind it
  // untouched.
  const std::filesystem::path target = link_target(requested);
  // mkstemp creates 0600; keep the mode of the file being replaced, else an ordinary 0644.
  mode_t mode = 0644;
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) return fail(error_message, requested.string(), ELOOP);
    if (!S_ISREG(old.st_mode)) {
      if (error_message) *error_message = "not a regular file";
      return false;
    }
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(error_message, "cannot look at " + requested.string(), errno);
  }

  // The temporary file shares the target's folder because rename cannot cross file systems.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string tmpl = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    return fail(error_message, "cannot create temporary file in " + folder.string(), errno);
  ::fchmod(fd, mode);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return fail(error_message, "write failed for " + target.string(), err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Synced before the rename, or a crash could leave the name on a file whose data never reached
  // the disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(error_message, "fsync failed for " + target.string(), err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(error_message, "close failed for " + target.string(), err);
  }
  // The check sees the finished, closed file; a refusal costs the target nothing.
  if (check) {
    std::string why;
    if (!check(std::filesystem::path(tmpl), &why)) {
      ::unlink(tmpl.c_str());
      if (error_message) *error_message = why;
      return false;
    }
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(error_message, "rename failed for " + target.string(), err);
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace kv::platform
