// The placing tools: what each gesture places (or not), its label, and undo and redo.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/placement_tools.h"
#include "tools/tests/tool_test_support.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
using testing::ToolScene;
namespace sc = kv::scene;

// Pointer positions pass through float pixel arithmetic: shapes are compared within 1e-5 m.
void expect_near_points(const std::vector<Vec2>& got, const std::vector<Vec2>& want) {
  // ASSERT_EQ returns from this helper alone, so unequal counts never reach the indexing below,
  // while the calling test carries on after the failure.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-5) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-5) << i;
  }
}

// The shape held in `want` picks the branch, and the kinds are asserted equal first because
// std::get throws when `got` holds another alternative. Sizes are packed as one point so they
// share the point comparison and its tolerance. The last branch takes whatever is left as a
// polyline, so a new kind of shape needs its own branch before it.
void expect_shape_near(const sc::ShapeGeometry& got, const sc::ShapeGeometry& want) {
  ASSERT_EQ(got.kind, want.kind);
  if (const auto* w = std::get_if<sc::LineShape>(&want.geometry)) {
    const auto& g = std::get<sc::LineShape>(got.geometry);
    expect_near_points({g.a, g.b}, {w->a, w->b});
  } else if (const auto* w2 = std::get_if<sc::RectangleShape>(&want.geometry)) {
    const auto& g = std::get<sc::RectangleShape>(got.geometry);
    expect_near_points({{g.width, g.height}}, {{w2->width, w2->height}});
  } else if (const auto* w3 = std::get_if<sc::EllipseShape>(&want.geometry)) {
    const auto& g = std::get<sc::EllipseShape>(got.geometry);
    expect_near_points({{g.semi_major, g.semi_minor}}, {{w3->semi_major, w3->semi_minor}});
    EXPECT_EQ(g.segments, w3->segments);
  } else {
    expect_near_points(std::get<sc::PolylineShape>(got.geometry).vertices,
                       std::get<sc::PolylineShape>(want.geometry).vertices);
  }
}

// The pool pointer can be null, which counts as no named entities. The list is returned by value,
// so it stays valid when the scene changes afterwards.
std::vector<kv::ecs::Entity> named(ToolScene& scene) {
  const auto* pool = scene.registry.find_pool<sc::EntityName>();
  return pool != nullptr ? pool->entities() : std::vector<kv::ecs::Entity>{};
}

// One placement: one command with the label, the new entity selected alone, a switch to
// select when asked, undo back to the bytes before (nothing selected) and redo to after.
kv::ecs::Entity expect_placed(ToolScene& scene, const std::string& before, const char* label,
                              bool switches = true) {
  // The depth is compared with exactly one, so the scene must come in with an empty undo history;
  // a second placement in the same scene would fail here.
  EXPECT_EQ(scene.history.undo_depth(), 1U);
  EXPECT_EQ(scene.history.undo_label(), label);
  const auto& selected = scene.registry.find_pool<sc::Selected>()->entities();
  EXPECT_EQ(selected.size(), 1U);
  if (switches) {
    EXPECT_EQ(scene.mode_requests, std::vector<ToolMode>{ToolMode::select});
  } else {
    EXPECT_TRUE(scene.mode_requests.empty());
  }
  // Taken before the undo, since it is the state the redo has to reproduce byte for byte.
  const std::string after = scene.bytes();
  scene.history.undo(scene.registry);
  EXPECT_EQ(scene.bytes(), before);
  // After the undo either no selection pool or an empty one is accepted. A selection that existed
  // before the placement is not expected to return.
  const auto* sel = scene.registry.find_pool<sc::Selected>();
  EXPECT_TRUE(sel == nullptr || sel->size() == 0U);
  scene.history.redo(scene.registry);
  EXPECT_EQ(scene.bytes(), after);
  // Redo brings the entity back, selected, under a new id.
  const auto& again = scene.registry.find_pool<sc::Selected>()->entities();
  EXPECT_EQ(again.size(), 1U);
  // Callers must go on with this id, as the one from before the undo no longer names the entity.
  // The size check above does not stop the function, so an empty selection gives 0 instead of
  // reading the front of an empty list.
  return again.empty() ? 0 : again.front();
}

