#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "kv/core/thread_priority.h"

namespace {

int own_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// What a timely thread and its creator run at after the call, seen from inside the thread.
struct Seen {
  bool raised = false;
  int before = 0;
  int after = 0;
};

Seen favour_on_a_new_thread() {
  Seen seen;
  std::thread([&] {
    seen.before = own_nice();
    seen.raised = kv::core::favour_timely_thread();
    seen.after = own_nice();
  }).join();
  return seen;
}

TEST(ThreadPriority, ATimelyThreadIsRaisedAloneOrLeftAsItWas) {
  const int creator = own_nice();
  const Seen seen = favour_on_a_new_thread();
  EXPECT_EQ(seen.before, creator);  // a new thread starts at its creator's priority
  if (seen.raised) {
    EXPECT_EQ(seen.after, std::max(-20, seen.before - kv::core::kTimelyNiceSteps));
  } else {
    EXPECT_EQ(seen.after, seen.before);
  }
  // The rest of the process keeps its priority.
  EXPECT_EQ(own_nice(), creator);
  if (::geteuid() == 0) {
    EXPECT_TRUE(seen.raised);
  }
}

TEST(ThreadPriority, WithoutThePrivilegeNothingChangesAndTheThreadGoesOn) {
  if (::geteuid() != 0) {
    // An unprivileged run is this case already (its nice limit is the default one).
    const Seen seen = favour_on_a_new_thread();
    if (!seen.raised) {
      EXPECT_EQ(seen.after, seen.before);
    }
    return;
  }
  // A child that gives up root the way a user's process runs: refused, unchanged, no crash.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    const int before = own_nice();
    const bool raised = kv::core::favour_timely_thread();
    ::_exit(raised ? 1 : (own_nice() == before ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: raised without the privilege, 2: changed, 3: setup";
}

}  // namespace
