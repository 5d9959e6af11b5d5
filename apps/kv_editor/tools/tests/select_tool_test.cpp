// Select-tool gestures over a real store and history: each gesture leaves one command with its
// label (or none), and undo and redo give the project bytes from before and after.

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include "kv/scene/project_file.h"
#include "tools/select_tool.h"
#include "tools/tests/tool_test_support.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
using testing::ToolScene;
namespace sc = kv::scene;

std::multiset<std::string> entity_set(const std::string& text) {
  std::multiset<std::string> out;
  const auto json = nlohmann::json::parse(text);
  for (const auto& e : json.at("entities")) out.insert(e.dump());
  return out;
}

// After a gesture: its labels, undo back to `before` and redo to what it left. A removal comes
// back under a new id, last in the file, so `exact` false compares the entities as a set.
void expect_undoable(ToolScene& scene, const std::string& before,
                     const std::vector<std::string>& labels, bool exact = true) {
  const std::string after = scene.bytes();
  ASSERT_EQ(scene.history.undo_depth(), labels.size());
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    EXPECT_EQ(scene.history.undo_label(), *it);
    scene.history.undo(scene.registry);
  }
  if (exact) {
    EXPECT_EQ(scene.bytes(), before);
  } else {
    EXPECT_EQ(entity_set(scene.bytes()), entity_set(before));
  }
  for (std::size_t i = 0; i < labels.size(); ++i) scene.history.redo(scene.registry);
  if (exact) {
    EXPECT_EQ(scene.bytes(), after);
  } else {
    EXPECT_EQ(entity_set(scene.bytes()), entity_set(after));
  }
}

TEST(SelectToolTest, ClicksSelectToggleAndDeselect) {
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  const auto b = scene.add_rect(4.0F, 0.0F, 2.0F, 2.0F);
  SelectTool tool;
  struct Step {
    Vec2 at;
    SDL_Keymod mod;
    bool a_selected, b_selected;
  };
  const Step steps[] = {
      {{0.5F, 0.5F}, KMOD_NONE, true, false},   // click selects alone
      {{4.5F, 0.5F}, KMOD_LSHIFT, true, true},  // Shift toggles in
      {{4.5F, 0.5F}, KMOD_LCTRL, true, false},  // Ctrl toggles out
      {{0.5F, 0.5F}, KMOD_NONE, false, false},  // a click on the selected one deselects it
      {{4.5F, 0.5F}, KMOD_NONE, false, true},
      {{-6.0F, 4.0F}, KMOD_LSHIFT, false, true},  // empty canvas with Shift keeps it
      {{-6.0F, 4.0F}, KMOD_NONE, false, false},   // and without clears it
  };
  for (const Step& s : steps) {
    SDL_SetModState(s.mod);
    testing::click(tool, scene, s.at.x, s.at.y);
    EXPECT_EQ(scene.registry.has<sc::Selected>(a), s.a_selected) << s.at.x;
    EXPECT_EQ(scene.registry.has<sc::Selected>(b), s.b_selected) << s.at.x;
  }
  EXPECT_EQ(scene.history.undo_depth(), 0U);
}

TEST(SelectToolTest, GroupsSelectAndDeselectAsOne) {
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 1.0F, 1.0F);
  const auto b = scene.add_rect(3.0F, 0.0F, 1.0F, 1.0F);
  scene.registry.emplace_or_replace(a, sc::Group{7, "", false});
  scene.registry.emplace_or_replace(b, sc::Group{7, "", false});
  SelectTool tool;
  testing::click(tool, scene, 0.0F, 0.0F);
  EXPECT_TRUE(scene.registry.has<sc::Selected>(a) && scene.registry.has<sc::Selected>(b));
  testing::click(tool, scene, 0.0F, 0.0F);
  EXPECT_FALSE(scene.registry.has<sc::Selected>(a) || scene.registry.has<sc::Selected>(b));
}