TEST(LineToolTest, LinesPolylinesAndCancels) {
  {
    ToolScene scene;
    LineTool tool(ShapeRole::obstacle);
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::click(tool, scene, 2.0F, 0.0F);
    // Two points are already enough for a line, so this shows that Escape drops a shape that could
    // have been finished.
    testing::press_key(tool, scene, SDLK_ESCAPE);
    EXPECT_TRUE(named(scene).empty());
    EXPECT_EQ(scene.history.undo_depth(), 0U);
  }
  {
    ToolScene scene;
    const std::string before = scene.bytes();
    LineTool tool(ShapeRole::obstacle);
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::click(tool, scene, 0.0F, 0.0F);  // the same spot: added once
    testing::click(tool, scene, 2.0F, 1.0F);
    testing::press_key(tool, scene, SDLK_RETURN);
    const auto e = expect_placed(scene, before, "Place line");
    EXPECT_EQ(scene.registry.get<sc::EntityName>(e).name, "Line 1");
    // The points are stored relative to the middle of the drawn shape: (0, 0) and (2, 1) have
    // their middle at (1, 0.5), which leaves (-1, -0.5) and (1, 0.5).
    expect_shape_near(scene.registry.get<sc::ShapeGeometry>(e),
                      sc::ShapeGeometry::line({-1.0F, -0.5F}, {1.0F, 0.5F}));
    EXPECT_TRUE(scene.registry.has<sc::Obstacle>(e));
  }
  struct Case {
    ShapeRole role;
    const char* name;
    const char* label;
  };
  // Three points make a polyline where two made a line. The role changes the name and the label
  // but not the geometry.
  for (const Case c :
       {Case{ShapeRole::obstacle, "Polyline 1", "Place polyline"},
        Case{ShapeRole::detection, "Detection Polyline 1", "Place detection line"}}) {
    ToolScene scene;
    const std::string before = scene.bytes();
    LineTool tool(c.role);
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::click(tool, scene, 2.0F, 0.0F);
    testing::click(tool, scene, 2.0F, 4.0F);
    // The right click ends the shape without adding its own position: (5, 5) does not appear among
    // the three vertices expected below.
    testing::click(tool, scene, 5.0F, 5.0F, SDL_BUTTON_RIGHT);
    const auto e = expect_placed(scene, before, c.label);
    EXPECT_EQ(scene.registry.get<sc::EntityName>(e).name, c.name);
    // The origin is the centre of the bounding box, not the mean of the vertices. The box spans x
    // 0 to 2 and y 0 to 4, so (1, 2) is subtracted and (2, 4) becomes (1, 2).
    expect_shape_near(scene.registry.get<sc::ShapeGeometry>(e),
                      sc::ShapeGeometry::polyline({{-1.0F, -2.0F}, {1.0F, -2.0F}, {1.0F, 2.0F}}));
  }
}

TEST(LineToolTest, ShiftHoldsTheRubberBandToFortyFiveDegrees) {
  ToolScene scene;
  scene.document.grid.snap = true;
  LineTool tool(ShapeRole::obstacle);
  testing::click(tool, scene, 0.0F, 0.0F);
  // A motion event carries no modifiers, so Shift is given through SDL's global keyboard state,
  // which stays set until another call changes it.
  SDL_SetModState(KMOD_LSHIFT);
  auto ctx = scene.context();
  tool.on_mouse_move(testing::motion_at(2.0F, 0.3F), ctx);
  LineList lines;
  LineList tris;
  tool.draw_preview(ctx, lines, tris);
  // One segment, from the clicked point to the held end. The pointer at (2, 0.3) is about 8.5
  // degrees up, nearest to 0, so y is 0 and x is the full distance of about 2.022 m, even with
  // grid snap on.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NEAR(lines.vertices[1].y, 0.0F, 1e-6);
  EXPECT_NEAR(lines.vertices[1].x, std::hypot(2.0F, 0.3F), 1e-5);  // exact pointer distance
}

