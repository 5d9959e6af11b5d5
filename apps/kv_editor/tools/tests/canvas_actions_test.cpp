/*
 * Drives the canvas actions (copy, paste, duplicate, delete, reset transform, insert keyframe)
 * against a scene store with undo history, then the context menu that offers them. The base
 * fixture builds entities, selects them and reads back the Selected tag, which is how the tests
 * find pasted or duplicated entities. The derived fixture draws the menu in a headless GUI and
 * reads its entries by label. Selection must be set before an action runs, and the workspace mode
 * set on the fake pipeline decides what the action accepts. Undo depth and labels show that each
 * edit is a single step.
 */
#include "canvas/canvas_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "canvas/scene_entity_drawing.h"
#include "kv/animation/animation_model.h"
#include "kv/scene/components.h"
#include "kv/scene/detection_zone.h"
#include "ui/tests/panel_test_gui.h"
#include "services/selection_service.h"
#include "services/tests/fake_services.h"
#include "services/toast_bus.h"
#include "tools/tool_context.h"
#include "view_models/tests/scene_models_fixture.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
using kv::core::Vec2;
using kv::ecs::Entity;
using kv::runtime::ModeId;

class CanvasActionsTest : public ::testing::Test {
 protected:
  CanvasActionsTest() {
    // Gives the document an active action before the animation view model is built over it.
    doc_.document.animation.ensure_active_action();
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
    // The actions get pointers to members of this fixture, and the callback reads layout_ at each
    // call, not once here.
    actions_ =
        std::make_unique<CanvasActions>(doc_.registry, doc_.history, &pipeline_, &selection_,
                                        &toasts_, vm_.get(), [this] { return layout_.get(); });
  }

  Entity rectangle(const std::string& name, float x, float y) {
    const Entity e = doc_.add(name, sc::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
    doc_.registry.emplace_or_replace(e, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
    return e;
  }
  Entity sensor(float x, float y, float rotation) {
    const Entity e = doc_.add("Sensor", sc::Transform2D{x, y, rotation, 1.0F, 1.0F});
    doc_.registry.emplace_or_replace(e, sc::LidarSensor{});
    return e;
  }
  // The position is read in the given frame: with DetectionFrame::sensor, x and y are relative to
  // the sensor and not world coordinates.
  Entity area(float x, float y, sc::DetectionFrame frame) {
    const Entity e = rectangle("Area", x, y);
    sc::DetectionArea a;
    a.frame = frame;
    doc_.registry.emplace_or_replace(e, a);
    return e;
  }
  // Tags the entities and tells the selection service, as the shell does each frame.
  void select(const std::vector<Entity>& entities) {
    // Without this clear, entities tagged by an earlier select or by a paste would stay in the
    // selection.
    doc_.registry.clear<sc::Selected>();
    std::vector<std::uint64_t> ids;
    for (const Entity e : entities) {
      doc_.registry.emplace_or_replace(e, sc::Selected{});
      ids.push_back(e);
    }
    selection_.set_selection(std::move(ids));
  }
  std::vector<Entity> tagged() const {
    const auto* pool = doc_.registry.find_pool<sc::Selected>();
    // A store in which nothing was ever tagged may have no pool for the tag; that counts as an
    // empty selection.
    if (pool == nullptr) return {};
    return {pool->entities().begin(), pool->entities().end()};
  }
  const sc::Transform2D& at(Entity e) const { return doc_.registry.get<sc::Transform2D>(e); }

  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
  testing::FakePipeline pipeline_;
  SelectionServiceImpl selection_;
  ToastBusImpl toasts_;
  LayoutNodePtr layout_;
  // Declared last so that it is destroyed first, while the view model, services and document it
  // points to still exist.
  std::unique_ptr<CanvasActions> actions_;
};

// The sources at x 0 and 2 have their centre at (1, 0), so their offsets are -1 and +1. Around the
// paste point (10, 10) that gives x 9 and 11, both at y 10.
TEST_F(CanvasActionsTest, PasteKeepsTheOffsetsAroundThePointInOneStep) {
  const Entity a = rectangle("A", 0.0F, 0.0F);
  const Entity b = rectangle("B", 2.0F, 0.0F);
  select({a, b});
  actions_->copy();
  ASSERT_EQ(actions_->clipboard().size(), 2U);

  actions_->paste(Vec2{10.0F, 10.0F});
  EXPECT_EQ(doc_.undo_label(), "Paste");
  EXPECT_EQ(doc_.history.undo_depth(), 1U);
  const std::vector<Entity> pasted = tagged();
  ASSERT_EQ(pasted.size(), 2U);
  std::vector<std::pair<float, float>> places;
  for (const Entity e : pasted) places.emplace_back(at(e).x, at(e).y);
  // The order of the tag pool is no part of what is tested, so the places are sorted before they
  // are compared.
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::pair<float, float>>{{9.0F, 10.0F}, {11.0F, 10.0F}}));
  EXPECT_FALSE(doc_.registry.has<sc::Selected>(a));
  EXPECT_EQ(at(a).x, 0.0F);

