#pragma once
// Reading a whole input file that came from outside (a path on a command line, in a scenario or
// in a project) without trusting what the path names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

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

// How much of a file that grows while it is read is taken.
enum class FileReadExtent {
  to_end,        // everything up to the end, refused once it passes the cap
  size_at_open,  // only the bytes it held when it was opened (a recording still being written)
};

struct FileReadResult {
  std::string bytes;  // the whole content when `error` is none, else empty
  FileReadError error = FileReadError::none;

  bool ok() const { return error == FileReadError::none; }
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
  std::uint64_t size_at_open() const { return size_at_open_; }
  // Up to `size` bytes from where the last read ended: how many (0 at the file's end), or -1
  // with errno set. Interrupted reads are taken again.
  std::ptrdiff_t read_some(char* into, std::size_t size);
  // True when the file is now shorter than it was at open, or as long and written meanwhile:
  // what was read of it may then mix two texts. A file that grew was appended to.
  bool changed_since_open() const;

 private:
  int fd_ = -1;
  FileReadError error_ = FileReadError::none;
  std::uint64_t size_at_open_ = 0;
  std::int64_t modified_at_open_s_ = 0;
  std::int64_t modified_at_open_ns_ = 0;
};

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking (a FIFO with no writer would hang the caller in open) and checked on the opened
// descriptor, so a path swapped between the check and the read cannot slip through.
FileReadResult read_regular_file(const std::filesystem::path& path,
                                 std::size_t max_bytes = kMaxInputFileBytes,
                                 FileReadExtent extent = FileReadExtent::to_end);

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
