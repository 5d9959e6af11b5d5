// The canvas's view model in the shell: made with the services on the real document, scan
// stream and pipeline, and its camera and frame history kept across runs.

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

TEST_F(EditorShellCanvasTest, ViewportReadsTheShellsServices) {
  EditorShell shell(config());
  EXPECT_EQ(shell_access(shell).viewport(), nullptr);
  shell_access(shell).boot(2);
  ViewportViewModel* viewport = shell_access(shell).viewport();
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->frames.capacity(), CanvasFrameBuffer::kDefaultCapacity);
  EXPECT_EQ(viewport->camera, CanvasCamera{});

  // The filter window lands in the open document's grid settings.
  viewport->set_scan_color_filter(0.25F, 0.75F);
  const auto& grid = shell_access(shell).runtime().document_service()->document().grid;
  EXPECT_FLOAT_EQ(grid.scan_color_filter_min_t, 0.25F);
  EXPECT_FLOAT_EQ(grid.scan_color_filter_max_t, 0.75F);
  // The default scene's sensor is the primary one.
  EXPECT_TRUE(viewport->primary_sensor_transform().has_value());
}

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
