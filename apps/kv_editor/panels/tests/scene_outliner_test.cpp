/*
 * Drives the outliner panel with simulated mouse and keyboard input in a headless GUI, then checks
 * what it did to the registry, the selection, the undo history and the drawn texts. A test fills a
 * document directly, draws it through a view model frame by frame, and finds a widget by
 * rebuilding its ImGui id and hovering down the panel until that id responds. Since edits run as
 * commands, the undo depth and label tell which one ran, or that none did. The drop tests add a
 * drag source above the outliner, so positions must be looked up after it is in place.
 */
#include "panels/scene_outliner.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kv/scene/project_file.h"
#include "panel_gui_driver.h"
#include "panels/tests/text_shows.h"
#include "services/tests/fake_services.h"
#include "view_models/component_kind_hooks.h"
#include "view_models/tests/scene_models_fixture.h"

namespace kv::editor {
namespace {

using testing::PanelGuiDriver;
using testing::shows;

// A scene of its own for one case of a table.
struct FreshScene {
  // The pipeline is the caller's, so cases share its mode, while the document, selection and
  // history start empty for each case. The members' order matters: `selection` is built from
  // `doc.registry`, and `vm` from both.
  explicit FreshScene(IPipelineService& pipeline) : vm(*doc.service, selection, pipeline) {}
  test::SceneModelsDocument doc;
  SelectionServiceImpl selection{make_pose_resolver(doc.registry)};
  SceneViewModel vm;
};

// `doc_` is declared before `selection_` and `vm_`, whose initialisers use it. Helpers draw
// through `body_`, so a test that assigns another `body_` redirects them all to its own scene.
class SceneOutlinerTest : public ::testing::Test {
 protected:
  SceneOutlinerTest()
      : selection_(make_pose_resolver(doc_.registry)), vm_(*doc_.service, selection_, pipeline_) {
    // `before_outliner` is read on each frame, not captured here, so a test can set it after
    // construction.
    body_ = [this] {
      if (before_outliner) before_outliner();
      draw_scene_outliner(outliner_, vm_);
    };
  }

  // Group 0 means ungrouped: no Group component is added. The components go straight into the
  // registry, so the undo depth is still 0 when the test starts acting.
  ecs::Entity wall(const std::string& name, std::uint32_t group = 0) {
    const ecs::Entity e = doc_.add(name);
    doc_.registry.emplace<scene::Selectable>(e);
    doc_.registry.emplace<scene::Obstacle>(e);
    doc_.registry.emplace_or_replace(e, scene::ShapeGeometry::rectangle(2.0F, 1.0F));
    doc_.registry.emplace_or_replace(e, scene::SurfaceMaterial{});
    if (group != 0) doc_.registry.emplace_or_replace(e, scene::Group{group, "", false});
    return e;
  }
  // Unlike wall(), this adds neither Selectable nor Obstacle; the LidarSensor alone makes the row
  // a sensor's.
  ecs::Entity sensor(std::uint32_t group = 0) {
    const ecs::Entity e = doc_.add("Scanner");
    doc_.registry.emplace_or_replace(e, scene::LidarSensor{});
    if (group != 0) doc_.registry.emplace_or_replace(e, scene::Group{group, "", false});
    return e;
  }

