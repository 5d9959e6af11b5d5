#include "kv/capture/part_path.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kv::capture {
namespace {

// Temporary names tried beside a taken "<name>.part" before giving up.
constexpr int kMaxPartNames = 1000;

// Decimal digits plus one, without leading zeros, padded to three digits.
std::string increment_digits(std::string digits) {
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string("0") : digits.substr(first);
  int carry = 1;
  for (auto it = digits.rbegin(); it != digits.rend() && carry != 0; ++it) {
    const int d = (*it - '0') + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  if (carry != 0) digits.insert(digits.begin(), '1');
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

}  // namespace

std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".part";
  return out;
}

PartFile create_part_file(const std::filesystem::path& final_path) {
  for (int n = 1; n <= kMaxPartNames; ++n) {
    std::filesystem::path candidate = final_path;
    candidate += n == 1 ? std::string(".part") : "." + std::to_string(n) + ".part";
    // O_EXCL refuses any existing name, a symbolic link included, so nothing is truncated.
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) return {fd, std::move(candidate)};
    if (errno != EEXIST) break;
  }
  const int error = errno;
  PartFile none{-1, part_path(final_path)};
  errno = error;
  return none;
}

int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the flag: a hard link is refused just the same when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::filesystem::path next_sequential_path(const std::filesystem::path& path) {
  const auto name = path.filename();
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  if (extension.empty()) {
    stem = name.string();
    extension = ".lwr";
  }
  std::string base = stem;
  std::string number = "002";
  const auto underscore = stem.rfind('_');
  if (underscore != std::string::npos && underscore + 1 < stem.size()) {
    const std::string tail = stem.substr(underscore + 1);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      number = increment_digits(tail);
      base = stem.substr(0, underscore);
    }
  }
  return path.parent_path() / (base + "_" + number + extension);
}

}  // namespace kv::capture
