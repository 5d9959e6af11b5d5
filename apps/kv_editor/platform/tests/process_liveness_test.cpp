#include "platform/process_liveness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kv::editor {
namespace {

TEST(ProcessLiveness, RunningZombieAndReaped) {
  EXPECT_TRUE(process_is_alive(static_cast<int>(::getpid())));
  EXPECT_FALSE(process_is_alive(0));
  EXPECT_FALSE(process_is_alive(-5));

  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_is_alive(child));
  ::kill(child, SIGKILL);
  // Killed but not yet reaped: it has ended, so it no longer holds its claim.
  bool dead = false;
  for (int i = 0; i < 500 && !dead; ++i) {
    dead = !process_is_alive(child);
    if (!dead) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dead);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_is_alive(child));
}

}  // namespace
}  // namespace kv::editor