  // The id of `label` inside the row scope ("entity" or "group", then the id).
  ImGuiID row_item(const char* scope, int id, const char* label = "##row") {
    // The panel window has no id to seed from until a frame has drawn it.
    driver_.frame(body_);
    ImGuiID seed = ImHashStr(scope, 0, PanelGuiDriver::panel()->ID);
    // ImGui hashes an integer id by its bytes, so `id` must be an int here; a wider type would
    // give another hash. The scope name is hashed first, which keeps entity 4 and group 4 apart.
    seed = ImHashData(&id, sizeof(id), seed);
    return ImHashStr(label, 0, seed);
  }
  // Where the item can be hovered, scanning down the line at x.
  ImVec2 locate(ImGuiID id, float x) {
    // Only the first 500 pixels are searched, and a miss comes back as a negative x. The check
    // does not stop the test, so a caller goes on with that point after the failure is recorded.
    const ImVec2 at = driver_.find_item(id, x, 0.0F, 500.0F, body_);
    EXPECT_GE(at.x, 0.0F) << "item not found";
    return at;
  }
  // The default x of 150 falls on the body of the row, clear of the chevron at the left and the
  // toggles at the right edge.
  ImVec2 entity_row(ecs::Entity e, float x = 150.0F) {
    return locate(row_item("entity", static_cast<int>(e)), x);
  }
  // ImGui counts a double click only when the second press is close to the first in time and
  // place, so both clicks use the same point with nothing drawn in between.
  void double_click(ImVec2 at) {
    driver_.click(at, body_);
    driver_.click(at, body_);
  }
  // ImGui derives presses and releases from how MouseDown changes between frames, so each state
  // needs a frame of its own. The frame before the press lets the row become hovered.
  void right_click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    driver_.move_mouse(at);
    driver_.frame(body_);
    io.MouseDown[1] = true;
    driver_.frame(body_);
    io.MouseDown[1] = false;
    driver_.frame(body_);
  }
  // Clicks the menu item whose text is `text` in the open context menu.
  void choose(const char* text) {
    // A failed ASSERT leaves only this helper; the test itself goes on to its own checks.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const ImVec2 start(menu->Pos.x + 20.0F, menu->Pos.y);
    // Menu items are seeded with the popup window's id, not the panel's.
    const ImGuiID id = ImHashStr(text, 0, menu->ID);
    const ImVec2 at = driver_.find_item(id, start.x, start.y, start.y + 200.0F, body_);
    ASSERT_GE(at.x, 0.0F) << text;
    driver_.click(at, body_);
  }
  // Which of `labels` the open context menu offers, found by hovering down its items.
  std::vector<std::string> menu_offers(const std::vector<std::string>& labels) {
    // The result follows the order of `labels`, not the order in the menu, so the expected list
    // must be written in that same order. Without an open popup it is empty.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    driver_.frame(body_);  // a new popup takes its size in its first frames
    driver_.frame(body_);
    std::vector<std::string> offered;
    if (g.OpenPopupStack.empty() || g.OpenPopupStack.back().Window == nullptr) return offered;
    ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    const auto hovered =
        driver_.sweep(menu->Pos.x + 20.0F, menu->Pos.y, menu->Pos.y + menu->Size.y, body_);
    for (const std::string& label : labels) {
      if (hovered.count(ImHashStr(label.c_str(), 0, menu->ID)) != 0) offered.push_back(label);
    }
    return offered;
  }
  std::string text() { return driver_.frame_text(body_); }
  // The number of commands that can be undone. Setup that writes to the registry directly does not
  // count.
  std::size_t depth() const { return doc_.history.undo_depth(); }