  // The clipboard stays: a second paste adds two more.
  actions_->paste(Vec2{0.0F, 0.0F});
  // Two originals and two copies from each of the two pastes. Each paste is its own step, so two
  // undos bring the count back to 2.
  EXPECT_EQ(doc_.registry.entities().size(), 6U);
  doc_.service->undo();
  doc_.service->undo();
  EXPECT_EQ(doc_.registry.entities().size(), 2U);
}

// Offsets must be kept in world space even when an entity stores its position in the sensor's
// frame. The sensor at (5, 0) is turned a quarter left, and the centre of the area (5, 1) and the
// box (5, 3) is (5, 2). Pasting at the origin therefore puts the area at (0, -1) and the box at
// (0, 1).
TEST_F(CanvasActionsTest, PastedSensorFrameAreaKeepsItsWorldOffsetToTheOthers) {
  const float quarter = std::numbers::pi_v<float> / 2.0F;
  sensor(5.0F, 0.0F, quarter);
  const SensorPose2D pose = *find_primary_sensor_pose(doc_.registry);
  const sc::SensorPose sensor_pose{pose.x, pose.y, pose.rotation};
  // (1, 0) in the sensor's frame is (5, 1) in the world.
  const Entity in_sensor_frame = area(1.0F, 0.0F, sc::DetectionFrame::sensor);
  const Entity box = rectangle("Box", 5.0F, 3.0F);
  select({in_sensor_frame, box});
  actions_->copy();
  actions_->paste(Vec2{0.0F, 0.0F});

  Entity new_area = kToolNoEntity;
  Entity new_box = kToolNoEntity;
  for (const Entity e : tagged())
    (doc_.registry.has<sc::DetectionArea>(e) ? new_area : new_box) = e;
  ASSERT_NE(new_area, kToolNoEntity);
  ASSERT_NE(new_box, kToolNoEntity);
  // Passing true resolves the stored transform through the sensor's pose, which gives world
  // coordinates to compare with the box.
  const sc::Transform2D area_world = sc::resolve_transform(at(new_area), true, sensor_pose);
  // The world centre (5, 2) moved to the origin.
  EXPECT_NEAR(at(new_box).x, 0.0F, 1e-5F);
  EXPECT_NEAR(at(new_box).y, 1.0F, 1e-5F);
  EXPECT_NEAR(area_world.x, 0.0F, 1e-5F);
  EXPECT_NEAR(area_world.y, -1.0F, 1e-5F);
  // Stored in the sensor's frame, its rotation its own.
  EXPECT_NEAR(at(new_area).x, -1.0F, 1e-5F);
  // World (0, -1) less the sensor's (5, 0) is (-5, -1); turned back a quarter it is (-1, 5). The
  // rotation stays 0, since a quarter turn here would mean the world rotation had been written
  // into the sensor's frame.
  EXPECT_NEAR(at(new_area).y, 5.0F, 1e-5F);
  EXPECT_EQ(at(new_area).rotation, 0.0F);
}