TEST(RectAndEllipseToolTest, RolesSizesAndSquares) {
  struct Case {
    ShapeRole role;
    ToolMode mode;
    const char* name;
    const char* label;
  };
  // The role alone decides the tool's mode, the entity's name and the undo label, so a new role
  // needs a row here with all three.
  const Case cases[] = {
      {ShapeRole::obstacle, ToolMode::obstacle_rect, "Rectangle 1", "Place rectangle"},
      {ShapeRole::detection, ToolMode::detection_rect, "Detection Rectangle 1",
       "Place detection area"},
      {ShapeRole::rain, ToolMode::rain_region, "Rain Region 1", "Place rain region"},
      {ShapeRole::fog, ToolMode::fog_region, "Fog Region 1", "Place fog region"},
      {ShapeRole::annotation, ToolMode::annotation_rect, "Annotation 1",
       "Place annotation rectangle"},
  };
  for (const Case& c : cases) {
    ToolScene scene;
    const std::string before = scene.bytes();
    RectTool tool(c.role);
    EXPECT_EQ(tool.mode(), c.mode);
    testing::drag(tool, scene, {{0.0F, 0.0F}, {3.0F, 2.0F}});
    const auto e = expect_placed(scene, before, c.label);
    EXPECT_EQ(scene.registry.get<sc::EntityName>(e).name, c.name);
    expect_shape_near(scene.registry.get<sc::ShapeGeometry>(e),
                      sc::ShapeGeometry::rectangle(3.0F, 2.0F));
  }
  // With the rain role the ellipse tool reports the obstacle ellipse mode, whereas the rectangle
  // tool has a separate mode for rain.
  EXPECT_EQ(EllipseTool(ShapeRole::rain).mode(), ToolMode::obstacle_ellipse);

  // Too thin: nothing, and the tool stays.
  ToolScene thin;
  RectTool rect(ShapeRole::obstacle);
  // One thin side is enough to reject the drag: 5 mm wide, although 2 m high. The same tool object
  // then places the next rectangle, so a rejected drag must leave no state behind.
  testing::drag(rect, thin, {{0.0F, 0.0F}, {0.005F, 2.0F}});
  EXPECT_EQ(thin.history.undo_depth(), 0U);
  EXPECT_TRUE(thin.mode_requests.empty());

  // Shift squares the preview, the release decides the size.
  ToolScene sq;
  SDL_SetModState(KMOD_LSHIFT);
  testing::drag(rect, sq, {{0.0F, 0.0F}, {3.0F, 1.0F}});
  const auto& r =
      sq.registry.get<sc::ShapeGeometry>(sq.registry.find_pool<sc::Selected>()->entities().front());
  expect_shape_near(r, sc::ShapeGeometry::rectangle(3.0F, 1.0F));

  // An ellipse dragged with Shift is a circle even when Shift goes before the release.
  ToolScene circle;
  SDL_SetModState(KMOD_LSHIFT);
  EllipseTool ellipse(ShapeRole::annotation);
  auto ctx = circle.context();
  ellipse.on_mouse_down(testing::button_at(0.0F, 0.0F), ctx);
  // With Shift the longer extent counts for both axes: 4 by 2 becomes 4 by 4, so both semi-axes
  // are 2. Had the release recomputed the size without Shift, they would be 2 and 1.
  ellipse.on_mouse_move(testing::motion_at(4.0F, 2.0F), ctx);
  SDL_SetModState(KMOD_NONE);
  ellipse.on_mouse_up(testing::button_at(4.0F, 2.0F), ctx);
  const auto e = circle.registry.find_pool<sc::Selected>()->entities().front();
  expect_shape_near(circle.registry.get<sc::ShapeGeometry>(e),
                    sc::ShapeGeometry::ellipse(2.0F, 2.0F, 32));
  EXPECT_EQ(circle.registry.get<sc::EntityName>(e).name, "Annotation Ellipse 1");
  EXPECT_EQ(circle.history.undo_label(), "Place annotation ellipse");
  EXPECT_FALSE(circle.registry.has<sc::Renderable>(e));
}

TEST(RectAndEllipseToolTest, DetectionAreasTakeFreeBitsAndStayWhereDrawn) {
  ToolScene scene;
  // The sensor stands at (1, 1), turned a quarter left. The drawn centre (3, 2.5) is (2, 1.5) away
  // from it, which is (1.5, -2) in the sensor's frame, so an area left in world coordinates would
  // fail the checks below.
  scene.add_sensor(1.0F, 1.0F, std::numbers::pi_v<float> / 2.0F);
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < 2; ++i) {
    // Both passes draw the same rectangle in one scene, so the first area still holds its bit when
    // the second is placed, and the second has to take the next one.
    RectTool tool(ShapeRole::detection);
    testing::drag(tool, scene, {{2.0F, 2.0F}, {4.0F, 3.0F}});
    const auto e = scene.registry.find_pool<sc::Selected>()->entities().front();
    bits.push_back(scene.registry.get<sc::DetectionArea>(e).output_bit);
    // Composed with the sensor's pose it lands on the drawn centre and axes.
    const auto world =
        shape_world_transform(scene.registry, e, scene.registry.get<sc::Transform2D>(e));
    EXPECT_NEAR(world.x, 3.0F, 1e-5);
    EXPECT_NEAR(world.y, 2.5F, 1e-5);
    EXPECT_NEAR(world.rotation, 0.0F, 1e-6);
  }
  EXPECT_EQ(bits, (std::vector<std::uint8_t>{0, 1}));
}

