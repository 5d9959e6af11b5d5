/*
 * Draws the properties inspector in a headless GUI over a scene document of its own and checks
 * both what it shows and what it does. A test builds entities, selects them and draws frames; it
 * then reads the rendered text, or works an item by its ImGui id and looks at the components and
 * the undo history. Ids are derived from the panel window, so tests that use them draw a frame
 * first. Derived fixtures add the colour picker and the keyframe button.
 */
#include "panels/properties_inspector.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kv/scene/project_file.h"
#include "panel_gui_driver.h"
#include "panels/tests/text_shows.h"
#include "services/toast_bus.h"
#include "status_panels_test_support.h"
#include "view_models/component_kind_hooks.h"
#include "view_models/tests/scene_models_fixture.h"
#include "widgets/tests/draw_list_probe.h"

namespace kv::editor {
namespace {

using testing::NoDetectionStats;
using testing::NoTelemetry;
using testing::PanelGuiDriver;
using testing::shows;

// Holds the document, the services and the view model behind one panel. body_ draws the panel and
// is passed to the driver again for each frame, so drags_ and vm_ carry an edit from one frame to
// the next. animation_ stays null here, so the inspector is drawn without an animation model.
class PropertiesInspectorTest : public ::testing::Test {
 protected:
  PropertiesInspectorTest()
      : selection_(make_pose_resolver(doc_.registry)),
        vm_(*doc_.service, selection_, io_, stats_, telemetry_) {
    // Records the property ids the view model reports for automatic keying, so a test can tell
    // which properties an edit touched.
    vm_.auto_key_hook = [this](std::uint32_t id) { keyed_.push_back(id); };
    body_ = [this] { draw_properties_inspector(drags_, vm_, animation_); };
  }

  ecs::Entity obstacle(const std::string& name, scene::ShapeGeometry shape,
                       scene::Transform2D pose = {}) {
    const ecs::Entity e = doc_.add(name, pose);
    doc_.registry.emplace<scene::Selectable>(e);
    doc_.registry.emplace<scene::Obstacle>(e);
    doc_.registry.emplace_or_replace(e, std::move(shape));
    return e;
  }
  void select(std::vector<std::uint64_t> ids) { selection_.set_selection(std::move(ids)); }
  std::string text() { return driver_.frame_text(body_); }
  std::size_t depth() const { return doc_.history.undo_depth(); }

  // The id of `label` inside the scopes `scopes` of the panel window.
  static ImGuiID nested_id(std::initializer_list<const char*> scopes, const char* label) {
    // Rebuilds an id as ImGui's id stack does: each scope's string is hashed with the enclosing id
    // as the seed. For {"Y"} and "##arr_r" the window's id seeds the hash of "Y", and that result
    // seeds the hash of "##arr_r". The scopes must be given from the outside in.
    ImGuiID seed = PanelGuiDriver::panel()->ID;
    for (const char* scope : scopes) seed = ImHashStr(scope, 0, seed);
    return ImHashStr(label, 0, seed);
  }
  // Activates the item as a click would, in the next frame that draws it.
  void activate(ImGuiID id) {
    // ActivateItem only queues the activation, so it takes a frame of its own before the body is
    // drawn.
    driver_.frame([&] { ImGui::ActivateItem(id); });
    driver_.frame(body_);
    driver_.frame(body_);
  }

