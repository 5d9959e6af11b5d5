#include "kv/platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kv::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  // EPERM still means the process exists; it merely belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long current_process_id() { return static_cast<long>(::getpid()); }

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kv::platform
