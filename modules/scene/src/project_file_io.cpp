/*
 * Reads files whole and replaces a file so that the target holds either its old content or the
 * complete new one. The order of steps carries that promise: write, sync, close, read back and
 * compare, then rename. A guard object owns the temporary file throughout, so an early return
 * needs no cleanup of its own.
 */
#include "project_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/file_read.h"

namespace kv::scene::detail {
namespace {

// Removes the temporary file on every path out unless the rename took it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int& fd() { return fd_; }
  const std::string& path() const { return path_; }
  // An empty path tells the destructor that there is nothing left to unlink.
  void release() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

// A write may take only part of the data: if 4 of 10 bytes go out, the next round offers the
// remaining 6. An interrupted call is retried.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  auto file = platform::read_regular_file(path, max_bytes);
  if (!file.ok()) return std::nullopt;
  return std::move(file.bytes);
}

core::Result<void> replace_file_checked(const std::filesystem::path& path, std::string_view bytes) {
  const std::string shown = utf8(path);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return core::make_io_error("Failed to create directories for " + shown + ": " + ec.message());
  }
  std::error_code ec;
  // A path ending in a separator has an empty filename and is refused like a folder, before a
  // temporary file exists.
  if (path.filename().empty() || std::filesystem::is_directory(path, ec)) {
    return core::make_io_error("Could not open file for writing: " + shown);
  }

  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // It sits in the target's own folder because a rename cannot cross file systems. mkstemp fills
  // in the X characters in place, so the string then holds the real name.
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  // The folder refused the file (no permission, read-only, full): the system's words say which.
  if (fd < 0) {
    return core::make_io_error("Could not open file for writing: " + shown + ": " +
                               std::generic_category().message(errno));
  }
  TempFile temp(pattern);
  temp.fd() = fd;

  // The temporary file starts private; give it the mode of the file it replaces.
  struct stat old {};
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  const auto write_failed = [&shown]() {
    return core::make_io_error("Failed to write project file: " + shown);
  };
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return write_failed();
  // The guard gives up the descriptor before the close, so that its destructor does not close the
  // same number again, even when this close fails.
  const int closing = temp.fd();
  temp.fd() = -1;
  if (::close(closing) != 0) return write_failed();

  // Read back what reached the disk before it replaces anything.
  const auto written = read_whole_file(temp.path(), bytes.size());
  // The read is limited to the expected size, so a longer file is refused and a shorter or altered
  // one fails the comparison.
  if (!written || *written != bytes) return write_failed();

  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    core::logger()->warn("project: could not replace {}: {}", core::escape_for_log(shown),
                         std::generic_category().message(errno));
    return write_failed();
  }
  temp.release();
  // Syncing the folder makes the rename itself durable. The target is already replaced by now, so
  // a failure here does not fail the save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kv::scene::detail