  // Members are built in this order. selection_ resolves poses through doc_'s registry, and vm_ is
  // constructed from doc_, selection_ and the services after it, so vm_ has to stay below them
  // all.
  PanelGuiDriver driver_;
  ValueDragContext drags_;
  test::SceneModelsDocument doc_;
  SelectionServiceImpl selection_;
  IoStateServiceImpl io_;
  NoDetectionStats stats_;
  NoTelemetry telemetry_;
  PropertiesViewModel vm_;
  AnimationPanelViewModel* animation_ = nullptr;
  std::vector<std::uint32_t> keyed_;
  std::function<void()> body_;
};

TEST_F(PropertiesInspectorTest, SelectionLineAndPrimaryEntity) {
  std::string shown = text();
  EXPECT_TRUE(shows(shown, "\xE2\x80\x94  No selection")) << shown;
  EXPECT_TRUE(shows(shown, "Select an entity to edit its properties.")) << shown;

  const ecs::Entity rect = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  const ecs::Entity ellipse = obstacle("Round", scene::ShapeGeometry::ellipse(2.0F, 1.0F));
  // The first id is the primary one, which is why the rectangle's type is shown and the ellipse's
  // is not.
  select({rect, ellipse});
  shown = text();
  EXPECT_TRUE(shows(shown, "2 entities selected (showing primary)")) << shown;
  EXPECT_TRUE(shows(shown, "Rectangle")) << shown;
  EXPECT_FALSE(shows(shown, "Ellipse")) << shown;

  // No transform and no measurement: no pose, so nothing past the selection line.
  const ecs::Entity bare = doc_.registry.create();
  doc_.registry.emplace_or_replace(bare, scene::EntityName{"Bare"});
  select({bare});
  // A single selection has no line with a count either, so here the text is wholly empty.
  EXPECT_EQ(text(), "");
  // The bare entity comes first and is therefore primary; the pose of the rectangle after it must
  // not be shown in its place.
  select({bare, rect});
  shown = text();
  EXPECT_TRUE(shows(shown, "2 entities selected (showing primary)")) << shown;
  EXPECT_FALSE(shows(shown, "Transform")) << shown;
}

TEST_F(PropertiesInspectorTest, VisibleAndEnabledOnlyForObstacles) {
  const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  // The scanner and the ruler are made without obstacle(), so they do not get the Obstacle
  // component from it.
  const ecs::Entity scanner = doc_.add("Scanner");
  doc_.registry.emplace_or_replace(scanner, scene::LidarSensor{});
  const ecs::Entity ruler = doc_.add("Ruler");
  doc_.registry.emplace_or_replace(ruler, scene::Measurement{{0, 0}, {1, 0}, {1, 0}, "", ""});
  struct Case {
    ecs::Entity e;
    bool toggles;
  };
  for (const Case& c : {Case{box, true}, Case{scanner, false}, Case{ruler, false}}) {
    select({c.e});
    const std::string shown = text();
    EXPECT_EQ(shows(shown, "Visible"), c.toggles) << c.e << shown;
    EXPECT_EQ(shows(shown, "Enabled"), c.toggles) << c.e << shown;
  }
}

TEST_F(PropertiesInspectorTest, StepOnYKeepsXAndRotationAndUndoesExactly) {
  const scene::Transform2D pose{1500.0F, 0.0F, 0.1234567F, 1.0F, 1.0F};
  const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F), pose);
  select({box});
  driver_.frame(body_);
  // One press of the item "##arr_r" in the scope "Y" adds 0.001 to y.
  activate(nested_id({"Y"}, "##arr_r"));
  ASSERT_EQ(depth(), 1U);
  EXPECT_EQ(doc_.history.undo_label(), "Modify transform");
  const scene::Transform2D now = doc_.registry.get<scene::Transform2D>(box);
  EXPECT_EQ(now.x, 1500.0F);
  EXPECT_NEAR(now.y, 0.001F, 1e-6F);
  // The bit patterns are compared so that even a last-digit change fails: a step on y must not
  // write back a rotation that went through a conversion and rounding.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(now.rotation),
            std::bit_cast<std::uint32_t>(pose.rotation));
  // Exactly one id is expected. An edit that reported x or rotation as well would put keys on
  // properties the user never touched.
  EXPECT_EQ(keyed_, (std::vector<std::uint32_t>{animation::fnv1a_32("position_y")}));
  doc_.service->undo();
  EXPECT_EQ(doc_.registry.get<scene::Transform2D>(box), pose);
}