TEST(MeasurementToolTest, ClicksReturnEscapeAndShortFinishes) {
  {
    ToolScene scene;
    const std::string before = scene.bytes();
    MeasurementTool tool;
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::click(tool, scene, 0.0F, 0.0F);  // within 1 mm: ignored
    // The stage counts the points fixed so far, so the ignored click leaves it at 1.
    EXPECT_EQ(tool.stage(), 1);
    testing::click(tool, scene, 2.0F, 0.0F);
    auto ctx = scene.context();
    tool.on_mouse_move(testing::motion_at(2.0F, 3.0F), ctx);
    testing::press_key(tool, scene, SDLK_RETURN);  // b is the latest pointer position
    const auto e = expect_placed(scene, before, "Place measurement");
    const auto& m = scene.registry.get<sc::Measurement>(e);
    // Unlike the line shapes, a measurement keeps its points where they were clicked, with no
    // shift to a centre.
    expect_near_points({m.a, m.vertex, m.b}, {{0, 0}, {2, 0}, {2, 3}});
    EXPECT_TRUE(m.distance_unit.empty() && m.angle_unit.empty());
    EXPECT_EQ(scene.registry.get<sc::EntityName>(e).name, "Measurement 1");
    EXPECT_EQ(tool.stage(), 0);
  }
  {
    ToolScene scene;
    MeasurementTool tool;
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::click(tool, scene, 2.0F, 0.0F);
    testing::press_key(tool, scene, SDLK_ESCAPE);
    EXPECT_EQ(scene.history.undo_depth(), 0U);
    EXPECT_EQ(tool.stage(), 0);
  }
  // A finish after one click records the previewed distance, or nothing closer than 1 mm.
  {
    ToolScene scene;
    MeasurementTool tool;
    testing::click(tool, scene, 0.0F, 0.0F);
    testing::press_key(tool, scene, SDLK_KP_ENTER);
    EXPECT_EQ(scene.history.undo_depth(), 0U);
    // Without any pointer motion the previewed distance is zero, so Enter records nothing, yet the
    // first point is kept and the measurement can go on.
    EXPECT_EQ(tool.stage(), 1);
    auto ctx = scene.context();
    tool.on_mouse_move(testing::motion_at(1.0F, 1.0F), ctx);
    tool.on_mouse_down(testing::button_at(1.0F, 1.0F, SDL_BUTTON_RIGHT), ctx);
    const auto e = scene.registry.find_pool<sc::Selected>()->entities().front();
    const auto& m = scene.registry.get<sc::Measurement>(e);
    // With only one point clicked, the pointer position serves as both the vertex and b, so the
    // two coincide and only the distance from a remains.
    expect_near_points({m.a, m.vertex, m.b}, {{0, 0}, {1, 1}, {1, 1}});
  }
}

