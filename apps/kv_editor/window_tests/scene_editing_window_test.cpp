// The outliner and the inspector in the real editor under its own X server: a project written
// as the editor saves it is opened, renamed in the Scene view, given another material preset in
// the inspector, saved, undone twice and saved again, and ends byte for byte as it began.
// Positions come from the panels' logged origins and a headless layout of the same panels with
// the editor's fonts and theme.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "panels/left_icon_strip.h"
#include "platform/gui_keys.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/scene_panel_replica.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;
namespace sc = kv::scene;

// The scene as the editor saves it: a scanner and one wall of white board.
void write_project(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, sc::EntityName{"Sensor"});
  registry.emplace_or_replace(sensor, sc::Transform2D{});
  registry.emplace_or_replace(sensor, sc::LidarSensor{});
  const auto wall = registry.create();
  registry.emplace_or_replace(wall, sc::EntityName{"Wall 1"});
  registry.emplace_or_replace(wall, sc::Transform2D{});
  registry.emplace_or_replace(wall, sc::ShapeGeometry::line({-4.0F, -1.0F}, {-4.0F, 2.0F}));
  registry.emplace<sc::Obstacle>(wall);
  registry.emplace<sc::Selectable>(wall);
  sc::SurfaceMaterial material = sc::find_material_preset("white_kent_90")->material;
  material.preset = "white_kent_90";
  registry.emplace_or_replace(wall, material);
  sc::ProjectDocument document;
  document.animation.ensure_active_action();
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  ASSERT_TRUE(sc::save_project_file(path, registry, document, properties).ok());
}

class SceneEditingWindow : public EditorProgramFixture {};