TEST_F(PropertiesInspectorTest, DraggingXRunsOneCommandOnRelease) {
  const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  select({box});
  driver_.frame(body_);
  // Looks for the drag area in the column x = 150. A negative x in the answer means it was not
  // found, and the assertion stops the test before it drags at nothing.
  const ImVec2 at = driver_.find_item(nested_id({"X"}, "##body"), 150.0F, 0.0F, 400.0F, body_);
  ASSERT_GE(at.x, 0.0F);
  // The press carries no position, so it counts on the pointer still resting on the item that
  // find_item hit.
  driver_.set_mouse_down(true);
  driver_.frame(body_);
  // Moves 5 pixels a frame, 40 in all. The history must stay empty throughout, or a single drag
  // would leave a trail of undo steps.
  for (int i = 1; i <= 8; ++i) {
    driver_.move_mouse(ImVec2(at.x + 5.0F * static_cast<float>(i), at.y));
    driver_.frame(body_);
    EXPECT_EQ(depth(), 0U) << "no command while dragging";
  }
  // The command runs only once the button is up, and the whole drag makes one undo step.
  driver_.set_mouse_down(false);
  driver_.frame(body_);
  driver_.frame(body_);
  ASSERT_EQ(depth(), 1U);
  const scene::Transform2D now = doc_.registry.get<scene::Transform2D>(box);
  EXPECT_GT(now.x, 0.0F);
  EXPECT_EQ(now.y, 0.0F);
  EXPECT_EQ(now.rotation, 0.0F);
}

TEST_F(PropertiesInspectorTest, IntegerDragRunsACommandPerStep) {
  const ecs::Entity zone = obstacle("Zone", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  doc_.registry.emplace_or_replace(zone, scene::DetectionArea{});
  select({zone});
  driver_.frame(body_);
  const ImVec2 at =
      driver_.find_item(PanelGuiDriver::panel_id("On delay"), 100.0F, 0.0F, 740.0F, body_);
  ASSERT_GE(at.x, 0.0F);
  driver_.set_mouse_down(true);
  driver_.frame(body_);
  // Unlike the drag of X, each change of the integer is a command of its own while the button is
  // still down. Five moves of 4 pixels need not each change the value, so the check below asks for
  // at least three steps instead of exactly five.
  for (int i = 1; i <= 5; ++i) {
    driver_.move_mouse(ImVec2(at.x + 4.0F * static_cast<float>(i), at.y));
    driver_.frame(body_);
  }
  driver_.set_mouse_down(false);
  driver_.frame(body_);
  EXPECT_GE(depth(), 3U);
  EXPECT_EQ(doc_.history.undo_label(), "Set detection on-delay");
  EXPECT_GT(doc_.registry.get<scene::DetectionArea>(zone).on_delay_ms, 0);
}

TEST_F(PropertiesInspectorTest, ReflectivityStepRebalancesAndMakesTheMaterialCustom) {
  const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  // The step lifts reflectivity from 0.899 to 0.900 and leaves 0.1 for the other two, which share
  // it in their old ratio of 0.5 to 0.3: 0.1 x 0.5 / 0.8 = 0.0625 and 0.1 x 0.3 / 0.8 = 0.0375.
  // The starting values add up to more than 1, so the result also shows that the sum is brought
  // back to 1.
  scene::SurfaceMaterial material;
  material.reflectivity = 0.899F;
  material.absorption = 0.5F;
  material.transmittance = 0.3F;
  material.preset = "white_kent_90";
  doc_.registry.emplace_or_replace(box, material);
  select({box});
  driver_.frame(body_);
  // The material rows sit in a scope pushed as an integer, the entity's id. ImGui hashes the bytes
  // of such an id instead of a string, so nested_id(), which takes only strings, cannot build this
  // one.
  const int scope = static_cast<int>(box);
  ImGuiID seed = ImHashData(&scope, sizeof(scope), PanelGuiDriver::panel()->ID);
  seed = ImHashStr("Reflectivity", 0, seed);
  activate(ImHashStr("##arr_r", 0, seed));
  ASSERT_EQ(depth(), 1U);
  EXPECT_EQ(doc_.history.undo_label(), "Modify material");
  const auto& now = doc_.registry.get<scene::SurfaceMaterial>(box);
  EXPECT_NEAR(now.reflectivity, 0.9F, 1e-5F);
  EXPECT_NEAR(now.absorption, 0.0625F, 1e-4F);
  EXPECT_NEAR(now.transmittance, 0.0375F, 1e-4F);
  // A material edited by hand no longer matches its preset, so the preset's name is cleared; the
  // undo below has to bring the name back together with the three numbers.
  EXPECT_EQ(now.preset, "");
  doc_.service->undo();
  EXPECT_EQ(doc_.registry.get<scene::SurfaceMaterial>(box), material);
}

TEST_F(PropertiesInspectorTest, RainShowsTheRoundTripAndFogDoesNot) {
  struct Case {
    scene::AtmosphericKind kind;
    float drops, area;
    const char* row;
  };
  const Case cases[] = {
      {scene::AtmosphericKind::rain, 1.0F, 3.0F, "0.96x"},
      {scene::AtmosphericKind::rain, 10.0F, 50.0F, "0.20x"},
      {scene::AtmosphericKind::fog, 1.0F, 3.0F, nullptr},
  };
  // Each case gets a document, a selection and a view model of its own, so the entity of one case
  // cannot show up in the next. The GUI, the drag state and the I/O and statistics services are
  // shared.
  for (const Case& c : cases) {
    test::SceneModelsDocument doc;
    SelectionServiceImpl selection(make_pose_resolver(doc.registry));
    PropertiesViewModel vm(*doc.service, selection, io_, stats_, telemetry_);
    const ecs::Entity e = doc.add("Weather");
    doc.registry.emplace_or_replace(e, scene::ShapeGeometry::rectangle(4.0F, 4.0F));
    doc.registry.emplace_or_replace(e, scene::AtmosphericRegion{c.kind, c.drops, c.area, 0.5F});
    selection.set_selection({e});
    const std::string shown =
        driver_.frame_text([&] { draw_properties_inspector(drags_, vm, nullptr); });
    EXPECT_EQ(shows(shown, "Round-trip @ 10 m"), c.row != nullptr) << shown;
    if (c.row != nullptr) {
      EXPECT_TRUE(shows(shown, c.row)) << shown;
    }
  }
  // With no drops nothing is lost, so the factor is exactly 1. A negative area also gives 1,
  // because a loss must never turn into a gain.
  EXPECT_EQ(rain_round_trip_at_10m(0.0F, 3.0F), 1.0F);
  EXPECT_EQ(rain_round_trip_at_10m(1.0F, -3.0F), 1.0F);
}

TEST_F(PropertiesInspectorTest, TriggerModeOnlyForLinesAndPolylines) {
  struct Case {
    scene::ShapeGeometry shape;
    bool offered;
  };
  const Case cases[] = {
      {scene::ShapeGeometry::line({0, 0}, {1, 0}), true},
      {scene::ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}}), true},
      {scene::ShapeGeometry::rectangle(1.0F, 1.0F), false},
      {scene::ShapeGeometry::ellipse(1.0F, 1.0F), false},
  };
  // The zones pile up in one document, but only the newest is selected, so the text belongs to the
  // case at hand.
  for (const Case& c : cases) {
    const ecs::Entity zone = doc_.add("Zone");
    doc_.registry.emplace_or_replace(zone, c.shape);
    scene::DetectionArea area;
    area.frame = scene::DetectionFrame::sensor;
    doc_.registry.emplace_or_replace(zone, area);
    select({zone});
    const std::string shown = text();
    EXPECT_EQ(shows(shown, "Trigger when"), c.offered) << shown;
    // No scanner in the scene: the sensor frame has nothing to resolve against.
    EXPECT_TRUE(shows(shown, "World: (no sensor pose available)")) << shown;
  }
}