TEST(SelectToolTest, EmptyCanvasPressPansOrClears) {
  struct Case {
    float dx_px;
    SDL_Keymod mod;
    bool cleared;
  };
  const Case cases[] = {{3, KMOD_NONE, true}, {5, KMOD_NONE, false}, {3, KMOD_LSHIFT, false}};
  for (const Case& c : cases) {
    ToolScene scene;
    const auto a = scene.add_rect(0.0F, 0.0F, 1.0F, 1.0F);
    scene.registry.emplace<sc::Selected>(a);
    SelectTool tool;
    SDL_SetModState(c.mod);
    testing::drag(tool, scene, {{-6.0F, 4.0F}, {-6.0F + c.dx_px / 50.0F, 4.0F}});
    EXPECT_EQ(!scene.registry.has<sc::Selected>(a), c.cleared) << c.dx_px;
    EXPECT_FLOAT_EQ(scene.camera.pan_x, -c.dx_px / 50.0F) << c.dx_px;
  }
  // Space held pans even from an entity.
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 1.0F, 1.0F);
  scene.pan_mode = true;
  SelectTool tool;
  testing::drag(tool, scene, {{0.0F, 0.0F}, {1.0F, 0.0F}});
  EXPECT_FLOAT_EQ(scene.camera.pan_x, -1.0F);
  EXPECT_EQ(scene.registry.get<sc::Transform2D>(a).x, 0.0F);
  EXPECT_EQ(scene.history.undo_depth(), 0U);
}

TEST(SelectToolTest, MoveDragsAreOneCommandAndUndoable) {
  ToolScene scene;
  scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  const auto other = scene.add_rect(4.0F, 4.0F, 2.0F, 2.0F);  // box x 3..5, y 3..5
  const std::string before = scene.bytes();
  SelectTool tool;
  // The origin comes 0.1 m (5 px) from the other box's min x: it snaps there.
  testing::drag(tool, scene, {{0.5F, 0.5F}, {1.5F, 0.7F}, {3.4F, 0.5F}});
  const auto& t = scene.registry.get<sc::Transform2D>(
      scene.registry.find_pool<sc::Selected>()->entities().front());
  EXPECT_FLOAT_EQ(t.x, 3.0F);
  EXPECT_FLOAT_EQ(t.y, 0.0F);
  EXPECT_TRUE(tool.guide_lines().empty());
  EXPECT_EQ(scene.transformed.size(), 1U);
  expect_undoable(scene, before, {"Move selection"});
  (void)other;

  // Back exactly where it started: no command.
  ToolScene again;
  again.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  SelectTool tool2;
  testing::drag(tool2, again, {{0.5F, 0.5F}, {2.5F, 0.5F}, {0.5F, 0.5F}});
  EXPECT_EQ(again.history.undo_depth(), 0U);
}

TEST(SelectToolTest, CtrlDragDoesNotSnapAndShiftLocksTheAxis) {
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  scene.guides.vertical = {3.0F};
  SelectTool tool;
  SDL_SetModState(KMOD_LCTRL);
  auto ctx = scene.context();
  tool.on_mouse_down(testing::button_at(0.5F, 0.5F), ctx);
  tool.on_mouse_move(testing::motion_at(3.56F, 0.5F), ctx);
  EXPECT_TRUE(tool.guide_lines().empty());
  EXPECT_NEAR(scene.registry.get<sc::Transform2D>(a).x, 3.06F, 1e-4);
  SDL_SetModState(KMOD_NONE);
  tool.on_mouse_move(testing::motion_at(3.56F, 0.5F), ctx);  // now it snaps to the guide
  EXPECT_NEAR(scene.registry.get<sc::Transform2D>(a).x, 3.0F, 1e-5);
  ASSERT_EQ(tool.guide_lines().size(), 1U);
  EXPECT_FLOAT_EQ(tool.guide_lines()[0].y1 - tool.guide_lines()[0].y0, 2000.0F);
  SDL_SetModState(KMOD_LSHIFT);
  tool.on_mouse_move(testing::motion_at(1.5F, 3.5F), ctx);  // mostly up: x stays
  EXPECT_NEAR(scene.registry.get<sc::Transform2D>(a).x, 0.0F, 1e-5);
  EXPECT_NEAR(scene.registry.get<sc::Transform2D>(a).y, 3.0F, 1e-5);
  tool.on_mouse_up(testing::button_at(1.5F, 3.5F), ctx);
  EXPECT_EQ(scene.history.undo_label(), "Move selection");
}

