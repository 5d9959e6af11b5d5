// One real zenity dialog on a private X server: the user (played through the XTest extension)
// accepts the proposed file name, and the path arrives at the next pump.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "services/file_dialogs.h"
#include "services/zenity_file_dialog.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

// A private Xvfb on a display it picks itself; killed by pid at the end.
class PrivateXServer {
 public:
  explicit PrivateXServer(const Path& program) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Everything the child needs is made before the fork: it may only exec.
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
              "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(fds[0]);
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The few Xlib and XTest calls the test needs, loaded at run time so the test program links
// no X library.
class FakeKeyboard {
 public:
  explicit FakeKeyboard(const std::string& display) {
    x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (x11_ == nullptr || xtst_ == nullptr) return;
    open_ = reinterpret_cast<OpenFn>(::dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<CloseFn>(::dlsym(x11_, "XCloseDisplay"));
    flush_ = reinterpret_cast<CloseFn>(::dlsym(x11_, "XFlush"));
    keycode_ = reinterpret_cast<KeycodeFn>(::dlsym(x11_, "XKeysymToKeycode"));
    key_ = reinterpret_cast<KeyFn>(::dlsym(xtst_, "XTestFakeKeyEvent"));
    motion_ = reinterpret_cast<MotionFn>(::dlsym(xtst_, "XTestFakeMotionEvent"));
    if (open_ && close_ && flush_ && keycode_ && key_ && motion_) {
      display_ = open_(display.c_str());
    }
  }
  ~FakeKeyboard() {
    if (display_ != nullptr) close_(display_);
    if (xtst_ != nullptr) ::dlclose(xtst_);
    if (x11_ != nullptr) ::dlclose(x11_);
  }
  bool ready() const { return display_ != nullptr; }

  // Points at the middle of the screen, where the dialog sits, and presses Return.
  void press_return() {
    constexpr unsigned long kReturn = 0xFF0D;
    motion_(display_, 0, 512, 384, 0);
    const unsigned char code = keycode_(display_, kReturn);
    key_(display_, code, 1, 0);
    key_(display_, code, 0, 0);
    flush_(display_);
  }

 private:
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using KeycodeFn = unsigned char (*)(void*, unsigned long);
  using KeyFn = int (*)(void*, unsigned int, int, unsigned long);
  using MotionFn = int (*)(void*, int, int, int, unsigned long);

  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  OpenFn open_ = nullptr;
  CloseFn close_ = nullptr;
  CloseFn flush_ = nullptr;
  KeycodeFn keycode_ = nullptr;
  KeyFn key_ = nullptr;
  MotionFn motion_ = nullptr;
  void* display_ = nullptr;
};

TEST(ZenityDialog, ARealDialogUnderXvfbHandsBackTheAcceptedPath) {
  const auto zenity = find_program_on_path("zenity");
  const auto xvfb = find_program_on_path("Xvfb");
  if (!zenity || !xvfb) GTEST_SKIP() << "zenity or Xvfb is not installed";
  PrivateXServer server(*xvfb);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  kv::test::ScopedEnv display("DISPLAY", server.display().c_str());
  kv::test::ScopedEnv no_bus("NO_AT_BRIDGE", "1");
  FakeKeyboard keyboard(server.display());
  if (!keyboard.ready()) GTEST_SKIP() << "no XTest to play the user with";

  kv::test::TempDir dir;
  const Path proposed = dir.path() / "scene.lmx";
  FileDialogsImpl dialogs(std::make_unique<ZenityFileDialogBackend>(*zenity));
  std::optional<std::optional<Path>> got;
  dialogs.show({FileDialogKind::save_project, proposed, "Save Project As"},
               [&](std::optional<Path> result) { got = std::move(result); });

  // The dialog takes a while to come up on a busy machine: keep pressing until it answers.
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  auto next_press = Clock::now() + std::chrono::seconds(1);
  while (!got && Clock::now() < deadline) {
    if (Clock::now() >= next_press) {
      keyboard.press_return();
      next_press = Clock::now() + std::chrono::milliseconds(500);
    }
    dialogs.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(got) << "zenity never answered";
  EXPECT_EQ(*got, proposed);
}

}  // namespace
}  // namespace kv::editor