TEST_F(PropertiesInspectorTest, NameFieldHoldsTheWholeName) {
  // The name is 254 + 2 + 40 = 296 bytes long. A field with a fixed buffer of 256 bytes would keep
  // 255 of them and cut the two-byte character in half, so a mere focus and blur could already
  // damage the name.
  const std::string long_name = std::string(254, 'a') + "\xC3\xA9" + std::string(40, 'b');
  const ecs::Entity box = obstacle(long_name, scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  select({box});
  driver_.frame(body_);
  const ImVec2 at =
      driver_.find_item(PanelGuiDriver::panel_id("##entity_name"), 100.0F, 0.0F, 200.0F, body_);
  ASSERT_GE(at.x, 0.0F);
  // In and out without typing: nothing to commit.
  driver_.click(at, body_);
  // Clicks low in the panel, away from the name field, so that the field loses focus; that must
  // not count as an edit.
  driver_.click(ImVec2(200.0F, 740.0F), body_);
  EXPECT_EQ(depth(), 0U);
  // One character typed at the end: the whole name plus it.
  driver_.click(at, body_);
  // A click puts the caret where it lands, so End is needed for the character to go after the last
  // byte.
  driver_.tap_key(GuiKey::End, body_);
  driver_.type_text("X", body_);
  driver_.tap_key(GuiKey::Enter, body_);
  ASSERT_EQ(depth(), 1U);
  EXPECT_EQ(doc_.history.undo_label(), "Rename entity");
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(box).name, long_name + "X");
}

