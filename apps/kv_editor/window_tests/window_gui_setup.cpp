/*
 * One dark flag picks both the canvas palette to build and the colours a captured frame is checked
 * against, so the two must agree.
 */
#include "window_tests/window_gui_setup.h"

#include "canvas/canvas_palette.h"

namespace kv::test {

WindowGuiSetup::WindowGuiSetup(bool dark) : dark_(dark) {}

std::uint32_t WindowGuiSetup::start_clear_rgb() const { return 0xF6F8FB; }

kv::editor::GuiFontLoader WindowGuiSetup::font_loader() const { return {}; }

std::function<void()> WindowGuiSetup::theme_applier() {
  // Copies the flag instead of capturing this, so the returned function can outlive the object.
  return [dark = dark_] {
    kv::editor::rebuild_canvas_palette(dark ? kv::editor::dark_canvas_theme_colors()
                                            : kv::editor::light_canvas_theme_colors());
  };
}

FrameLook WindowGuiSetup::look() const {
  return dark_ ? FrameLook{true, 0x0D1117, 0x3D8BEC} : FrameLook{false, 0xF6F8FB, 0x2D7DE8};
}

}  // namespace kv::test
