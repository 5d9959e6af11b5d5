#pragma once
// Test support for code that must notice a file changed under it: writing over a file in place
// as a copy tool does, setting its modification time back, and waiting until a change would
// show in its times at all. Header-only, so every module's tests can use it.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

namespace kv::platform::testing {

// Waits until a change made to the file from now on would move its status-change time: the
// system stamps files from a clock that ticks more coarsely than writes come, so a change right
// after the last one may keep its time (newer systems stamp a file whose time was looked at
// more finely, older ones do not). False when the clock did not pass it by the deadline.
inline bool wait_until_changes_show(const std::filesystem::path& path,
                                    std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Writes `bytes` over the file from `offset` on without cutting it, as a copy tool told not to
// truncate does: what lies past them stays.
inline bool write_over(const std::filesystem::path& path, std::string_view bytes,
                       off_t offset = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    ok = n > 0;
    if (ok) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += n;
    }
  }
  return ::close(fd) == 0 && ok;
}

// Sets the file's access and modification times back to those of `was`, to the nanosecond.
inline bool set_times_back(const std::filesystem::path& path, const struct stat& was) {
  const timespec times[2] = {was.st_atim, was.st_mtim};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace kv::platform::testing
