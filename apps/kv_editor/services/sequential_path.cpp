#include "services/sequential_path.h"

#include <system_error>

#include "kv/capture/part_path.h"

namespace kv::editor {
namespace {

// Names tried before the series is taken as full; the last one tried is proposed then, and
// the recorder itself never publishes over it.
constexpr int kMaxTries = 10000;

}  // namespace

std::filesystem::path next_sequential_path(const std::filesystem::path& path) {
  return kv::capture::next_sequential_path(path);
}

std::filesystem::path next_free_sequential_path(const std::filesystem::path& path) {
  auto next = next_sequential_path(path);
  for (int i = 1; i < kMaxTries; ++i) {
    // A dangling link counts as taken: publishing would not replace it either. A name that
    // cannot be looked at (the error code is set for a missing name too) is proposed: the
    // recorder still never publishes over a file.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(next, ec))) break;
    next = next_sequential_path(next);
  }
  return next;
}

}  // namespace kv::editor
