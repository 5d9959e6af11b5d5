// The Simulation view's profile picker over a whole windowless editor: a switch of model is
// served at once, saved with the project by the sensor's name for it, and served again by an
// editor started on another model that opens the file; its undo takes the sensor's model and
// the served one back together. PP is asked through the editors' real ports.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/scene/components.h"
#include "kv/scene/primary_sensor.h"
#include "panels/sensor_inspector_panel.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "ui/tests/panel_test_gui.h"
#include "ui/theme_palette.h"
#include "view_models/tests/port_client.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

// The model PP names on the editor's port.
std::string served_model(const EditorRuntime& editor) {
  testing::PortClient client(editor.server()->tcp_server().local_port());
  EXPECT_TRUE(client.connected());
  const auto reply = client.ask("PP\n");
  if (!reply || reply->status != "00") return {};
  const auto fields = kv::devices::zeva::parse_info_fields(reply->data);
  const auto it = fields.find("MODL");
  return it == fields.end() ? std::string() : it->second;
}

// The model the editor's served sensor names.
std::string sensor_model(const EditorRuntime& editor) {
  const auto sensor = kv::scene::find_primary_sensor(editor.registry());
  if (!sensor) return {};
  return editor.registry().get<kv::scene::LidarSensor>(*sensor).device_profile;
}

using SimulationPanelOnTheEditor = testing::TempAppDataTest;

TEST_F(SimulationPanelOnTheEditor, ASwitchedModelIsSavedAndServedWhenTheProjectIsOpenedAgain) {
  ui::active_palette = &ui::light_palette();
  EditorRuntime editor(config());
  editor.boot(3);
  ASSERT_NE(editor.pipeline_service(), nullptr);
  ValueDragContext drags;
  drags.warp = [](SDL_Window*, int, int) {};
  SimulationPanelContext context{*editor.profile_service(), *editor.pipeline_service(),
                                 *editor.document_service(), drags};
  MotorPlotWindowState plot_window(*editor.pipeline_service());
  testing::PanelTestGui gui;
  gui.set_body([&] { draw_sensor_inspector(context, plot_window); });
  gui.frame();
  ASSERT_EQ(served_model(editor), "MSR-1A");
  ASSERT_EQ(sensor_model(editor), "MSR-1A");

  // The picker shows the current model; the list opens under it, where the current model is
  // drawn a second time.
  gui.rest_pointer();
  ASSERT_TRUE(gui.click("MSR-1A"));
  gui.frames(2);
  ASSERT_TRUE(gui.click("MSR-3A"));
  gui.rest_pointer();
  EXPECT_EQ(served_model(editor), "MSR-3A");
  EXPECT_EQ(sensor_model(editor), "MSR-3A");

  editor.document_service()->undo();
  EXPECT_EQ(served_model(editor), "MSR-1A");
  EXPECT_EQ(sensor_model(editor), "MSR-1A");
  editor.document_service()->redo();
  EXPECT_EQ(served_model(editor), "MSR-3A");
  EXPECT_EQ(sensor_model(editor), "MSR-3A");

  const auto project = dir_.path() / "switched.lmx";
  ASSERT_TRUE(editor.document_service()->save_as(project).ok);

  EditorRuntime other(config());
  other.boot(3);
  ASSERT_EQ(served_model(other), "MSR-1A");
  ASSERT_TRUE(other.document_service()->open(project).ok);
  EXPECT_EQ(served_model(other), "MSR-3A");
  EXPECT_EQ(sensor_model(other), "MSR-3A");
}

}  // namespace
}  // namespace kv::editor