  PanelGuiDriver driver_;
  SceneOutlinerState outliner_;
  test::SceneModelsDocument doc_;
  SelectionServiceImpl selection_;
  testing::FakePipeline pipeline_;
  SceneViewModel vm_;
  // Draws in the same window ahead of the outliner, so whatever it adds pushes the rows down.
  std::function<void()> before_outliner;
  std::function<void()> body_;
};

TEST_F(SceneOutlinerTest, EmptyStatesTellNoSceneFromNothingListed) {
  EXPECT_TRUE(shows(text(), "No entities yet."));
  EXPECT_TRUE(shows(text(), "Add an obstacle from the Library."));

  // An obstacle is not listed in the proxy workspace: entities exist, no row does, no search.
  wall("Wall 1");
  pipeline_.switch_to(kv::runtime::ModeId::Proxy);
  std::string shown = text();
  EXPECT_TRUE(shows(shown, "No matching entities.")) << shown;
  EXPECT_FALSE(shows(shown, "No entities yet."));

  // Back in a mode that lists the wall, only the search text can empty the list, and the hint
  // changes accordingly.
  pipeline_.switch_to(kv::runtime::ModeId::Simulation);
  outliner_.set_search_text("no such thing");
  shown = text();
  EXPECT_TRUE(shows(shown, "No matching entities.")) << shown;
  EXPECT_TRUE(shows(shown, "Try a different search."));
}

TEST_F(SceneOutlinerTest, RowsShowTheFallbackIconForUnknownShapesAndTagOnlyEntities) {
  const ecs::Entity odd = wall("Odd");
  // 7 stands for a kind the panel has no icon for.
  doc_.registry.get<scene::ShapeGeometry>(odd).kind = static_cast<scene::ShapeKind>(7);
  const ecs::Entity tagged = doc_.registry.create();
  // With no EntityName, the label has to be made from the id.
  doc_.registry.emplace<scene::Selected>(tagged);
  const ecs::Entity rect = wall("Box");
  std::map<std::uint64_t, std::string> labels;
  for (const SceneRow& row : vm_.rows()) labels[row.entity] = row.label;
  // A label is the icon, two spaces and the name. The odd shape and the nameless entity share one
  // fallback icon, while the rectangle has its own.
  EXPECT_EQ(labels[odd], "\uE155  Odd");
  EXPECT_EQ(labels[tagged], "\uE155  Entity " + std::to_string(tagged));
  EXPECT_EQ(labels[rect], "\uE3C6  Box");
}

TEST_F(SceneOutlinerTest, GroupButtonNeedsTwoSelectableOrSensorEntities) {
  struct Case {
    const char* what;
    bool second_selectable;
    bool second_selected;
    bool groups;
  };
  const Case cases[] = {
      {"one selected", true, false, false},
      {"second neither selectable nor sensor", false, true, false},
      {"two selectable", true, true, true},
  };
  for (const Case& c : cases) {
    // A new history per case lets the depth be compared with 0 or 1 directly.
    FreshScene scene(pipeline_);
    auto& doc = scene.doc;
    auto& vm = scene.vm;
    const ecs::Entity a = doc.add("A");
    doc.registry.emplace<scene::Selectable>(a);
    doc.registry.emplace<scene::Selected>(a);
    const ecs::Entity b = doc.add("B");
    if (c.second_selectable) doc.registry.emplace<scene::Selectable>(b);
    if (c.second_selected) doc.registry.emplace<scene::Selected>(b);
    const auto body = [&] { draw_scene_outliner(outliner_, vm); };
    driver_.frame(body);
    const float side = ImGui::GetFrameHeight();
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    // The button is a square of one frame height in the window's top-left corner, inside the
    // padding. With a padding of 8 and a height of 20, the click lands at its centre, (18, 18).
    driver_.click(ImVec2(pad.x + side * 0.5F, pad.y + side * 0.5F), body);
    EXPECT_EQ(doc.history.undo_depth(), c.groups ? 1U : 0U) << c.what;
    if (c.groups) {
      EXPECT_EQ(doc.history.undo_label(), "Group") << c.what;
    }
  }
}

TEST_F(SceneOutlinerTest, GroupRowChevronFoldsAndTheRestSelectsTheMembers) {
  const ecs::Entity a = wall("A", 4);
  const ecs::Entity b = wall("B", 4);
  wall("C");
  const ImGuiID group_row = row_item("group", 4);
  const ImVec2 far = locate(group_row, 150.0F);
  // Away from the chevron, a click selects the group's members and leaves the fold state alone.
  driver_.click(far, body_);
  EXPECT_EQ(selection_.selection(), (std::vector<std::uint64_t>{a, b}));
  EXPECT_TRUE(vm_.collapsed_groups.empty());

  // The chevron is hit 18 pixels from the panel's left edge: 8 of padding and 10 into the row. The
  // second click writes 18 outright, as the panel starts at x = 0.
  driver_.click(ImVec2(PanelGuiDriver::panel()->Pos.x + 8.0F + 10.0F, far.y), body_);
  EXPECT_EQ(vm_.collapsed_groups.count(4), 1U);
  EXPECT_EQ(vm_.rows().size(), 2U);  // the group row and "C"
  driver_.click(ImVec2(18.0F, far.y), body_);
  EXPECT_EQ(vm_.collapsed_groups.count(4), 0U);
  // The group row, "A", "B" and "C" again.
  EXPECT_EQ(vm_.rows().size(), 4U);
}

TEST_F(SceneOutlinerTest, InlineRenameEndsByEnterFocusLossOrEscape) {
  // `name` is what the entity is called afterwards, and `commands` the undo depth that the edit
  // leaves.
  struct Case {
    const char* how;
    const char* typed;
    std::string name;
    std::size_t commands;
  };
  const Case cases[] = {
      {"enter", "North wall", "North wall", 1},
      {"click away", "North wall", "North wall", 1},
      {"escape", "North wall", "Wall 1", 0},
      {"enter", "", "Wall 1", 0},       // nothing typed: the same name runs no command
      {"enter", "Other", "Wall 1", 0},  // another entity's name: refused, and told why
  };
  for (const Case& c : cases) {
    FreshScene scene(pipeline_);
    auto& doc = scene.doc;
    auto& vm = scene.vm;
    ToastBusImpl toasts;
    vm.toasts = &toasts;
    const ecs::Entity e = doc.add("Wall 1");
    doc.registry.emplace<scene::Selectable>(e);
    doc.add("Other");
    // Replaces the fixture's body so that entity_row() and double_click() act on this case's
    // scene. It captures locals by reference, so it must not be drawn once the iteration is over.
    body_ = [&] { draw_scene_outliner(outliner_, vm); };
    const ImVec2 at = entity_row(e);
    double_click(at);
    ASSERT_EQ(outliner_.rename.kind, OutlinerRenameKind::entity) << c.how;
    driver_.frame(body_);  // the field takes the focus
    // The typed text replaces the old name rather than extending it: "North wall" gives "North
    // wall", not "Wall 1North wall".
    driver_.type_text(c.typed, body_);
    const std::string how = c.how;
    if (how == "enter") driver_.tap_key(GuiKey::Enter, body_);
    if (how == "escape") driver_.tap_key(GuiKey::Escape, body_);
    // A point below the rows, where the click hits nothing but still takes the focus from the
    // field.
    if (how == "click away") driver_.click(ImVec2(200.0F, 600.0F), body_);
    driver_.frame(body_);
    EXPECT_EQ(outliner_.rename.kind, OutlinerRenameKind::none) << c.how;
    EXPECT_EQ(doc.registry.get<scene::EntityName>(e).name, c.name) << c.how;
    EXPECT_EQ(doc.history.undo_depth(), c.commands) << c.how;
    const bool refused = std::string(c.typed) == "Other";
    // Checked for every case, so an accepted, cancelled or unchanged name must also raise no
    // toast.
    EXPECT_EQ(toasts.current().has_value(), refused) << c.how;
    if (refused && toasts.current()) {
      EXPECT_EQ(toasts.current()->text,
                "Another entity is already named \"Other\"; the name was not changed");
    }
    if (c.commands == 1) {
      EXPECT_EQ(doc.history.undo_label(), "Rename entity");
      doc.service->undo();
      EXPECT_EQ(doc.registry.get<scene::EntityName>(e).name, "Wall 1");
    }
  }
}

TEST_F(SceneOutlinerTest, RenameHoldsTheWholeNameAndLeavesItAloneWhenUntouched) {
  // 254 ASCII bytes, then a two-byte character across the old 255-byte cut, then more.
  const std::string long_name = std::string(254, 'a') + "\xC3\xA9" + std::string(40, 'b');
  const ecs::Entity e = wall(long_name);
  wall("Other");
  // Starts the rename without a double click. The text must hold all 296 bytes: 254, the two-byte
  // character and 40 more.
  begin_entity_rename(outliner_, doc_.registry, e);
  EXPECT_EQ(outliner_.rename.text, long_name);
  driver_.frame(body_);
  driver_.frame(body_);
  driver_.click(ImVec2(200.0F, 600.0F), body_);  // focus lost after activity: commits
  driver_.frame(body_);
  EXPECT_EQ(outliner_.rename.kind, OutlinerRenameKind::none);
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(e).name, long_name);
  // Committing the same name pushes no command.
  EXPECT_EQ(depth(), 0U);
}

