#include "kv/platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace kv::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

FileReadResult failed(FileReadError error) { return {{}, error}; }

}  // namespace

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                 FileReadExtent extent) {
  // O_NONBLOCK only matters for the open of a FIFO or a device; a regular file ignores it.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failed(FileReadError::cannot_open);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(FileReadError::cannot_open);
  if (!S_ISREG(st.st_mode)) return failed(FileReadError::not_regular);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return failed(FileReadError::too_large);
  }

  FileReadResult out;
  out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  // The file may grow while it is read: one byte past the cap is enough to refuse it, unless
  // only what it held at open is wanted.
  const auto open_size = static_cast<std::size_t>(st.st_size);
  const bool stop_at_open_size = extent == FileReadExtent::size_at_open;
  char buffer[65536];
  for (;;) {
    if (stop_at_open_size && out.bytes.size() >= open_size) break;
    const std::size_t room =
        stop_at_open_size ? open_size - out.bytes.size() : max_bytes - out.bytes.size() + 1;
    const ssize_t n = ::read(fd.get(), buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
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