TEST_F(CanvasActionsTest, LiveWorkspacesHandleDetectionAreasOnly) {
  const Entity box = rectangle("Box", 1.0F, 1.0F);
  const Entity zone = area(3.0F, 1.0F, sc::DetectionFrame::world);
  select({box, zone});
  actions_->copy();  // in the simulation: both
  ASSERT_EQ(actions_->clipboard().size(), 2U);

  pipeline_.switch_to(ModeId::Gateway);
  ASSERT_TRUE(actions_->live());
  EXPECT_TRUE(actions_->can_paste());
  actions_->paste(Vec2{0.0F, 0.0F});
  // Only the area comes, and it is centred alone on the point.
  ASSERT_EQ(tagged().size(), 1U);
  EXPECT_TRUE(doc_.registry.has<sc::DetectionArea>(tagged()[0]));
  // Were the box still counted, the centre would be (2, 1) and the area would land at x 1.
  EXPECT_EQ(at(tagged()[0]).x, 0.0F);

  // A copy that may take nothing still replaces the clipboard, so the earlier box and area are
  // gone, and delete leaves the box alive too.
  select({box});
  actions_->copy();
  EXPECT_TRUE(actions_->clipboard().empty());
  EXPECT_FALSE(actions_->can_copy());
  actions_->delete_selected();
  EXPECT_TRUE(doc_.registry.alive(box));

  // A clipboard of which nothing is allowed clears the selection and adds nothing.
  pipeline_.switch_to(ModeId::Simulation);
  // The box is still selected, so back in the simulation the clipboard holds just the box, which a
  // replay does not accept.
  actions_->copy();
  pipeline_.switch_to(ModeId::Replay);
  EXPECT_FALSE(actions_->can_paste());
  const auto depth = doc_.history.undo_depth();
  actions_->paste(Vec2{0.0F, 0.0F});
  EXPECT_TRUE(tagged().empty());
  EXPECT_EQ(doc_.history.undo_depth(), depth);
}

TEST_F(CanvasActionsTest, DuplicateSkipsSensorsAndDeleteUndoesInOneStep) {
  const Entity s = sensor(0.0F, 0.0F, 0.0F);
  const Entity box = rectangle("Box", 1.0F, 2.0F);
  select({s, box});
  actions_->duplicate();
  EXPECT_EQ(doc_.undo_label(), "Duplicate selection");
  // The sensor keeps its selection; only the rectangle was copied.
  std::vector<Entity> copies = tagged();
  // The sensor was never copied and so stays tagged; taking it out leaves the copies alone.
  std::erase(copies, s);
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(doc_.registry.get<sc::EntityName>(copies[0]).name, "Box (copy)");
  // The copy is shifted by 0.5 on both axes: (1, 2) becomes (1.5, 2.5).
  EXPECT_EQ(at(copies[0]).x, 1.5F);
  EXPECT_EQ(at(copies[0]).y, 2.5F);
  EXPECT_FALSE(doc_.registry.has<sc::Selected>(box));
  EXPECT_EQ(doc_.registry.entities().size(), 3U);

  select({s, box, copies[0]});
  actions_->delete_selected();
  EXPECT_EQ(doc_.undo_label(), "Delete selection");
  EXPECT_TRUE(doc_.registry.alive(s));
  // Sensors are spared by delete as well: the box and its copy go, and one undo brings both back.
  EXPECT_EQ(doc_.registry.entities().size(), 1U);
  doc_.service->undo();
  EXPECT_EQ(doc_.registry.entities().size(), 3U);
}

