#include "kv/core/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "kv/core/logging.h"

namespace kv::core {

bool favour_timely_thread() noexcept {
  // On Linux a thread is its own scheduling entity: the priority of its id is its own alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  const int wanted = std::max(-20, current - kTimelyNiceSteps);
  if (wanted >= current) return true;  // already as high as it goes
  if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return true;
  const int error = errno;
  // Told once a process: without the privilege every timely thread would say the same.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    try {
      logger()->debug("timing threads run at the process's priority: raising it was refused ({})",
                      std::strerror(error));
    } catch (...) {
    }
  }
  return false;
}

}  // namespace kv::core
