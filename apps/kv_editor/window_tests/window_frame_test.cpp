// The real window under a private Xvfb with Mesa's software GL: set-up as the editor does it,
// one frame (clear, grid, tone map, empty GUI) read back, kept as a PNG and checked by pixel.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../settings/tests/settings_test_support.h"
#include "window_tests/window_test_support.h"
#include "window_tests/xvfb_display.h"

namespace kv::test {
namespace {

class WindowFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(xvfb_.start(&error)) << error;
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  XvfbDisplay xvfb_;
};

bool logged(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

TEST_F(WindowFrameTest, DarkThemeFrameShowsTheGridOnItsBackground) {
  LogWatch log;
  FrameLook look;
  FrameCapture frame;
  ASSERT_TRUE(draw_one_frame(true, "window-frame-dark.png", &look, &frame));
  const auto messages = log.messages();
  for (const char* expected :
       {"window created: 1280x720", "post-process: initialized (1280x720 HDR target)",
        "ray-geometry compute ready (multi-echo + intensity alpha)"}) {
    EXPECT_TRUE(logged(messages, expected)) << expected;
  }
  EXPECT_EQ(look.background, 0x0D1117U);
  check_grid_frame(frame, look);
}

TEST_F(WindowFrameTest, LightThemeFrameShowsTheGridOnItsBackground) {
  FrameLook look;
  FrameCapture frame;
  ASSERT_TRUE(draw_one_frame(false, "window-frame-light.png", &look, &frame));
  EXPECT_EQ(look.background, 0xF6F8FBU);
  check_grid_frame(frame, look);
}

TEST_F(WindowFrameTest, BelowGlFourThreeTheRayPassStaysNotReady) {
  // Mesa reads its version override once per process, so the frame runs in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    ::setenv(kChildModeVariable, "gl33", 1);
    ::execl("/proc/self/exe", "kv_editor_window_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv::test
