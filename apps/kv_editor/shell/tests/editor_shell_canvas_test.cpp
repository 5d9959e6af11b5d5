// The canvas in the shell's settings at exit: its camera, frame history size and scan colour
// filter saved with the rest of editor_prefs.json (the canvas's view model over the services:
// shell/tests/service_views_test.cpp).

#include <gtest/gtest.h>

#include "kv/core/app_data.h"
#include "settings/editor_prefs.h"
#include "settings/settings_json.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

class EditorShellCanvasTest : public testing::ShellTest {};

// The preferences are read by run(); here the shell starts from their defaults, and what the
// canvas holds at exit is what the next run reads.
TEST_F(EditorShellCanvasTest, CameraHistorySizeAndFilterAreSavedAtExit) {
  settings_json::RefusedFiles refused;
  {
    EditorShell shell(config());
    shell_access(shell).boot(2);
    ViewportViewModel& viewport = *shell_access(shell).viewport();
    viewport.camera.zoom = 8.0F;
    viewport.camera.pan_x = 3.0F;
    viewport.camera.pan_y = -1.5F;
    viewport.frames.set_capacity(200);
    viewport.set_scan_color_filter(0.1F, 0.6F);
    shell_access(shell).save_settings();
    // Never shown, the canvas leaves the camera unsaved so that the next run fits the scene.
    EXPECT_FALSE(load_editor_prefs(refused).canvas_camera_saved);
    EXPECT_EQ(load_editor_prefs(refused).canvas_buffer_size, 200);
    viewport.canvas_rect = {24.0F, 24.0F, 800.0F, 600.0F};
    shell_access(shell).save_settings();
  }
  const EditorPrefs p = load_editor_prefs(refused);
  EXPECT_TRUE(p.canvas_camera_saved);
  EXPECT_FLOAT_EQ(p.canvas_camera_zoom, 8.0F);
  EXPECT_FLOAT_EQ(p.canvas_camera_pan_x, 3.0F);
  EXPECT_FLOAT_EQ(p.canvas_camera_pan_y, -1.5F);
  EXPECT_EQ(p.canvas_buffer_size, 200);
  EXPECT_FLOAT_EQ(p.canvas_scan_color_filter_min_t, 0.1F);
  EXPECT_FLOAT_EQ(p.canvas_scan_color_filter_max_t, 0.6F);
}

}  // namespace
}  // namespace kv::editor
