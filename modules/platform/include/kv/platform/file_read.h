#pragma once
// Reading a whole input file that came from outside (a path on a command line, in a scenario or
// in a project) without trusting what the path names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kv/platform/file_identity.h"

namespace kv::platform {

// The largest input file any reader accepts. Profiles, scenarios, chains and projects are a few
// kilobytes to a few megabytes; the cap keeps a path to a huge or endless file from growing
// memory without bound.
inline constexpr std::size_t kMaxInputFileBytes = 64u * 1024u * 1024u;

enum class FileReadError {
  none,
  cannot_open,  // missing, no permission, ...
  not_regular,  // a folder, a FIFO, a device, a socket: reading it could block or never end
  too_large,    // more than the cap, at open or while reading
  read_failed,  // an I/O error part-way
};

struct FileReadResult {
  std::string bytes;  // the whole content when `error` is none, else empty
  FileReadError error = FileReadError::none;

  bool ok() const { return error == FileReadError::none; }
};

// A digest of bytes taken in order, the same however they are split into pieces. Not a
// safeguard against someone who crafts a file to match: it tells whether bytes read a second
// time are the bytes read the first.
class ContentDigest {
 public:
  void add(const char* data, std::size_t size);
  std::uint64_t length() const { return length_; }
  std::uint64_t value() const;

  friend bool operator==(const ContentDigest& a, const ContentDigest& b) {
    return a.length_ == b.length_ && a.value() == b.value();
  }

 private:
  // Four words at a time, each into a lane of its own: the lanes' multiplies do not wait on
  // each other, so a gigabyte recording costs a fraction of what parsing it does.
  static constexpr std::size_t kStripe = 32;
  void stripe_(const unsigned char* stripe);

  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                             0x85EBCA77C2B2AE63ULL};
  std::uint64_t length_ = 0;
  // The bytes of a stripe not yet complete.
  unsigned char pending_[kStripe] = {};
  std::size_t pending_bytes_ = 0;
};

// A regular file opened for reading a piece at a time. It is opened without blocking (a FIFO
// with no writer would hang the caller in open) and checked on the opened descriptor, so a path
// swapped between a check and the read cannot slip through.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // none when the file is open: else cannot_open or not_regular.
  FileReadError error() const { return error_; }
  // What the file was when it was opened; all zero unless it opened.
  const FileIdentity& identity_at_open() const { return at_open_; }
  std::uint64_t size_at_open() const { return at_open_.size; }
  // Up to `size` bytes from where the last read ended: how many (0 at the file's end), or -1
  // with errno set. Interrupted reads are taken again.
  std::ptrdiff_t read_some(char* into, std::size_t size);

  // What became of the file since it was opened, for the bytes read_some gave.
  enum class SinceOpen : std::uint8_t {
    unchanged,  // the same file as at open
    // It only grew, and the bytes read are its start now: read again, they are the same. An
    // append changes the file's times as a longer file written over it from the start does;
    // only the bytes tell the two apart.
    appended,
    changed,  // cut, or written over: what was read may mix two texts
  };
  SinceOpen since_open() const;
  // The file is as it was at open: since_open() would say unchanged, without reading anything.
  bool unchanged_since_open() const;

 private:
  int fd_ = -1;
  FileReadError error_ = FileReadError::none;
  FileIdentity at_open_;
  ContentDigest read_;
};

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking (a FIFO with no writer would hang the caller in open) and checked on the opened
// descriptor, so a path swapped between the check and the read cannot slip through.
// The file may grow while it is read: what it holds up to its end is taken, refused once it
// passes the cap.
FileReadResult read_regular_file(const std::filesystem::path& path,
                                 std::size_t max_bytes = kMaxInputFileBytes);

// Why a read was refused, in words that follow the path in a message: "not a regular file",
// "larger than 64 MiB" (the cap it was read with), "read failed", "could not be opened"; empty
// for none. A loader that knows why should not leave the user guessing between a missing file
// and one it would not take.
std::string refusal_reason(FileReadError error, std::size_t max_bytes = kMaxInputFileBytes);

// A loader's "could not open" message: `message` as it is when the file could not be opened at
// all (the path says it), else followed by ": " and the refusal_reason.
std::string with_refusal_reason(std::string message, FileReadError error,
                                std::size_t max_bytes = kMaxInputFileBytes);

}  // namespace kv::platform