TEST(ArrowAndTextToolTest, ArrowsHeadsAndTexts) {
  {
    ToolScene scene;
    ArrowTool tool;
    testing::drag(tool, scene, {{0.0F, 0.0F}, {0.0F, 0.0F}});
    EXPECT_EQ(scene.history.undo_depth(), 0U);
    EXPECT_TRUE(scene.mode_requests.empty());
    // Taken after the zero-length drag, which recorded nothing, so expect_placed still finds a
    // single step.
    const std::string before = scene.bytes();
    SDL_SetModState(KMOD_LSHIFT);
    // The pointer is about 40.4 degrees up and is held to 45 at its full distance of about 2.625
    // m, giving about 1.856 m on each axis. Unlike the rectangle, the placed arrow keeps the Shift
    // constraint.
    testing::drag(tool, scene, {{0.0F, 0.0F}, {2.0F, 1.7F}});
    const auto e = expect_placed(scene, before, "Place annotation arrow");
    const auto& line = std::get<sc::LineShape>(scene.registry.get<sc::ShapeGeometry>(e).geometry);
    const float r = std::hypot(2.0F, 1.7F);
    EXPECT_NEAR(line.b.x - line.a.x, r * std::cos(std::numbers::pi_v<float> / 4.0F), 1e-5);
    EXPECT_NEAR(line.b.y - line.a.y, r * std::sin(std::numbers::pi_v<float> / 4.0F), 1e-5);
  }
  // The head is a quarter of the length for the short arrow. A quarter of 2 m would be 0.5 m, but
  // the long arrow's head stays at 0.1 m.
  for (const auto& [length, head] : {std::pair{0.2F, 0.05F}, std::pair{2.0F, 0.1F}}) {
    Vec2 tri[3];
    // The array starts uninitialised, so the test must stop here if no head was written.
    ASSERT_TRUE(arrow_head({0.0F, 0.0F}, {length, 0.0F}, tri));
    EXPECT_NEAR(tri[0].x - tri[1].x, head, 1e-6);
  }
}

// A click puts a note down outside the history and opens the editor on it; its first text and
// the note become one step, kept under the note's id. Left empty, or with no editor to type in,
// nothing is left and nothing is recorded.
TEST(ArrowAndTextToolTest, ANoteAndItsFirstTextAreOnePlacement) {
  ToolScene scene;
  const auto other = scene.add_rect(3.0F, 3.0F, 1.0F, 1.0F);
  // Another entity is selected first, so the check after the placement can show that the new note
  // took the selection over.
  scene.registry.emplace<sc::Selected>(other);
  const std::string before = scene.bytes();
  TextTool tool;
  testing::click(tool, scene, 1.0F, 1.0F);
  ASSERT_EQ(scene.text_edits.size(), 1U);
  const auto [note, kind] = scene.text_edits.front();
  EXPECT_EQ(kind, TextEditKind::placing);
  EXPECT_EQ(scene.history.undo_depth(), 0U);
  EXPECT_EQ(scene.registry.get<sc::EntityName>(note).name, "Text 1");
  EXPECT_EQ(scene.registry.get<sc::TextLabel>(note).content, "");

  EXPECT_EQ(finish_text_placement(scene.registry, scene.history, note, "Hello"), note);
  // The undo and redo inside give the note a new id, so `note` must not be used after this call.
  // The last argument says that this tool asks for no switch to select.
  const auto e = expect_placed(scene, before, "Place annotation text", false);
  EXPECT_EQ(scene.registry.get<sc::EntityName>(e).name, "Text 1");
  EXPECT_EQ(scene.registry.get<sc::TextLabel>(e).content, "Hello");
  EXPECT_FALSE(scene.registry.has<sc::Selected>(other));

  // Left empty after an undo: the redo waits as before.
  const auto texts = [&scene] {
    std::vector<std::string> out;
    for (const auto& label : scene.registry.find_pool<sc::TextLabel>()->values())
      out.push_back(label.content);
    return out;
  };
  scene.history.undo(scene.registry);
  // The new note enters the registry while a redo is still waiting. Recording it, or its removal,
  // as a command would drop that redo.
  testing::click(tool, scene, 2.0F, 1.0F);
  ASSERT_EQ(scene.text_edits.size(), 2U);
  EXPECT_EQ(finish_text_placement(scene.registry, scene.history, scene.text_edits[1].first, ""),
            kToolNoEntity);
  EXPECT_EQ(scene.history.undo_depth(), 0U);
  EXPECT_EQ(scene.history.redo_label(), "Place annotation text");
  EXPECT_TRUE(texts().empty());
  scene.history.redo(scene.registry);
  EXPECT_EQ(texts(), std::vector<std::string>{"Hello"});

  ToolScene no_editor;
  auto ctx = no_editor.context();
  ctx.begin_text_edit = nullptr;
  // The altered context goes straight to the tool, because the click helper takes the scene and
  // not a context.
  tool.on_mouse_down(testing::button_at(1.0F, 1.0F), ctx);
  EXPECT_TRUE(no_editor.registry.entities().empty());
}

}  // namespace
}  // namespace kv::editor