TEST(SelectToolTest, AltDragDuplicatesAndLeavesTwoSteps) {
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  const std::string before = scene.bytes();
  SelectTool tool;
  SDL_SetModState(KMOD_LALT);
  testing::click(tool, scene, 0.5F, 0.5F);  // no motion: no copy
  EXPECT_EQ(scene.history.undo_depth(), 0U);
  testing::drag(tool, scene, {{0.5F, 0.5F}, {2.5F, 3.5F}});
  EXPECT_EQ(scene.registry.get<sc::Transform2D>(a).x, 0.0F);
  const auto& selected = scene.registry.find_pool<sc::Selected>()->entities();
  ASSERT_EQ(selected.size(), 1U);
  EXPECT_NE(selected.front(), a);
  EXPECT_EQ(scene.registry.get<sc::EntityName>(selected.front()).name, "Box (copy)");
  EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(selected.front()).x, 2.0F);
  expect_undoable(scene, before, {"Duplicate selection", "Move selection"});
}

// Each key with the modifiers its own event carries; the keyboard's live state says the
// opposite (all let go, or held), as when a quick chord is handled after its release was read.
TEST(SelectToolTest, KeysDeleteNudgeGroupAndDuplicateByTheirEventsModifiers) {
  struct Case {
    SDL_Keycode key;
    SDL_Keymod mod;
    int selected;  // how many of the three (sensor, a, b) are selected, from the front
    std::vector<std::string> labels;
    SDL_Keymod live = KMOD_NONE;  // the keyboard's state when the event is handled
  };
  const Case cases[] = {
      {SDLK_DELETE, KMOD_NONE, 2, {"Delete selection"}},  // the sensor stays
      {SDLK_BACKSPACE, KMOD_LCTRL, 3, {"Delete selection"}},
      {SDLK_RIGHT, KMOD_NONE, 2, {"Nudge"}, KMOD_LSHIFT},
      {SDLK_UP, KMOD_LSHIFT, 3, {"Nudge"}},
      {SDLK_g, KMOD_NONE, 3, {"Group"}, KMOD_LCTRL},
      {SDLK_g, KMOD_LCTRL, 3, {}},            // Ctrl+G groups nothing
      {SDLK_g, KMOD_NONE, 1, {}},             // one entity: nothing
      {SDLK_g, KMOD_LSHIFT, 0, {"Ungroup"}},  // even with nothing selected
      {SDLK_d, KMOD_LCTRL, 2, {"Duplicate selection"}},
      {SDLK_d, KMOD_RCTRL, 3, {"Duplicate selection"}},
      {SDLK_d, KMOD_NONE, 2, {}, KMOD_LCTRL},
      {SDLK_ESCAPE, KMOD_NONE, 3, {}},
  };
  for (const Case& c : cases) {
    ToolScene scene;
    const auto sensor = scene.add_sensor(-4.0F, 0.0F);
    const auto a = scene.add_rect(0.0F, 0.0F, 1.0F, 1.0F);
    const auto b = scene.add_rect(2.0F, 0.0F, 1.0F, 1.0F);
    const kv::ecs::Entity all[] = {sensor, a, b};
    for (int i = 0; i < c.selected; ++i) scene.registry.emplace<sc::Selected>(all[i]);
    const std::string before = scene.bytes();
    SelectTool tool;
    SDL_SetModState(c.live);
    testing::press_key(tool, scene, c.key, c.mod);
    SDL_SetModState(KMOD_NONE);
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " mod " << c.mod);
    const bool removal = c.key == SDLK_DELETE || c.key == SDLK_BACKSPACE;
    expect_undoable(scene, before, c.labels, !removal);
    if (c.key == SDLK_ESCAPE) {
      EXPECT_FALSE(scene.registry.has<sc::Selected>(a));
    }
    if (c.key == SDLK_RIGHT) {  // the small step: Shift was not down with the key
      scene.history.undo(scene.registry);
      scene.history.redo(scene.registry);
      EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(a).x, 0.01F);
      EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(sensor).x, -3.99F);
    }
    if (c.key == SDLK_UP) {  // the large step: Shift was down with the key
      EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(a).y, 0.1F);
    }
    if (c.key == SDLK_d && !c.labels.empty()) {  // the copies are the selection
      const auto& copies = scene.registry.find_pool<sc::Selected>()->entities();
      ASSERT_EQ(copies.size(), static_cast<std::size_t>(c.selected));
      // The first rectangle's copy: named as a copy, half a metre up and to the right.
      const auto box = copies[1];
      EXPECT_EQ(scene.registry.get<sc::EntityName>(box).name, "Box (copy)");
      EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(box).x, 0.5F);
      EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(box).y, 0.5F);
    }
  }
}