TEST_F(SceneOutlinerTest, PendingRenameOfAVanishedRowIsDroppedByTheReset) {
  const ecs::Entity e = wall("Wall 1");
  wall("Other");
  begin_entity_rename(outliner_, doc_.registry, e);
  // Differs from the entity's name, so a commit by mistake would show in the final check.
  outliner_.rename.text = "Old text";
  outliner_.set_search_text("Other");  // the row leaves the list: the rename stays pending
  driver_.frame(body_);
  driver_.frame(body_);
  // The field is drawn in its row, so with the row filtered out nothing can end the rename.
  EXPECT_EQ(outliner_.rename.kind, OutlinerRenameKind::entity);
  // Must come before the search is cleared: once the row is listed again, a pending rename would
  // find its place to continue.
  outliner_.reset_rename();
  outliner_.set_search_text("");
  driver_.frame(body_);
  driver_.frame(body_);
  EXPECT_EQ(doc_.registry.get<scene::EntityName>(e).name, "Wall 1");
  EXPECT_EQ(depth(), 0U);
}

TEST_F(SceneOutlinerTest, DoubleClickOnATrailingToggleStartsNoRename) {
  const ecs::Entity e = wall("Wall 1");
  const ImGuiID vis = row_item("entity", static_cast<int>(e), "##vis");
  const float right = PanelGuiDriver::panel()->WorkRect.Max.x;
  // The visibility toggle is centred 11 pixels from the right edge of the work area.
  const ImVec2 at = locate(vis, right - 11.0F);
  double_click(at);
  EXPECT_EQ(outliner_.rename.kind, OutlinerRenameKind::none);
  // Two clicks on the visibility toggle: hidden, then shown again.
  EXPECT_EQ(depth(), 2U);
  EXPECT_EQ(doc_.history.undo_label(), "Show entity");
  EXPECT_FALSE(doc_.registry.has<scene::Hidden>(e));
}

