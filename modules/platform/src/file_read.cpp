/*
 * Reads regular files under a size cap and can tell afterwards whether a file changed while it was
 * being read. InputFile records the file's identity at the open and feeds the bytes it reads into
 * a ContentDigest. If the file has since grown, since_open digests the same length again to tell
 * an append from a rewrite. read_regular_file builds on InputFile, and the last two functions turn
 * its errors into text.
 */
#include "kv/platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace kv::platform {
namespace {

FileReadResult failed(FileReadError error) { return {{}, error}; }

constexpr std::uint64_t kWordPrime = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kRoundPrime = 0x9E3779B185EBCA87ULL;

// Little-endian on any machine, so that the digest does not depend on how the bytes were split.
std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The last bytes of the data, fewer than a word, zero-padded.
std::uint64_t load_short_word(const unsigned char* p, std::size_t n) {
  // The first byte lands lowest, matching load_word: bytes 01 02 give 0x0201.
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

// For a given state, a bijection of the word: two words never leave a lane in the same state.
std::uint64_t lane_round(std::uint64_t state, std::uint64_t word) {
  // Multiplying by an odd number modulo 2^64, the xor and the rotation can all be undone, so no
  // step merges two words.
  return std::rotl(state ^ (word * kWordPrime), 31) * kRoundPrime;
}

}  // namespace

void ContentDigest::stripe_(const unsigned char* stripe) {
  for (std::size_t lane = 0; lane < 4; ++lane)
    lanes_[lane] = lane_round(lanes_[lane], load_word(stripe + 8 * lane));
}

// Splitting the data differently over calls gives the same digest, because stripes are cut by
// position in the whole data. Leftover bytes wait in pending_ until later calls complete a stripe;
// full stripes are then taken straight from the input.
void ContentDigest::add(const char* data, std::size_t size) {
  if (size == 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  length_ += size;
  if (pending_bytes_ > 0) {
    const std::size_t take = std::min(kStripe - pending_bytes_, size);
    std::memcpy(pending_ + pending_bytes_, bytes, take);
    pending_bytes_ += take;
    bytes += take;
    size -= take;
    // Still short of a stripe: all the input is already in pending_, and the copy below would
    // overwrite it.
    if (pending_bytes_ < kStripe) return;
    stripe_(pending_);
    pending_bytes_ = 0;
  }
  for (; size >= kStripe; bytes += kStripe, size -= kStripe) stripe_(bytes);
  if (size > 0) std::memcpy(pending_, bytes, size);
  pending_bytes_ = size;
}

// Works on a copy of the state, so more data may be added afterwards. With 13 bytes pending, the
// loop mixes in one word of 8 bytes and one of 5.
std::uint64_t ContentDigest::value() const {
  std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                    std::rotl(lanes_[3], 18);
  // The length tells a short last word from one padded with zero bytes.
  for (std::size_t at = 0; at < pending_bytes_; at += 8)
    h = lane_round(h,
                   load_short_word(pending_ + at, std::min<std::size_t>(8, pending_bytes_ - at)));
  h ^= length_;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

InputFile::InputFile(const std::filesystem::path& path)
    // O_NONBLOCK only matters for the open of a FIFO or a device; a regular file ignores it.
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
  struct stat st {};
  // Asking the descriptor, not the path, ties the checks and the recorded identity to the file
  // actually opened, even if the name is moved to another one meanwhile.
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

// Returns 0 at the end of the file and a negative number on failure. Bytes enter the digest as
// they are delivered, so read_ covers exactly what the caller received.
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
  // An append must make the file larger; with the same or a smaller size, a differing identity
  // counts as changed without reading anything.
  if (now->size <= at_open_.size) return SinceOpen::changed;
  // Grown: the bytes read are read again from the start of the file as it is now.
  ContentDigest again;
  char buffer[65536];
  while (again.length() < read_.length()) {
    const std::uint64_t left = read_.length() - again.length();
    // pread leaves the descriptor's offset alone, so read_some can carry on where it stopped.
    const ssize_t n = ::pread(fd_, buffer, left < sizeof buffer ? left : sizeof buffer,
                              static_cast<off_t>(again.length()));
    if (n < 0 && errno == EINTR) continue;
    // The file ended before the earlier length was reached, so it was cut after the size was
    // taken.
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
    // With a cap of 10 and 10 bytes held, room is 1: a read of 0 proves the end, while one more
    // byte makes 11 and is refused.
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
      // A cap of 5242880 reads "5 MiB"; 1572864 is not a whole number of MiB and is given in
      // bytes.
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
  // For a failed open the message stands as the caller wrote it, with no reason added.
  if (error == FileReadError::none || error == FileReadError::cannot_open) return message;
  return message + ": " + refusal_reason(error, max_bytes);
}

}  // namespace kv::platform