// The wall renamed from the outliner and given another preset in the inspector, saved, then
// both edits undone.
TEST_F(SceneEditingWindow, RenameAndPresetAreSavedAndTwoUndosRestoreTheFile) {
  const fs::path project = dir_.path() / "walls.lmx";
  write_project(project);
  const std::string original = read_all(project);

  // Tall enough for the inspector to show the wall's Material section without scrolling.
  write_prefs({{"window.width", 1280}, {"window.height", 880}});
  auto args = default_args();
  args.push_back(project.string());
  Started shown = start_shown(args);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const Window window = shown.window;
  FakeInput input(display_.get(), window);

  // Opening and saving alone keep the bytes.
  input.move(shown.place->x + 20, shown.place->y + 20);
  ASSERT_TRUE(save_and_wait(input, project)) << run->out();
  EXPECT_EQ(read_all(project), original);

  PanelReplica replica(project, static_cast<float>(shown.first->width),
                       static_cast<float>(shown.first->height));
  ASSERT_TRUE(replica.opened());

  // The Scene entry is the strip's second button: below the toolbar rows, under the strip's
  // 10 px top padding, one 38 px button and 4 px of spacing.
  const float fh = replica.frame_height();
  const float strip_top = fh + fh + ImGui::GetStyle().ItemSpacing.y;
  const int scene_x = static_cast<int>(ed::kIconStripWidth * 0.5F);
  const int scene_y = static_cast<int>(strip_top + 10.0F + ed::kIconStripButton + 4.0F +
                                       ed::kIconStripButton * 0.5F);
  input.click(scene_x, scene_y);
  const auto outliner = wait_for_logged_origin(*run, "scene outliner");
  ASSERT_TRUE(outliner) << run->out();

  // The wall's row, found in the replica at the same origin and width.
  const auto wall = replica.entity_named("Wall 1");
  ASSERT_NE(wall, 0U);
  ed::SceneOutlinerState outliner_state;
  const ImVec2 row = replica.find_outliner_row(outliner_state, wall,
                                               static_cast<float>((*outliner)[0] + 60), *outliner);
  ASSERT_GE(row.x, 0.0F);

  // A click selects the wall: the inspector's origin in the log shows the editor took it.
  // A loaded editor has been seen to miss the click with the pointer on the row: it is given
  // again, far enough apart never to make a double click.
  bool selected = false;
  for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
    input.click(static_cast<int>(row.x), static_cast<int>(row.y));
    selected = wait_for_logged_origin(*run, "properties inspector", 30s).has_value();
  }
  if (!selected) write_png(*grab(display_.get(), window), "scene-editing-not-selected.png");
  ASSERT_TRUE(selected) << "a click at " << row.x << "," << row.y << " did not select the wall\n"
                        << run->out();

  // A double click opens the name field in the row. A busy editor can take the two presses from
  // the window system so far apart that they are counted as two single clicks, so the row's
  // picture tells when the field is there and the double click is tried again until it is;
  // clicks on the row only select it, or place the caret once the field is open.
  const auto selected_row = grab(display_.get(), window);
  ASSERT_TRUE(selected_row);
  int most_differing = 0;
  const auto row_changed = [&](const Grab& g) {
    int differing = 0;
    for (int y = static_cast<int>(row.y) - 5; y <= static_cast<int>(row.y) + 5; ++y) {
      for (int x = (*outliner)[0]; x < (*outliner)[0] + (*outliner)[2]; ++x) {
        if (channel_distance(g.at(x, y), selected_row->at(x, y)) > 16) ++differing;
      }
    }
    most_differing = std::max(most_differing, differing);
    return differing >= 30;
  };
  bool field_open = false;
  const auto rename_deadline = std::chrono::steady_clock::now() + 60s;
  while (!field_open && std::chrono::steady_clock::now() < rename_deadline) {
    input.double_click(static_cast<int>(row.x), static_cast<int>(row.y));
    // A row held down for a frame looks different too: the field is open once the row stays
    // changed in two pictures a moment apart.
    if (wait_for_frame(display_.get(), window, 5s, row_changed)) {
      std::this_thread::sleep_for(300ms);
      field_open = wait_for_frame(display_.get(), window, 1s, row_changed).has_value();
    }
  }
  if (!field_open) write_png(*grab(display_.get(), window), "scene-editing-no-name-field.png");
  ASSERT_TRUE(field_open) << "the double click never opened the name field (at most "
                          << most_differing << " pixels of the row changed)";
  input.type_text("North wall");
  input.key(XK_Return);

  // The inspector of the selected wall, laid out the same way.
  const auto inspector = wait_for_logged_origin(*run, "properties inspector");
  if (!inspector) write_png(*grab(display_.get(), window), "scene-editing-no-inspector.png");
  ASSERT_TRUE(inspector) << run->out();
  replica.select(wall);
  ed::ValueDragContext drags;
  const auto draw_inspector = [&] {
    ed::draw_properties_inspector(drags, replica.properties(), nullptr);
  };
  const int wall_id = static_cast<int>(wall);
  const ImGuiID seed = ImHashData(&wall_id, sizeof(wall_id), PanelReplica::replica_id());
  const ImGuiID preset_id = ImHashStr("Preset", 0, seed);
  const float field_x = static_cast<float>((*inspector)[0] + 40);
  const ImVec2 preset =
      replica.find(preset_id, field_x, static_cast<float>((*inspector)[1]),
                   static_cast<float>(shown.first->height), *inspector, draw_inspector);
  ASSERT_GE(preset.x, 0.0F) << "the Preset combo is not within the window";
  replica.click(preset, *inspector, draw_inspector);
  // A new popup is placed and sized in its first frames.
  replica.frame(*inspector, draw_inspector);
  replica.frame(*inspector, draw_inspector);
  ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.empty()
                           ? nullptr
                           : ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
  ASSERT_NE(popup, nullptr);
  const ImGuiID item_id = ImHashStr("10% Black Mat", 0, popup->ID);
  const ImVec2 item = replica.find(item_id, popup->Pos.x + 20.0F, popup->Pos.y,
                                   popup->Pos.y + 300.0F, *inspector, draw_inspector);
  ASSERT_GE(item.x, 0.0F);

  input.click(static_cast<int>(preset.x), static_cast<int>(preset.y));
  input.click(static_cast<int>(item.x), static_cast<int>(item.y));

  // Both edits in the file.
  input.move(shown.place->x + 20, shown.place->y + 20);
  ASSERT_TRUE(save_and_wait(input, project)) << run->out();
  const std::string edited = read_all(project);
  EXPECT_NE(edited.find("\"North wall\""), std::string::npos) << edited;
  EXPECT_NE(edited.find("\"black_mat_10\""), std::string::npos) << edited;
  EXPECT_EQ(edited.find("white_kent_90"), std::string::npos) << edited;
  write_png(*grab(display_.get(), window), "scene-editing-edited.png");

  // Two undos: the file as it began.
  input.key(XK_z, XK_Control_L);
  input.key(XK_z, XK_Control_L);
  ASSERT_TRUE(save_and_wait(input, project)) << run->out();
  EXPECT_EQ(read_all(project), original);

  close_window(display_.get(), window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