TEST_F(SceneOutlinerTest, TogglesRunTheirCommands) {
  const ecs::Entity e = wall("Wall 1");
  // No frame has been drawn by the test yet, so the panel may not exist; 392 is then used as its
  // right edge, which puts the toggles at x = 381 and 359.
  const float right = PanelGuiDriver::panel() ? PanelGuiDriver::panel()->WorkRect.Max.x : 392.0F;
  const ImVec2 vis = locate(row_item("entity", static_cast<int>(e), "##vis"), right - 11.0F);
  driver_.click(vis, body_);
  EXPECT_EQ(doc_.history.undo_label(), "Hide entity");
  EXPECT_TRUE(doc_.registry.has<scene::Hidden>(e));
  const ImVec2 off = locate(row_item("entity", static_cast<int>(e), "##disable"), right - 33.0F);
  driver_.click(off, body_);
  EXPECT_EQ(doc_.history.undo_label(), "Disable entity");
  EXPECT_TRUE(doc_.registry.has<scene::Disabled>(e));
  // Undone in reverse: first the disabling, then the hiding.
  doc_.service->undo();
  doc_.service->undo();
  EXPECT_FALSE(doc_.registry.has<scene::Hidden>(e));
  EXPECT_FALSE(doc_.registry.has<scene::Disabled>(e));
}