TEST(SelectToolTest, SensorFrameAreaNudgesAlongTheScreen) {
  ToolScene scene;
  scene.add_sensor(1.0F, 1.0F, std::numbers::pi_v<float> / 2.0F);
  const auto area = scene.add_rect(2.0F, 0.0F, 1.0F, 1.0F, false);
  scene.registry.emplace_or_replace(area, sc::DetectionArea{0, sc::DetectionComparison::less, 1, 0,
                                                            0, sc::DetectionFrame::sensor});
  scene.registry.emplace<sc::Selected>(area);
  SelectTool tool;
  testing::press_key(tool, scene, SDLK_RIGHT);
  const auto& t = scene.registry.get<sc::Transform2D>(area);
  // +x on screen is -y in a frame turned a quarter left
  EXPECT_NEAR(t.x, 2.0F, 1e-6);
  EXPECT_NEAR(t.y, -0.01F, 1e-6);
}

TEST(SelectToolTest, GizmoResizeRotateAndSensorArm) {
  // Top-left corner: the bottom-right corner stays put.
  {
    ToolScene scene;
    const auto r = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
    scene.registry.emplace<sc::Selected>(r);
    const std::string before = scene.bytes();
    SelectTool tool;
    testing::drag(tool, scene, {{-1.0F, 1.0F}, {-2.0F, 2.0F}, {-3.0F, 2.0F}});
    const auto& t = scene.registry.get<sc::Transform2D>(r);
    EXPECT_FLOAT_EQ(t.scale_x, 2.0F);
    EXPECT_FLOAT_EQ(t.scale_y, 1.5F);
    EXPECT_FLOAT_EQ(t.x + t.scale_x, 1.0F);   // right edge
    EXPECT_FLOAT_EQ(t.y - t.scale_y, -1.0F);  // bottom edge
    expect_undoable(scene, before, {"Resize entity"});
  }
  // Shift on a corner keeps equal magnitudes; an edge changes one scale.
  {
    ToolScene scene;
    const auto r = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
    scene.registry.emplace<sc::Selected>(r);
    SelectTool tool;
    SDL_SetModState(KMOD_LSHIFT);
    testing::drag(tool, scene, {{-1.0F, 1.0F}, {-3.0F, 2.0F}});
    EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(r).scale_y, 2.0F);
    SDL_SetModState(KMOD_NONE);
    // now x -3..1, y -1..3: the right edge's handle is at (1, 1)
    testing::drag(tool, scene, {{1.0F, 1.0F}, {2.0F, 1.0F}});
    EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(r).scale_x, 2.5F);
    EXPECT_FLOAT_EQ(scene.registry.get<sc::Transform2D>(r).scale_y, 2.0F);
  }
  // Rotation with Shift in steps of 15 degrees.
  {
    ToolScene scene;
    const auto r = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
    scene.registry.emplace<sc::Selected>(r);
    SelectTool tool;
    SDL_SetModState(KMOD_LSHIFT);
    testing::drag(tool, scene, {{1.2F, 1.2F}, {-0.2F, 1.7F}});
    const float rot = scene.registry.get<sc::Transform2D>(r).rotation;
    EXPECT_NEAR(rot, 3.0F * 0.2617994F, 1e-5);  // 51.7 degrees held to 45
    EXPECT_EQ(scene.history.undo_label(), "Rotate entity");
  }
  // The sensor's x arm moves it along x only.
  {
    ToolScene scene;
    const auto s = scene.add_sensor(0.0F, 0.0F);
    scene.registry.emplace<sc::Selected>(s);
    SelectTool tool;
    testing::drag(tool, scene, {{0.8F, 0.0F}, {1.8F, 1.0F}});
    const auto& t = scene.registry.get<sc::Transform2D>(s);
    EXPECT_FLOAT_EQ(t.x, 1.0F);
    EXPECT_FLOAT_EQ(t.y, 0.0F);
    EXPECT_EQ(scene.history.undo_label(), "Move sensor");
  }
}