TEST_F(PropertiesInspectorTest, ANameAnotherEntityHoldsIsRefusedAndTheNoticeSaysWhy) {
  ToastBusImpl toasts;
  // The fixture sets no toast bus on the view model; the refusal needs one to be seen.
  vm_.toasts = &toasts;
  obstacle("Crate", scene::ShapeGeometry::rectangle(1.0F, 1.0F));
  const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  select({box});
  driver_.frame(body_);
  const ImVec2 at =
      driver_.find_item(PanelGuiDriver::panel_id("##entity_name"), 100.0F, 0.0F, 200.0F, body_);
  ASSERT_GE(at.x, 0.0F);
  driver_.retype(at, "Crate", body_);
  driver_.tap_key(GuiKey::Enter, body_);
  // The refusal must leave no trace in the history: no undo step, and the component keeps its old
  // name.
  EXPECT_EQ(depth(), 0U);
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(box).name, "Box");
  ASSERT_TRUE(toasts.current().has_value());
  EXPECT_EQ(toasts.current()->text,
            "Another entity is already named \"Crate\"; the name was not changed");
  // The field shows the name the entity kept.
  EXPECT_TRUE(shows(text(), "Box"));
}

// The swatch of the colour editor `colour` opens its picker: what the picker offers as text,
// then a click in its saturation and value square.
class InspectorColourTest : public PropertiesInspectorTest {
 protected:
  void open_picker(ImGuiID colour) {
    // ImGui's colour editor uses its label's id as the scope of its parts, so the swatch is
    // "##ColorButton" hashed with the editor's id as the seed. An assertion that fails in here
    // returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const ImVec2 at =
        driver_.find_item(ImHashStr("##ColorButton", 0, colour), 12.0F, 0.0F, 740.0F, body_);
    ASSERT_GE(at.x, 0.0F) << "no colour swatch";
    driver_.click(at, body_);
    driver_.frame(body_);  // a new popup takes its size in its first frames
  }
  // The open picker's item `label`, hovered along the line through its saturation and value
  // square; (-1, -1) when the picker has none there.
  ImVec2 picker_item(const char* label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // An opened popup has no window until it has been drawn once, so an entry on the stack is not
    // enough.
    if (g.OpenPopupStack.empty() || g.OpenPopupStack.back().Window == nullptr) {
      return ImVec2(-1.0F, -1.0F);
    }
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    // The picker's parts are scoped by "##picker" inside the popup window, not inside the panel.
    const ImGuiID picker = ImHashStr("##picker", 0, popup->ID);
    const ImVec2 square = driver_.find_item(ImHashStr("sv", 0, picker), popup->Pos.x + 40.0F,
                                            popup->Pos.y, popup->Pos.y + popup->Size.y, body_);
    if (square.x < 0.0F) return square;
    // Goes 20 pixels down from where the square was hit, to a height that the bars beside it
    // share, and then walks right one pixel at a time. The result is therefore the left edge of
    // the item that was asked for.
    const float y = square.y + 20.0F;
    for (float x = popup->Pos.x; x <= popup->Pos.x + popup->Size.x; x += 1.0F) {
      driver_.move_mouse(ImVec2(x, y));
      driver_.frame(body_);
      if (g.HoveredId == ImHashStr(label, 0, picker)) return ImVec2(x, y);
    }
    return ImVec2(-1.0F, -1.0F);
  }
  // The entity's components as a saved file gives them back.
  ecs::Registry reopened() {
    // Writes the document as project JSON and reads it into an empty registry, so only what the
    // file really holds can come back.
    ecs::Registry registry;
    const auto read = scene::read_project_json(
        scene::write_project_json(doc_.registry, doc_.document, doc_.properties), registry,
        doc_.properties);
    EXPECT_TRUE(read.ok());
    return registry;
  }
};