TEST_F(SceneOutlinerTest, SensorMenuHasNoDeleteAndUngroupOnlyWhenGrouped) {
  const ecs::Entity loose = sensor();
  const ecs::Entity grouped = sensor(3);
  const ecs::Entity grouped_wall = wall("Wall", 3);
  struct Case {
    ecs::Entity e;
    bool ungroup;
  };
  // `want` below is built in this same order, because menu_offers() reports in the order of the
  // list it is given.
  const std::vector<std::string> all = {"\uE3C9  Rename", "\uE14D  Duplicate", "\uE92E  Delete",
                                        "\uE53B  Ungroup"};
  for (const Case& c : {Case{loose, false}, Case{grouped, true}}) {
    right_click(entity_row(c.e));
    std::vector<std::string> want = {"\uE3C9  Rename", "\uE14D  Duplicate"};
    if (c.ungroup) want.push_back("\uE53B  Ungroup");
    EXPECT_EQ(menu_offers(all), want);
    driver_.click(ImVec2(200.0F, 700.0F), body_);  // a click elsewhere closes the menu
  }
  // A wall in the same group offers Delete as well.
  right_click(entity_row(grouped_wall));
  EXPECT_EQ(menu_offers(all), all);
}

TEST_F(SceneOutlinerTest, DeleteEntityAndOneUndoBringBackEveryComponent) {
  const ecs::Entity e = wall("Wall 1", 2);
  doc_.registry.emplace<scene::Hidden>(e);
  doc_.registry.emplace_or_replace(e, scene::Renderable{0xFF112233U, 3});
  wall("Other", 2);
  // Undo recreates the entity under a new id, so the id has to be left out of the comparison.
  const auto without_id = [](nlohmann::json j) {
    j.erase("id");
    return j;
  };
  const nlohmann::json before = without_id(scene::entity_to_json(doc_.registry, e));
  // Makes sure that an action exists before active_action() is dereferenced.
  doc_.document.animation.ensure_active_action();
  const std::uint32_t pos_x = animation::fnv1a_32("position_x");
  doc_.document.animation.active_action()->track(
      e, pos_x) = {{1.0F, 0.0F, animation::Interpolation::bezier, {}, {}}};
  // A copy taken before the delete, still keyed by the old id `e`.
  const animation::TrackMap tracks = doc_.document.animation.active_action()->tracks;
  right_click(entity_row(e));
  choose("\uE92E  Delete");
  EXPECT_FALSE(doc_.registry.alive(e));
  EXPECT_EQ(doc_.history.undo_label(), "Delete entity");
  EXPECT_EQ(vm_.rows().size(), 2U);  // the group and "Other"
  doc_.service->undo();
  // The entity comes back (under a new id) with every component it had.
  ecs::Entity back = 0;
  // Searched by name, as the old id no longer identifies the entity. 0 means not found.
  for (const ecs::Entity x : doc_.registry.entities()) {
    if (doc_.registry.get<scene::EntityName>(x).name == "Wall 1") back = x;
  }
  ASSERT_NE(back, 0U);
  EXPECT_EQ(without_id(scene::entity_to_json(doc_.registry, back)), before);
  EXPECT_TRUE(doc_.registry.has<scene::Hidden>(back));
  EXPECT_TRUE(doc_.registry.has<scene::Selectable>(back));
  EXPECT_EQ(doc_.registry.get<scene::Group>(back).id, 2U);
  // Its animation comes back with it, on the new id.
  EXPECT_EQ(doc_.document.animation.active_action()->tracks,
            (animation::TrackMap{{back, tracks.at(e)}}));
}