TEST(SelectToolTest, PolylineVerticesAndMeasurementPoints) {
  ToolScene scene;
  const auto pl = scene.registry.create();
  scene.registry.emplace_or_replace(pl, sc::Transform2D{});
  scene.registry.emplace_or_replace(
      pl, sc::ShapeGeometry::polyline({{0.0F, 0.0F}, {2.0F, 0.0F}, {2.0F, 2.0F}}));
  scene.registry.emplace<sc::Selectable>(pl);
  scene.registry.emplace<sc::Obstacle>(pl);
  scene.registry.emplace<sc::Selected>(pl);
  SelectTool tool;
  const auto vertices = [&] {
    return std::get<sc::PolylineShape>(scene.registry.get<sc::ShapeGeometry>(pl).geometry)
        .vertices.size();
  };
  // A double click on an edge inserts a vertex; one on a vertex starts a vertex drag instead.
  auto ctx = scene.context();
  testing::click(tool, scene, 1.0F, 0.0F);
  tool.on_mouse_down(testing::button_at(1.0F, 0.0F, SDL_BUTTON_LEFT, 2), ctx);
  tool.on_mouse_up(testing::button_at(1.0F, 0.0F), ctx);
  EXPECT_EQ(vertices(), 4U);
  EXPECT_EQ(scene.history.undo_label(), "Insert polyline vertex");
  testing::click(tool, scene, 2.0F, 2.0F);
  tool.on_mouse_down(testing::button_at(2.0F, 2.0F, SDL_BUTTON_LEFT, 2), ctx);
  tool.on_mouse_move(testing::motion_at(3.0F, 3.0F), ctx);
  tool.on_mouse_up(testing::button_at(3.0F, 3.0F), ctx);
  EXPECT_EQ(vertices(), 4U);
  EXPECT_EQ(scene.history.undo_label(), "Reshape polyline");

  const auto m = scene.registry.create();
  scene.registry.emplace_or_replace(m, sc::Measurement{{-4, -4}, {-2, -4}, {-2, -2}, "", ""});
  scene.registry.emplace<sc::Selectable>(m);
  scene.registry.clear<sc::Selected>();
  scene.registry.emplace<sc::Selected>(m);
  testing::drag(tool, scene, {{-2.0F, -2.0F}, {-1.0F, -1.0F}});
  EXPECT_NEAR(scene.registry.get<sc::Measurement>(m).b.x, -1.0F, 1e-5);
  EXPECT_NEAR(scene.registry.get<sc::Measurement>(m).b.y, -1.0F, 1e-5);
  EXPECT_EQ(scene.history.undo_label(), "Edit measurement");
}

