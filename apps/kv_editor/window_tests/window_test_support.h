#pragma once
// What the window tests share: one frame drawn as the editor draws it and read back, and the
// pixel checks of the grid frame.

#include <cstdint>
#include <string>
#include <vector>

#include "view_models/canvas_camera.h"
#include "canvas/canvas_palette.h"

namespace kv::test {

inline constexpr const char* kChildModeVariable = "KV_WINDOW_TEST_CHILD";

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

struct FrameLook {
  bool dark = true;
  std::uint32_t background = 0;  // 0xRRGGBB
  std::uint32_t grid_axis = 0;   // 0xRRGGBB
};

struct FrameCapture {
  std::vector<std::uint8_t> pixels;  // top-down RGBA
  int width = 0;
  int height = 0;
  kv::editor::CanvasCamera camera;
};

// Set-up as the editor does it (window, renderer, canvas passes, GUI with fonts and theme), one
// frame of clear, grid, tone map and an empty GUI with the camera fitted to the 12 m square,
// read back and written as a PNG under the artefact folder, then teardown. False when set-up or
// the read-back failed.
bool draw_one_frame(bool dark, const std::string& png_name, FrameLook* look, FrameCapture* out);

// Background at cell centres, the axes tinted toward the axis colour, whole-metre points off
// the background.
void check_grid_frame(const FrameCapture& frame, const FrameLook& look);

// The folder for test artefacts (KV_TEST_ARTIFACT_DIR, else test-artifacts here).
std::string artifact_dir();

}  // namespace kv::test
