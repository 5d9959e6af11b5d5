#include "kv/platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <string>

namespace kv::platform {
namespace {

FileReadResult failed(FileReadError error) { return {{}, error}; }

}  // namespace

void ContentDigest::mix_(std::uint64_t word) {
  state_ = std::rotl(state_ ^ (word * 0xC2B2AE3D27D4EB4FULL), 31) * 0x9E3779B185EBCA87ULL;
}

void ContentDigest::add(const char* data, std::size_t size) {
  length_ += size;
  while (size > 0 && pending_bytes_ > 0) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(*data)} << (8 * pending_bytes_);
    ++data;
    --size;
    if (++pending_bytes_ == 8) {
      mix_(pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
  }
  for (; size >= 8; data += 8, size -= 8) {
    // Little-endian, as the pending word is assembled, on any machine (compilers make it one
    // load where that is the machine's order).
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
      word |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
    mix_(word);
  }
  for (; size > 0; ++data, --size) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(*data)} << (8 * pending_bytes_);
    ++pending_bytes_;
  }
}

std::uint64_t ContentDigest::value() const {
  // The length tells a short last word from one padded with zero bytes.
  std::uint64_t h = state_;
  if (pending_bytes_ > 0) h = std::rotl(h ^ (pending_ * 0xC2B2AE3D27D4EB4FULL), 31);
  h ^= length_;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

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
  at_open_ = file_identity_of(st);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t InputFile::read_some(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) read_.add(into, static_cast<std::size_t>(n));
    return n;
  }
}

bool InputFile::unchanged_since_open() const {
  return error_ == FileReadError::none && file_identity_of_descriptor(fd_) == at_open_;
}

InputFile::SinceOpen InputFile::since_open() const {
  if (error_ != FileReadError::none) return SinceOpen::changed;
  const auto now = file_identity_of_descriptor(fd_);
  if (!now) return SinceOpen::changed;
  if (*now == at_open_) return SinceOpen::unchanged;
  if (now->size <= at_open_.size) return SinceOpen::changed;
  // Grown: the bytes read are read again from the start of the file as it is now.
  ContentDigest again;
  char buffer[65536];
  while (again.length() < read_.length()) {
    const std::uint64_t left = read_.length() - again.length();
    const ssize_t n = ::pread(fd_, buffer, left < sizeof buffer ? left : sizeof buffer,
                              static_cast<off_t>(again.length()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SinceOpen::changed;
    again.add(buffer, static_cast<std::size_t>(n));
  }
  return again == read_ ? SinceOpen::appended : SinceOpen::changed;
}

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  InputFile file(path);
  if (file.error() != FileReadError::none) return failed(file.error());
  if (file.size_at_open() > max_bytes) return failed(FileReadError::too_large);

  FileReadResult out;
  out.bytes.reserve(static_cast<std::size_t>(file.size_at_open()));
  // One byte past the cap is enough to refuse a file that grew.
  char buffer[65536];
  for (;;) {
    const std::size_t room = max_bytes - out.bytes.size() + 1;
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
