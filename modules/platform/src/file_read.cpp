#include "kv/platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace kv::platform {
namespace {

FileReadResult failed(FileReadError error) { return {{}, error}; }

}  // namespace

InputFile::InputFile(const std::filesystem::path& path)
    // O_NONBLOCK only matters for the open of a FIFO or a device; a regular file ignores it.
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = FileReadError::cannot_open;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = FileReadError::not_regular;
    return;
  }
  size_at_open_ = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  modified_at_open_s_ = st.st_mtim.tv_sec;
  modified_at_open_ns_ = st.st_mtim.tv_nsec;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t InputFile::read_some(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool InputFile::changed_since_open() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return true;
  const auto size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return size < size_at_open_ ||
         (size == size_at_open_ &&
          (st.st_mtim.tv_sec != modified_at_open_s_ || st.st_mtim.tv_nsec != modified_at_open_ns_));
}

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                 FileReadExtent extent) {
  InputFile file(path);
  if (file.error() != FileReadError::none) return failed(file.error());
  if (file.size_at_open() > max_bytes) return failed(FileReadError::too_large);

  FileReadResult out;
  out.bytes.reserve(static_cast<std::size_t>(file.size_at_open()));
  // The file may grow while it is read: one byte past the cap is enough to refuse it, unless
  // only what it held at open is wanted.
  const auto open_size = static_cast<std::size_t>(file.size_at_open());
  const bool stop_at_open_size = extent == FileReadExtent::size_at_open;
  char buffer[65536];
  for (;;) {
    if (stop_at_open_size && out.bytes.size() >= open_size) break;
    const std::size_t room =
        stop_at_open_size ? open_size - out.bytes.size() : max_bytes - out.bytes.size() + 1;
    const std::ptrdiff_t n = file.read_some(buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) return failed(FileReadError::read_failed);
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
    if (out.bytes.size() > max_bytes) return failed(FileReadError::too_large);
  }
  return out;
}

std::string refusal_reason(FileReadError error, std::size_t max_bytes) {
  constexpr std::size_t kMiB = 1024U * 1024U;
  switch (error) {
    case FileReadError::none:
      return {};
    case FileReadError::cannot_open:
      return "could not be opened";
    case FileReadError::not_regular:
      return "not a regular file";
    case FileReadError::too_large:
      if (max_bytes >= kMiB && max_bytes % kMiB == 0) {
        return "larger than " + std::to_string(max_bytes / kMiB) + " MiB";
      }
      return "larger than " + std::to_string(max_bytes) + " bytes";
    case FileReadError::read_failed:
      return "read failed";
  }
  return {};
}

std::string with_refusal_reason(std::string message, FileReadError error, std::size_t max_bytes) {
  if (error == FileReadError::none || error == FileReadError::cannot_open) return message;
  return message + ": " + refusal_reason(error, max_bytes);
}

}  // namespace kv::platform
