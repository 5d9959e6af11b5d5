#pragma once
// The GUI's fonts and theme for the window tests' set-up, and the colours the frame should show.

#include <cstdint>
#include <functional>

#include "platform/imgui_backend.h"
#include "window_tests/window_test_support.h"

namespace kv::test {

class WindowGuiSetup {
 public:
  explicit WindowGuiSetup(bool dark);
  // The clear colour of the renderer's start, before the theme is applied.
  std::uint32_t start_clear_rgb() const;
  kv::editor::GuiFontLoader font_loader() const;
  std::function<void()> theme_applier();
  // The background and axis colours of the applied theme.
  FrameLook look() const;

 private:
  bool dark_;
};

}  // namespace kv::test
