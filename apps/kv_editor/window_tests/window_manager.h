#pragma once
// A window manager on the window tests' private X server, for the cases that need what only one
// gives: frames with a title bar around the editor's window (so the window's own position and
// its frame's differ), minimising and restoring. Openbox, from Debian's packages, started on the
// display in DISPLAY and killed by its pid when the case ends; and a fixture that runs the
// editor under it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "window_tests/editor_program_harness.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

namespace kv::test {

// The first 32-bit item of `w`'s property `name` of type `type`; none when it is not set.
inline std::optional<long> long_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(d, w, name, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && actual == type && format == 32 && count == 1) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts it on `d`'s display and waits until it has announced itself on the root window; an
  // error text otherwise.
  bool start(Display* d, std::string* error) {
    pid_ = ::fork();
    if (pid_ < 0) {
      *error = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Generous: a loaded machine may take a while to start it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (announced(d)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *error = "openbox ended before it took the screen (is it installed?)";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "openbox did not take the screen in time";
    stop();
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // The window the manager names on the root in _NET_SUPPORTING_WM_CHECK.
  static bool announced(Display* d) {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    return long_property(d, DefaultRootWindow(d), check, XA_WINDOW).has_value();
  }

  pid_t pid_ = -1;
};

// Where `w`'s top-left corner lies on the screen (the window's own, inside any frame).
inline std::pair<int, int> screen_position(Display* d, Window w) {
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y};
}

// The window's WM_STATE: 1 normal, 3 iconic; none before a window manager has set it.
inline std::optional<long> wm_state(Display* d, Window w) {
  const Atom state = XInternAtom(d, "WM_STATE", False);
  return long_property(d, w, state, state);
}

}  // namespace kv::test

namespace kv::test::program {

// The editor's fixture with the window manager running before the editor starts.
class FramedEditorFixture : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(window_manager_.start(display_.get(), &error)) << error;
  }

  // Stopped before the X server it runs on.
  kv::test::WindowManager window_manager_;
};

}  // namespace kv::test::program