// The file keeps an entity's colour as "#rrggbb" and an annotation's with its alpha: the
// appearance picker offers no alpha and sets opaque colours, the annotation picker keeps both.
TEST_F(InspectorColourTest, AppearanceColourIsOpaqueAndAnAnnotationKeepsItsAlpha) {
  using Colour = std::uint32_t (*)(const ecs::Registry&, ecs::Entity);
  // make is a std::function because it captures the fixture; the other two callbacks capture
  // nothing and fit plain function pointers.
  struct Case {
    const char* label;  // of the recolouring step
    std::function<ecs::Entity()> make;
    ImGuiID (*editor)(ecs::Entity);  // the colour editor's id
    Colour colour;
    bool alpha;  // offered, and kept at 0x40
  };
  const Case cases[] = {
      {"Recolor",
       [&] {
         const ecs::Entity box = obstacle("Box", scene::ShapeGeometry::rectangle(2.0F, 1.0F));
         // The top byte, 0x40, is the alpha and the low 24 bits, 0x123456, are the colour. Both
         // cases start from this value, so they differ only in what the picker does with it.
         doc_.registry.emplace_or_replace(box, scene::Renderable{0x40123456U, 0});
         return box;
       },
       [](ecs::Entity) { return ImHashStr("Color", 0, PanelGuiDriver::panel()->ID); },
       [](const ecs::Registry& r, ecs::Entity e) { return r.get<scene::Renderable>(e).color; },
       false},
      {"Recolor annotation",
       [&] {
         const ecs::Entity note = doc_.add("Note");
         doc_.registry.emplace<scene::Annotation>(note);
         doc_.registry.emplace<scene::Selectable>(note);
         doc_.registry.emplace_or_replace(note, scene::TextLabel{});
         scene::AnnotationStyle style;
         style.color_abgr = 0x40123456U;
         doc_.registry.emplace_or_replace(note, style);
         return note;
       },
       [](ecs::Entity e) {
         // The annotation's rows are scoped by the entity's integer id, while the appearance
         // colour above sits directly in the panel window.
         const int scope = static_cast<int>(e);
         return ImHashStr("Color", 0,
                          ImHashData(&scope, sizeof(scope), PanelGuiDriver::panel()->ID));
       },
       [](const ecs::Registry& r, ecs::Entity e) {
         return r.get<scene::AnnotationStyle>(e).color_abgr;
       },
       true},
  };
  std::vector<std::pair<ecs::Entity, std::uint32_t>> set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ecs::Entity e = c.make();
    select({e});
    driver_.frame(body_);
    ASSERT_NO_FATAL_FAILURE(open_picker(c.editor(e)));
    EXPECT_EQ(picker_item("alpha").x >= 0.0F, c.alpha) << "the alpha bar";
    // The cases share one document, so the history already holds the first case's step when the
    // second begins; only the difference counts.
    const std::size_t steps = depth();
    const ImVec2 square = picker_item("sv");
    ASSERT_GE(square.x, 0.0F) << "no saturation and value square";
    // The point is at the left edge of the square, where saturation is close to zero, so the click
    // sets a near grey that cannot equal 0x123456.
    driver_.click(square, body_);
    ASSERT_EQ(depth(), steps + 1);
    EXPECT_EQ(doc_.history.undo_label(), c.label);
    const std::uint32_t now = c.colour(doc_.registry, e);
    EXPECT_NE(now & 0x00FFFFFFU, 0x00123456U);
    // The appearance colour started with alpha 0x40 as well and must come out as 0xFF; the
    // annotation must still have 0x40.
    EXPECT_EQ(now >> 24, c.alpha ? 0x40U : 0xFFU);
    set.emplace_back(e, now);
    // A picker left open would remain on the popup stack, which is where picker_item() looks for
    // the next case's picker.
    driver_.click(ImVec2(395.0F, 755.0F), body_);  // outside the picker: it closes
  }
  // What either picker set is what the file gives back.
  const ecs::Registry back = reopened();
  // Uses the entity handles of the original registry on the one read back, so the file must
  // restore the entities under the same ids.
  for (std::size_t i = 0; i < set.size(); ++i) {
    EXPECT_EQ(cases[i].colour(back, set[i].first), set[i].second) << cases[i].label;
  }
}