// A drag source of its own, so the payload's size can be chosen.
class OutlinerDropTest : public SceneOutlinerTest {
 protected:
  // `size` is what the payload claims to be: a smaller one cuts the struct short, a larger one
  // pads it with zero bytes. Both arguments are captured by value because the hook runs in later
  // frames, after this call has returned.
  void fake_source(std::size_t size, OutlinerRowPayload payload) {
    before_outliner = [size, payload] {
      ImGui::Button("source", ImVec2(60.0F, 20.0F));
      if (ImGui::BeginDragDropSource()) {
        std::vector<unsigned char> bytes(size, 0);
        std::memcpy(bytes.data(), &payload, std::min(size, sizeof(payload)));
        // ImGui copies the bytes, so the local buffer may go away afterwards.
        ImGui::SetDragDropPayload(kOutlinerRowPayloadType, bytes.data(), bytes.size());
        ImGui::EndDragDropSource();
      }
    };
    // Draws the button once, so that positions looked up next include the shift it causes.
    driver_.frame(body_);
  }
  void drag_to(ImVec2 to) {
    // Inside the source button, which is 60 by 20 and starts at the window's padding.
    const ImVec2 from(30.0F, 18.0F);
    driver_.move_mouse(from);
    driver_.frame(body_);
    driver_.set_mouse_down(true);
    driver_.frame(body_);
    // Moves in six equal steps with a frame each, so that ImGui sees a drag and not a jump.
    // Towards (150, 318) the first step is (50, 68) and the sixth is the target itself.
    for (int i = 1; i <= 6; ++i) {
      driver_.move_mouse(ImVec2(from.x + (to.x - from.x) * static_cast<float>(i) / 6.0F,
                                from.y + (to.y - from.y) * static_cast<float>(i) / 6.0F));
      driver_.frame(body_);
    }
    // ImGui delivers a drop only to a target that had already accepted the payload while the
    // button was held; the last step's frame provides that.
    driver_.set_mouse_down(false);
    driver_.frame(body_);
    driver_.frame(body_);
  }
  // Where the "Ungrouped" zone is: below the last row.
  ImVec2 ungrouped_zone() {
    // The zone's label is hashed under its own scope, "ungrouped-drop". As an argument of
    // drag_to(), this lookup finishes before the mouse goes down.
    ImGuiID seed = ImHashStr("ungrouped-drop", 0, PanelGuiDriver::panel()->ID);
    return locate(ImHashStr("\uE53B  Ungrouped", 0, seed), 150.0F);
  }
};

TEST_F(OutlinerDropTest, UngroupedZoneTakesEntityAndGroupRowsLikeTheMenu) {
  const ecs::Entity a = wall("A", 5);
  wall("B", 5);
  wall("C", 6);
  struct Case {
    OutlinerRowPayload payload;
    const char* label;
  };
  // An entity payload takes out that entity alone, while a group payload names no entity (0) and
  // dissolves group 6. Each must push one command, with its own label.
  const Case cases[] = {
      {{OutlinerRowKind::entity, a, 5}, "Ungroup entity"},
      {{OutlinerRowKind::group, 0, 6}, "Ungroup"},
  };
  for (const Case& c : cases) {
    fake_source(sizeof(OutlinerRowPayload), c.payload);
    const std::size_t before = depth();
    drag_to(ungrouped_zone());
    EXPECT_EQ(depth(), before + 1) << c.label;
    EXPECT_EQ(doc_.history.undo_label(), c.label);
  }
  EXPECT_FALSE(doc_.registry.has<scene::Group>(a));
}

TEST_F(OutlinerDropTest, PayloadOfAnotherSizeIsIgnored) {
  const ecs::Entity a = wall("A", 5);
  wall("B", 5);
  // One byte short, then eight bytes too long: the content is otherwise a valid request to ungroup
  // "A", so only the size check can reject it.
  fake_source(sizeof(OutlinerRowPayload) - 1, {OutlinerRowKind::entity, a, 5});
  drag_to(ungrouped_zone());
  fake_source(sizeof(OutlinerRowPayload) + 8, {OutlinerRowKind::entity, a, 5});
  drag_to(ungrouped_zone());
  EXPECT_EQ(depth(), 0U);
  EXPECT_TRUE(doc_.registry.has<scene::Group>(a));
}

TEST_F(OutlinerDropTest, DroppingAnEntityOnAGroupRowMovesItThere) {
  wall("A", 5);
  const ecs::Entity loose = wall("Loose");
  fake_source(sizeof(OutlinerRowPayload), {OutlinerRowKind::entity, loose, 0});
  // The group row is located after the source is in place, because the button has moved the rows
  // down.
  drag_to(locate(row_item("group", 5), 150.0F));
  EXPECT_EQ(doc_.history.undo_label(), "Move to group");
  ASSERT_TRUE(doc_.registry.has<scene::Group>(loose));
  EXPECT_EQ(doc_.registry.get<scene::Group>(loose).id, 5U);
}

}  // namespace
}  // namespace kv::editor