// Only components that differ from zero are reported to the property hook, in the order x, y,
// rotation. Scale is neither reset nor reported, so the first case, with scale alone set, changes
// nothing and adds no undo step.
TEST_F(CanvasActionsTest, ResetTransformZeroesWhatWasSetAndKeysIt) {
  std::vector<std::pair<Entity, std::uint32_t>> hooked;
  actions_->set_property_hook(
      [&](Entity e, std::uint32_t property) { hooked.emplace_back(e, property); });
  const std::uint32_t x_id = animation::fnv1a_32("position_x");
  const std::uint32_t y_id = animation::fnv1a_32("position_y");
  const std::uint32_t r_id = animation::fnv1a_32("rotation");
  const struct {
    sc::Transform2D start;
    std::vector<std::uint32_t> keyed;
  } cases[] = {
      {{0.0F, 0.0F, 0.0F, 2.0F, 3.0F}, {}},
      {{1.0F, 0.0F, 0.0F, 2.0F, 2.0F}, {x_id}},
      {{1.0F, -2.0F, 0.5F, 1.0F, 1.0F}, {x_id, y_id, r_id}},
      {{0.0F, 0.0F, -0.25F, 1.0F, 1.0F}, {r_id}},
  };
  for (const auto& c : cases) {
    hooked.clear();
    const Entity e = doc_.add("E", c.start);
    select({e});
    EXPECT_EQ(actions_->can_reset(), !c.keyed.empty());
    const auto depth = doc_.history.undo_depth();
    actions_->reset_transform();
    // One step however many components were reset, and none when there was nothing to reset.
    EXPECT_EQ(doc_.history.undo_depth(), depth + (c.keyed.empty() ? 0U : 1U));
    EXPECT_EQ(at(e), (sc::Transform2D{0.0F, 0.0F, 0.0F, c.start.scale_x, c.start.scale_y}));
    std::vector<std::uint32_t> keyed;
    for (const auto& [entity, property] : hooked) {
      EXPECT_EQ(entity, e);
      keyed.push_back(property);
    }
    EXPECT_EQ(keyed, c.keyed) << c.start.x << "," << c.start.y << "," << c.start.rotation;
  }
  EXPECT_EQ(doc_.undo_label(), "Reset transform");
  // The command factory itself returns null for a transform already at zero, whatever its scale.
  EXPECT_EQ(make_reset_transform_command(1, sc::Transform2D{0.0F, 0.0F, 0.0F, 5.0F, 5.0F}),
            nullptr);
}

TEST_F(CanvasActionsTest, KeyframeWithoutSelectionWarnsAndWithoutViewModelDoesNothing) {
  actions_->insert_keyframe(false);
  ASSERT_TRUE(toasts_.current().has_value());
  EXPECT_EQ(toasts_.current()->text, "Keyframe: select an entity first");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::warning);

  // Empties the bus so that the last check can only see a toast raised by the second call.
  toasts_.dismiss();
  // The selection is empty here too and the toast bus is present, yet no warning comes: without a
  // view model the call ends silently.
  CanvasActions bare(doc_.registry, doc_.history, nullptr, &selection_, &toasts_, nullptr, {});
  bare.insert_keyframe(true);
  EXPECT_FALSE(toasts_.current().has_value());
}

// The menu drawn in a headless GUI: which entries it shows and which are enabled.
class CanvasContextMenuTest : public CanvasActionsTest {
 protected:
  CanvasContextMenuTest() {
    // The body draws the menu in every frame, so a requested menu appears in the next one.
    gui_.set_body([this] { actions_->draw_context_menu(); });
  }

  void right_click(float x, float y, Vec2 world) {
    // This only records the request and the world point; the frame below opens the menu and uses
    // the request up.
    actions_->request_menu(x, y, world);
    gui_.rest_pointer();
    gui_.frame();
  }
  // "on", "off" or "absent" for each entry.
  std::string entry(std::string_view label) const {
    // No colour means the label was not drawn. Otherwise the top byte is its alpha, and 0xFF means
    // drawn at full strength.
    const auto color = gui_.color_of(label);
    if (!color) return "absent";
    // A disabled entry is drawn at the style's disabled alpha.
    return (*color >> 24U) == 0xFFU ? "on" : "off";
  }