// Adds an animation model to the fixture, with an active action for the keys to go into. The tests
// draw the key button alone in the panel window, without the rest of the inspector.
class PropertyKeyButtonTest : public PropertiesInspectorTest {
 protected:
  PropertyKeyButtonTest() : animation_model_(*doc_.service, doc_.playhead, doc_.properties) {
    doc_.document.animation.ensure_active_action();
    testing::plain_geometry_style();
  }
  // Writes the key straight into the entity's track without a command, so the undo depth stays as
  // it was.
  void key_at(ecs::Entity e, std::uint32_t id, float t) {
    doc_.document.animation.ensure_active_action();
    auto& keys = doc_.document.animation.active_action()->track(e, id);
    animation::Keyframe key;
    key.t = t;
    keys.push_back(key);
  }
  AnimationPanelViewModel animation_model_;
};

TEST_F(PropertyKeyButtonTest, KeyedDiamondIsFilledAndSizedByTheFrame) {
  const std::uint32_t id = animation::fnv1a_32("position_x");
  const ecs::Entity e = doc_.add("Box");
  // A key counts as on the playhead within a small tolerance: 0.00005 frames away at frame 10
  // still does, while about 0.00015 away, at 10.0002 further down, does not.
  key_at(e, id, 10.00005F);
  doc_.playhead.set_current_frame(10.0F);
  struct Case {
    float frame_height;
    float diamond;
  };
  // The diamond is 0.46 of the frame height, held between 7 and 10: 14 would give 6.44 and is
  // raised to 7, 24 would give 11.04 and is cut to 10, and 19 gives 8.74 unchanged.
  for (const Case& c : {Case{14.0F, 7.0F}, Case{24.0F, 10.0F}, Case{19.0F, 0.46F * 19.0F}}) {
    const float font = ImGui::GetIO().Fonts->Fonts[0]->FontSize;
    // ImGui's frame height is the font size plus twice the vertical padding, so this padding
    // yields exactly the height wanted.
    ImGui::GetStyle().FramePadding.y = (c.frame_height - font) * 0.5F;
    driver_.frame([&] { draw_property_key_button(&animation_model_, e, id, "X"); });
    // Finds the diamond by the colour of its vertices in the draw list; their extent is its drawn
    // size, and no vertices means it is not filled.
    const auto fill =
        testing::vertices_of_color(*PanelGuiDriver::panel()->DrawList, kKeyedDiamondFill);
    ASSERT_GT(fill.count, 0) << c.frame_height;
    EXPECT_NEAR(fill.max_x - fill.min_x, c.diamond, 1e-3F) << c.frame_height;
    EXPECT_NEAR(fill.max_y - fill.min_y, c.diamond, 1e-3F) << c.frame_height;
  }
  EXPECT_TRUE(property_keyed_at_playhead(&animation_model_, e, id));
  doc_.playhead.set_current_frame(10.0002F);
  EXPECT_FALSE(property_keyed_at_playhead(&animation_model_, e, id));
  driver_.frame([&] { draw_property_key_button(&animation_model_, e, id, "X"); });
  EXPECT_EQ(testing::vertices_of_color(*PanelGuiDriver::panel()->DrawList, kKeyedDiamondFill).count,
            0);
}

TEST_F(PropertyKeyButtonTest, ClickInsertsAKeyOnlyWithAnAnimationModel) {
  const std::uint32_t id = animation::fnv1a_32("position_x");
  const ecs::Entity e = doc_.add("Box", {3.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  // Hovers the button, notes whether a tooltip window is active, then clicks it. The tooltip has
  // to be looked for before the click, while the pointer is merely resting.
  const auto tooltip_shown = [&](AnimationPanelViewModel* model) {
    const auto body = [&] { draw_property_key_button(model, e, id, "X"); };
    driver_.move_mouse(ImVec2(12.0F, 12.0F));
    // Thirty frames give a tooltip with a hover delay time to appear.
    for (int i = 0; i < 30; ++i) driver_.frame(body);
    bool shown = false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) shown = true;
    }
    driver_.set_mouse_down(true);
    driver_.frame(body);
    driver_.set_mouse_down(false);
    driver_.frame(body);
    // Takes the pointer off the button, so the next call starts its hover afresh.
    driver_.move_mouse(ImVec2(-1.0F, -1.0F));
    driver_.frame(body);
    return shown;
  };
  EXPECT_FALSE(tooltip_shown(nullptr));
  EXPECT_EQ(depth(), 0U);
  EXPECT_TRUE(tooltip_shown(&animation_model_));
  EXPECT_EQ(depth(), 1U);
}

}  // namespace
}  // namespace kv::editor