// The second press of a double click, counted two by the window layer, acts only when the first
// fell on the same thing and this tool took it: a wall, and a path whose first edge lies 23 px
// (0.46 m) to its right.
TEST(SelectToolTest, ADoubleClickIsTwoPressesOnTheSameThing) {
  struct Case {
    const char* what;
    std::optional<Vec2> first;  // none: the tool did not take the first press
    Vec2 second;
    std::size_t vertices;
  };
  const std::vector<Case> cases = {
      {"twice on the path's first edge", Vec2{-2.54F, 0.3F}, {-2.54F, 0.3F}, 4},
      {"on the wall, then on the path's edge", Vec2{-3.0F, 0.3F}, {-2.54F, 0.3F}, 3},
      {"on the path's first edge, then on its second", Vec2{-2.54F, 1.2F}, {-2.3F, 1.5F}, 3},
      {"on the path's edge, the first press taken elsewhere", std::nullopt, {-2.54F, 0.3F}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolScene scene;
    const auto wall = scene.registry.create();
    scene.registry.emplace_or_replace(wall, sc::Transform2D{});
    scene.registry.emplace_or_replace(wall, sc::ShapeGeometry::line({-3.0F, -1.0F}, {-3.0F, 1.0F}));
    scene.registry.emplace<sc::Selectable>(wall);
    scene.registry.emplace<sc::Obstacle>(wall);
    const auto path = scene.registry.create();
    scene.registry.emplace_or_replace(path, sc::Transform2D{});
    scene.registry.emplace_or_replace(
        path, sc::ShapeGeometry::polyline({{-2.54F, -1.5F}, {-2.54F, 1.5F}, {-1.0F, 1.5F}}));
    scene.registry.emplace<sc::Selectable>(path);
    scene.registry.emplace<sc::Obstacle>(path);
    SelectTool tool;
    if (c.first) testing::click(tool, scene, c.first->x, c.first->y);
    auto ctx = scene.context();
    tool.on_mouse_down(testing::button_at(c.second.x, c.second.y, SDL_BUTTON_LEFT, 2), ctx);
    tool.on_mouse_up(testing::button_at(c.second.x, c.second.y), ctx);
    const auto& shape = scene.registry.get<sc::ShapeGeometry>(path);
    EXPECT_EQ(std::get<sc::PolylineShape>(shape.geometry).vertices.size(), c.vertices);
    EXPECT_EQ(scene.history.undo_depth(), c.vertices == 4 ? 1U : 0U);
  }
}

TEST(SelectToolTest, RightClickSelectsAndAsksForTheMenu) {
  ToolScene scene;
  const auto a = scene.add_rect(0.0F, 0.0F, 2.0F, 2.0F);
  const auto b = scene.add_rect(4.0F, 0.0F, 1.0F, 1.0F);
  scene.registry.emplace<sc::Selected>(b);
  int menus = 0;
  SelectTool tool;
  auto ctx = scene.context();
  ctx.show_readout = [&](float, float, Vec2) { ++menus; };
  tool.on_mouse_down(testing::button_at(0.0F, 0.0F, SDL_BUTTON_RIGHT), ctx);
  EXPECT_TRUE(scene.registry.has<sc::Selected>(a));
  EXPECT_FALSE(scene.registry.has<sc::Selected>(b));
  tool.on_mouse_down(testing::button_at(-6.0F, 5.0F, SDL_BUTTON_RIGHT), ctx);
  EXPECT_TRUE(scene.registry.has<sc::Selected>(a));
  EXPECT_EQ(menus, 2);
}

}  // namespace
}  // namespace kv::editor