  testing::PanelTestGui gui_;
};

// In the simulation the menu opens even without a selection, with Copy greyed out; in the gateway
// it needs one. Nothing is ever copied here, so Paste is at best disabled. Reset transform is
// enabled because the box stands at x 1.
TEST_F(CanvasContextMenuTest, EntriesFollowWorkspaceAndSelection) {
  const Entity box = rectangle("Box", 1.0F, 0.0F);
  const struct {
    ModeId mode;
    bool selected;
    bool opens;
    const char* copy;
    const char* keyframe;
    const char* reset;
    const char* deselect;
  } cases[] = {
      {ModeId::Simulation, false, true, "off", "off", "absent", "absent"},
      {ModeId::Simulation, true, true, "on", "on", "on", "on"},
      {ModeId::Gateway, true, true, "absent", "absent", "on", "on"},
      {ModeId::Gateway, false, false, "absent", "absent", "absent", "absent"},
  };
  for (const auto& c : cases) {
    pipeline_.switch_to(c.mode);
    select(c.selected ? std::vector<Entity>{box} : std::vector<Entity>{});
    right_click(200.0F, 150.0F, Vec2{3.0F, 4.0F});
    const std::string where = std::to_string(static_cast<int>(c.mode)) + "/" +
                              std::to_string(static_cast<int>(c.selected));
    // The paste point is valid just while the menu is open, so it doubles as the sign that the
    // menu opened.
    EXPECT_EQ(actions_->paste_point_valid(), c.opens) << where;
    EXPECT_FALSE(actions_->menu_requested()) << where;
    EXPECT_EQ(entry("Copy"), c.copy) << where;
    EXPECT_EQ(entry("Paste"), c.opens && c.mode == ModeId::Simulation ? "off" : "absent") << where;
    EXPECT_EQ(entry("Insert keyframe"), c.keyframe) << where;
    EXPECT_EQ(entry("Reset transform"), c.reset) << where;
    EXPECT_EQ(entry("Deselect"), c.deselect) << where;
    if (c.opens) {
      // The menu opens where the click was.
      const auto first = gui_.find(c.mode == ModeId::Simulation ? "Copy" : "Reset transform");
      ASSERT_TRUE(first.has_value()) << where;
      EXPECT_NEAR(first->y, 150.0F, 30.0F) << where;
    }
    // A click elsewhere dismisses it.
    gui_.click_at(ImVec2(820.0F, 1550.0F));
    EXPECT_FALSE(actions_->paste_point_valid()) << where;
  }
}

// A single entity is its own centre, so it lands exactly on the world point of the second right
// click, (-4, 6), and not on that of the click that opened the menu for Copy.
TEST_F(CanvasContextMenuTest, PasteFromTheMenuLandsAtTheClickAndClearingEmptiesIt) {
  const Entity box = rectangle("Box", 1.0F, 0.0F);
  select({box});
  right_click(100.0F, 100.0F, Vec2{0.0F, 0.0F});
  ASSERT_TRUE(gui_.click("Copy"));
  EXPECT_EQ(actions_->clipboard().size(), 1U);

  right_click(300.0F, 200.0F, Vec2{-4.0F, 6.0F});
  EXPECT_EQ(entry("Paste"), "on");
  ASSERT_TRUE(gui_.click("Paste"));
  ASSERT_EQ(tagged().size(), 1U);
  EXPECT_EQ(at(tagged()[0]), (sc::Transform2D{-4.0F, 6.0F, 0.0F, 1.0F, 1.0F}));
  EXPECT_EQ(doc_.undo_label(), "Paste");

  actions_->clear_clipboard();
  right_click(300.0F, 200.0F, Vec2{0.0F, 0.0F});
  EXPECT_EQ(entry("Paste"), "off");
}

}  // namespace
}  // namespace kv::editor
