// The window tests' entry. With KV_WINDOW_TEST_CHILD=gl33 (a display and Mesa's version override
// set by the parent test) it draws one frame below GL 4.3 and answers by exit code instead.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"
#include "window_tests/window_test_support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

int run_gl33_child() {
  kv::test::LogWatch log;
  kv::test::FrameLook look;
  kv::test::FrameCapture frame;
  if (!kv::test::draw_one_frame(true, "window-frame-gl33.png", &look, &frame)) {
    std::fprintf(stderr, "set-up failed\n");
    return 2;
  }
  const auto m = log.messages();
  const auto has = [&m](const std::string& text) {
    return std::find(m.begin(), m.end(), text) != m.end();
  };
  if (!has("ray-geometry compute not ready; scan rays fall back to CPU tessellation.") ||
      has("ray-geometry compute ready (multi-echo + intensity alpha)") ||
      !has("post-process: initialized (1280x720 HDR target)")) {
    for (const auto& line : m) std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  return 0;
}

// Mesa's libraries are loaded by the window layer and unloaded again at its quit; what they keep
// for the process's life then shows up without a module name, past any suppression. Held
// loaded, their allocations keep the names the suppressions match.
void hold_gl_driver_loaded() {
  for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "libglapi.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    (void)::dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
}

// The editor under test makes and drops windows of its own (the splash, SDL's helpers) while a
// test walks the root's children or reads one back; a window gone between the two is an ordinary
// race, not a fault of the test. Xlib's default handler would end the whole process on it; here
// the failed request just returns its failure to the caller, which looks again.
int report_x_error(Display* display, XErrorEvent* event) {
  char text[160] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "X error (ignored): %s, request %d\n", text, event->request_code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hold_gl_driver_loaded();
  XSetErrorHandler(report_x_error);
  const char* mode = std::getenv(kv::test::kChildModeVariable);
  if (mode != nullptr && std::strcmp(mode, "gl33") == 0) return run_gl33_child();
  // The editors these tests start check for updates at a closed loopback port, never outside.
  ::setenv("KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json", 1);
  // The frames kept as artefacts are looked at, not archived: the fastest compression spares
  // the cores the editor under test draws on.
  stbi_write_png_compression_level = 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
